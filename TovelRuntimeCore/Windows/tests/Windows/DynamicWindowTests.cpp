/*
 * Checks what windows and panels built from a configuration look like and how they behave, from
 * the first frame to closing. Most tests fill in a configuration, pass it to `make`, and read back
 * the platform window and its dynamicWindowState; some then change that state directly to reach a
 * case the configuration alone does not give. The saved frame and the size last asked for live in
 * user defaults under a name made from the window's id, so a window has to close before the next
 * one with that id can take them over. Headless drivers play the user.
 */
#include <gtest/gtest.h>

#include <boost/json/array.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/Cursor.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"
#include "Windows/DynamicWindowTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::WindowStyleMask;
using testing::DynamicWindowSandbox;

// The sandbox resets the defaults and the manager around each test, so a frame saved by one test
// does not reach another that uses the same id.
class DynamicWindowTest : public DynamicWindowSandbox {
 protected:
  static std::string storedText(const std::string& key) {
    // A missing key and a value that is not a string both end up as "(none)", because the cast
    // then gives null.
    const auto text = platform::cfCast<platform::CFString>(platform::UserDefaults::standard()->objectForKey(key));
    return text ? text->string() : "(none)";
  }

  /// Closes `window` and lets the main queue release it, as the manager
  /// does with a window that closes.
  static void closeAndRelease(std::shared_ptr<DynamicWindow>& window) {
    // The window is taken by reference so that the caller's own pointer is dropped too. The weak
    // pointer then tells when the last owner has let go; a copy kept elsewhere would hold up the
    // wait.
    std::weak_ptr<DynamicWindow> weak = window;
    window->close();
    window.reset();
    platform::testing::runMainUntil([&] { return weak.expired(); });
  }

  // Gives a left press a click count of one and other events none. The location is in window
  // coordinates, with y growing upwards from the bottom edge.
  static platform::Event event(platform::EventType type, platform::CGPoint location = {}) {
    platform::Event e;
    e.type = type;
    e.locationInWindow = location;
    e.clickCount = type == platform::EventType::leftMouseDown ? 1 : 0;
    return e;
  }

  // True when close, miniaturize and zoom are all hidden, so false means that at least one shows.
  // The window must have all three buttons, as they are used without a null check.
  static bool buttonsHidden(const platform::Window& window) {
    for (auto kind : {platform::WindowButton::close, platform::WindowButton::miniaturize, platform::WindowButton::zoom}) {
      if (!window.standardWindowButton(kind)->isHidden()) return false;
    }
    return true;
  }

  static platform::CGFloat alphaOf(const platform::Color& color) {
    // A colour that cannot be expressed in components gives -1, which no real alpha equals, so a
    // check for 0 fails instead of passing by accident.
    const auto components = color.usingType(platform::Color::Type::componentBased);
    return components ? components->alphaComponent() : -1;
  }

