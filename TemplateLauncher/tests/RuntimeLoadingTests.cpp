/*
 * Checks how the launcher loads a runtime, launches an app, registers it and shows its fatal
 * alert, using real files in temporary folders. Refusals are compared as the full alert text, so
 * rewording an alert in the launcher means changing it here too. The launch gets its view of the
 * machine from replaceable functions and hands its alerts to a callback, which lets one test go
 * from nothing installed to a running runtime.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "TemplateLauncher/Launch.hpp"
#include "TemplateLauncher/RuntimeLoading.hpp"
#include "TestRuntimeBundle.hpp"
#include "TovelTesting/AppBundleTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel::launcher {
namespace TOVEL_UNITY_ID {

using Path = std::filesystem::path;
namespace fs = std::filesystem;

using RuntimeBundle = TestRuntimeBundle;

// Gives "" for a loaded runtime, since get_if is null when the variant holds the other type, and
// "title | message" for a failure. Expecting "" therefore means expecting success.
std::string failureTitle(const std::variant<LoadedRuntime, LaunchFailure>& result) {
  const auto* failure = std::get_if<LaunchFailure>(&result);
  return failure == nullptr ? "" : failure->title + " | " + failure->message;
}

TEST(RuntimeLoading, EachBrokenEntryGetsItsAlert) {
  const std::string incompatible =
      "Incompatible Tovel version | The installed Tovel version is not compatible with this app. Please update Tovel.";
  struct Case {
    std::string variant;
    std::string principalClass;
    std::string expected;
  };
  // Four rows share one alert, so a pass shows that the bundle was refused but not which check
  // refused it. The variant picks the library file; an empty class name leaves the key out of
  // Info.plist.
  const std::vector<Case> cases = {
      {"wrongabi", "TovelRuntimeEntry", incompatible},
      {"wrongroot", "TovelRuntimeEntry", incompatible},
      {"good", "", incompatible},               // no principal class named
      {"good", "SomethingElse", incompatible},  // no such symbol
      {"noselector", "TovelRuntimeEntry",
       "Incompatible Tovel version | The installed Tovel runtime does not support this launcher. Please update Tovel."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.variant + " " + row.principalClass);
    // A new bundle for each row, so no library or Info.plist carries over from the row before.
    RuntimeBundle bundle(row.variant, row.principalClass);
    EXPECT_EQ(failureTitle(loadRuntime(bundle.path())), row.expected);
  }
}

TEST(RuntimeLoading, ARuntimeOthersCouldChangeIsNotLoaded) {
  RuntimeBundle bundle("good");
  const std::string prefix = "Failed to load Tovel runtime | Could not load TovelRuntime.bundle from " +
                             bundle.path().string() + ". Please reinstall Tovel. ";
  // Each of these makes the runtime writable by someone else; each is put back after.
  struct Case {
    Path item;
    fs::perms loose;
    fs::perms tight;
  };
  // Each loose mode adds a single write bit to its tight one: 0775 is 0755 plus group write, 0646
  // is 0644 plus write for others. The last row loosens the folder that holds the bundle, because
  // whoever can write there can swap the whole bundle.
  const std::vector<Case> cases = {
      {bundle.library(), fs::perms(0775), fs::perms(0755)},
      {bundle.path() / "Contents/Info.plist", fs::perms(0646), fs::perms(0644)},
      {bundle.path() / "Contents/MacOS", fs::perms(0757), fs::perms(0755)},
      {bundle.root.path(), fs::perms(0770), fs::perms(0700)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.item.string());
    fs::permissions(row.item, row.loose, fs::perm_options::replace);
    // The prefix has the bundle's path as it was passed in, while the offending item is named by
    // its canonical path. The two differ when the temporary folder is reached through a link.
    EXPECT_EQ(failureTitle(loadRuntime(bundle.path())),
              prefix + "Writable by group or others: " + fs::canonical(row.item).string());
    // Without this the next row would have two loose items, and the alert could name the wrong
    // one. EXPECT_EQ does not leave the test, so this also runs after a mismatch.
    fs::permissions(row.item, row.tight, fs::perm_options::replace);
  }
  // A sticky folder may be writable by all.
  fs::permissions(bundle.root.path(), fs::perms(01777), fs::perm_options::replace);
  // The sticky bit lets only an entry's owner, the folder's owner or root rename or delete the
  // entry, so write access for all does not let others replace the bundle.
  EXPECT_EQ(failureTitle(loadRuntime(bundle.path())), "");
  fs::permissions(bundle.root.path(), fs::perms(0700), fs::perm_options::replace);
  // A missing bundle is the same alert.
  EXPECT_EQ(failureTitle(loadRuntime(bundle.root.path() / "Missing.bundle")),
            "Failed to load Tovel runtime | Could not load TovelRuntime.bundle from " +
                (bundle.root.path() / "Missing.bundle").string() + ". Please reinstall Tovel. No bundle: " +
                (bundle.root.path() / "Missing.bundle").string());
}

TEST(RuntimeLoading, LaunchStartsTheRuntimeWithTheAppAndRunsItsLoop) {
  RuntimeBundle runtime("good");
  platform::testing::TemporaryDirectory app;
  DiscoverySources sources;
  // With no path existing, no running instance and no registered copy, discovery has nothing to
  // find.
  sources.itemExists = [](const Path&) { return false; };
  sources.runningInstances = [&] { return std::vector<std::optional<Path>>{}; };
  sources.registeredCopies = [&] { return std::vector<Path>{}; };
  sources.modificationDate = [](const Path&) { return ModificationDate(); };
  const platform::Logger logger("app.tovel.macos.template", "discovery");

  // Nothing installed: the alert, status 1.
  std::vector<LaunchFailure> alerts;
  EXPECT_EQ(launch(app.path(), sources, logger, [&](const LaunchFailure& failure) { alerts.push_back(failure); }), 1);
  // Stops the test here if no alert came, as the next line reads the first element.
  ASSERT_EQ(alerts.size(), 1U);
  EXPECT_EQ(alerts[0].title, "Tovel is not installed");

  // The app's own runtime, reached through a link: started with the app's
  // folder and the library's real path, and its loop's status returned.
  fs::create_directories(app.path() / "Contents/Resources");
  fs::create_directory_symlink(runtime.path(), app.path() / "Contents/Resources/TovelRuntime.bundle");
  // Asks the disk from now on. fs::exists follows links, so the linked bundle counts as present.
  sources.itemExists = [](const Path& path) { return fs::exists(path); };
  EXPECT_EQ(launch(app.path(), sources, logger, [&](const LaunchFailure& failure) { alerts.push_back(failure); }), 7);
  // Still the alert of the first launch: the list is not cleared in between, so a second entry
  // would mean this launch failed.
  EXPECT_EQ(alerts.size(), 1U);
  // The test runtime runs in this process, so what it was started with can be read back from the
  // environment.
  EXPECT_STREQ(std::getenv("TEST_RUNTIME_APP_BUNDLE"), app.path().c_str());
  EXPECT_EQ(std::string(std::getenv("TEST_RUNTIME_LIBRARY")), fs::canonical(runtime.library()).string());
}

TEST(RuntimeLoading, TheLauncherRegistersItsAppAndGoesOnWhenItCannot) {
  platform::testing::TemporaryDirectory data;
  platform::testing::ScopedEnvironment environment;
  // Set before the first registration, so that records kept under the user's data folder go to the
  // temporary one.
  environment.set("XDG_DATA_HOME", data.path().string());
  const platform::Logger logger("app.tovel.macos.template", "discovery");

  platform::testing::FixtureAppBundle app("Registered", "app.tovel.example.registered");
  registerApp(app.root(), logger);
  const auto copies = platform::ApplicationRegistry::urlsForApplicationsWithBundleIdentifier("app.tovel.example.registered");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(Path(copies[0].path()), app.root());

  // A folder that is no bundle is left out (and logged): nothing is thrown.
  platform::testing::TemporaryDirectory notABundle;
  EXPECT_NO_THROW(registerApp(notABundle.path(), logger));
  // Comparing with the earlier result shows that the failed registration neither added nor removed
  // a copy.
  EXPECT_EQ(platform::ApplicationRegistry::urlsForApplicationsWithBundleIdentifier("app.tovel.example.registered"),
            copies);
}

TEST(RuntimeLoading, TheFatalAlertIsCriticalWithOneQuitButton) {
  auto alerts = std::make_shared<platform::HeadlessAlertPresenter>();
  // Queued before the alert is shown, since no user is there to press the button.
  alerts->answerNext(platform::AlertAnswer::pressing("Quit"));
  platform::AlertPresenter::install(alerts);
  showFatalAlert(LaunchFailure{"Incompatible Tovel version", "Please update Tovel."});
  // Taken out before the checks, because a failing ASSERT_EQ returns at once and would leave this
  // presenter installed for later tests. The local pointer keeps it alive for reading.
  platform::AlertPresenter::install(nullptr);
  const auto presented = alerts->presented();
  ASSERT_EQ(presented.size(), 1U);
  const auto& shown = presented.at(0);
  EXPECT_EQ(shown.style, platform::AlertStyle::critical);
  EXPECT_EQ(shown.messageText, "Incompatible Tovel version");
  EXPECT_EQ(shown.informativeText, "Please update Tovel.");
  EXPECT_EQ(shown.buttons, std::vector<std::string>{"Quit"});
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::launcher
