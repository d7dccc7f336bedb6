/*
 * Checks `discoverRuntime` against made-up machines, with no real bundles, processes or registry
 * involved. A test fills in a `Discovery` value, and `run()` wraps its fields in callbacks, makes
 * the call and collects the log lines it produced. The tests compare the result and those lines,
 * because the log shows which steps were reached and in what order candidates were ranked.
 */
#include <gtest/gtest.h>

#include <map>

#include "Platform/Logging/UnifiedLog.hpp"
#include "TemplateLauncher/RuntimeDiscovery.hpp"

namespace tovel::launcher {
namespace TOVEL_UNITY_ID {

using Path = std::filesystem::path;
using Clock = std::filesystem::file_time_type::clock;

/// Sources answered from plain values, and the discovery's log lines.
struct Discovery {
  // Makes exactly one path exist, the runtime inside the test app's own bundle.
  bool localExists = false;
  std::vector<std::optional<Path>> running = {};
  std::vector<Path> registered = {};
  // Keyed by the path of the executable, not of the bundle. A path without an entry counts as a
  // date that cannot be read.
  std::map<Path, ModificationDate> dates = {};

  // The callbacks read this object's fields through `this` and are used only during the call.
  // Lines are appended, so a second run on the same object would add to those of the first.
  std::variant<Path, LaunchFailure> run() {
    DiscoverySources sources;
    sources.itemExists = [this](const Path& path) {
      return localExists && path == Path("/Users/me/App.app/Contents/Resources/TovelRuntime.bundle");
    };
    sources.runningInstances = [this] { return running; };
    sources.registeredCopies = [this] { return registered; };
    sources.modificationDate = [this](const Path& path) -> ModificationDate {
      const auto found = dates.find(path);
      return found == dates.end() ? std::nullopt : found->second;
    };
    // Held here as well, so the records can still be read after the backend has been taken out
    // again.
    auto backend = std::make_shared<platform::RecordingLogBackend>();
    platform::setLogBackend(backend);
    auto result = discoverRuntime("/Users/me/App.app", sources, platform::Logger("app.tovel.macos.template", "discovery"));
    platform::setLogBackend(nullptr);
    for (const auto& record : backend->records()) {
      // Only lines written under this logger's subsystem and category count.
      if (record.subsystem == "app.tovel.macos.template" && record.category == "discovery") lines.push_back(record.text);
    }
    return result;
  }

