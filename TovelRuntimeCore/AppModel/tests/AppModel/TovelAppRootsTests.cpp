/*
 * Tests which folders TovelAppPaths uses as runtime and writable root for each kind of app, which
 * package.json files it considers, and how it picks the app's identifier from them. The fixture
 * redirects the app data folder to a temporary place, and each fixture test installs a main bundle
 * whose identifier, location and resources steer the result. Tests then add or remove files and
 * ask again, which works because the answers follow the disk on each call. Some lookups create
 * folders as a side effect, so the tests also check what exists afterwards.
 */
#include <gtest/gtest.h>

#include "AppModelFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::testing::LogCapture;
using pelmora::testing::ScopedIdentity;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;

/// A temporary home with the XDG data folder inside it and the app identity
/// "app.tovel.macos.notes": the app data folder is <data>/app.tovel.macos.notes.
class TovelAppRoots : public ::testing::Test {
 protected:
  TovelAppRoots() {
    environment_.set("XDG_DATA_HOME", (dir_ / "data").string());
  }
  // Only computes the path, so tests can use it to check whether the code under test created the
  // folder.
  fs::path appData() const { return dir_ / "data" / "app.tovel.macos.notes"; }

  TemporaryDirectory dir_;
  ScopedEnvironment environment_;
  LogCapture log_;
  ScopedIdentity identity_{"app.tovel.macos.notes"};
};

TEST_F(TovelAppRoots, TemplateHostLinkedIntoProjectUsesResolvedTarget) {
  ScopedMainBundle bundle(dir_ / "host", "app.tovel.macos.notes");
  const auto runtime = dir_ / "project" / "runtime";
  fs::create_directories(runtime);
  fs::create_directory_symlink(runtime, bundle.resources() / "tovel-runtime");

  // The expectations below hold for a template host only, so a wrong kind stops the test here.
  ASSERT_EQ(TovelAppPaths::kind(), TovelAppKind::templateHost);
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), runtime);
  EXPECT_EQ(TovelAppPaths::bundledRoot(), runtime);
  EXPECT_EQ(TovelAppPaths::writableRoot(), runtime);
  // The writable root is the project's runtime folder itself, so nothing had to be created in the
  // app data folder.
  EXPECT_FALSE(fs::exists(appData()));
  EXPECT_EQ(TovelAppPaths::debugRoot(), std::nullopt);

  // Same runtime and writable root: three candidates, the last two in the project.
  const std::vector<fs::path> expected{runtime / "package.json", dir_ / "project" / "sources" / "package.json",
                                       dir_ / "project" / ".tovel-sources" / "package.json"};
  EXPECT_EQ(TovelAppPaths::runtimeManifestCandidateURLs(), expected);
}

TEST_F(TovelAppRoots, TemplateHostInsideProjectFindsRuntimeFolderOrFallsBack) {
  const auto project = dir_ / "project";
  // The bundle lies directly in the project folder, and with no link in its resources the runtime
  // is searched for beside App.app.
  ScopedMainBundle bundle(project, "app.tovel.macos.template");
  // Neither "runtime" nor ".tovel": no runtime root, a created fallback folder.
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), std::nullopt);
  EXPECT_EQ(TovelAppPaths::devServerHostFile(), std::nullopt);
  EXPECT_EQ(TovelAppPaths::writableRoot(), appData() / "tovel-app-template");
  EXPECT_TRUE(fs::is_directory(appData() / "tovel-app-template"));

  // Creating ".tovel" first shows that it is accepted alone; "runtime" takes precedence as soon as
  // it exists too.
  fs::create_directories(project / ".tovel");
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), project / ".tovel");
  fs::create_directories(project / "runtime");
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), project / "runtime");
  EXPECT_EQ(TovelAppPaths::writableRoot(), project / "runtime");

  // The runtime root exists by now, but a path is returned only once the file itself is there.
  EXPECT_EQ(TovelAppPaths::devServerHostFile(), std::nullopt);
  writeFile(project / "runtime" / ".devserverhost", "http://localhost:5173");
  EXPECT_EQ(TovelAppPaths::devServerHostFile(), project / "runtime" / ".devserverhost");
}

TEST_F(TovelAppRoots, StoreAppWritesBesideItsRuntime) {
  ScopedMainBundle bundle(dir_ / "Applications", "app.tovel.macos.notes");
  const auto runtime = bundle.resources() / "tovel-runtime";
  fs::create_directories(runtime);
  ASSERT_EQ(TovelAppPaths::kind(), TovelAppKind::bundledStoreApp);
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), runtime);
  // The last folder is the fourth piece of the bundle identifier, here "notes".
  EXPECT_EQ(TovelAppPaths::writableRoot(), appData() / "bundled-apps" / "notes");
  EXPECT_TRUE(fs::is_directory(appData()));
  // Unlike the fallback folders of the other kinds, the store app's writable root is returned
  // without being created; only the app data folder is.
  EXPECT_FALSE(fs::exists(appData() / "bundled-apps"));

  // Runtime and writable root differ here, so there are four candidates instead of three. The two
  // source folders are siblings of the writable root, which places them directly in "bundled-apps"
  // and not in the bundle.
  const std::vector<fs::path> expected{runtime / "package.json", appData() / "bundled-apps" / "notes" / "package.json",
                                       appData() / "bundled-apps" / "sources" / "package.json",
                                       appData() / "bundled-apps" / ".tovel-sources" / "package.json"};
  EXPECT_EQ(TovelAppPaths::runtimeManifestCandidateURLs(), expected);
}

