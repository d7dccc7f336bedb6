#pragma once
// A temporary home, data and preferences folder and the app identity
// "app.tovel.macos.notes" for the project-root tests: the app data folder is
// <data>/app.tovel.macos.notes, and the standard user defaults live in the
// test's own preferences folder, so values set here never reach a real store.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppModelFixtures.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

class ProjectRootsTest : public ::testing::Test {
 protected:
  ProjectRootsTest() {
    environment_.set("HOME", (base_ / "home").string());
    environment_.set("XDG_DATA_HOME", (base_ / "data").string());
    environment_.set("XDG_CONFIG_HOME", (base_ / "config").string());
    platform::UserDefaults::resetStandardUserDefaults();
  }
  ~ProjectRootsTest() override { platform::UserDefaults::resetStandardUserDefaults(); }

  std::filesystem::path home() const { return base_ / "home"; }
  std::filesystem::path legacyApps() const { return base_ / "data" / "app.tovel.macos.notes" / "apps"; }

  static void setProjectsRoot(const std::string& value) {
    platform::UserDefaults::standard()->setObject(platform::CFString::create(value), "TovelProjectsRoot");
  }
  static void setPendingRoots(const std::vector<std::string>& values) {
    std::vector<platform::CFTypeRef> elements;
    for (const auto& value : values) elements.push_back(platform::CFString::create(value));
    platform::UserDefaults::standard()->setObject(platform::CFArray::create(elements), "TovelPendingRelocationRoots");
  }

  /// A project folder whose `part` folder ("runtime", "sources", ...) holds
  /// `manifest` as its package.json.
  static void makeProject(const std::filesystem::path& project, const std::string& part = "runtime",
                          const std::string& manifest = "{}") {
    writeFile(project / part / "package.json", manifest);
  }
  static std::string claiming(const std::string& appId, const std::string& id) {
    return R"({"id": ")" + id + R"(", "tovel": {"appId": ")" + appId + R"("}})";
  }

  platform::testing::TemporaryDirectory dir_;
  /// The temporary folder with its links resolved, as resolved paths show it.
  std::filesystem::path base_ = std::filesystem::canonical(dir_.path());
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture log_;
  pelmora::testing::ScopedIdentity identity_{"app.tovel.macos.notes"};
};

}  // namespace tovel::testing