  /// The texts of the records that carry `message`.
  std::vector<std::string> recordsWith(const std::string& message) const {
    // Matches on part of the text, so the details logged with the message come along for closer
    // checks.
    std::vector<std::string> found;
    for (const auto& text : logs_.texts()) {
      if (text.find(message) != std::string::npos) found.push_back(text);
    }
    return found;
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DynamicWindowTest, AFirstWindowKeepsItsFrameAndRemembersTheSizeAskedFor) {
  // The fractions tell cutting off from rounding: 800.7 by 600.2 is stored as "800x600", where
  // rounding would give 801. The frame itself keeps them.
  auto c = configuration("first", CGRect(100, 200, 800.7, 600.2));
  auto window = DynamicWindow::make(c);
  EXPECT_EQ(window->frame(), c.frame);
  EXPECT_EQ(window->frameAutosaveName(), "BrowserWindow-first");
  EXPECT_EQ(storedText("BrowserWindow-first-defaults"), "800x600");
  EXPECT_EQ(window->title(), "Window");
  EXPECT_EQ(window->titleVisibility(), platform::WindowTitleVisibility::hidden);  // legacy
  // Nothing was stored under this id yet, so there is no earlier size to differ from and nothing
  // to report.
  EXPECT_TRUE(recordsWith("Frame defaults changed").empty());
  EXPECT_TRUE(recordsWith("Restored frame has invalid dimensions").empty());
  EXPECT_TRUE(window->dynamicWindowDelegate());
  EXPECT_EQ(window->delegate(), window->dynamicWindowDelegate());
  EXPECT_FALSE(DynamicWindowManager::shared().window("first"));  // not registered by construction
}

TEST_F(DynamicWindowTest, TheFrameTheUserLeftComesBackUntilTheBackendAsksForAnotherSize) {
  auto window = DynamicWindow::make(configuration("doc"));
  platform::HeadlessWindowDriver::move(*window, {300, 150});
  platform::HeadlessWindowDriver::resize(*window, {900, 650});
  // Read back rather than worked out, because a resize may also move the origin.
  const CGRect left = window->frame();
  closeAndRelease(window);

  // The request is 800 by 600 again, the same as the stored size, so the user's frame wins
  // although it measures 900 by 650. Requests are compared with each other, not with the frame.
  window = DynamicWindow::make(configuration("doc"));
  EXPECT_EQ(window->frame(), left);
  closeAndRelease(window);

  // Asking for 1024 by 768 differs from the stored 800x600, so the saved frame is given up and the
  // new size is stored in its place.
  window = DynamicWindow::make(configuration("doc", CGRect(100, 100, 1024, 768)));
  EXPECT_EQ(window->frame(), CGRect(100, 100, 1024, 768));
  EXPECT_EQ(storedText("BrowserWindow-doc-defaults"), "1024x768");
  const auto reset = recordsWith("Frame defaults changed, resetting autosaved frame");
  ASSERT_EQ(reset.size(), 1u);
  // The record has to name the window as well as the old and the new size.
  for (const char* piece : {"doc", "800x600", "1024x768"}) EXPECT_NE(reset[0].find(piece), std::string::npos) << piece;
}

TEST_F(DynamicWindowTest, ARestoredFrameOfTenPointsOrLessFallsBackToTheFrameAskedFor) {
  // One side at the limit is enough: the width is exactly 10 while the height is a normal 300. The
  // fallback equals the frame asked for, so the warning is what shows that this path was taken.
  auto window = DynamicWindow::make(configuration("thin", CGRect(50, 60, 10, 300)));
  EXPECT_EQ(window->frame(), CGRect(50, 60, 10, 300));
  const auto warnings = recordsWith("Restored frame has invalid dimensions, using fallback");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("BrowserWindow-thin"), std::string::npos);
  EXPECT_NE(warnings[0].find("{{50, 60}, {10, 300}}"), std::string::npos) << warnings[0];
}

