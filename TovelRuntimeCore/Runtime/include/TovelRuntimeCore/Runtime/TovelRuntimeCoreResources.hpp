#pragma once
// The runtime core's resource bundle, "macos-app_TovelRuntimeCore.bundle":
// the files the build places beside the runtime core's code (the managed
// Node runtime's archive and version file among them). It is looked for, in
// this order, in the main bundle's resources folder, in the resources folder
// of the bundle that holds the runtime core's code
// (`TovelRuntimeContext::bundleHoldingCode`), and beside the main
// bundle; the first folder found is used for the life of the process.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Bundle.hpp"

namespace tovel {

class TovelRuntimeCoreResources {
 public:
  TovelRuntimeCoreResources() = delete;

  static constexpr std::string_view bundleName = "macos-app_TovelRuntimeCore";

  /// The resource bundle; stops the process with "unable to find bundle named
  /// macos-app_TovelRuntimeCore" when none of the places holds it (a
  /// packaging defect).
  static std::shared_ptr<platform::Bundle> bundle();
  /// The places `bundle` tries, in order.
  static std::vector<std::filesystem::path> candidatePaths();
  /// Forgets the bundle found (for tests).
  static void reset();
};

}  // namespace tovel
