/*
 * Launches the backend from a sandboxed app bundle and judges the outcome by log records, alerts,
 * opened URLs, terminations and backend connections. The tests first lay out what the launch
 * reads, which is a script in the SDK or beside the runtime root and, where it matters, a
 * package.json, and only then call launch. It ends in one of three ways here: no script is found,
 * the manifest asks for a newer host and an alert ends the app, or the supervised start takes over
 * and connects. Effects may come after the call returns, so the tests wait for them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Backend = ::tovel::NodeBackend;

class BackendLaunch : public SupervisedBackendSandbox {
 protected:
  fs::path runtimeRoot() const { return *TovelAppPaths::bundledRoot(); }
  fs::path sdkCli() const { return bundle_->resources() / "sdk" / "@tovel" / "core" / "cli"; }
  fs::path siblingCli() const { return runtimeRoot().parent_path() / "tovel-core" / "cli"; }

  /// The SDK's command-line script is the supervision tests' backend.
  void installBackendInSdk() {
    // The directory has to exist before a link can be made in it. create_symlink throws when the
    // name is already taken, so this helper can run only once per sandbox.
    fs::create_directories(sdkCli());
    fs::create_symlink(fixturePath("supervised.js"), sdkCli() / "tovel.js");
  }
  void writeManifest(const std::string& json) { writeFile(runtimeRoot() / "package.json", json); }

  /// Whether the launch reached the supervised start.
  bool handedOver() const { return count("Configured tovel backend") > 0; }
};

TEST_F(BackendLaunch, TheEntryPointIsSearchedInTheSdkThenBesideTheRuntimeRootJsBeforeTs) {
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::optional<fs::path> expected;
    const char* event;
  };
  const std::vector<Case> cases{
      {"both in the SDK", {sdkCli() / "tovel.ts", sdkCli() / "tovel.js"}, sdkCli() / "tovel.js",
       "Using tovel CLI from SDK"},
      {"only .ts in the SDK", {sdkCli() / "tovel.ts"}, sdkCli() / "tovel.ts", "Using tovel CLI from SDK"},
      {"SDK without it, sibling .ts", {sdkCli() / "other.js", siblingCli() / "tovel.ts"}, siblingCli() / "tovel.ts",
       "Dev mode: Using tovel CLI from sibling tovel-core"},
      {"SDK wins over the sibling", {sdkCli() / "tovel.ts", siblingCli() / "tovel.js"}, sdkCli() / "tovel.ts",
       "Using tovel CLI from SDK"},
      {"none", {}, std::nullopt, "No tovel CLI found - app will run without backend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places are emptied before each row, because a file left by an earlier one could win the
    // search. The tovel.js of the first row, for example, would hide the lone tovel.ts of the
    // second.
    fs::remove_all(bundle_->resources() / "sdk");
    fs::remove_all(siblingCli().parent_path());
    for (const auto& file : c.files) writeFile(file, "");
    // The log keeps growing over the rows, so each row checks for one more record and not for a
    // fixed total. The SDK event, for example, is expected by the first, second and fourth rows.
    const std::size_t before = count(c.event);
    EXPECT_EQ(Backend::entryPointUrl(), c.expected);
    EXPECT_EQ(count(c.event), before + 1);
  }

  // Without one, the launch ends at once.
  Backend::launch();
  // The last row left no script in either place, so this launch takes the path without a backend.
  // The start event checked next is logged even then.
  EXPECT_EQ(count("No tovel CLI found - skipping backend launch"), 1u);
  EXPECT_EQ(count("\u23F1\uFE0F [COLD_START] Node backend launch started"), 1u);
}

// One manifest and the outcome it must lead to. The answer is an index into the alert's buttons,
// so 0 presses "Update Tovel" and 1 presses "Quit".
struct GateCase {
  const char* name;
  const char* manifest;
  /// The alert's answer, or none when the backend starts.
  std::optional<std::size_t> answer;
  // Compared only when the backend starts and the SDK event is expected; the alert checks spell
  // out "Notes" themselves.
  const char* appName;
  bool sdkEvent;

  // googletest finds this function by argument-dependent lookup and prints the case's name instead
  // of the bytes of the struct.
  friend void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }
};

class BackendLaunchGate : public BackendLaunch, public ::testing::WithParamInterface<GateCase> {};

// A minimum of 2.0.0 is above the host's 1.9.3 and raises the alert, while an equal minimum, an
// older one, one that is no version or none at all lets the backend start.
TEST_P(BackendLaunchGate, StartsTheBackendUnlessTheAppNeedsANewerHost) {
  const GateCase& c = GetParam();
  // Production shows versions without their internal number; a refused
  // launch starts no node, which knows no "--disable-sigusr1" here.
  if (c.answer) pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  installBackendInSdk();
  writeManifest(c.manifest);
  host_->answer = c.answer.value_or(0);
  std::optional<platform::ManualClock> clock;
  // Only the update case has a timed step, so only it replaces real time. The clock must exist
  // before the launch, or the delay would start on the real one. An empty answer does not equal 0,
  // so cases that start the backend get no clock.
  if (c.answer == 0u) clock.emplace();

  runOnMainActor([]() -> platform::Async<void> {
    Backend::launch();
    co_return;
  });

  if (!c.answer) {
    // A connection proves that the start went through, so the absence of an alert can be checked
    // afterwards without another wait.
    waitForConnections(1);
    EXPECT_TRUE(handedOver());
    EXPECT_TRUE(host_->seenAlerts().empty());
    EXPECT_EQ(count("Launching app with SDK version"), c.sdkEvent ? 1u : 0u);
    if (c.sdkEvent) {
      EXPECT_NE(find("Launching app with SDK version")->text.find(std::string("appName: ") + c.appName),
                std::string::npos)
          << find("Launching app with SDK version")->text;
    }
    return;
  }

  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return host_->seenAlerts().size() == 1; }));
  const TovelAlert alert = host_->seenAlerts()[0];
  EXPECT_EQ(alert.messageText, "Update Tovel to run Notes");
  EXPECT_EQ(alert.informativeText,
            "Notes needs Tovel 2.0.0 or later, but this version is 1.9.3. Update Tovel and try again.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Update Tovel", "Quit"}));
  EXPECT_EQ(alert.style, TovelAlert::Style::critical);
  const auto refusal = find("App requires newer host version \u2014 refusing to launch backend");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->type, platform::OSLogType::error);
  EXPECT_NE(refusal->text.find("required: 2.0.0"), std::string::npos) << refusal->text;
  EXPECT_NE(refusal->text.find("current: 1.9.3"), std::string::npos) << refusal->text;

  if (*c.answer == 0) {
    // The update deep link opens; the application ends half a second later.
    ASSERT_TRUE(platform::MainRunLoop::runUntil(
        [&] { return clock->pendingSleeperCount() == 1 && !host_->seenURLs().empty(); }));
    EXPECT_EQ(host_->seenURLs(), std::vector<std::string>{"tovel://check-for-update"});
    EXPECT_EQ(host_->seenTerminations(), 0);
    // At 499 ms the delay of 500 ms is still one step short, and the last millisecond completes
    // it. The wait for a pending sleeper above is needed because an advance made before the sleep
    // begins would not count towards it.
    clock->advance(499ms);
    EXPECT_EQ(host_->seenTerminations(), 0);
    clock->advance(1ms);
  }
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return host_->seenTerminations() == 1; }));
  if (*c.answer == 1) {
    EXPECT_TRUE(host_->seenURLs().empty());
  }
  // Checked only after the termination, when the refused launch has run its whole course, so a
  // late start would show here.
  EXPECT_FALSE(handedOver());
  EXPECT_EQ(connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendLaunchGate,
    ::testing::Values(
        GateCase{"update",
                 R"({"name":"notes","version":"1.0.0","productName":"Notes",
                     "tovel":{"sdkVersion":"3.1.0","createdAt":"2025-01-01","host":{"minVersion":"2.0.0"}}})",
                 0, "Notes", true},
        GateCase{"quit",
                 R"({"name":"notes","version":"1.0.0","productName":"Notes",
                     "tovel":{"sdkVersion":"3.1.0","createdAt":"2025-01-01","host":{"minVersion":"2.0.0.4"}}})",
                 1, "Notes", true},
        GateCase{"equal",
                 R"({"name":"notes","version":"1.0.0","productName":"Notes",
                     "tovel":{"sdkVersion":"3.1.0","createdAt":"2025-01-01","host":{"minVersion":"1.9.3"}}})",
                 std::nullopt, "Notes", true},
        GateCase{"not a version, display name",
                 R"({"name":"notes","version":"1.0.0","appConfig":{"displayName":"Jot"},
                     "tovel":{"sdkVersion":"3.1.0","createdAt":"2025-01-01","host":{"minVersion":"soon"}}})",
                 std::nullopt, "Jot", true},
        GateCase{"older, plain name",
                 R"({"name":"notes","version":"1.0.0",
                     "tovel":{"sdkVersion":"3.1.0","createdAt":"2025-01-01","host":{"minVersion":"1.0.0"}}})",
                 std::nullopt, "notes", true},
        GateCase{"no SDK section", R"({"name":"notes","version":"1.0.0"})", std::nullopt, "notes", false}),
    [](const ::testing::TestParamInfo<GateCase>& info) {
      std::string name;
      // googletest accepts only letters, digits and underscores in these names, so other
      // characters are dropped: "no SDK section" becomes "noSDKsection". The names must stay
      // distinct after that. The cast is needed because isalnum is undefined for negative char
      // values.
      for (const char* p = info.param.name; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

TEST_F(BackendLaunch, TheNodeOptionProbeRunsWhileGitIsPrepared) {
  // A build that hardens the inspector asks node about the option. This
  // node answers that question by leaving a mark (and saying no, so that the
  // machine's node runs the backend); the only git on the search path
  // answers its own probe once that mark exists, and is given up at the
  // probe's time limit otherwise. So this git is chosen only when the two
  // probes run at the same time.
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  installBackendInSdk();
  writeManifest(R"({"name":"notes","version":"1.0.0"})");
  const fs::path mark = path("node-probed");
  const fs::path node = Backend::nodeRuntimeDirectory() / Backend::versionDirectoryName("20.0.0") / "bin" / "node";
  // Removing the entry first makes the write create a new file; if a link stood here, writing
  // would change its target instead.
  fs::remove(node);
  // Only the exact probe, the option followed by --version, leaves the mark and fails with 9. Any
  // other call is passed on with its arguments, and exec keeps the process id, so signals sent to
  // the backend reach node and not a shell.
  writeFile(node, "#!/bin/sh\nif [ \"$1\" = --disable-sigusr1 ] && [ \"$2\" = --version ]; then\n  : > " +
                      shellQuoted(mark) + "\n  exit 9\nfi\nexec /usr/bin/node \"$@\"\n");
  const fs::path git = path("git-bin") / "git";
  // The loop has no limit of its own and looks for the mark every 10 ms. Run one after the other
  // with git first, the two probes could never both succeed.
  writeFile(git, "#!/bin/sh\nwhile [ ! -e " + shellQuoted(mark) + " ]; do sleep 0.01; done\nexit 0\n");
  for (const fs::path& script : {node, git}) fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
  const char* searchPath = std::getenv("PATH");
  // The new directory comes first so that its git is found before any other. The old path stays
  // behind it because the script itself needs sleep.
  environment_.set("PATH", git.parent_path().string() + ":" + (searchPath ? searchPath : "/usr/bin:/bin"));

  runOnMainActor([]() -> platform::Async<void> {
    Backend::launch();
    co_return;
  });
  waitForConnections(1);
  const auto chosen = find("Using system Git");
  ASSERT_TRUE(chosen);
  // The path tells this git from one installed on the machine, which could be chosen if the
  // scripted one were given up.
  EXPECT_NE(chosen->text.find("path: " + git.string()), std::string::npos) << chosen->text;
  EXPECT_EQ(count("Managed Node does not accept --disable-sigusr1; starting the backend without inspector hardening"),
            1u);
}

// A manifest that is no JSON does not stop the launch: the failure is logged at debug level, and
// the connection shows that the backend runs. With nothing decoded there is no SDK version to
// report, so that event must be absent.
TEST_F(BackendLaunch, AnUndecodableManifestIsLoggedAndTheBackendStartsWithoutAName) {
  installBackendInSdk();
  writeManifest("not json");
  runOnMainActor([]() -> platform::Async<void> {
    Backend::launch();
    co_return;
  });
  waitForConnections(1);
  const auto record = find("Could not read app manifest (may be legacy app)");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->type, platform::OSLogType::debug);
  EXPECT_EQ(count("Launching app with SDK version"), 0u);
}

}  // namespace
}  // namespace tovel::testing
