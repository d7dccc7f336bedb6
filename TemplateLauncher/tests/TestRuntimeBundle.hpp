/*
 * Writes a complete runtime bundle to disk in the constructor, then leaves it to the test to
 * loosen, link to or load. The paths are worked out from the temporary root on each call, so
 * nothing stored can disagree with it.
 */
#pragma once
// A runtime bundle in a private folder for the launcher's tests:
// "TovelRuntime.bundle" with its Info.plist and one of the test runtime
// libraries (TEST_RUNTIMES_DIR).

#include <filesystem>
#include <fstream>
#include <string>

#include "TovelTesting/FileTesting.hpp"

namespace tovel::launcher {

class TestRuntimeBundle {
 public:
  explicit TestRuntimeBundle(const std::string& variant, const std::string& principalClass = "TovelRuntimeEntry") {
    namespace fs = std::filesystem;
    // The launcher also checks the folder around the bundle, so it must not be writable by group
    // or others.
    fs::permissions(root.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(path() / "Contents/MacOS");
    fs::create_directories(path() / "Contents/Resources");
    std::ofstream(path() / "Contents/Info.plist") << infoPlist(principalClass);
    // Variant "good" copies TestRuntime_good.so to Contents/MacOS/TovelRuntime. A missing library
    // throws, which ends the test before any check.
    fs::copy_file(fs::path(TEST_RUNTIMES_DIR) / ("TestRuntime_" + variant + ".so"), library());
    // New folders get their mode from the umask: under 002 they would be 0775, which the launcher
    // refuses. Setting the modes outright keeps the result the same everywhere.
    for (const auto& folder : {path(), path() / "Contents", path() / "Contents/MacOS", path() / "Contents/Resources"}) {
      fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    }
    fs::permissions(path() / "Contents/Info.plist", fs::perms(0644), fs::perm_options::replace);
    fs::permissions(library(), fs::perms(0755), fs::perm_options::replace);
  }

  std::filesystem::path path() const { return root.path() / "TovelRuntime.bundle"; }
  std::filesystem::path library() const { return path() / "Contents/MacOS/TovelRuntime"; }

  platform::testing::TemporaryDirectory root;

 private:
  static std::string infoPlist(const std::string& principalClass) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>app.tovel.runtime</string>"
        "<key>CFBundleExecutable</key><string>TovelRuntime</string>";
    // An empty name drops the key altogether instead of writing an empty string.
    if (!principalClass.empty()) plist += "<key>NSPrincipalClass</key><string>" + principalClass + "</string>";
    return plist + "</dict></plist>\n";
  }
};

}  // namespace tovel::launcher