  std::vector<std::string> lines = {};
};

// Spelled out instead of using `runtimeRelativePath`, so that a change to that constant makes
// these tests fail.
Path runtimeIn(const Path& bundle) { return bundle / "Contents/Resources/TovelRuntime.bundle"; }

TEST(RuntimeDiscovery, ALocalRuntimeWinsWithoutAskingAnythingElse) {
  // The running instance would win step 2 if it were asked; the single expected log line shows
  // that the search ended at step 1.
  Discovery discovery{.localExists = true, .running = {Path("/Applications/Main.app")}};
  EXPECT_EQ(std::get<Path>(discovery.run()), runtimeIn("/Users/me/App.app"));
  EXPECT_EQ(discovery.lines, (std::vector<std::string>{
                                 "Step 1: Local runtime found at /Users/me/App.app/Contents/Resources/TovelRuntime.bundle"}));
}

TEST(RuntimeDiscovery, PicksTheRunningInstanceUnderApplicationsElseTheFirst) {
  struct Case {
    std::vector<std::optional<Path>> running;
    std::optional<Path> expected;  // none: the registered copies are asked
  };
  // The first row shows a later instance under "/Applications/" beating the first one. The second
  // shows that the prefix is anchored and case-sensitive: neither path matches, so the first is
  // used.
  const std::vector<Case> cases = {
      {{Path("/Users/me/Desktop/Main.app"), Path("/Applications/Main.app")}, Path("/Applications/Main.app")},
      {{Path("/Users/me/Applications/Main.app"), Path("/applications/Main.app")}, Path("/Users/me/Applications/Main.app")},
      // The first instance reports no folder and none lies under /Applications/.
      {{std::nullopt, Path("/Users/me/Main.app")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& row : cases) {
    // The one registered copy marks the fall through to step 3: its path can only be the result
    // when no running instance was used.
    Discovery discovery{.running = row.running, .registered = {Path("/Opt/Main.app")}};
    const auto result = std::get<Path>(discovery.run());
    EXPECT_EQ(result, runtimeIn(row.expected.value_or("/Opt/Main.app")));
    // Index 0 holds the step 1 line, so the instance count is at index 1.
    EXPECT_EQ(discovery.lines.at(1), "Step 2: Found " + std::to_string(row.running.size()) + " running instance(s)");
    if (row.expected) {
      EXPECT_EQ(discovery.lines.at(2), "Step 2: Using running instance at " + row.expected->string());
    }
  }
}

TEST(RuntimeDiscovery, RanksRegisteredCopiesAndLogsEachCandidate) {
  // Read once, so that the two dates set two hours back are exactly equal and the tie between them
  // is really tested.
  const auto now = Clock::now();
  // Six copies give seven candidates, because Both.app lies under "/Applications/" and in a
  // "/DerivedData/" folder. It precedes A.app by registration order, and B.app follows as the one
  // copy in neither place. Among the derived copies New.app is latest, Old.app and Both.app tie
  // and keep their order, and Missing.app has no date.
  Discovery discovery{
      .registered = {Path("/Users/dev/Library/DerivedData/X/Old.app"), Path("/Users/me/B.app"),
                     Path("/Applications/DerivedData/Both.app"), Path("/Applications/A.app"),
                     Path("/Users/dev/Library/DerivedData/Y/Missing.app"),
                     Path("/Users/dev/Library/DerivedData/Z/New.app")},
      .dates = {{Path("/Users/dev/Library/DerivedData/X/Old.app/Contents/MacOS/Old"), now - std::chrono::hours(2)},
                {Path("/Applications/DerivedData/Both.app/Contents/MacOS/Both"), now - std::chrono::hours(2)},
                {Path("/Users/dev/Library/DerivedData/Z/New.app/Contents/MacOS/New"), now}}};
  EXPECT_EQ(std::get<Path>(discovery.run()), runtimeIn("/Applications/DerivedData/Both.app"));
  EXPECT_EQ(discovery.lines, (std::vector<std::string>{
                                 "Step 1: Local runtime not found at /Users/me/App.app/Contents/Resources/TovelRuntime.bundle",
                                 "Step 2: Found 0 running instance(s)",
                                 "Step 3: Found 6 registered app(s)",
                                 "  Candidate 1: /Applications/DerivedData/Both.app",
                                 "  Candidate 2: /Applications/A.app",
                                 "  Candidate 3: /Users/me/B.app",
                                 "  Candidate 4: /Users/dev/Library/DerivedData/Z/New.app",
                                 // equal dates keep their order; an unreadable date comes last
                                 "  Candidate 5: /Users/dev/Library/DerivedData/X/Old.app",
                                 "  Candidate 6: /Applications/DerivedData/Both.app",
                                 "  Candidate 7: /Users/dev/Library/DerivedData/Y/Missing.app",
                                 "Step 3: Using best candidate at /Applications/DerivedData/Both.app",
                             }));
}

TEST(RuntimeDiscovery, NothingFoundIsTheNotInstalledAlert) {
  // The defaults describe a machine with no local runtime, no running instance and no registered
  // copy.
  Discovery discovery;
  EXPECT_EQ(std::get<LaunchFailure>(discovery.run()),
            (LaunchFailure{"Tovel is not installed", "This app requires Tovel to run. Please install Tovel and try again."}));
  // The count is the last line: with nothing to rank, neither a candidate nor a choice is logged.
  EXPECT_EQ(discovery.lines.back(), "Step 3: Found 0 registered app(s)");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::launcher