TEST_F(DynamicWindowTest, TitleBarBackgroundAndTabbingFollowTheConfiguration) {
  auto standard = configuration("standard");
  standard.titleBarStyle = DynamicWindowTitleBarStyle::standard;
  standard.tabbingIdentifier = "documents";
  auto window = DynamicWindow::make(standard);
  EXPECT_EQ(window->titleVisibility(), platform::WindowTitleVisibility::visible);
  EXPECT_FALSE(window->titlebarAppearsTransparent());
  // Giving a tabbing identifier is what turns the mode to preferred here.
  EXPECT_EQ(window->tabbingMode(), platform::WindowTabbingMode::preferred);
  EXPECT_EQ(window->tabbingIdentifier(), "documents");
  EXPECT_EQ(window->dynamicWindowState().titleBarStyle, DynamicWindowTitleBarStyle::standard);

  auto hidden = configuration("hidden");
  hidden.titleBarStyle = DynamicWindowTitleBarStyle::hidden;
  // The transparent title bar depends on full-size content as well as on the style, which is why
  // this mask adds it and the hover case below goes without.
  hidden.styleMask = hidden.styleMask | WindowStyleMask::fullSizeContentView;
  window = DynamicWindow::make(hidden);
  EXPECT_TRUE(window->titlebarAppearsTransparent());
  EXPECT_TRUE(contains(window->styleMask(), WindowStyleMask::fullSizeContentView));
  // The hidden style leaves the buttons in place; the hover style below starts with them hidden.
  EXPECT_FALSE(buttonsHidden(*window));

  auto hover = configuration("hover");
  hover.titleBarStyle = DynamicWindowTitleBarStyle::customButtonsOnHover;
  window = DynamicWindow::make(hover);
  EXPECT_FALSE(window->titlebarAppearsTransparent());  // no full-size content
  // Without these events the window would not hear of plain pointer movement, and the hover
  // buttons could not follow it.
  EXPECT_TRUE(window->acceptsMouseMovedEvents());
  EXPECT_TRUE(buttonsHidden(*window));

  // Frameless: clear, no tabs, no toolbar whatever was asked.
  auto frameless = configuration("frameless");
  // Having no frame outranks the toolbar and the tabbing identifier set below, and neither takes
  // effect.
  frameless.hasFrame = false;
  frameless.toolbarStyle = ToolbarStyle::unified;
  frameless.tabbingIdentifier = "documents";
  window = DynamicWindow::make(frameless);
  EXPECT_EQ(alphaOf(window->backgroundColor()), 0);
  EXPECT_FALSE(window->toolbar());
  EXPECT_EQ(window->tabbingMode(), platform::WindowTabbingMode::disallowed);
  EXPECT_TRUE(window->tabbingIdentifier().empty());
}

TEST_F(DynamicWindowTest, AUnifiedToolbarKeepsTheContentSizeAndTheTopEdge) {
  auto c = configuration("content", CGRect(100, 100, 800, 600));
  c.toolbarStyle = ToolbarStyle::unified;
  // Makes the 800 by 600 apply to the area below the title bar and toolbar rather than to the
  // whole frame.
  c.usesContentSizeLayout = true;
  c.requestedContentSize = platform::CGSize{800, 600};
  auto window = DynamicWindow::make(c);
  ASSERT_TRUE(window->toolbar());
  EXPECT_EQ(window->toolbarStyle(), platform::WindowToolbarStyle::unified);
  EXPECT_EQ(window->contentLayoutRect().size, (platform::CGSize{800, 600}));
  // The frame grew to make room for the toolbar, yet its top is still 100 + 600 = 700, so the
  // extra height went downwards.
  EXPECT_EQ(window->frame().maxY(), 700);
  EXPECT_EQ(window->frame().minX(), 100);
  EXPECT_TRUE(window->dynamicWindowState().usesContentSizeLayout);

  c = configuration("compact", CGRect(100, 100, 800, 600));
  c.toolbarStyle = ToolbarStyle::unifiedCompact;
  window = DynamicWindow::make(c);
  EXPECT_EQ(window->toolbarStyle(), platform::WindowToolbarStyle::unifiedCompact);
  // Without content-size layout the toolbar takes its room from inside the frame, which stays as
  // asked.
  EXPECT_EQ(window->frame(), CGRect(100, 100, 800, 600));
}