TEST_F(TovelAppRoots, StoreAppIdentifierWithSlashStaysInsideBundledApps) {
  // The fourth piece is "/tmp". Appending it as an absolute path would discard everything before
  // it and yield "/tmp", so this checks that the piece stays below "bundled-apps". The comparison
  // normalizes the path, so a doubled separator does not matter.
  ScopedMainBundle bundle(dir_ / "Applications", "app.tovel.macos./tmp");
  fs::create_directories(bundle.resources() / "tovel-runtime");
  ASSERT_EQ(TovelAppPaths::kind(), TovelAppKind::bundledStoreApp);
  EXPECT_EQ(TovelAppPaths::writableRoot().lexically_normal(), appData() / "bundled-apps" / "tmp");
}

TEST_F(TovelAppRoots, MainAppRootsAndUserDataRoot) {
  ScopedMainBundle bundle(dir_ / "Applications", "app.tovel.macos.main");
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), std::nullopt);
  // Without a "main-app" folder in the resources, the main app gets one in the app data folder,
  // created on demand.
  EXPECT_EQ(TovelAppPaths::writableRoot(), appData() / "main-app");
  EXPECT_TRUE(fs::is_directory(appData() / "main-app"));

  // Once the bundle carries the folder, it serves as both runtime and writable root, ahead of the
  // one already created.
  fs::create_directories(bundle.resources() / "main-app");
  EXPECT_EQ(TovelAppPaths::runtimeRoot(), bundle.resources() / "main-app");
  EXPECT_EQ(TovelAppPaths::writableRoot(), bundle.resources() / "main-app");

  // Earlier calls created the folder, so it is removed to show that userDataRoot makes it again by
  // itself.
  fs::remove_all(appData());
  EXPECT_EQ(TovelAppPaths::userDataRoot(), appData());
  EXPECT_TRUE(fs::is_directory(appData()));
}

TEST_F(TovelAppRoots, CanonicalIdentifierTakesFirstUsableManifest) {
  ScopedMainBundle bundle(dir_ / "Applications", "app.tovel.macos.notes");
  const auto runtime = bundle.resources() / "tovel-runtime";
  fs::create_directories(runtime);
  const auto writable = appData() / "bundled-apps" / "notes";
  const auto sources = appData() / "bundled-apps" / "sources";
  const auto legacy = appData() / "bundled-apps" / ".tovel-sources";

  // No manifest at all: the bundle identifier's fourth piece.
  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "notes");

  // Starts with the last of the four candidates, so each manifest added later in an earlier place
  // shows whether it is used or skipped.
  writeFile(legacy / "package.json", R"({"id": "legacy-id"})");
  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "legacy-id");

  // Skipped silently: a blank id, a non-string id, a top-level array.
  writeFile(runtime / "package.json", "{\"id\": \" \\n\\t\"}");
  writeFile(writable / "package.json", R"({"id": 42})");
  writeFile(sources / "package.json", R"(["id", "array"])");
  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "legacy-id");
  // Valid JSON without a usable id is no error and leaves no trace in the log, unlike JSON that
  // does not parse.
  EXPECT_TRUE(log_.records().empty());

  // The doubled backslashes leave the escapes for the JSON parser, so the id really contains a
  // no-break space and a newline. Both are trimmed, and this third candidate now beats the legacy
  // one.
  writeFile(sources / "package.json", "{\"id\": \"\\u00a0 sources-id\\n\"}");
  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "sources-id");
  // The runtime manifest is the first candidate, so its id wins although two later files also hold
  // usable ones.
  writeFile(runtime / "package.json", R"({"id": "runtime-id", "name": "Notes"})");
  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "runtime-id");
}

TEST_F(TovelAppRoots, BrokenManifestIsLoggedOncePerReadAndSkipped) {
  ScopedMainBundle bundle(dir_ / "Applications", "app.tovel.macos.notes");
  const auto runtime = bundle.resources() / "tovel-runtime";
  fs::create_directories(runtime);
  // The closing brace is missing, so parsing fails and the search moves on to the writable root's
  // manifest.
  writeFile(runtime / "package.json", R"({"id": "broken")");
  writeFile(appData() / "bundled-apps" / "notes" / "package.json", R"({"id": "writable-id"})");

  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "writable-id");
  EXPECT_EQ(log_.count(platform::OSLogType::default_, "Failed to read runtime app identifier from package.json"), 1u);
  const auto records = log_.records();
  // Exactly one record means that the usable manifest was read without logging.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "macos-app");
  EXPECT_NE(records[0].text.find("manifestPath: " + (runtime / "package.json").string()), std::string::npos);
  EXPECT_EQ(TovelAppPaths::canonicalAppIdentifier(), "writable-id");
  // The failure is not remembered: a second call reads the broken file again and adds a second
  // record.
  EXPECT_EQ(log_.records().size(), 2u);
}

TEST(TovelAppRootsDeathTest, WritableRootStopsWithoutIdentity) {
  TemporaryDirectory dir;
  // This bundle has no "main-app" folder in its resources, so writableRoot must build a path in
  // the app data folder, which is named after the identity.
  ScopedMainBundle bundle(dir.path(), "app.tovel.macos.main");
  ScopedIdentity identity("");
  EXPECT_DEATH(TovelAppPaths::writableRoot(), "");
}

}  // namespace
}  // namespace tovel
