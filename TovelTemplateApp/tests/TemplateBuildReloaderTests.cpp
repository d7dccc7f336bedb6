/*
 * Tests the build-folder reloader with real files on disk and real child processes, while file
 * events and time are supplied by hand. A typical case writes files, opens windows, calls
 * `start()` so the current contents become the baseline digests, changes files and then posts a
 * batch with `deliver()`. Results are read from log records, window visibility, the digest table
 * and the fate of the child. The reloader, the notification center and the installed application
 * are shared across the process, so the fixture puts them back around each test. The closing test
 * swaps the `sleep` child for a backend started by the real host.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/TemplateBuildReloader.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using Flag = platform::ManualFileEvents;
using std::chrono::milliseconds;

// The flags of an ordinary write to a file. Removal events in the tests pair `itemIsFile` with
// `itemRemoved` instead.
constexpr auto modified = platform::FileEventFlag::itemModified | platform::FileEventFlag::itemIsFile;

/// A running `sleep`, standing in for the backend the reloader kills.
struct SleepChild {
  // The `process` member is declared further down but is still initialized before this body runs,
  // so it can be used here.
  SleepChild() {
    process->setExecutableURL(platform::URL::fileURLWithPath("/bin/sleep"));
    process->setArguments({"60"});
    process->launch();
  }
  // Ends the child if a test left it running; otherwise it would linger until its 60 seconds are
  // over.
  ~SleepChild() { process->kill(); }
  std::int32_t pid() const { return static_cast<std::int32_t>(process->processIdentifier()); }
  std::shared_ptr<platform::Process> process = platform::Process::make();
};

/// The shared reloader over the build folder of an app's runtime files, with
/// the file events and the clock in the test's hands and a headless
/// application whose windows it hides, shows and reloads.
class ReloaderTest : public SupervisedBackendSandbox {
 protected:
  // Runs before each test, since the reloader is a singleton and may still hold digests, hidden
  // windows or batch counts from an earlier one.
  ReloaderTest() {
    pelmora::Defaults().setValue(pelmora::Defaults::Key<bool>(std::string(logEmojiDefaultsKey)), false);
    reloader().resetForTesting();
    DynamicWindowRuntime::setSuppressActivationOnPresent(false);
    platform::Application::install(application_);
    // The lambda holds its own reference to the child, so the hook stays valid for as long as it
    // is installed. It yields no pid once the child has ended, which is how a test gets a reloader
    // that finds no backend.
    TemplateBuildReloader::setBackendProcessIdentifierForTesting([child = child_]() -> std::optional<std::int32_t> {
      if (!child->process->isRunning()) return std::nullopt;
      return child->pid();
    });
    // A constructor cannot use ASSERT, so a missing root is recorded as a failure and `build_`
    // stays empty.
    const auto root = TovelAppPaths::bundledRoot();
    EXPECT_TRUE(root.has_value());
    if (root) build_ = *root / "build";
  }
  // Undoes the constructor's process-wide settings. The windows are closed while the application
  // they belong to is still installed, and clearing the pid hook drops its reference to the child.
  ~ReloaderTest() override {
    reloader().resetForTesting();
    for (const auto& window : windows_) window->close();
    TemplateBuildReloader::setBackendProcessIdentifierForTesting({});
    DynamicWindowRuntime::setSuppressActivationOnPresent(false);
    platform::Workspace::shared().activate(nullptr);
    platform::Application::install(nullptr);
  }

  static TemplateBuildReloader& reloader() { return TemplateBuildReloader::shared(); }
  bool logged(const std::string& text) const { return count(text) > 0; }

  void write(const std::string& relative, const std::string& content) { writeFile(build_ / relative, content); }
  std::string at(const std::string& relative) const { return (build_ / relative).string(); }

  // Files that exist when this is called form the baseline; a file written later has no digest yet
  // and counts as changed when an event names it. The ASSERT leaves only this helper, so the test
  // itself goes on after a failure.
  void start() {
    runOnMainActor([]() -> platform::Async<void> { co_await reloader().start(); });
    ASSERT_TRUE(reloader().isWatching());
  }

  /// Hands the watcher one batch and lets time pass in small steps until
  /// `until` holds (by default: the batch is handled).
  void deliver(const std::vector<Flag::Event>& events, std::function<bool()> until = {}) {
    // Read before posting, so the batch about to be sent is the one that raises the count. A batch
    // whose events are all filtered out must raise it too, or the default wait would run to its
    // limit.
    const std::size_t before = reloader().handledBatches();
    if (!until) until = [before] { return reloader().handledBatches() > before; };
    files_.post(events);
    advanceUntil(until);
  }
  /// The limit is wall time, generous for a loaded machine: a burst of
  /// thousands of files takes seconds of hashing there.
  void advanceUntil(const std::function<bool()>& until) {
    // Uses the real clock because the manual one moves only when told to. Running out of time adds
    // a failure but does not end the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      // Gives the main loop up to 20 ms of real time per step, then moves the manual clock by 50
      // ms. The condition is checked before each move, so time stands still from the moment it
      // holds; the tests that measure exact delays afterwards depend on this.
      platform::MainRunLoop::runUntil(until, milliseconds(20));
      if (until()) return;
      clock_.advance(milliseconds(50));
    }
    ADD_FAILURE() << "the reloader never got there";
  }
  /// Lets the main actor run without moving the clock: before checking that
  /// something did not happen.
  void settle() { platform::MainRunLoop::runUntil([] { return false; }, milliseconds(30)); }
  /// Lets the main actor run, without moving the clock, until `done` holds.
  static bool settleUntil(const std::function<bool()>& done) { return platform::MainRunLoop::runUntil(done); }

  /// A visible web-view window (or panel) whose page has loaded.
  std::shared_ptr<platform::Window> openWindow(const std::string& id, bool panel = false) {
    // The window goes through the same steps whether or not it is a panel: it is shown, then
    // announced as ready, because a reload waits for a loaded page. The copy in `windows_` keeps
    // it alive until the fixture closes it.
    std::shared_ptr<platform::Window> window;
    if (panel) {
      window = WebViewPanel::make(WebViewIdentifier::custom(id), WebViewWindowOptions{});
    } else {
      window = WebViewWindow::make(WebViewIdentifier::custom(id), WebViewWindowOptions{});
    }
    window->orderFront();
    postWebViewBecameReady(WebViewIdentifier::custom(id));
    windows_.push_back(window);
    return window;
  }

  /// The value under `key` of each record that reads `message`, in order.
  std::vector<std::string> metadataValues(const std::string& message, const std::string& key) const {
    std::vector<std::string> values;
    const std::string marker = key + ":";
    for (const auto& record : records()) {
      if (this->message(record) != message) continue;
      const auto at = record.text.find(marker);
      if (at == std::string::npos) continue;
      const auto valueStart = record.text.find_first_not_of(" \"", at + marker.size());
      const auto valueEnd = record.text.find_first_of("\n\t\",}", valueStart);
      values.push_back(record.text.substr(valueStart, valueEnd - valueStart));
    }
    return values;
  }
  /// The value under `key` of the first record that reads `message`.
  std::optional<std::string> metadata(const std::string& message, const std::string& key) const {
    // Later records with the same message do not affect the result. An absent message or key gives
    // `nullopt`, which compares unequal to any expected text, so a check fails cleanly instead of
    // reading a missing value.
    auto values = metadataValues(message, key);
    if (values.empty()) return std::nullopt;
    return values.front();
  }

  platform::ManualClock clock_;
  platform::ManualFileEvents files_;
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<SleepChild> child_ = std::make_shared<SleepChild>();
  std::vector<std::shared_ptr<platform::Window>> windows_;
  fs::path build_;
};

// A watched path is chosen by its ending, and a back-end path must also be a script inside a
// directory named exactly `main`. Hence `mainly/index.js` and `main.js` are watched but are not
// back-end paths, and neither is `main/package.json`.
TEST(TemplateBuildReloaderPaths, WatchedAndBackEndPathsFollowTheirSuffixes) {
  struct Case {
    const char* path;
    bool watched;
    bool backend;
  };
  const Case cases[] = {
      {"/app/build/renderer/index.js", true, false},     {"/app/build/renderer/index.html", true, false},
      {"/app/build/renderer/style.css", true, false},    {"/app/build/renderer/data.json", true, false},
      {"/app/build/main/index.js", true, true},          {"/app/build/main/deep/er/chunk.js", true, true},
      {"/app/build/main/package.json", true, false},     {"/app/build/main/index.js.map", false, false},
      {"/app/build/main/index.js~", false, false},       {"/app/build/renderer/logo.png", false, false},
      {"/app/build/mainly/index.js", true, false},       {"/app/build/main.js", true, false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.path);
    EXPECT_EQ(TemplateBuildReloader::isWatchedPath(testCase.path), testCase.watched);
    // The two predicates are combined because the back-end question matters only for a watched
    // path. The table therefore does not fix what `isBackendPath` alone says about a path such as
    // `main/index.js.map`.
    EXPECT_EQ(TemplateBuildReloader::isWatchedPath(testCase.path) && TemplateBuildReloader::isBackendPath(testCase.path),
              testCase.backend);
  }
  // A literal pins the algorithm and the lowercase hex form. The other tests compute their
  // expected digests with `digestText` itself and would not notice a change there.
  EXPECT_EQ(TemplateBuildReloader::digestText("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The first start runs before any `write()` has created the build folder, so it must fail with
// `buildDirectoryMissing` and leave the watcher off.
TEST_F(ReloaderTest, StartingNeedsABuildFolderAndHashesOnlyTheWatchedFiles) {
  bool missing = false;
  runOnMainActor([&]() -> platform::Async<void> {
    try {
      co_await reloader().start();
    } catch (const TemplateBuildReloader::ReloaderError& error) {
      missing = error.caseValue() == TemplateBuildReloader::ReloaderError::Case::buildDirectoryMissing;
    }
  });
  EXPECT_TRUE(missing);
  EXPECT_FALSE(reloader().isWatching());

  // Of these six files two enter the table. The `.map` and `~` files fail on their endings, while
  // the other two have watched endings but are skipped for a hidden directory or a hidden name.
  write("main/index.js", "backend");
  write("renderer/index.html", "<html>");
  write("renderer/index.js.map", "{}");
  write("renderer/index.js~", "old");
  write(".cache/hidden.js", "hidden");
  write("renderer/.hidden.css", "hidden");
  start();

  EXPECT_EQ(reloader().fileContentHashes().size(), 2u);
  EXPECT_EQ(reloader().fileContentHashes().at(at("main/index.js")), TemplateBuildReloader::digestText("backend"));
  EXPECT_TRUE(reloader().fileContentHashes().contains(at("renderer/index.html")));
  EXPECT_EQ(metadata("Build watcher started", "trackedFiles"), "2");
  EXPECT_EQ(metadata("Initialized file content hashes", "count"), "2");

  // A second start begins with a fresh table and keeps the hidden windows.
  write("renderer/new.css", "body{}");
  start();
  EXPECT_EQ(reloader().fileContentHashes().size(), 3u);
  EXPECT_EQ(count("Build watcher started"), 2u);
}

// Four kinds of event go through in turn: unwatched, unchanged, changed and removed. Only the last
// two kinds may be recorded as a build folder change, so the counts at the end cover the whole
// sequence.
TEST_F(ReloaderTest, OnlyRealChangesOfWatchedFilesReloadThePages) {
  write("renderer/index.html", "<html>");
  write("renderer/app.js", "one");
  auto window = openWindow("main");
  auto panel = openWindow("panel", true);
  start();

  // Unwatched paths: nothing at all, not even a record.
  deliver({{at("renderer/app.js.map"), modified}, {at("renderer/logo.png"), modified}, {at("renderer/app.js~"), modified}});
  EXPECT_FALSE(logged("All file events filtered out (no actual content changes)"));
  EXPECT_FALSE(logged("Build folder change detected"));

  // Rewritten with the same bytes: ignored.
  write("renderer/app.js", "one");
  deliver({{at("renderer/app.js"), modified}});
  EXPECT_EQ(count("Ignoring file event (content unchanged)"), 1u);
  EXPECT_EQ(count("All file events filtered out (no actual content changes)"), 1u);
  EXPECT_FALSE(logged("Reloading template WebView"));

  // Changed, plus a file made after the start: the pages reload, no window hides.
  write("renderer/app.js", "two");
  write("renderer/extra.css", "new");
  // `app.js` differs from its stored digest and `extra.css` has none, so both count. The two
  // earlier batches logged no folder change, which makes this the first such record and the one
  // `metadata()` reads below.
  deliver({{at("renderer/app.js"), modified}, {at("renderer/extra.css"), modified}});
  EXPECT_EQ(metadata("Build folder change detected", "actualChanges"), "2");
  EXPECT_EQ(metadata("Build folder change detected", "frontend"), "2");
  EXPECT_EQ(metadata("Build folder change detected", "backend"), "0");
  // With no back-end file in the batch the key is absent altogether, not present with an empty
  // value.
  EXPECT_EQ(metadata("Build folder change detected", "backendFiles"), std::nullopt);
  // The log shows the first 16 hex digits followed by dots. The value read is that of `app.js`,
  // whose event comes first in the batch.
  EXPECT_EQ(metadata("File content change detected", "hash"),
            TemplateBuildReloader::digestText("two").substr(0, 16) + "...");
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(logged("Hidden windows during backend restart"));
  // The window is reloaded once its page has loaded; the panel never is.
  ASSERT_TRUE(settleUntil([&] { return logged("Template WebView reload triggered"); }));
  EXPECT_EQ(count("Reloading template WebView"), 1u);
  EXPECT_EQ(metadata("Reloading template WebView", "window"), "main");
  EXPECT_EQ(count("Template WebView reload triggered"), 1u);
  EXPECT_TRUE(child_->process->isRunning());

  // Removed: a change, its digest forgotten; written back: a change again.
  fs::remove(build_ / "renderer" / "app.js");
  deliver({{at("renderer/app.js"), platform::FileEventFlag::itemRemoved | platform::FileEventFlag::itemIsFile}});
  EXPECT_EQ(count("File change detected (cannot read file)"), 1u);
  EXPECT_FALSE(reloader().fileContentHashes().contains(at("renderer/app.js")));
  // These are the same bytes the file held before its removal. Had the old digest been kept, this
  // event would be ignored and the count of ignored events would rise to 2.
  write("renderer/app.js", "two");
  deliver({{at("renderer/app.js"), modified}});
  EXPECT_EQ(count("Build folder change detected"), 3u);
  EXPECT_EQ(count("Ignoring file event (content unchanged)"), 1u);
  (void)panel;
}

// Follows one restart from hiding the windows to showing them again, with the app in the
// background so that it must not be brought to the front. A second change soon afterwards then
// meets the throttle.
TEST_F(ReloaderTest, ABackEndChangeKillsTheSupervisedChildAndShowsTheWindowsAgainAfterTheReconnection) {
  write("main/index.js", "one");
  write("main/package.json", "{}");
  auto window = openWindow("main");
  platform::Workspace::shared().activate(nullptr);  // the app is in the background
  start();

  write("main/index.js", "two");
  write("main/package.json", "{\"a\":1}");
  // Waits for the log line and not for a handled batch, because the batch is counted only after
  // the windows are dealt with. Waiting for that would keep moving the clock and use up the
  // reconnection wait.
  deliver({{at("main/index.js"), modified}, {at("main/package.json"), modified}},
          [&] { return logged("Waiting for backend to restart..."); });
  // `package.json` lies under `main` but is not a script, so it is counted as front end and does
  // not appear in `backendFiles`.
  EXPECT_EQ(metadata("Build folder change detected", "backend"), "1");
  EXPECT_EQ(metadata("Build folder change detected", "frontend"), "1");
  EXPECT_EQ(metadata("Build folder change detected", "backendFiles"), at("main/index.js"));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(reloader().hiddenWindows().size(), 1u);
  EXPECT_EQ(metadata("Hidden windows during backend restart", "wasAppActive"), "false");
  EXPECT_TRUE(DynamicWindowManager::shared().suppressActivationOnPresent);
  EXPECT_EQ(metadata("Found backend process", "pid"), std::to_string(child_->pid()));
  EXPECT_TRUE(logged("Sent kill signal to Node backend for restart"));
  // The child is a real process, so its end is awaited in real time without moving the manual
  // clock.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !child_->process->isRunning(); }));
  EXPECT_EQ(child_->process->terminationReason(), platform::ProcessTerminationReason::uncaughtSignal);
  EXPECT_EQ(child_->process->terminationStatus(), SIGKILL);

  // Two reconnections resume the wait once, 0.2 s after the first; the
  // windows are handled 0.5 s later.
  const auto before = clock_.now();
  platform::NotificationCenter::defaultCenter()->post(std::string(BackendNotifications::nodeBackendDidConnect));
  platform::NotificationCenter::defaultCenter()->post(std::string(BackendNotifications::nodeBackendDidConnect));
  // Both notifications must have been received before the clock moves, or their 0.2 s delays would
  // start late and the sums below would be off.
  ASSERT_TRUE(settleUntil(
      [&] { return count("Backend reconnected via nodeBackendDidConnect notification") == 2; }));
  // Each reconnection waits 0.2 s before resuming, then the windows wait
  // 0.5 s: nothing shows before 0.7 s.
  clock_.advance(milliseconds(199));
  settle();
  EXPECT_FALSE(window->isVisible());
  clock_.advance(milliseconds(1));
  settle();
  clock_.advance(milliseconds(499));
  settle();
  EXPECT_FALSE(window->isVisible());
  // The next 50 ms step passes the limit, so the batch finishes at about 749 ms, and the check
  // below asks only for at least 700.
  advanceUntil([&] { return reloader().handledBatches() == 1; });
  EXPECT_GE(clock_.now() - before, milliseconds(700));
  EXPECT_TRUE(logged("No new windows created by backend, showing old windows"));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(metadata("Shown windows after backend restart", "activated"), "false");
  EXPECT_FALSE(DynamicWindowManager::shared().suppressActivationOnPresent);
  EXPECT_FALSE(logged("Timeout waiting for backend to restart"));
  ASSERT_TRUE(settleUntil([&] { return logged("Template WebView reload triggered"); }));
  EXPECT_EQ(count("Template WebView reload triggered"), 1u);

  // Within 2 s of that restart: throttled, the windows come straight back.
  write("main/index.js", "three");
  // The default wait is enough here, since a throttled batch completes without a reconnection. The
  // second "Shown windows" record proves that this path also goes through showing the windows
  // again.
  deliver({{at("main/index.js"), modified}});
  EXPECT_TRUE(logged("Skipping backend restart (throttled)"));
  EXPECT_EQ(count("Sent kill signal to Node backend for restart"), 1u);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(count("Shown windows after backend restart"), 2u);
}

// Covers the other ending of the wait: no reconnection is posted, and a window that appears
// meanwhile causes the hidden one to be destroyed instead of shown. The app is active at the
// start, so activation is not suppressed.
TEST_F(ReloaderTest, WithoutAReconnectionTheWaitEndsAfterFiveSecondsAndNewWindowsReplaceTheOldOnes) {
  write("main/index.js", "one");
  auto old = openWindow("main");
  platform::Workspace::shared().activate(platform::RunningApplication::current());
  start();

  write("main/index.js", "two");
  deliver({{at("main/index.js"), modified}}, [&] { return logged("Waiting for backend to restart..."); });
  EXPECT_EQ(metadata("Hidden windows during backend restart", "wasAppActive"), "true");
  EXPECT_FALSE(DynamicWindowManager::shared().suppressActivationOnPresent);
  // The restarted backend makes a window of its own meanwhile.
  auto fresh = openWindow("fresh");
  // `deliver()` stopped without moving the clock after the wait was logged, so the five seconds
  // count from here: 4999 ms must not end the wait and 1 ms more must.
  const auto before = clock_.now();
  clock_.advance(milliseconds(4999));
  settle();
  EXPECT_FALSE(logged("Timeout waiting for backend to restart"));
  clock_.advance(milliseconds(1));
  ASSERT_TRUE(settleUntil([&] { return logged("Timeout waiting for backend to restart"); }));
  // The windows are handled 0.5 s after the time-out, not before.
  clock_.advance(milliseconds(499));
  settle();
  EXPECT_EQ(reloader().handledBatches(), 0u);
  // By now 5499 ms have passed with no batch handled, so the next step is the first that can
  // complete it.
  advanceUntil([&] { return reloader().handledBatches() == 1; });
  EXPECT_GE(clock_.now() - before, milliseconds(5500));
  EXPECT_EQ(metadata("Backend created new windows, destroying old hidden windows", "newCount"), "1");
  EXPECT_EQ(metadata("Destroyed old hidden window", "windowId"), "main");
  EXPECT_FALSE(old->isVisible());
  EXPECT_TRUE(reloader().hiddenWindows().empty());
  // The new window is reloaded with the others of the application's list.
  EXPECT_TRUE(settleUntil([&] {
    // Searches all reloaded windows, so the test does not depend on the order in which they are
    // reloaded.
    const auto reloaded = metadataValues("Reloading template WebView", "window");
    return std::find(reloaded.begin(), reloaded.end(), "fresh") != reloaded.end();
  }));
}

// Checks that one very large batch is sorted file by file, and that losing the folder does not
// stop the watcher.
TEST_F(ReloaderTest, ABurstOfFiveThousandChangesAndAVanishedBuildFolderAreHandled) {
  constexpr int files = 5000;
  for (int i = 0; i < files; ++i) write("renderer/chunk-" + std::to_string(i) + ".js", "old");
  start();
  EXPECT_EQ(reloader().fileContentHashes().size(), static_cast<std::size_t>(files));

  std::vector<Flag::Event> burst;
  for (int i = 0; i < files; ++i) {
    // Even-numbered files get new bytes while every file gets an event. Of the 5000 events, 2500
    // are real changes and the 2500 for odd numbers are ignored.
    if (i % 2 == 0) write("renderer/chunk-" + std::to_string(i) + ".js", "new");
    burst.push_back({at("renderer/chunk-" + std::to_string(i) + ".js"), modified});
  }
  deliver(burst);
  EXPECT_EQ(metadata("Build folder change detected", "totalEvents"), std::to_string(files));
  EXPECT_EQ(metadata("Build folder change detected", "actualChanges"), std::to_string(files / 2));
  EXPECT_EQ(count("Ignoring file event (content unchanged)"), static_cast<std::size_t>(files / 2));

  // The whole folder goes away: every file named counts as changed and is
  // forgotten; the watcher goes on.
  fs::remove_all(build_);
  deliver({{at("renderer/chunk-1.js"), platform::FileEventFlag::itemRemoved | platform::FileEventFlag::itemIsFile},
           {at("renderer/chunk-2.js"), platform::FileEventFlag::itemRemoved | platform::FileEventFlag::itemIsFile}});
  EXPECT_EQ(count("File change detected (cannot read file)"), 2u);
  // All files are gone from disk, yet the table shrinks only by the two that the events named,
  // from 5000 to 4998. Digests are dropped per event, not by scanning the folder again.
  EXPECT_EQ(reloader().fileContentHashes().size(), static_cast<std::size_t>(files - 2));
  EXPECT_TRUE(reloader().isWatching());
}

// `sendKillSignal` takes a pid and a function that names the current backend, and signals only
// when both agree and the pid is not reserved. The test tries each refusal before the one call
// that succeeds.
TEST_F(ReloaderTest, TheKillSignalGoesOnlyToTheSupervisedChild) {
  const auto supervised = [child = child_]() -> std::optional<std::int32_t> {
    if (!child->process->isRunning()) return std::nullopt;
    return child->pid();
  };
  // Never init, a process group, or this process.
  for (const std::int32_t pid : {-1, 0, 1, static_cast<std::int32_t>(::getpid())}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(TemplateBuildReloader::sendKillSignal(pid, [pid] { return std::optional<std::int32_t>(pid); }));
  }
  EXPECT_EQ(count("Refusing to send kill signal to a reserved process"), 4u);
  // A pid the backend host no longer names is not signalled.
  EXPECT_FALSE(TemplateBuildReloader::sendKillSignal(child_->pid(), [] { return std::optional<std::int32_t>(); }));
  EXPECT_EQ(metadata("Failed to send kill signal", "errno"), std::to_string(ESRCH));
  EXPECT_TRUE(child_->process->isRunning());

  EXPECT_TRUE(TemplateBuildReloader::sendKillSignal(child_->pid(), supervised));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !child_->process->isRunning(); }));
  EXPECT_EQ(child_->process->terminationStatus(), SIGKILL);

  // Without a backend the restart stops at the search and the windows stay.
  write("main/index.js", "one");
  auto window = openWindow("main");
  start();
  write("main/index.js", "two");
  deliver({{at("main/index.js"), modified}});
  EXPECT_EQ(metadata("Could not find Node backend process", "searchPath"), at("main/index.js"));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(logged("Waiting for backend to restart..."));
}

using SupervisedBackendReloadTest = SupervisedBackendSandbox;

// Uses the real backend host to show that the pid it names is the one that gets signalled, and
// that supervision replaces the killed child with a new process.
TEST_F(SupervisedBackendReloadTest, TheBackendHostNamesItsChildWhichTheSupervisionStartsAgainAfterTheKill) {
  EXPECT_EQ(::tovel::NodeBackend::supervisedProcessIdentifier(), std::nullopt);
  const auto runtimeRoot = path("runtime");
  std::filesystem::create_directories(runtimeRoot);
  ::tovel::NodeBackend::launchSupervisedBackend(runtimeRoot, fixturePath("supervised.js"), std::string("Notes"),
                                                std::nullopt);
  waitForConnections(1);
  // The connection can be seen before the pid is known, so the pid is awaited separately before
  // the two sources are compared.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return backendPid().has_value(); }));
  const auto first = ::tovel::NodeBackend::supervisedProcessIdentifier();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, *backendPid());

  const TemplateBuildReloader::BackendProcessIdentifier supervised = &::tovel::NodeBackend::supervisedProcessIdentifier;
  EXPECT_TRUE(TemplateBuildReloader::sendKillSignal(*first, supervised));
  // The second connection comes from the replacement child. The host's answer is then polled until
  // it names a different pid, so an outdated one is not accepted.
  waitForConnections(2);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] {
    const auto next = ::tovel::NodeBackend::supervisedProcessIdentifier();
    return next.has_value() && *next != *first;
  }));
  // Signal 0 delivers nothing and only tests whether the pid exists. A child that has ended but
  // has not been reaped would still be found, so this also shows that the host collected it.
  EXPECT_NE(::kill(*first, 0), 0);  // the killed child is gone
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