TEST_F(DynamicWindowTest, MovabilityLevelAndSizeLimitsComeFromTheConfiguration) {
  auto c = configuration("limits");
  c.alwaysOnTop = true;
  c.movable = false;
  c.animationBehavior = platform::WindowAnimationBehavior::alertPanel;
  c.minSize = platform::CGSize{300, 200};
  c.maxSize = platform::CGSize{1200, 900};
  auto window = DynamicWindow::make(c);
  EXPECT_EQ(window->level(), platform::NSFloatingWindowLevel);
  EXPECT_FALSE(window->isMovable());
  // The request is kept in the state apart from the window's own flag, since a modal parent can
  // override the flag for a while.
  EXPECT_FALSE(window->dynamicWindowState().requestedIsMovable);
  EXPECT_EQ(window->animationBehavior(), platform::WindowAnimationBehavior::alertPanel);
  EXPECT_EQ(window->minSize(), (platform::CGSize{300, 200}));
  EXPECT_EQ(window->maxSize(), (platform::CGSize{1200, 900}));

  // A modal window whose parent is known stays put even when movable.
  auto modal = DynamicWindow::make(configuration("modal"));
  EXPECT_TRUE(modal->isMovable());
  modal->dynamicWindowState().isModalConfigured = true;
  modal->dynamicWindowState().parentWindowId = "limits";
  // Runs the configuration again on a finished window, now that the state names a parent. The
  // window becomes fixed, but the request stays true and can be honoured later.
  configureDynamicWindow(*modal, configuration("modal"));
  EXPECT_FALSE(modal->isMovable());
  EXPECT_TRUE(modal->dynamicWindowState().requestedIsMovable);
}

TEST_F(DynamicWindowTest, KeyAndMainEligibilityFollowFocusabilityAndType) {
  auto normal = DynamicWindow::make(configuration("normal"));
  EXPECT_TRUE(normal->canBecomeKeyWindow());
  // The override is read when the question is asked, so changing it on a live window takes effect
  // at once.
  normal->dynamicWindowState().isFocusableOverride = false;
  EXPECT_FALSE(normal->canBecomeKeyWindow());

  auto desktop = configuration("desktop");
  desktop.windowType = DynamicWindowType::desktop;
  EXPECT_FALSE(DynamicWindow::make(desktop)->canBecomeKeyWindow());

  auto panelConfiguration = configuration("panel");
  panelConfiguration.windowType = DynamicWindowType::panel;
  auto panel = DynamicPanelWindow::make(panelConfiguration);
  EXPECT_TRUE(panel->canBecomeKeyWindow());
  EXPECT_FALSE(panel->canBecomeMainWindow());
  // Eligibility follows the type in the state, not the class: the same panel object may become
  // main once its type is normal.
  panel->dynamicWindowState().windowType = DynamicWindowType::normal;
  EXPECT_TRUE(panel->canBecomeMainWindow());
}

TEST_F(DynamicWindowTest, AWindowAllowedLargerThanTheScreenKeepsItsRequestedSize) {
  const auto screen = platform::Screen::main();
  // Far taller than the 875 points of visible height, and starting well below the screen.
  const CGRect tall(100, -2000, 800, 5000);
  auto c = configuration("large");
  auto window = DynamicWindow::make(c);
  const CGRect constrained = window->constrainFrameRect(tall, screen);
  EXPECT_LT(constrained.size.height, 5000);

  window->dynamicWindowState().enableLargerThanScreen = true;
  const CGRect titled = window->constrainFrameRect(tall, screen);
  // A titled window gets its full size back but keeps the constrained origin, which keeps the
  // placement the platform chose.
  EXPECT_EQ(titled, CGRect(constrained.origin, tall.size));

  c = configuration("borderless");
  c.styleMask = WindowStyleMask::borderless;
  c.enableLargerThanScreen = true;
  // A borderless window skips the constraint altogether: origin and size both come back as given,
  // even at y = -2000.
  EXPECT_EQ(DynamicWindow::make(c)->constrainFrameRect(tall, screen), tall);
}

