#pragma once
// Fixture bundles for the app-model tests: a structured "Name.app" folder
// with an Info.plist, installed as the process's main bundle for the scope.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Bundle.hpp"

namespace tovel::testing {

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

/// Creates `folder`/App.app with the given bundle identifier (none when
/// absent) and installs it as the main bundle until the scope ends.
class ScopedMainBundle {
 public:
  ScopedMainBundle(const std::filesystem::path& folder, const std::optional<std::string>& identifier) {
    const auto app = folder / "App.app";
    std::string entries;
    if (identifier) entries = "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    writeFile(app / "Contents" / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
                  "</dict></plist>\n");
    std::filesystem::create_directories(app / "Contents" / "Resources");
    bundle_ = platform::Bundle::withPath(app);
    platform::Bundle::setMain(bundle_);
  }
  ~ScopedMainBundle() { platform::Bundle::setMain(nullptr); }
  ScopedMainBundle(const ScopedMainBundle&) = delete;
  ScopedMainBundle& operator=(const ScopedMainBundle&) = delete;

  std::filesystem::path bundlePath() const { return bundle_->bundlePath(); }
  std::filesystem::path resources() const { return bundle_->resourcePath(); }

 private:
  std::shared_ptr<platform::Bundle> bundle_;
};

}  // namespace tovel::testing
