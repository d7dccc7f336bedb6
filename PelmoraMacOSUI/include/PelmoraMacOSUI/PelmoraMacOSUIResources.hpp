#pragma once
// The toolkit's resource bundle, "macos-ui_PelmoraMacOSUI.bundle": the files
// the build places beside the toolkit's code (its images). It is looked for,
// in this order, in the main bundle's resources folder, in the resources
// folder of the bundle that holds the toolkit's code, and beside the main
// bundle; the first folder found is counted among the process's loaded
// bundles (`platform::Bundle::addLoaded`) and used for the life of the
// process.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Bundle.hpp"

namespace pelmora {

class PelmoraMacOSUIResources {
 public:
  PelmoraMacOSUIResources() = delete;

  static constexpr std::string_view bundleName = "macos-ui_PelmoraMacOSUI";

  /// The resource bundle, or null when none of the places holds it.
  static std::shared_ptr<platform::Bundle> bundle();
  /// The places `bundle` tries, in order.
  static std::vector<std::filesystem::path> candidatePaths();
  /// Forgets the bundle found (for tests).
  static void reset();
};

}  // namespace pelmora