TEST_F(DynamicWindowTest, HoverButtonsShowOnlyInTheTopLeftCornerAndTypingHidesThePointer) {
  auto c = configuration("hover", CGRect(0, 0, 400, 300));
  c.titleBarStyle = DynamicWindowTitleBarStyle::customButtonsOnHover;
  auto window = DynamicWindow::make(c);
  using platform::EventType;
  // The rows run in order on one window 300 points high. They mark out an area 92 wide and 48 high
  // at the top left: x = 91 shows the buttons and 92 hides them, y = 252 (300 - 48) shows them and
  // 251.9 hides them. Leaving hides them even at a point inside. The last row uses a point inside
  // the area too, and the buttons stay hidden from the row before.
  const struct {
    EventType type;
    platform::CGPoint at;
    bool hidden;
  } steps[] = {
      {EventType::mouseMoved, {10, 290}, false},
      {EventType::mouseMoved, {91, 252}, false},
      {EventType::mouseMoved, {92, 290}, true},
      {EventType::leftMouseDragged, {10, 252}, false},
      {EventType::mouseMoved, {10, 251.9}, true},
      {EventType::mouseEntered, {5, 299}, false},
      {EventType::mouseExited, {10, 290}, true},
      {EventType::otherMouseDragged, {1, 280}, false},
      {EventType::rightMouseDragged, {200, 100}, true},
      {EventType::leftMouseUp, {10, 290}, true},  // other events leave the buttons alone
  };
  for (const auto& step : steps) {
    window->sendEvent(event(step.type, step.at));
    EXPECT_EQ(buttonsHidden(*window), step.hidden) << static_cast<int>(step.type) << " at " << step.at.x << ","
                                                   << step.at.y;
  }
  // In a window lower than the area, the area starts at its bottom.
  window->setFrame(CGRect(0, 0, 400, 30), true);
  // The last step left the buttons hidden, so it is this move that brings them out.
  window->sendEvent(event(EventType::mouseMoved, {10, 2}));
  EXPECT_FALSE(buttonsHidden(*window));

  // The flag belongs to the process, not to the window, so it is cleared first to start from a
  // known value.
  platform::Cursor::setHiddenUntilMouseMoves(false);
  window->sendEvent(event(EventType::keyDown));
  EXPECT_TRUE(platform::Cursor::isHiddenUntilMouseMoves());
  const auto pointer = platform::EventQueue::shared()->mouseLocation();
  // Moving by a single point is enough to bring the pointer back.
  platform::HeadlessWindowDriver::moveMouse({pointer.x + 1, pointer.y});
  EXPECT_FALSE(platform::Cursor::isHiddenUntilMouseMoves());
  // Consulted at each key press, so the same window stops hiding the pointer straight away.
  window->dynamicWindowState().autoHideCursor = false;
  window->sendEvent(event(EventType::keyDown));
  EXPECT_FALSE(platform::Cursor::isHiddenUntilMouseMoves());
}

TEST_F(DynamicWindowTest, ZoomingTogglesTheMaximizedStateAndReportsWhichZoomItWas) {
  // Five events are expected in all: maximize, unmaximize, maximize, restore and the new tab
  // request.
  testing::WindowEventsBackend backend;
  auto window = registered(configuration("zoom", CGRect(100, 100, 800, 600)));
  // Only the class's own reports: the delegate's resize and move events stay out.
  window->setDelegate(nullptr);
  auto& state = window->dynamicWindowState();
  window->zoom();
  EXPECT_TRUE(state.isMaximizedState);
  // The frame is noted before the window grows, so this is the place to return to.
  EXPECT_EQ(state.normalFrame, CGRect(100, 100, 800, 600));
  EXPECT_NE(window->frame(), CGRect(100, 100, 800, 600));
  window->zoom();
  EXPECT_FALSE(state.isMaximizedState);
  EXPECT_EQ(state.normalFrame, CGRect(100, 100, 800, 600));  // not taken while maximized
  window->zoom();
  // A pending name replaces "unmaximize" in the next report and is used once: it is empty again
  // after the zoom.
  state.pendingZoomEventName = "restore";
  window->zoom();
  EXPECT_FALSE(state.pendingZoomEventName);
  // The button just asks the backend for a tab; no window joins by itself.
  platform::HeadlessWindowDriver::pressNewTab(*window);
  EXPECT_TRUE(window->tabbedWindows().empty());

  // Only this window's: an earlier test's window may still report late.
  const auto lines = backend.waitForReceivedLines("window:event:", 5, R"("windowId":"zoom")");
  std::vector<std::string> names;
  for (const auto& line : lines) {
    // The event name ends at the first space, where the JSON text begins.
    names.push_back(line.substr(0, line.find(' ')));
    if (line.starts_with("window:event:new-window-for-tab")) {
      EXPECT_EQ(line, R"(window:event:new-window-for-tab {"windowId":"zoom"})");
    } else {
      // Zoom events carry the normal frame along with the id, unlike the tab request, which has
      // the id alone.
      EXPECT_NE(line.find(R"({"windowId":"zoom","normalX":)"), std::string::npos) << line;
      EXPECT_NE(line.find(R"("normalHeight":)"), std::string::npos) << line;
    }
  }
  std::sort(names.begin(), names.end());  // the order of two events is not promised
  EXPECT_EQ(names, (std::vector<std::string>{"window:event:maximize", "window:event:maximize",
                                             "window:event:new-window-for-tab", "window:event:restore",
                                             "window:event:unmaximize"}));
}

