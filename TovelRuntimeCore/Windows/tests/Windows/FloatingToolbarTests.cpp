/*
 * Checks the floating toolbar that a web view window carries: when it exists, when it shows, which
 * clicks and keys it takes, and how it follows element inspection. The tests drive real windows
 * over headless back ends and judge them by toolbar state, by the scripts run in the page and by
 * log lines. Windows, the inspector, the button switch and the main menu meet in process-wide
 * state, so the fixture resets that state around the tests. Visibility comes from content size, a
 * stored user choice and a temporary screenshot suppression together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindowFloatingToolbar.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"
#include "WebView/WebViewTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Event;
using platform::ModifierFlags;
using platform::OSLogType;
using State = TovelFloatingToolbar::State;

// Both character fields get the same text, so a test varies the modifiers without also changing
// which key was pressed.
Event key(const std::string& characters, ModifierFlags flags) {
  Event event;
  event.type = platform::EventType::keyDown;
  event.characters = characters;
  event.charactersIgnoringModifiers = characters;
  event.modifierFlags = flags;
  return event;
}

/// A local app in the template host (no store identifier), its defaults in
/// a private folder, no inspection running, motion not reduced.
class FloatingToolbarTest : public ::testing::Test {
 protected:
  // The desktop folders move to the private folder before the standard defaults are reset, so that
  // defaults opened afterwards belong to this test. The button state and the inspector are shared
  // by the whole process and would otherwise carry over from an earlier test.
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    platform::UserDefaults::resetStandardUserDefaults();
    bundle_.emplace(folder_.path() / "host", "app.tovel.macos.store.sample");
    WebViewWindow::resetDevToolsButtonStateForTesting();
    ElementInspector::shared().resetForTesting();
    platform::Workspace::shared().setAccessibilityDisplayShouldReduceMotion(false);
  }
  // Windows close first, while the bundle, folders and log capture they were made under still
  // exist. The main menu, the inspector, the button state and the motion setting outlive the
  // fixture object, so they are put back by hand.
  void TearDown() override {
    for (auto& window : windows_) window->close();
    windows_.clear();
    platform::Application::shared()->setMainMenu(nullptr);
    ElementInspector::shared().resetForTesting();
    WebViewWindow::resetDevToolsButtonStateForTesting();
    platform::Workspace::shared().setAccessibilityDisplayShouldReduceMotion(false);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // The frame is set after the window is made, so a size passed here goes through the same resize
  // path the tests use later. The default of 800 by 600 lies well above the smallest size that
  // shows the toolbar. The window is also kept in the list, which lets the tear-down close it even
  // if a test stops early.
  std::shared_ptr<WebViewWindow> window(const std::string& id, CGRect frame = CGRect(100, 100, 800, 600),
                                        platform::WindowStyleMask style = WebViewWindowOptions{}.style) {
    WebViewWindowOptions options;
    options.style = style;
    auto made = WebViewWindow::make(WebViewIdentifier::custom(id), options);
    made->setFrame(frame, true);
    windows_.push_back(made);
    return made;
  }

  // Returns the scripts in the order the driver recorded them, so the tests read the last element
  // as the newest script. The cast relies on the window's web view being the headless kind.
  static std::vector<std::string> scripts(const WebViewWindow& window) {
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(window.webView());
    std::vector<std::string> result;
    for (const auto& record : platform::HeadlessPageDriver(view).evaluations()) result.push_back(record.script);
    return result;
  }

  // Counts lines since the capture began, and making a window may already have logged some. Tests
  // therefore compare against a count taken beforehand instead of a fixed number.
  std::size_t visibilityLines(const std::string& state) const {
    return logs_.count(OSLogType::debug, "WebViewWindow: floating toolbar visibility updated to " + state);
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlasts the bundle and
  // the environment that use paths inside it.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  testing::ScopedDevelopmentApp developmentApp_;
  // Optional so that a test can replace the bundle halfway through and go on as a different kind
  // of app.
  std::optional<testing::ScopedMainBundle> bundle_;
  std::vector<std::shared_ptr<WebViewWindow>> windows_;
};

// Walks through the conditions one at a time: a titled window in the template host gets a toolbar,
// an untitled window does not, and neither does a window of a store app. The last part removes the
// content view and calls the set-up directly.
TEST_F(FloatingToolbarTest, OnlyTitledWindowsOfALocalTemplateHostAppCarryTheToolbar) {
  auto titled = window("t1");
  const auto& toolbar = titled->floatingToolbar();
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->superview(), titled->contentView());
  EXPECT_FALSE(toolbar->translatesAutoresizingMaskIntoConstraints());
  EXPECT_FALSE(toolbar->isHidden());
  EXPECT_EQ(toolbar->state(), State::idle);
  EXPECT_EQ(logs_.count(OSLogType::info, "TovelFloatingToolbar added to WebViewWindow"), 1u);
  std::vector<std::string> constraints;
  auto installed = titled->contentView()->constraints();
  // Constraints that tie the toolbar to the content view are listed by the content view, while the
  // toolbar's own height is listed by the toolbar. Appending the second list after the first also
  // fixes the order compared below: trailing, bottom, height.
  installed.insert(installed.end(), toolbar->constraints().begin(), toolbar->constraints().end());
  for (const auto& constraint : installed) {
    // Other views in the window may have constraints of their own, and an inactive one has no
    // effect on layout, so both are left out of the comparison.
    if (constraint->firstItem() != toolbar || !constraint->isActive()) continue;
    constraints.push_back(std::to_string(static_cast<int>(constraint->firstAttribute())) + "=" +
                          std::to_string(static_cast<int>(constraint->secondAttribute())) + "+" +
                          std::to_string(static_cast<int>(constraint->constant())));
  }
  using platform::LayoutAttribute;
  // Builds the expected text in the same form as the loop above, first attribute, second attribute
  // and constant, so a mismatch prints as readable strings.
  auto text = [](LayoutAttribute first, LayoutAttribute second, int constant) {
    return std::to_string(static_cast<int>(first)) + "=" + std::to_string(static_cast<int>(second)) + "+" +
           std::to_string(constant);
  };
  // The toolbar sits flush with the trailing and bottom edges. Its height is a plain constant of
  // 56, so that constraint has no second attribute. No leading or width constraint may appear in
  // the list.
  EXPECT_EQ(constraints, (std::vector<std::string>{text(LayoutAttribute::trailing, LayoutAttribute::trailing, 0),
                                                   text(LayoutAttribute::bottom, LayoutAttribute::bottom, 0),
                                                   text(LayoutAttribute::height, LayoutAttribute::notAnAttribute, 56)}));

  EXPECT_FALSE(window("plain", CGRect(100, 100, 800, 600), platform::WindowStyleMask::closable)->floatingToolbar());

  // A store app's windows (its runtime files in the bundle) carry none, and
  // Command-period is not theirs.
  bundle_.reset();
  bundle_.emplace(folder_.path() / "store", "app.tovel.macos.store.sample");
  // The runtime folder inside the bundle's resources is what makes this a store app, as the bundle
  // identifier is the same as before. It has to exist before the next window is made, because the
  // toolbar decision falls while the window is being made.
  std::filesystem::create_directories(bundle_->resources() / "tovel-runtime");
  auto store = window("s1");
  EXPECT_FALSE(store->floatingToolbar());
  EXPECT_FALSE(store->handleAnnotationKeyEquivalent(key(".", ModifierFlags::command)));

  // Without a content view the window goes on without a toolbar.
  store->setContentView(nullptr);
  // The missing content view is reported even though this window belongs to a store app.
  store->setupFloatingToolbar();
  EXPECT_FALSE(store->floatingToolbar());
  EXPECT_EQ(logs_.count(OSLogType::default_, "WebViewWindow: No content view for floating toolbar"), 1u);
}

// Tests the size limit from both sides. A content width of 319 hides the toolbar, and 320 by 240
// is just enough to show it. Screenshot suppression is then laid on top and has to win over a
// large size.
TEST_F(FloatingToolbarTest, TheToolbarShowsWhileTheContentIsLargeEnoughAndTheButtonIsWanted) {
  auto win = window("t1");
  auto other = window("t2");
  const auto& toolbar = win->floatingToolbar();
  ASSERT_TRUE(toolbar);
  // Taken after both windows exist, so the later differences count just the changes this test
  // causes.
  const std::size_t shownBefore = visibilityLines("shown");
  const std::size_t hiddenBefore = visibilityLines("hidden");

  win->setFrame(CGRect(100, 100, 319, 600), true);
  EXPECT_TRUE(toolbar->isHidden());
  win->setFrame(CGRect(100, 100, 319, 500), true);  // still too narrow: no second line
  EXPECT_EQ(visibilityLines("hidden"), hiddenBefore + 1);
  // Picks the line that names both the change to hidden and the width 319, since other windows or
  // earlier resizes may have logged similar lines. If none matches, the text stays empty and the
  // check below fails.
  const auto record = [&] {
    for (const auto& text : logs_.texts()) {
      if (text.find("visibility updated to hidden") != std::string::npos &&
        text.find("contentWidth: 319") != std::string::npos) {
      return text;
    }
    }
    return std::string();
  }();
  EXPECT_NE(record.find("contentWidth: 319"), std::string::npos) << record;
  // Hiding also tells the page that the pointer has left the native controls, since a hidden
  // toolbar can no longer report it.
  EXPECT_EQ(scripts(*win).back(), nativeChromeHoverScript(false));

  // The limit applies to the content, not the frame, so the title bar height is added to reach a
  // content height of exactly 240.
  win->setFrame(CGRect(100, 100, 320, 240 + platform::Window::titleBarHeight), true);
  EXPECT_FALSE(toolbar->isHidden());
  EXPECT_EQ(visibilityLines("shown"), shownBefore + 1);

  // Suppressed for a screenshot: hidden in every window, nothing stored.
  WebViewWindow::setDevToolsButtonSuppressedForScreenshot(true);
  EXPECT_TRUE(toolbar->isHidden());
  EXPECT_TRUE(other->floatingToolbar()->isHidden());
  // A resize works out visibility again. At 900 by 700 the size alone would show the toolbar, so
  // this proves that suppression still counts in that path.
  win->setFrame(CGRect(100, 100, 900, 700), true);
  EXPECT_TRUE(toolbar->isHidden());
  // The stored key holds the user's own choice. A value written here would turn a passing
  // screenshot state into a lasting setting.
  EXPECT_FALSE(pelmora::Defaults().value(pelmora::Defaults::Key<bool>(std::string(devToolsButtonUserVisibleDefaultsKey))));
  WebViewWindow::setDevToolsButtonSuppressedForScreenshot(false);
  EXPECT_FALSE(toolbar->isHidden());
  EXPECT_FALSE(other->floatingToolbar()->isHidden());
}

// The drag region covers the whole window, so whether a mouse-down starts a window drag shows who
// received it: no drag means the toolbar took the click, a drag means it passed through.
TEST_F(FloatingToolbarTest, AClickOnTheVisiblePillIsTheToolbarsEvenInADragRegion) {
  auto win = window("t1");
  const auto& toolbar = win->floatingToolbar();
  ASSERT_TRUE(toolbar);
  win->makeKeyAndOrderFront();
  // Runs from -100 to 1900 on both axes, which covers the 800 by 600 window with room to spare.
  win->setDragRegions({{CGRect(-100, -100, 2000, 2000), DragRegionBehavior::drag}});
  const auto& pill = toolbar->pivotPill();
  const auto pillBounds = pill->bounds();
  // Converting to a null view gives window coordinates, which is what the event's location
  // expects.
  const auto onPill = pill->convertPointTo(
      platform::CGPoint{pillBounds.origin.x + pillBounds.size.width / 2, pillBounds.origin.y + pillBounds.size.height / 2},
      nullptr);
  const auto besidePill = platform::CGPoint{onPill.x - 200, onPill.y + 100};
  // Compares the number of recorded drags before and after the event, so drags from earlier clicks
  // do not affect the result.
  auto click = [&](platform::CGPoint location) {
    Event event;
    event.type = platform::EventType::leftMouseDown;
    event.locationInWindow = location;
    event.clickCount = 1;
    const auto before = platform::HeadlessWindowDriver::backend()->drags().size();
    win->sendEvent(event);
    return platform::HeadlessWindowDriver::backend()->drags().size() > before;
  };
  EXPECT_FALSE(click(onPill));
  EXPECT_TRUE(click(besidePill));
  // A hidden or faded-out toolbar takes no clicks.
  toolbar->setAlphaValue(0.01);
  // The pill has not moved and is not hidden here; the low alpha alone lets the click through to
  // the drag region.
  EXPECT_TRUE(click(onPill));
  toolbar->setAlphaValue(1.0);
  WebViewWindow::setDevToolsButtonSuppressedForScreenshot(true);
  EXPECT_TRUE(click(onPill));
}

// Opens the popover on an expanded toolbar, then shrinks the window. Hiding has to undo both, or
// the toolbar would come back dimmed and expanded when the window grows again.
TEST_F(FloatingToolbarTest, HidingClosesTheOpenPopoverAndCollapsesTheToolbarWithoutAnimation) {
  platform::Workspace::shared().setAccessibilityDisplayShouldReduceMotion(true);
  auto win = window("t1");
  const auto& toolbar = win->floatingToolbar();
  ASSERT_TRUE(toolbar);
  toolbar->transition(State::expanded, true);
  auto center = platform::NotificationCenter::defaultCenter();
  // The flag arrives as an untyped value, so a Boolean, an integer and a floating-point number
  // must all count as open. An open popover dims the toolbar to 0.6, and closing it restores 1.0.
  for (const std::any& open : {std::any(true), std::any(1), std::any(1.0)}) {
    center->post(platform::NotificationName(tovelElementInspectorStateChanged), {},
                 platform::UserInfo{{"popoverOpen", open}});
    EXPECT_TRUE(toolbar->isPopoverOpen());
    EXPECT_DOUBLE_EQ(toolbar->alphaValue(), 0.6);
    center->post(platform::NotificationName(tovelElementInspectorStateChanged), {},
                 platform::UserInfo{{"popoverOpen", std::string("yes")}});  // not a Boolean: closed
    EXPECT_FALSE(toolbar->isPopoverOpen());
    EXPECT_DOUBLE_EQ(toolbar->alphaValue(), 1.0);
  }
  // The loop ends with the popover closed, so it is opened once more to give the hiding below
  // something to close.
  center->post(platform::NotificationName(tovelElementInspectorStateChanged), {}, platform::UserInfo{{"popoverOpen", true}});

  // 300 by 200 is below the limit of 320 by 240 in both directions.
  win->setFrame(CGRect(100, 100, 300, 200), true);
  EXPECT_TRUE(toolbar->isHidden());
  EXPECT_FALSE(toolbar->isPopoverOpen());
  EXPECT_DOUBLE_EQ(toolbar->alphaValue(), 1.0);
  EXPECT_EQ(toolbar->state(), State::idle);
  // The newest recorded transition is the collapse to idle, and its second value says that it was
  // not animated.
  EXPECT_EQ(toolbar->transitions().back(), (TovelFloatingToolbar::Transition{State::idle, false}));
}

// Follows one full round of the shortcut: near misses are refused, the first press starts picking,
// and the second cancels it and returns the toolbar to where it was.
TEST_F(FloatingToolbarTest, CommandPeriodStartsPickingThenCancelsIt) {
  auto win = window("t1");
  const auto& toolbar = win->floatingToolbar();
  ASSERT_TRUE(toolbar);
  auto& inspector = ElementInspector::shared();

  // Command must stand alone among the modifiers that matter. An extra Shift or Option, Control in
  // its place, or no modifier at all leaves the key to others.
  for (const auto flags : {ModifierFlags::command | ModifierFlags::shift, ModifierFlags::command | ModifierFlags::option,
                           ModifierFlags::control, ModifierFlags::none}) {
    EXPECT_FALSE(win->handleAnnotationKeyEquivalent(key(".", flags)));
  }
  EXPECT_FALSE(win->handleAnnotationKeyEquivalent(key(",", ModifierFlags::command)));
  EXPECT_FALSE(inspector.isActive());

  // Caps Lock and Function do not matter; the window's key path takes it.
  EXPECT_TRUE(win->performKeyEquivalent(key(".", ModifierFlags::command | ModifierFlags::capsLock |
                                                     ModifierFlags::function)));
  EXPECT_TRUE(inspector.isActive());
  EXPECT_EQ(inspector.inspectedWebView(), win->webView());
  EXPECT_EQ(toolbar->state(), State::picking);
  // The state from before picking is remembered, so that a cancel knows where to return. It is
  // cleared again once the cancel has used it.
  EXPECT_EQ(win->annotationReturnState(), State::idle);

  EXPECT_TRUE(win->handleAnnotationKeyEquivalent(key(".", ModifierFlags::command)));
  EXPECT_FALSE(inspector.isActive());
  EXPECT_EQ(toolbar->state(), State::idle);
  EXPECT_EQ(win->annotationReturnState(), std::nullopt);
  ASSERT_FALSE(inspector.calls().empty());
  EXPECT_EQ(inspector.calls().back().handler, "handleCancel");
  EXPECT_EQ(inspector.calls().back().reason, ElementInspector::CancelReason::user);
  const auto ran = scripts(*win);
  ASSERT_GE(ran.size(), 2u);
  // Order matters in this check: the hover state is reset first and the inspector's clean-up
  // script runs after it.
  EXPECT_EQ(std::vector<std::string>(ran.end() - 2, ran.end()),
            (std::vector<std::string>{nativeChromeHoverScript(false), std::string(elementInspectorCleanupScript)}));

  // A cancel while nothing runs still tells the windows, and runs no clean-up.
  int stops = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  const auto token = center->addObserver(platform::NotificationName(tovelElementInspectorDidStop), {},
                                         [&](const platform::Notification&) { ++stops; });
  // Nothing is being inspected at this point, yet observers still receive one stop notification,
  // so a window that missed an earlier end can settle.
  inspector.handleCancel(win->webView(), ElementInspector::CancelReason::lifecycle);
  center->removeObserver(token);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(scripts(*win).size(), ran.size() + 1);  // only the hover reset
  // One line comes from the second key press and one from the direct cancel just above.
  EXPECT_EQ(logs_.count(OSLogType::info, "Element inspection cancelled"), 2u);
}

// Calls the toolbar's button callbacks directly, with a second window open to show that the
// inspector's state reaches both toolbars while each window keeps its own return state.
TEST_F(FloatingToolbarTest, TheToolbarsButtonsDriveTheInspectorAndThePage) {
  auto win = window("t1");
  auto other = window("t2");
  const auto& toolbar = win->floatingToolbar();
  ASSERT_TRUE(toolbar);
  toolbar->transition(State::expanded, false);

  toolbar->onAnnotate();
  EXPECT_TRUE(ElementInspector::shared().isInspecting(win->webView()));
  EXPECT_EQ(toolbar->state(), State::picking);
  EXPECT_EQ(toolbar->transitions().back(), (TovelFloatingToolbar::Transition{State::picking, true}));
  // This toolbar was expanded before picking and the other was idle, so the two windows remember
  // different states for the same inspection.
  EXPECT_EQ(win->annotationReturnState(), State::expanded);
  // Every window's toolbar follows the inspector.
  EXPECT_EQ(other->floatingToolbar()->state(), State::picking);
  EXPECT_EQ(other->annotationReturnState(), State::idle);

  toolbar->onNativeChromeHoverChanged(true);
  EXPECT_EQ(scripts(*win).back(), nativeChromeHoverScript(true));

  toolbar->onClose();
  EXPECT_EQ(toolbar->state(), State::expanded);
  EXPECT_EQ(win->annotationReturnState(), std::nullopt);
  // Closing during picking returns this toolbar at once and asks the page to cancel through a
  // script. The other window's return is checked after the inspector itself handles a cancel.
  EXPECT_EQ(scripts(*win).back(), inspectorCancelScript);
  // Outside picking the close button asks nothing of the page.
  const auto count = scripts(*win).size();
  toolbar->onClose();
  EXPECT_EQ(scripts(*win).size(), count);

  // The page's own cancel ends the inspection; the other window returns.
  ElementInspector::shared().handleCancel(nullptr, ElementInspector::CancelReason::user);
  EXPECT_EQ(other->floatingToolbar()->state(), State::idle);
  EXPECT_EQ(other->annotationReturnState(), std::nullopt);
}

// Follows the user's switch to the places it must reach: the toolbar, the menu check marks, the
// event back end and the stored defaults.
TEST_F(FloatingToolbarTest, TheAgentButtonSwitchIsRememberedMirroredAndReported) {
  testing::WindowEventsBackend backend;
  EXPECT_TRUE(WebViewWindow::isDevToolsButtonVisible());
  auto win = window("t1");

  auto menu = std::make_shared<platform::Menu>("Main");
  auto viewItem = std::make_shared<platform::MenuItem>("View");
  auto viewMenu = std::make_shared<platform::Menu>("View");
  // The menu item can be recognised by its title or by the identifier in its represented object.
  // One item of each sort, plus an unrelated one, shows that both ways work and that nothing else
  // is ticked.
  auto byTitle = std::make_shared<platform::MenuItem>(std::string(showAgentButtonMenuItemTitle));
  auto byId = std::make_shared<platform::MenuItem>("Agent");
  // The identifier sits under the key "id" in a Core Foundation dictionary, so the lookup has to
  // read that form.
  auto dictionary = platform::CFDictionary::create();
  dictionary->set(platform::CFString::create("id"), platform::CFString::create(std::string(showAgentButtonMenuItemId)));
  byId->setRepresentedObject(platform::CFTypeRef(dictionary));
  auto unrelated = std::make_shared<platform::MenuItem>("Reload");
  viewMenu->addItem(byTitle);
  viewMenu->addItem(byId);
  viewMenu->addItem(unrelated);
  viewItem->setSubmenu(viewMenu);
  menu->addItem(viewItem);
  platform::Application::shared()->setMainMenu(menu);

  WebViewWindow::setDevToolsButtonVisible(false);
  EXPECT_FALSE(WebViewWindow::isDevToolsButtonVisible());
  EXPECT_TRUE(win->floatingToolbar()->isHidden());
  EXPECT_EQ(byTitle->state(), platform::ControlStateValue::off);
  EXPECT_EQ(byId->state(), platform::ControlStateValue::off);
  WebViewWindow::setDevToolsButtonVisible(true);
  EXPECT_EQ(byTitle->state(), platform::ControlStateValue::on);
  EXPECT_EQ(byId->state(), platform::ControlStateValue::on);
  EXPECT_EQ(unrelated->state(), platform::ControlStateValue::off);
  EXPECT_FALSE(win->floatingToolbar()->isHidden());
  WebViewWindow::setDevToolsButtonVisible(false);

  // Waits until three lines have arrived and then compares their order with the three calls above:
  // off, on, off. Reading the initial state and making the window add no line.
  EXPECT_EQ(backend.waitForReceivedLines("notify:devToolsButton:", 3),
            (std::vector<std::string>{R"(notify:devToolsButton:visibilityChanged {"visible":false})",
                                      R"(notify:devToolsButton:visibilityChanged {"visible":true})",
                                      R"(notify:devToolsButton:visibilityChanged {"visible":false})"}));

  // A later launch reads the choice back.
  WebViewWindow::resetDevToolsButtonStateForTesting();
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_FALSE(WebViewWindow::isDevToolsButtonVisible());
  EXPECT_TRUE(window("t2")->floatingToolbar()->isHidden());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
