#pragma once
// A sandbox for the backend-host tests: the user's folders in a temporary
// folder, the build identity, a main bundle of a chosen identifier whose
// resources hold the runtime core's resource bundle, and Node archives made
// with the real tar.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeCoreResources.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

inline constexpr const char* mainAppIdentifier = "app.tovel.macos.main";
inline constexpr const char* templateIdentifier = "app.tovel.macos.template.notes";
inline constexpr const char* storeIdentifier = "app.tovel.macos.notes";

/// Runs a shell command line, failing the test when it does not exit with 0.
inline void runShell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string shellQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class BackendSandbox : public ::testing::Test {
 protected:
  BackendSandbox() {
    environment_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    environment_.set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    environment_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    environment_.set("XDG_STATE_HOME", (dir_.path() / "state").string());
    // Made at once: a death test's child makes its own sandbox in this TMPDIR.
    std::filesystem::create_directories(dir_.path() / "tmp");
    environment_.set("TMPDIR", (dir_.path() / "tmp").string());
    environment_.set("HOME", (dir_.path() / "home").string());
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    savedVersion_ = pelmora::Version::unsafeCurrent;
    savedFlavor_ = pelmora::BuildFlavor::unsafeCurrent;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse(mainAppIdentifier);
    pelmora::Version::unsafeCurrent = pelmora::Version::parse("1.9.3");
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    TovelRuntimeCoreResources::reset();
    NodeBackendServiceSettings::install(std::nullopt);
  }
  ~BackendSandbox() override {
    bundle_.reset();
    identity_.reset();
    TovelRuntimeCoreResources::reset();
    NodeBackendServiceSettings::install(std::nullopt);
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
    pelmora::Version::unsafeCurrent = savedVersion_;
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor_;
  }

  /// Makes the process an app with `identifier` (its own identity too), in
  /// `folder` below the sandbox, with an empty runtime-core resource bundle.
  void becomeApp(const std::string& identifier, const std::string& folder = "Apps") {
    bundle_.reset();
    identity_.reset();
    identity_.emplace(identifier);
    bundle_.emplace(dir_.path() / folder, identifier);
    std::filesystem::create_directories(resourceNodeFolder());
    if (identifier == storeIdentifier) writeFile(bundle_->resources() / "tovel-runtime" / "package.json", "{}");
    TovelRuntimeCoreResources::reset();
  }

  std::filesystem::path resourceBundle() const {
    return bundle_->resources() / (std::string(TovelRuntimeCoreResources::bundleName) + ".bundle");
  }
  std::filesystem::path resourceNodeFolder() const { return resourceBundle() / "node"; }

  void writeVersionFile(const std::string& contents) { writeFile(resourceNodeFolder() / ".nvmrc", contents); }

  /// A Node archive for `version` in the resources: its top-level folder is
  /// the version directory with an executable bin/node that prints `marker`.
  void writeArchive(const std::string& version, const std::string& marker = "archive") {
    const auto staging = dir_.path() / "staging";
    std::filesystem::remove_all(staging);
    const std::string name = NodeBackend::versionDirectoryName(version);
    writeFile(staging / name / "bin" / "node", "#!/bin/sh\necho " + marker + "\n");
    std::filesystem::permissions(staging / name / "bin" / "node", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    runShell("/usr/bin/tar -czf " + shellQuoted(resourceNodeFolder() / (name + ".tar.gz")) + " -C " + shellQuoted(staging) +
             " " + shellQuoted(name));
  }

  /// An installed version directory, with or without its executable.
  std::filesystem::path install(const std::string& version, bool withExecutable = true) {
    const auto directory = NodeBackend::nodeRuntimeDirectory() / NodeBackend::versionDirectoryName(version);
    std::filesystem::create_directories(directory / "bin");
    if (withExecutable) writeFile(directory / "bin" / "node", "#!/bin/sh\necho installed\n");
    return directory;
  }

  std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }

  platform::testing::TemporaryDirectory dir_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture log_{mainAppIdentifier};
  std::optional<pelmora::testing::ScopedIdentity> identity_;
  std::optional<ScopedMainBundle> bundle_;

 private:
  std::optional<pelmora::ReverseDNS> savedMainApp_;
  std::optional<pelmora::Version> savedVersion_;
  std::optional<pelmora::BuildFlavor> savedFlavor_;
};

}  // namespace tovel::testing
