/*
 * Checks how the runtime context tells the app from the application lending its runtime, and how
 * the runtime core's resources are found from the recorded library path. Each test builds small
 * application folders in a temporary directory, records bundles or a library path, and compares
 * the derived paths. These records are process-wide, as are the main bundle and the cached
 * resource bundle, so TearDown clears them all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeCoreResources.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace fs = std::filesystem;
using tovel::TovelRuntimeContext;

namespace TOVEL_UNITY_ID {

/// Application bundles in a temporary folder: "<name>.app/Contents" with
/// its resources folder and, for a host, the runtime bundle in its resources.
class TovelRuntimeContextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TovelRuntimeContext::reset();
    tovel::TovelRuntimeCoreResources::reset();
    platform::Bundle::setMain(nullptr);
  }

  // Every application made here gets a runtime bundle inside it, whether or not the test uses it.
  // The nested folders are created in one call, and the path of the ".app" folder is returned.
  fs::path application(const std::string& name) {
    const fs::path app = temp_.path() / (name + ".app");
    fs::create_directories(app / "Contents" / "Resources" / "TovelRuntime.bundle" / "Contents" / "MacOS");
    return app;
  }
  static fs::path runtimeIn(const fs::path& app) { return app / "Contents" / "Resources" / "TovelRuntime.bundle"; }

  platform::testing::TemporaryDirectory temp_;
};

TEST_F(TovelRuntimeContextTest, AppBundleIsTheMainBundleUntilOneIsRecorded) {
  const auto app = application("Main");
  platform::Bundle::setMain(platform::Bundle::withPath(app));
  EXPECT_EQ(fs::path(TovelRuntimeContext::appBundle()->bundlePath()), app);
  // With no runtime recorded there is nothing to derive a lender from, even though the app bundle
  // is known.
  EXPECT_FALSE(TovelRuntimeContext::loadedRuntimeBundle());
  EXPECT_FALSE(TovelRuntimeContext::tovelAppBundle());
  EXPECT_FALSE(TovelRuntimeContext::tovelAppResourcesURL());

  const auto other = application("Other");
  TovelRuntimeContext::setAppBundle(platform::Bundle::withPath(other));
  EXPECT_EQ(fs::path(TovelRuntimeContext::appBundle()->bundlePath()), other);
}

TEST_F(TovelRuntimeContextTest, MainApplicationLendingItsRuntimeIsTheTovelAppBundle) {
  const auto host = application("Tovel");
  const auto app = application("App");
  TovelRuntimeContext::setAppBundle(platform::Bundle::withPath(app));
  // Host and app are different folders here, so walking up from the host's runtime leads to a
  // bundle that is not the app's.
  TovelRuntimeContext::setLoadedRuntimeBundle(platform::Bundle::withPath(runtimeIn(host)));

  // A null result must stop the test here, because the next line dereferences it.
  ASSERT_TRUE(TovelRuntimeContext::tovelAppBundle());
  EXPECT_EQ(fs::path(TovelRuntimeContext::tovelAppBundle()->bundlePath()), host);
  ASSERT_TRUE(TovelRuntimeContext::tovelAppResourcesURL());
  EXPECT_EQ(TovelRuntimeContext::tovelAppResourcesURL()->path(), (host / "Contents" / "Resources").string());
}

TEST_F(TovelRuntimeContextTest, AppsOwnRuntimeGivesNoTovelAppBundle) {
  const auto app = application("App");
  // "Linked.app" is a second name for the same folder, so paths through it differ in text but
  // resolve alike.
  fs::create_directory_symlink(app, temp_.path() / "Linked.app");
  struct Case {
    const char* what;
    fs::path appPath;
    fs::path runtime;
  };
  // In each case the runtime lies inside the app itself. The last two match only once links are
  // resolved: "Linked.app" has to equal "App.app" from either side.
  const Case cases[] = {
      {"own copy", app, runtimeIn(app)},
      {"app reached through a link", temp_.path() / "Linked.app", runtimeIn(app)},
      {"runtime reached through a link", app, runtimeIn(temp_.path() / "Linked.app")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    TovelRuntimeContext::setAppBundle(platform::Bundle::withPath(row.appPath));
    TovelRuntimeContext::setLoadedRuntimeBundle(platform::Bundle::withPath(row.runtime));
    EXPECT_FALSE(TovelRuntimeContext::tovelAppBundle());
    EXPECT_FALSE(TovelRuntimeContext::tovelAppResourcesURL());
  }
}

TEST_F(TovelRuntimeContextTest, ContainingFolderThatCannotBeOpenedGivesNothing) {
  const auto host = application("Gone");
  // The runtime bundle is opened while its folder still exists, since what is tested is the later
  // failure to open the folder around it.
  const auto runtime = platform::Bundle::withPath(runtimeIn(host));
  // The app is another, existing one, so the empty result can't come from the check that the
  // lender is the app itself.
  TovelRuntimeContext::setAppBundle(platform::Bundle::withPath(application("App")));
  TovelRuntimeContext::setLoadedRuntimeBundle(runtime);
  fs::remove_all(host);
  EXPECT_FALSE(TovelRuntimeContext::tovelAppBundle());
  EXPECT_FALSE(TovelRuntimeContext::tovelAppResourcesURL());
}

TEST_F(TovelRuntimeContextTest, CodeBundleFollowsTheRecordedLibraryPath) {
  const auto host = application("Tovel");
  const fs::path library = runtimeIn(host) / "Contents" / "MacOS" / "TovelRuntime";
  std::ofstream(library) << "code";
  fs::create_symlink(library, temp_.path() / "library-link");
  // A library outside a bundle layout: the folder that holds it then counts as its bundle.
  const fs::path loose = temp_.path() / "plugins" / "runtime.so";
  fs::create_directories(loose.parent_path());
  std::ofstream(loose) << "code";

  struct Case {
    fs::path library;
    fs::path bundle;
  };
  const Case cases[] = {
      {library, runtimeIn(host)},
      {temp_.path() / "library-link", runtimeIn(host)},  // the file, not the link
      {loose, loose.parent_path()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.library.string());
    // Each row replaces the library path of the row before, so the answer must follow the latest
    // one.
    TovelRuntimeContext::setRuntimeLibraryPath(row.library);
    const auto bundle = TovelRuntimeContext::bundleHoldingCode();
    ASSERT_TRUE(bundle);
    // The expected path is made canonical because the result has its links resolved, and the
    // temporary folder may itself lie behind a link.
    EXPECT_EQ(fs::path(bundle->bundlePath()), fs::canonical(row.bundle));
  }

  // Without a recorded path the code is the test program's own.
  TovelRuntimeContext::reset();
  const auto own = TovelRuntimeContext::bundleHoldingCode();
  ASSERT_TRUE(own);
  // On Linux, /proc/self/exe is a link to the running program, so its resolved parent is the
  // folder of the test program.
  EXPECT_EQ(fs::path(own->bundlePath()), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(TovelRuntimeContextTest, RuntimeCoreResourcesAreFoundInTheBundleOfTheRecordedLibrary) {
  // An app that carries no resources of its own, served by the runtime of
  // the main application, loaded through a descriptor.
  platform::Bundle::setMain(platform::Bundle::withPath(application("App")));
  const auto host = application("Tovel");
  const fs::path library = runtimeIn(host) / "Contents" / "MacOS" / "TovelRuntime";
  std::ofstream(library) << "code";
  // The resource bundle lies in the runtime's own resources folder, two levels above the library
  // and then down into "Resources". The app's folder has no such bundle.
  const fs::path resources = runtimeIn(host) / "Contents" / "Resources" / "macos-app_TovelRuntimeCore.bundle";
  fs::create_directories(resources / "node");
  // A bundle cached by an earlier search in this process would otherwise be returned without
  // looking at the new library path.
  tovel::TovelRuntimeCoreResources::reset();

  TovelRuntimeContext::setRuntimeLibraryPath(library);
  const auto candidates = tovel::TovelRuntimeCoreResources::candidatePaths();
  // The size is checked first, so that a changed list fails here and not in at(1) below.
  ASSERT_EQ(candidates.size(), 3U);
  EXPECT_EQ(candidates.at(1), fs::canonical(resources));
  // The first candidate that opens wins, so getting the second one also shows that the one before
  // it did not open.
  EXPECT_EQ(fs::path(tovel::TovelRuntimeCoreResources::bundle()->bundlePath()), fs::canonical(resources));
}

}  // namespace TOVEL_UNITY_ID
