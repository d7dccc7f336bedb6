/*
 * Exercises the manager's control over where windows stand: always-on-top levels, simple and
 * native full screen, kiosk, and the flags for spaces. The tests add windows under an identifier,
 * call the manager with that identifier and read the outcome from the window, its dynamic state,
 * the shared application or the backend's event lines. The modes build on one another: kiosk
 * switches on simple full screen together with application-wide presentation options, and
 * visibility over full-screen windows can take an activation policy lease. Calls for an identifier
 * without a window are expected to change nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"
#include "Windows/ManagedTestWindows.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using SpacesBehavior = platform::WindowCollectionBehavior;
using PresentationFlags = platform::ApplicationPresentationOptions;

// The base supplies `manager`, `screens` and `add`, which puts a window under the identifier that
// the manager calls then use.
class DynamicWindowLevelsTest : public testing::ManagedWindowsTest {};

/// The "window:event:always-on-top-changed" lines the backend got, sorted,
/// once `count` have arrived and the main loop has run what was queued (where a
/// stray one would come from).
std::vector<std::string> alwaysOnTopEvents(testing::WebContentsBackend& backend, std::size_t count) {
  backend.waitForReceivedLines("window:event:always-on-top-changed", count);
  platform::testing::drainMainActor(2);
  auto lines = backend.waitForReceivedLines("window:event:always-on-top-changed", count);
  // Sorting frees the expectation from the order of arrival, so it proves which events came but
  // not their sequence: `panel` sorts before `w`, and `false` before `true`.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DynamicWindowLevelsTest, AlwaysOnTopTakesTheNamedLevelAndReportsOnlyCrossingTheNormalLevel) {
  testing::WindowEventsBackend backend;
  auto window = add("w");
  struct Step {
    bool flag;
    std::optional<std::string> level;
    std::int64_t relative;
    platform::WindowLevel expected;
  };
  // The level is the named base plus the relative offset: status is 25, so 2 gives 27 and -30
  // gives -5. The sum is clamped to the range of int, so 1000 plus the largest 64-bit value ends
  // at the int maximum instead of wrapping. With the flag off, name and offset are ignored and the
  // level is 0. The steps share one window, so each starts from the level the previous one left.
  const std::vector<Step> steps = {
      {true, "status", 2, 27},           // above normal: reported (true)
      {true, "floating", 0, 3},          // still above: nothing
      {true, "modal-panel", 0, 8},       {true, "main-menu", 0, 24},
      {true, "pop-up-menu", 0, 101},     {true, "screen-saver", 0, 1000},
      {true, "torn-off-menu", 0, 3},     {true, std::nullopt, 0, 3},
      {true, "no-such-level", 1, 4},     // any other name is floating
      {true, "screen-saver", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<int>::max()},
      {false, "status", 5, 0},           // off: reported (false)
      {true, "status", -30, -5},         // on, but not above normal: nothing
      {true, "status", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<int>::min()},
  };
  for (const auto& step : steps) {
    manager.setAlwaysOnTop("w", step.flag, step.level, step.relative);
    EXPECT_EQ(window->level(), step.expected) << step.level.value_or("(none)") << " " << step.relative;
  }
  // An unknown identifier must add no event to the four expected at the end.
  manager.setAlwaysOnTop("missing", true, "status", 0);

  // Asked while miniaturized: the level waits for the window to come back.
  auto small = add("small");
  small->miniaturize();
  // The level stays normal while 25 is stored in the window's state. Nothing crosses the normal
  // level, so `small` has no line among the expected events.
  manager.setAlwaysOnTop("small", true, "status", 0);
  EXPECT_EQ(small->level(), platform::NSNormalWindowLevel);
  EXPECT_EQ(small->dynamicWindowState().levelToRestoreAfterMiniaturize, 25);
  // Switching off before the window comes back clears the stored level, so no outdated 25 is left
  // to apply.
  manager.setAlwaysOnTop("small", false, std::nullopt, 0);
  EXPECT_EQ(small->dynamicWindowState().levelToRestoreAfterMiniaturize, std::nullopt);

  // A panel floats exactly while it is on top.
  auto panel = add<testing::TestPanel>("panel");
  // Going from 0 to 24 and back crosses the normal level twice, which accounts for the panel's two
  // events.
  manager.setAlwaysOnTop("panel", true, "main-menu", 0);
  EXPECT_TRUE(panel->isFloatingPanel());
  EXPECT_EQ(panel->level(), 24);
  manager.setAlwaysOnTop("panel", false, std::nullopt, 0);
  EXPECT_FALSE(panel->isFloatingPanel());
  EXPECT_EQ(panel->level(), 0);

  // `w` crosses upward at its first step and downward at the step with the flag off; moves among
  // the higher levels and on to negative ones add nothing.
  EXPECT_EQ(alwaysOnTopEvents(backend, 4),
            (std::vector<std::string>{
                R"(window:event:always-on-top-changed {"windowId":"panel","isAlwaysOnTop":false})",
                R"(window:event:always-on-top-changed {"windowId":"panel","isAlwaysOnTop":true})",
                R"(window:event:always-on-top-changed {"windowId":"w","isAlwaysOnTop":false})",
                R"(window:event:always-on-top-changed {"windowId":"w","isAlwaysOnTop":true})",
            }));
}

// The first enable records frame and level under the window's identifier; disabling puts both back
// and drops the record.
TEST_F(DynamicWindowLevelsTest, SimpleFullScreenCoversTheScreenAndRestoresWhatTheFirstEnableFound) {
  auto window = add("w", true, platform::CGRect(100, 100, 600, 400));
  // This level is already above the menu bar, so enabling leaves it as it is.
  window->setLevel(platform::NSScreenSaverWindowLevel);
  const platform::CGRect before = window->frame();
  manager.setSimpleFullScreen("w", true);
  EXPECT_TRUE(DynamicWindowManager::isSimpleFullScreen("w"));
  EXPECT_EQ(window->frame(), platform::CGRect(0, 0, 1920, 1080));
  EXPECT_EQ(window->level(), platform::NSScreenSaverWindowLevel);

  // Changed while the mode is on to expose a second enable: if that one recorded again, disabling
  // would bring back the normal level and the 1920 by 1080 frame.
  window->setLevel(platform::NSNormalWindowLevel);
  manager.setSimpleFullScreen("w", true);  // already on: nothing
  EXPECT_EQ(window->level(), platform::NSNormalWindowLevel);
  manager.setSimpleFullScreen("w", false);
  EXPECT_FALSE(DynamicWindowManager::isSimpleFullScreen("w"));
  EXPECT_EQ(window->frame(), before);
  EXPECT_EQ(window->level(), platform::NSScreenSaverWindowLevel);
  // The record is gone by now, so a second disable must not move the window.
  manager.setSimpleFullScreen("w", false);
  EXPECT_EQ(window->frame(), before);

  // A normal window is lifted above the menu bar.
  window->setLevel(platform::NSNormalWindowLevel);
  manager.setSimpleFullScreen("w", true);
  // The main menu level is 24, so the window goes to 25.
  EXPECT_EQ(window->level(), platform::NSMainMenuWindowLevel + 1);
  manager.setSimpleFullScreen("w", false);
  EXPECT_EQ(window->level(), platform::NSNormalWindowLevel);

  // Without a screen, or without the window, nothing happens.
  screens->setScreens({});
  manager.setSimpleFullScreen("w", true);
  manager.setSimpleFullScreen("missing", true);
  // The map is static and keyed by identifier. Empty, it shows that the last two calls stored
  // nothing and that the earlier disables removed their entries.
  EXPECT_TRUE(DynamicWindowManager::simpleFullscreenStates.empty());
}

// The kiosk answer rests on two facts, the window being in either kind of full screen and the
// application hiding the Dock; the end of the test varies them one at a time.
TEST_F(DynamicWindowLevelsTest, KioskLocksThePresentationAndUsesSimpleFullScreen) {
  auto application = platform::Application::shared();
  auto window = add("w");
  // The presentation options belong to the whole application, so a call for an unknown window must
  // not lock them.
  manager.setKiosk("missing", true);
  EXPECT_EQ(application->presentationOptions(), PresentationFlags::defaultOptions);

  manager.setKiosk("w", true);
  // Compared as a number, so that an extra flag fails as surely as a missing one.
  EXPECT_EQ(static_cast<std::uint64_t>(application->presentationOptions()), 506u);
  EXPECT_TRUE(DynamicWindowManager::isSimpleFullScreen("w"));
  EXPECT_TRUE(manager.isKiosk("w"));
  EXPECT_FALSE(manager.isKiosk("missing"));

  // Native full screen counts as well; leaving kiosk leaves it too.
  window->toggleFullScreen();
  ASSERT_TRUE(window->isInFullScreen());
  manager.setKiosk("w", false);
  EXPECT_EQ(application->presentationOptions(), PresentationFlags::defaultOptions);
  EXPECT_FALSE(DynamicWindowManager::isSimpleFullScreen("w"));
  EXPECT_FALSE(window->isInFullScreen());
  EXPECT_FALSE(manager.isKiosk("w"));

  // Hidden Dock alone is no kiosk.
  application->setPresentationOptions(PresentationFlags::hideDock);
  EXPECT_FALSE(manager.isKiosk("w"));
  window->toggleFullScreen();
  EXPECT_TRUE(manager.isKiosk("w"));
  // The window is still in full screen, so this answer hangs on the option alone: hiding the Dock
  // automatically does not count.
  application->setPresentationOptions(PresentationFlags::autoHideDock);
  EXPECT_FALSE(manager.isKiosk("w"));
}

TEST_F(DynamicWindowLevelsTest, NativeFullScreenTogglesOnlyOnAChange) {
  auto window = add("w");
  manager.setFullScreen("w", true);
  EXPECT_TRUE(manager.isFullScreen("w"));
  // The window itself offers a toggle, so a repeated request passed on without comparing states
  // would take it out of full screen again.
  manager.setFullScreen("w", true);
  EXPECT_TRUE(manager.isFullScreen("w"));
  manager.setFullScreen("w", false);
  EXPECT_FALSE(manager.isFullScreen("w"));
  manager.setFullScreen("missing", true);
  EXPECT_FALSE(manager.isFullScreen("missing"));
}

TEST_F(DynamicWindowLevelsTest, SpacesAndFullScreenFlagsFollowTheRequests) {
  auto window = add("w");
  // `managed` is a bystander that has to survive the requests below; the other two flags are there
  // to be replaced.
  window->setCollectionBehavior(SpacesBehavior::moveToActiveSpace | SpacesBehavior::fullScreenNone | SpacesBehavior::managed);
  const auto behavior = [&] { return window->collectionBehavior(); };

  // The full-screen flags exclude one another here: `fullScreenNone` goes when auxiliary is set,
  // and auxiliary goes when primary is set.
  manager.setFullScreenable("w", false);
  EXPECT_EQ(behavior(), SpacesBehavior::moveToActiveSpace | SpacesBehavior::managed | SpacesBehavior::fullScreenAuxiliary);
  manager.setFullScreenable("w", true);
  EXPECT_EQ(behavior(), SpacesBehavior::moveToActiveSpace | SpacesBehavior::managed | SpacesBehavior::fullScreenPrimary);

  // `canJoinAllSpaces` takes the place of `moveToActiveSpace`. Of the three Booleans the second
  // asks for visibility over full-screen windows, and the third keeps the lease from being taken.
  manager.setVisibleOnAllWorkspaces("w", true, false, false);
  EXPECT_EQ(behavior(), SpacesBehavior::canJoinAllSpaces | SpacesBehavior::managed | SpacesBehavior::fullScreenPrimary);
  EXPECT_TRUE(manager.isVisibleOnAllWorkspaces("w"));
  EXPECT_FALSE(window->dynamicWindowState().holdsFullscreenActivationPolicyLease);

  manager.setVisibleOnAllWorkspaces("w", true, true, false);
  EXPECT_EQ(behavior(), SpacesBehavior::canJoinAllSpaces | SpacesBehavior::managed | SpacesBehavior::fullScreenAuxiliary);
  EXPECT_TRUE(window->dynamicWindowState().isVisibleOnFullScreenRequested);
  EXPECT_TRUE(window->dynamicWindowState().holdsFullscreenActivationPolicyLease);

  // With visibility off, the full-screen wish no longer counts: the lease is given back and
  // `fullScreenPrimary` returns, in line with the earlier setFullScreenable(true).
  // `moveToActiveSpace` does not come back.
  manager.setVisibleOnAllWorkspaces("w", false, true, false);
  EXPECT_EQ(behavior(), SpacesBehavior::managed | SpacesBehavior::fullScreenPrimary);
  EXPECT_FALSE(manager.isVisibleOnAllWorkspaces("w"));
  EXPECT_FALSE(window->dynamicWindowState().holdsFullscreenActivationPolicyLease);

  // As window creation asks it: never the lease.
  manager.setVisibleOnAllWorkspaces("w", true, true, true);
  EXPECT_TRUE(window->dynamicWindowState().isVisibleOnFullScreenRequested);
  EXPECT_FALSE(window->dynamicWindowState().holdsFullscreenActivationPolicyLease);
  manager.setVisibleOnAllWorkspaces("w", false, false, false);

  // A panel counts as visible on full screen, but takes the lease only when asked.
  auto panel = add<testing::TestPanel>("panel");
  panel->dynamicWindowState().windowType = DynamicWindowType::panel;
  manager.setVisibleOnAllWorkspaces("panel", true, false, false);
  EXPECT_TRUE(platform::contains(panel->collectionBehavior(), SpacesBehavior::fullScreenAuxiliary));
  EXPECT_FALSE(panel->dynamicWindowState().holdsFullscreenActivationPolicyLease);
  manager.setVisibleOnAllWorkspaces("panel", true, true, false);
  EXPECT_TRUE(panel->dynamicWindowState().holdsFullscreenActivationPolicyLease);
  manager.setVisibleOnAllWorkspaces("panel", false, false, false);

  manager.setHiddenInMissionControl("w", true);
  manager.setSkipTaskbar("w", true);
  EXPECT_TRUE(manager.isHiddenInMissionControl("w"));
  // The two requests are checked together, so this does not tell which flag belongs to which call.
  EXPECT_TRUE(platform::contains(behavior(), SpacesBehavior::stationary | SpacesBehavior::transient));
  manager.setHiddenInMissionControl("w", false);
  manager.setSkipTaskbar("w", false);
  EXPECT_FALSE(manager.isHiddenInMissionControl("w"));
  EXPECT_EQ(behavior() & (SpacesBehavior::stationary | SpacesBehavior::transient), SpacesBehavior::defaultBehavior);

  // Setters have to ignore an unknown identifier, and the getters answer false for it.
  for (const char* id : {"missing"}) {
    manager.setFullScreenable(id, false);
    manager.setVisibleOnAllWorkspaces(id, true, true, false);
    manager.setHiddenInMissionControl(id, true);
    manager.setSkipTaskbar(id, true);
    EXPECT_FALSE(manager.isVisibleOnAllWorkspaces(id));
    EXPECT_FALSE(manager.isHiddenInMissionControl(id));
  }
}

}  // namespace tovel
