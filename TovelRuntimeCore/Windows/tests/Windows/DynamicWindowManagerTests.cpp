/*
 * Tests the window manager's bookkeeping over a window's life: the state it starts with, the
 * activation policy lease and activation tokens, removal on close, and termination of the
 * application. The lease tests replace the coordinator's two policy hooks with a recorder, so
 * policy changes made through them can be counted. Closing a window leads to its removal from the
 * manager, which also clears what was stored under its identifier unless a newer window has taken
 * that identifier. Termination runs as a task against a manual clock, which the fixture moves on
 * step by step so that its waits can be measured.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "Windows/DynamicWindowTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::ActivationPolicy;
using testing::DynamicWindowSandbox;

/// A stand-in for the application's activation policy, with a record of
/// every change.
struct PolicyRecorder {
  ActivationPolicy policy = ActivationPolicy::regular;
  // Filled by the setPolicy hook alone; a test that assigns `policy` directly leaves no entry
  // here.
  std::vector<ActivationPolicy> changes;

  // Both hooks capture `this`, so the recorder has to stay where it is for as long as the lease
  // may call them.
  void install(FullscreenActivationPolicyLeaseCoordinator& lease) {
    lease.getPolicy = [this] { return policy; };
    lease.setPolicy = [this](ActivationPolicy next) {
      policy = next;
      changes.push_back(next);
    };
  }
};

/// A delegate that keeps a closing window in the manager, as a window whose
/// close handling went wrong would.
class ForgetfulDelegate final : public platform::WindowDelegate {};

class DynamicWindowManagerTest : public DynamicWindowSandbox {
 protected:
  // The shared instance, so what the static DynamicWindowRuntime calls change can be read from it.
  DynamicWindowManager& manager = DynamicWindowManager::shared();

  /// Runs termination on the main actor, moving `clock` on in 50 ms steps
  /// until it ends, each step once termination sleeps on the clock again (a
  /// loaded machine may take a while to get there); its answer and how long
  /// it took on the clock.
  static std::pair<bool, platform::Duration> terminate(platform::ManualClock& clock, bool cancelled = false) {
    // The task runs on the main actor, so it makes progress only while the loop below runs the
    // main loop. Start and end are read inside it, which keeps the measured time to the
    // termination itself.
    platform::Task<std::pair<bool, platform::Duration>> task(
        []() -> platform::Async<std::pair<bool, platform::Duration>> {
          const auto start = platform::ContinuousClock::now();
          const bool allClosed = co_await DynamicWindowRuntime::requestApplicationTermination();
          co_return std::make_pair(allClosed, platform::ContinuousClock::now() - start);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    // Cancelled before the main loop gets a turn, so termination meets the cancellation from its
    // start.
    if (cancelled) task.cancel();
    // The longest wait tested is 3 s, or 60 steps, so 200 leave ample room while still bounding a
    // termination that does not end.
    for (int step = 0; step < 200; ++step) {  // 10 s on the clock at most
      // Moving the clock before termination sleeps on it would add time that it had not asked to
      // wait, and the measured duration would come out too long.
      platform::MainRunLoop::runUntil(
          [&] { return task.state()->isFinished() || clock.pendingSleeperCount() > 0; }, 30s);
      // What the step set going (the task itself, windows closing) gets its
      // turns before the clock moves on: what it queued on the main actor
      // runs out, and work resumed elsewhere gets a moment to come back.
      platform::testing::drainMainActor(16);
      platform::MainRunLoop::runUntil([&] { return task.state()->isFinished(); }, 10ms);
      // Leaves before the clock moves again, since a finished task needs no further time.
      if (task.state()->isFinished()) break;
      clock.advance(50ms);
    }
    return platform::MainRunLoop::waitFor(task);
  }
};

/// Whether a wait measured on the manual clock took `expected`, allowing a
/// few poll intervals for steps the test moved the clock on before the wait
/// slept again (a loaded machine).
bool tookAbout(platform::Duration measured, platform::Duration expected) {
  // The lower bound is strict, since an early end means the windows did not get their time. The
  // upper one allows four extra steps of 50 ms: an expected 2 s accepts 2.0 s up to 2.2 s.
  return measured >= expected && measured <= expected + 200ms;
}

/// An info dictionary holding "LSUIElement" as given (none: no entry).
std::shared_ptr<platform::Bundle> bundleWithAgentEntry(const std::filesystem::path& folder,
                                                       const std::optional<std::string>& plistValue) {
  // `plistValue` is pasted in as raw XML, element tags included, so a test chooses the type as
  // well as the value.
  const std::string entry = plistValue ? "<key>LSUIElement</key>" + *plistValue : "";
  testing::writeFile(folder / "Contents" / "Info.plist",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entry +
                         "</dict></plist>\n");
  return platform::Bundle::withPath(folder);
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Constructs states without any window or manager, so these are the defaults of the type itself.
TEST(DynamicWindowStateTest, StartsAsEveryWindowStartsWithItsOwnLeaseHolderIdentifier) {
  const DynamicWindowState a("a");
  const DynamicWindowState b("b");
  EXPECT_EQ(a.windowId, "a");
  EXPECT_TRUE(a.requestedIsMovable && a.autoHideCursor && a.emitsReadyToShow && a.isFocusableOverride &&
              a.isFullscreenableRequested);
  EXPECT_FALSE(a.shouldShowOnFirstLoad || a.isMaximizedState || a.allowNextClose || a.suppressCloseEvent ||
               a.holdsFullscreenActivationPolicyLease);
  EXPECT_EQ(a.windowType, DynamicWindowType::normal);
  EXPECT_EQ(a.titleBarStyle, DynamicWindowTitleBarStyle::legacy);
  EXPECT_EQ(a.visualEffectState, platform::VisualEffectView::State::followsWindowActiveState);
  EXPECT_EQ(a.fullscreenActivationPolicyLeaseId.size(), 36u);
  // The lease tells its holders apart by this string. If two windows shared one, the second would
  // count as already holding, and the first release would end the lease for both.
  EXPECT_NE(a.fullscreenActivationPolicyLeaseId, b.fullscreenActivationPolicyLeaseId);
}

// Matching is case-sensitive, and a name that is not known falls back to a default instead of
// failing.
TEST(DynamicWindowStateTest, OptionNamesAreReadExactly) {
  using Type = DynamicWindowType;
  using Style = DynamicWindowTitleBarStyle;
  using Behavior = platform::WindowAnimationBehavior;
  const std::optional<std::string> none;
  EXPECT_EQ(windowType(none), Type::normal);
  EXPECT_EQ(windowType("desktop"), Type::desktop);
  EXPECT_EQ(windowType("panel"), Type::panel);
  EXPECT_EQ(windowType("Panel"), Type::normal);
  EXPECT_EQ(windowType("toolbar"), Type::normal);

  EXPECT_EQ(titleBarStyle(none), Style::legacy);
  // The option is spelled `default` but yields `standard`; the word `standard` itself is not an
  // option name and falls back to legacy, as a missing value does.
  EXPECT_EQ(titleBarStyle("default"), Style::standard);
  EXPECT_EQ(titleBarStyle("Default"), Style::legacy);
  EXPECT_EQ(titleBarStyle("hidden"), Style::hidden);
  EXPECT_EQ(titleBarStyle("hiddenInset"), Style::hiddenInset);
  EXPECT_EQ(titleBarStyle("customButtonsOnHover"), Style::customButtonsOnHover);
  EXPECT_EQ(titleBarStyle("standard"), Style::legacy);

  EXPECT_EQ(animationBehavior("none"), Behavior::none);
  EXPECT_EQ(animationBehavior("None"), Behavior::defaultBehavior);
  EXPECT_EQ(animationBehavior("documentWindow"), Behavior::documentWindow);
  EXPECT_EQ(animationBehavior("utilityWindow"), Behavior::utilityWindow);
  EXPECT_EQ(animationBehavior("alertPanel"), Behavior::alertPanel);
  EXPECT_EQ(animationBehavior("default"), Behavior::defaultBehavior);
}

// acquire answers true for the holder that starts the lease. release answers with the original
// policy when the last holder leaves, and with no value while others remain or for an unknown
// holder.
TEST(FullscreenActivationPolicyLeaseTest, TheFirstHolderSwitchesAndTheLastOneRestores) {
  FullscreenActivationPolicyLeaseCoordinator lease;
  PolicyRecorder app;
  app.install(lease);

  EXPECT_TRUE(lease.acquire("one"));
  // Holders form a set rather than a count: `one` acquires twice, yet a single release below
  // removes it.
  EXPECT_FALSE(lease.acquire("one"));
  EXPECT_FALSE(lease.acquire("two"));
  EXPECT_EQ(app.changes, std::vector<ActivationPolicy>{ActivationPolicy::accessory});

  EXPECT_EQ(lease.release("stranger"), std::nullopt);
  EXPECT_EQ(lease.release("one"), std::nullopt);
  EXPECT_EQ(app.policy, ActivationPolicy::accessory);
  EXPECT_EQ(lease.release("two"), ActivationPolicy::regular);
  EXPECT_EQ(app.policy, ActivationPolicy::regular);
  EXPECT_FALSE(lease.originalPolicy);

  // A predicate that answers false keeps the policy, but the record goes.
  EXPECT_TRUE(lease.acquire("three"));
  // The predicate decides whether the policy is set back, not what is returned: the answer is
  // still the recorded `regular`, while the application stays accessory.
  EXPECT_EQ(lease.release("three", [](ActivationPolicy) { return false; }), ActivationPolicy::regular);
  EXPECT_EQ(app.policy, ActivationPolicy::accessory);
  EXPECT_EQ(lease.release("three"), std::nullopt);

  // An accessory application stays as it is.
  app.policy = ActivationPolicy::accessory;
  app.changes.clear();
  EXPECT_TRUE(lease.acquire("four"));
  EXPECT_EQ(lease.release("four"), ActivationPolicy::accessory);
  EXPECT_TRUE(app.changes.empty());
}

TEST_F(DynamicWindowManagerTest, WindowsShareOneLeaseAndItsOverrideTokenGoesWithTheLast) {
  PolicyRecorder app;
  // Puts the recorder behind the shared manager's own lease, so the updates below change the
  // recorded policy.
  app.install(manager.fullscreenActivationPolicyLease);
  auto first = registered(configuration("first"));
  auto second = registered(configuration("second"));

  // The repeated call must not count twice; otherwise the single release of `first` further down
  // would leave it as a holder.
  manager.updateFullscreenActivationLease(*first, true);
  manager.updateFullscreenActivationLease(*first, true);
  manager.updateFullscreenActivationLease(*second, true);
  EXPECT_TRUE(first->dynamicWindowState().holdsFullscreenActivationPolicyLease);
  EXPECT_EQ(app.changes, std::vector<ActivationPolicy>{ActivationPolicy::accessory});
  ASSERT_TRUE(manager.fullscreenAccessoryPolicyOverrideToken);
  EXPECT_TRUE(pelmora::NSApplication::Activations::hasAccessoryPolicyOverride());

  // `second` still holds the lease, so the override token has to stay.
  manager.updateFullscreenActivationLease(*first, false);
  EXPECT_TRUE(manager.fullscreenAccessoryPolicyOverrideToken);
  // Removing the last holder gives its share back; the token's release puts
  // the policy back, so the lease itself sets nothing.
  manager.removeWindow("second", second.get());
  EXPECT_FALSE(second->dynamicWindowState().holdsFullscreenActivationPolicyLease);
  EXPECT_FALSE(manager.fullscreenAccessoryPolicyOverrideToken);
  // Still the one change from the start: no second entry means that the lease did not set the
  // policy itself.
  EXPECT_EQ(app.changes, std::vector<ActivationPolicy>{ActivationPolicy::accessory});
  EXPECT_TRUE(manager.fullscreenActivationPolicyLease.holders.empty());

  // A prohibited application gets no token.
  app.policy = ActivationPolicy::prohibited;
  manager.updateFullscreenActivationLease(*first, true);
  EXPECT_FALSE(manager.fullscreenAccessoryPolicyOverrideToken);
  manager.updateFullscreenActivationLease(*first, false);
  EXPECT_EQ(app.policy, ActivationPolicy::prohibited);
}

TEST_F(DynamicWindowManagerTest, RecognisesAgentApplicationsByTheirInfoEntry) {
  // Booleans count as they are and numbers when they are not zero, so 0.5 is an agent. Strings are
  // trimmed and compared without regard to case: `  YES` with its line break counts, `y e s` does
  // not. An array does not count, even with a true value inside.
  const struct {
    std::optional<std::string> value;
    bool agent;
  } cases[] = {
      {std::nullopt, false},
      {"<true/>", true},
      {"<false/>", false},
      {"<integer>1</integer>", true},
      {"<integer>0</integer>", false},
      {"<real>0.5</real>", true},
      {"<string>  YES\n</string>", true},
      {"<string>True</string>", true},
      {"<string>1</string>", true},
      {"<string>no</string>", false},
      {"<string>y e s</string>", false},
      {"<array><true/></array>", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The running index gives each case a folder of its own, so no case reads the info file of
    // another.
    auto bundle = bundleWithAgentEntry(folder_.path() / ("Agent" + std::to_string(index++) + ".app"), c.value);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(DynamicWindowManager::isAgentApplication(*bundle), c.agent) << c.value.value_or("(none)");
  }
}

TEST_F(DynamicWindowManagerTest, OnlyFocusableNormalWindowsOfARegularAppTakeAnActivationToken) {
  auto window = registered(configuration("main"));
  manager.acquireActivationTokenIfNeeded(*window);
  auto token = window->dynamicWindowState().activationToken;
  ASSERT_TRUE(token);
  EXPECT_FALSE(pelmora::NSApplication::Activations::isEmpty());
  // A window that has a token keeps it. The last check on isEmpty depends on this, since one
  // release has to leave no activation behind.
  manager.acquireActivationTokenIfNeeded(*window);
  EXPECT_EQ(window->dynamicWindowState().activationToken, token);
  manager.releaseActivationToken(*window);
  EXPECT_FALSE(window->dynamicWindowState().activationToken);
  EXPECT_TRUE(pelmora::NSApplication::Activations::isEmpty());

  auto desktop = configuration("desktop");
  desktop.windowType = DynamicWindowType::desktop;
  auto unfocusable = registered(configuration("unfocusable"));
  // The override is set after registration and before the token is asked for, because focusability
  // is looked at when acquiring.
  manager.setFocusableOverride(false, *unfocusable);
  for (auto& w : {registered(desktop), unfocusable}) {
    manager.acquireActivationTokenIfNeeded(*w);
    EXPECT_FALSE(w->dynamicWindowState().activationToken) << w->dynamicWindowState().windowId;
  }

  // An agent application never does.
  auto agentBundle = bundleWithAgentEntry(folder_.path() / "Agent.app", "<string>yes</string>");
  // The same window took a token above, so the main bundle is what makes the difference now.
  platform::Bundle::setMain(agentBundle);
  manager.acquireActivationTokenIfNeeded(*window);
  EXPECT_FALSE(window->dynamicWindowState().activationToken);
}

// Hangs a sheet, a lease share and a simple full-screen record on one window, then checks that a
// single close clears them all from the manager.
TEST_F(DynamicWindowManagerTest, ClosingAWindowRemovesItAndEverythingHangingOnItThenReleasesIt) {
  auto window = registered(configuration("doc"));
  // A weak reference lets the test see when the window is destroyed without keeping it alive.
  std::weak_ptr<platform::Window> weak = window;
  auto sheet = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  window->orderFront();
  ASSERT_TRUE(window->beginSheet(sheet));
  manager.disabledSheets["doc"] = sheet;
  manager.updateFullscreenActivationLease(*window, true);
  DynamicWindowManager::simpleFullscreenStates["doc"] = {platform::CGRect(1, 2, 3, 4), 0};
  // With the test's own reference gone, the window's lifetime is in the manager's hands.
  window.reset();

  auto closing = weak.lock();
  closing->close();
  // This temporary owner has to go too, or the window could not expire in the wait below.
  closing.reset();
  // Not inside the close: the manager lets go on the next main-queue turn.
  EXPECT_FALSE(weak.expired());
  EXPECT_FALSE(manager.windows.contains("doc"));
  EXPECT_TRUE(manager.disabledSheets.empty());
  EXPECT_FALSE(sheet->isSheet());
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(manager.fullscreenActivationPolicyLease.holders.empty());
  EXPECT_FALSE(DynamicWindowManager::isSimpleFullScreen("doc"));
  EXPECT_EQ(logs_.count(platform::OSLogType::debug, "Removed window from manager: doc"), 1u);
  platform::testing::runMainUntil([&] { return weak.expired(); });

  // An identifier nobody holds: nothing happens, nothing is logged.
  const auto before = logs_.records().size();
  // `doc` was removed by the close, so this second removal finds no entry; an unchanged number of
  // records shows that it logs nothing.
  manager.removeWindow("doc", nullptr);
  EXPECT_EQ(logs_.records().size(), before);
}

TEST_F(DynamicWindowManagerTest, AReplacedWindowClosingLateLeavesTheNewerWindowAndItsState) {
  auto old = registered(configuration("main"));
  manager.updateFullscreenActivationLease(*old, true);
  // Registering under an identifier in use replaces the entry, so `old` is still open but no
  // longer managed.
  auto newer = registered(configuration("main"));
  EXPECT_FALSE(manager.isManaged(*old));
  EXPECT_TRUE(manager.isManaged(*newer));
  // This record is keyed by identifier, not by window. The late close of `old` carries the same
  // identifier and must not erase what now belongs to `newer`.
  DynamicWindowManager::simpleFullscreenStates["main"] = {platform::CGRect(0, 0, 10, 10), 3};

  old->close();
  EXPECT_EQ(manager.window("main"), newer);
  EXPECT_TRUE(DynamicWindowManager::isSimpleFullScreen("main"));
  // The lease share belongs to the window itself, so it is given back although the removal of the
  // entry is skipped.
  EXPECT_FALSE(old->dynamicWindowState().holdsFullscreenActivationPolicyLease);
  EXPECT_EQ(logs_.count(platform::OSLogType::debug,
                        "Skipped removing dynamic window because manager entry changed: main"),
            1u);

  // Without a window argument the entry goes.
  manager.removeWindow("main", nullptr);
  EXPECT_FALSE(manager.window("main"));
  EXPECT_FALSE(manager.isManaged(*newer));
}

TEST_F(DynamicWindowManagerTest, TerminationWithNothingTopLevelToCloseAnswersAtOnce) {
  platform::ManualClock clock;
  // A duration of 0 shows that termination did not wait on the clock at all.
  EXPECT_EQ(terminate(clock), std::make_pair(true, platform::Duration(0)));

  auto child = registered(configuration("child"));
  // A parent identifier is enough to make the window a child, even when no window has that
  // identifier. Termination then finds no top-level window, answers true and leaves this one open
  // and managed.
  child->dynamicWindowState().parentWindowId = "gone";
  child->orderFront();
  EXPECT_EQ(terminate(clock), std::make_pair(true, platform::Duration(0)));
  EXPECT_TRUE(child->isVisible());
  EXPECT_TRUE(DynamicWindowRuntime::hasManagedWindows());
}

TEST_F(DynamicWindowManagerTest, TerminationForcesWindowsThatStayAndReportsWhetherTheyWent) {
  platform::ManualClock clock;
  // The close request changes nothing here, so the windows stay 2 s and
  // are then forced, children included.
  auto parent = registered(configuration("parent"));
  auto child = registered(configuration("child"));
  child->dynamicWindowState().parentWindowId = "parent";
  // Set beforehand so that the checks below can see the forced close clear it.
  child->dynamicWindowState().suppressCloseEvent = true;
  auto [allGone, waited] = terminate(clock);
  // True although the windows had to be forced: the answer tells whether they are gone, not how
  // they went.
  EXPECT_TRUE(allGone);
  EXPECT_TRUE(tookAbout(waited, 2s)) << waited.count();
  EXPECT_FALSE(DynamicWindowRuntime::hasManagedWindows());
  EXPECT_TRUE(child->dynamicWindowState().isDestroyingWithoutCloseHandlers);
  EXPECT_TRUE(child->dynamicWindowState().allowNextClose);
  EXPECT_FALSE(child->dynamicWindowState().suppressCloseEvent);

  // A window that does not leave even when forced: false after 3 s.
  auto stubborn = registered(configuration("stubborn"));
  auto keeper = std::make_shared<ForgetfulDelegate>();
  // Replaces the delegate that takes a closing window out of the manager, so even the forced close
  // leaves the entry in place.
  stubborn->setDelegate(keeper);
  auto [gone, total] = terminate(clock);
  EXPECT_FALSE(gone);
  // The 2 s before forcing are followed by one more second for the windows to go, which makes 3 s.
  EXPECT_TRUE(tookAbout(total, 3s)) << total.count();

  // A cancelled request still gives the windows their time, sleeping on
  // the clock rather than spinning.
  auto [goneAfterCancel, cancelledTotal] = terminate(clock, true);
  EXPECT_FALSE(goneAfterCancel);
  EXPECT_TRUE(tookAbout(cancelledTotal, 3s)) << cancelledTotal.count();
}

// Two flags work together: one suppresses activation, the other asks for the first to be reset
// after the next presentation.
TEST_F(DynamicWindowManagerTest, ActivationSuppressionLastsOnePresentationOrUntilCleared) {
  DynamicWindowRuntime::suppressActivationOnNextPresent();
  EXPECT_TRUE(manager.suppressActivationOnPresent && manager.resetSuppressActivationAfterNextPresent);
  DynamicWindowRuntime::setSuppressActivationOnPresent(true);
  // Setting true on top of a one-time request keeps it one-time; setting false clears both flags,
  // and true after that lasts until cleared.
  EXPECT_TRUE(manager.resetSuppressActivationAfterNextPresent);
  DynamicWindowRuntime::setSuppressActivationOnPresent(false);
  EXPECT_FALSE(manager.suppressActivationOnPresent || manager.resetSuppressActivationAfterNextPresent);
  DynamicWindowRuntime::setSuppressActivationOnPresent(true);
  EXPECT_TRUE(manager.suppressActivationOnPresent);
  EXPECT_FALSE(manager.resetSuppressActivationAfterNextPresent);
}

}  // namespace tovel