TEST_F(DynamicWindowTest, APageWidthZoomFitsThePreferredWidthAndComesBackExactly) {
  auto c = configuration("page", CGRect(100, 100, 1000, 600));
  c.zoomToPageWidth = true;
  auto window = DynamicWindow::make(c);
  // Stands for what the page would report, so no page has to be laid out first.
  window->webViewController()->pageSignalState().latestPreferredSize = WebContentsPreferredSize{700, 500};
  window->zoom();
  // 700 wide (the title bar adds height only), centred on the old centre,
  // the full visible height above the Dock.
  EXPECT_EQ(window->frame(), CGRect(250, 25, 700, 875));
  auto& state = window->dynamicWindowState();
  EXPECT_TRUE(state.isMaximizedState);
  EXPECT_EQ(state.normalFrame, CGRect(100, 100, 1000, 600));
  // The exact frame is kept apart from normalFrame for the way back, and is cleared once it has
  // been used.
  EXPECT_EQ(state.pageWidthZoomRestoreFrame, CGRect(100, 100, 1000, 600));
  window->zoom();
  EXPECT_EQ(window->frame(), CGRect(100, 100, 1000, 600));
  EXPECT_FALSE(state.isMaximizedState);
  EXPECT_FALSE(state.pageWidthZoomRestoreFrame);

  // A page wider than the screen is kept inside the visible frame.
  window->setFrame(CGRect(1200, 100, 200, 300), true);
  // The width asked for is 5000, and the window also starts near the right edge, so both its size
  // and its position need correcting.
  window->webViewController()->pageSignalState().latestPreferredSize = WebContentsPreferredSize{5000, 500};
  window->zoom();
  // The width is cut to the visible 1440, which leaves 0 as the one possible left edge.
  EXPECT_EQ(window->frame(), CGRect(0, 25, 1440, 875));
}

TEST_F(DynamicWindowTest, APanelBuildsItsOwnContentAndFloatsWhenAskedTo) {
  auto c = configuration("panel");
  c.windowType = DynamicWindowType::panel;
  c.alwaysOnTop = true;
  auto panel = DynamicPanelWindow::make(c);
  auto container = std::dynamic_pointer_cast<pelmora::WindowContainerViewController>(panel->contentViewController());
  ASSERT_TRUE(container);
  EXPECT_EQ(container->contentViewController(), panel->webViewController());
  // The effect view is in the view tree for an ordinary panel; the transparent panel further down
  // leaves it out so that nothing is painted behind the page.
  EXPECT_TRUE(container->backgroundEffectView()->superview());
  // Follows from alwaysOnTop: the second panel does not ask for it and does not float.
  EXPECT_TRUE(panel->isFloatingPanel());
  EXPECT_FALSE(panel->hidesOnDeactivate());
  EXPECT_FALSE(panel->isOpaque());
  EXPECT_FALSE(panel->isReleasedWhenClosed());
  EXPECT_FALSE(contains(panel->collectionBehavior(), platform::WindowCollectionBehavior::transient));
  EXPECT_FALSE(contains(panel->collectionBehavior(), platform::WindowCollectionBehavior::canJoinAllApplications));
  EXPECT_TRUE(panel->webLoading()->isLoading());
  EXPECT_EQ(panel->frame(), c.frame);
  EXPECT_EQ(panel->delegate(), panel->dynamicWindowDelegate());

  c = configuration("clear");
  c.isTransparent = true;
  panel = DynamicPanelWindow::make(c);
  container = std::dynamic_pointer_cast<pelmora::WindowContainerViewController>(panel->contentViewController());
  ASSERT_TRUE(container);
  EXPECT_FALSE(container->backgroundEffectView()->superview());
  ASSERT_TRUE(container->view()->layer());
  EXPECT_EQ(alphaOf(container->view()->layer()->backgroundColor().value()), 0);
  EXPECT_FALSE(panel->isFloatingPanel());
}

TEST_F(DynamicWindowTest, APanelEdgeResizesWhereItCanAndDragsWhereItCannot) {
  auto c = configuration("drag", CGRect(100, 100, 400, 300));
  c.windowType = DynamicWindowType::panel;
  auto panel = DynamicPanelWindow::make(c);
  // The drag region covers the whole content, so a press that does not drag was held back by the
  // edge or by Control, not by falling outside the region.
  panel->setDragRegions({{CGRect(0, 0, 400, 300), DragRegionBehavior::drag}});
  panel->orderFront();
  auto backend = platform::HeadlessWindowDriver::backend();
  // The backend's list is shared, so only entries with this panel's number are counted.
  const auto drags = [&] { return std::count(backend->drags().begin(), backend->drags().end(), panel->windowNumber()); };

  panel->sendEvent(event(platform::EventType::leftMouseDown, {2, 150}));  // left edge: a resize
  EXPECT_EQ(drags(), 0);
  panel->sendEvent(event(platform::EventType::leftMouseDown, {200, 150}));  // inside: a drag
  EXPECT_EQ(drags(), 1);
  EXPECT_TRUE(panel->isKeyWindow());

  // The width cannot change, so the left edge drags as well; the bottom
  // edge still resizes. Control never drags.
  panel->setMinSize({400, 100});
  // Minimum and maximum width are now both 400, while the height may still run from 100 to 1000.
  panel->setMaxSize({400, 1000});
  panel->sendEvent(event(platform::EventType::leftMouseDown, {2, 150}));
  EXPECT_EQ(drags(), 2);
  // Near the bottom edge, where the height can change, so this is a resize and the count stays at
  // two.
  panel->sendEvent(event(platform::EventType::leftMouseDown, {200, 3}));
  EXPECT_EQ(drags(), 2);
  auto controlled = event(platform::EventType::leftMouseDown, {200, 150});
  controlled.modifierFlags = platform::ModifierFlags::control;
  panel->sendEvent(controlled);
  EXPECT_EQ(drags(), 2);
}

TEST_F(DynamicWindowTest, ClosingGivesBackTheActivationTokenAndTheFrameName) {
  auto window = registered(configuration("closing"));
  DynamicWindowManager::shared().acquireActivationTokenIfNeeded(*window);
  auto token = window->dynamicWindowState().activationToken;
  ASSERT_TRUE(token);
  // Made while the first window is still open. A frame name belongs to one window at a time, so
  // this one goes without.
  auto replacement = DynamicWindow::make(configuration("closing"));
  EXPECT_TRUE(replacement->frameAutosaveName().empty());  // the open window holds the name

  window->close();
  // The window object is still held here and by the manager, so closing is what gave the token up,
  // not destruction.
  EXPECT_FALSE(window->dynamicWindowState().activationToken);
  EXPECT_TRUE(window->frameAutosaveName().empty());
  // A newly made window can take the name now, which shows that closing freed it.
  auto next = DynamicWindow::make(configuration("closing"));
  EXPECT_EQ(next->frameAutosaveName(), "BrowserWindow-closing");
}

}  // namespace tovel
