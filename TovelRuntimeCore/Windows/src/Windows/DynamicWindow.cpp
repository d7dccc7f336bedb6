/*
 * Builds browser windows from a configuration and adjusts how they constrain their frame, handle
 * events, zoom and close. Two classes, an ordinary window and a panel, pass most of that work to
 * shared functions, which reach the window and its `DynamicWindowState` through
 * `DynamicWindowHosting`. Each `make` creates the object, gives it web content and then calls
 * `configureDynamicWindow`, whose steps depend on their order. Later events and zooms read the
 * state stored there, and zooms write the maximized flag and the earlier frames back into it.
 * Window events leave through `emitWindowEvent`.
 */
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/Cursor.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Windowing/WindowBackend.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace dynamicwindow {

using platform::CGFloat;
using platform::CGRect;
using platform::CGSize;
using platform::WindowStyleMask;

// For the identifier "main" the frame is saved under "BrowserWindow-main", and the size it was
// saved against under "BrowserWindow-main-defaults". Changing either string orphans the frames
// users already have.
constexpr std::string_view autosavePrefix = "BrowserWindow-";
constexpr std::string_view defaultsSuffix = "-defaults";
/// A restored frame must be larger than this in both directions.
constexpr CGFloat smallestValidSide = 10;
/// Where the window buttons of `customButtonsOnHover` appear: the top-left
/// corner of the window.
constexpr CGFloat hoverAreaWidth = 92;
constexpr CGFloat hoverAreaHeight = 48;

platform::Color clearColor() {
  return platform::Color::catalog("System", "clearColor", platform::Color::sRGB(0, 0, 0, 0));
}

// A window may lack some of these buttons, so each is looked up and skipped when absent.
void setStandardButtonsHidden(platform::Window& window, bool hidden) {
  for (auto kind : {platform::WindowButton::close, platform::WindowButton::miniaturize, platform::WindowButton::zoom}) {
    if (auto button = window.standardWindowButton(kind)) button->setHidden(hidden);
  }
}

/// A number as the platform writes it in a rectangle's text: shortest form,
/// no locale.
std::string numberText(CGFloat value) {
  // The shortest form of a double takes at most 24 characters, so 40 leaves room to spare. A whole
  // number comes out without a fraction: 1440.0 is written "1440".
  char buffer[40];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

/// "{{x, y}, {width, height}}".
std::string rectText(CGRect rect) {
  return "{{" + numberText(rect.origin.x) + ", " + numberText(rect.origin.y) + "}, {" + numberText(rect.size.width) +
         ", " + numberText(rect.size.height) + "}}";
}

/// "<width>x<height>" of the requested frame, each truncated toward zero.
std::string frameSignature(CGRect frame) {
  // A frame of 1200.9 by 800 gives "1200x800". The origin is left out, so a request that differs
  // just in position or by a fraction of a point keeps the user's saved frame.
  return std::to_string(ScreenCoordinateSpace::truncatedInteger(frame.size.width)) + "x" +
         std::to_string(ScreenCoordinateSpace::truncatedInteger(frame.size.height));
}

bool isInside(platform::CGPoint point, CGRect rect) {
  // The lower edges belong to the rectangle and the upper ones do not: with x from 0 to 92, a
  // point at 0 is inside and one at 92 is outside.
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

bool isValidRestoredFrame(CGRect frame) {
  // A side of exactly 10 is refused, and so is NaN, because its comparison is false.
  return frame.size.width > smallestValidSide && frame.size.height > smallestValidSide;
}

/// What both classes do with an event before the platform sees it.
void preprocessEvent(platform::Window& window, const DynamicWindowState& state, const platform::Event& event) {
  using platform::EventType;
  // Hiding the cursor while typing applies to all title bar styles, so it has to come before the
  // early return below.
  if (state.autoHideCursor && event.type == EventType::keyDown) platform::Cursor::setHiddenUntilMouseMoves(true);
  if (state.titleBarStyle != DynamicWindowTitleBarStyle::customButtonsOnHover) return;
  switch (event.type) {
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::mouseEntered:
    case EventType::otherMouseDragged: {
      // Window coordinates start at the bottom left, so the top corner lies at the high y values.
      // In a window 600 high the area spans y 552 to 600 and x 0 to 92. In a window lower than 48
      // the area starts at 0 instead of a negative y.
      const CGFloat height = window.frame().size.height;
      const CGRect hoverArea(0, std::max<CGFloat>(height - hoverAreaHeight, 0), hoverAreaWidth, hoverAreaHeight);
      setStandardButtonsHidden(window, !isInside(event.locationInWindow, hoverArea));
      break;
    }
    // Leaving hides the buttons without looking at the location: if the pointer goes straight out
    // of the hover area, no later move inside the window would hide them.
    case EventType::mouseExited:
      setStandardButtonsHidden(window, true);
      break;
    default:
      break;
  }
}

// Picks between the frame that was asked for and the one the platform allows. If a titled window
// asks for 5000 by 3000 and the platform answers with 1920 by 1040 at (0, 40), the result is 5000
// by 3000 at (0, 40). Without `enableLargerThanScreen` the platform's answer stands as it is.
CGRect constrainedFrame(const DynamicWindowState& state, const platform::Window& window, CGRect requested,
                        CGRect platformConstrained) {
  if (!state.enableLargerThanScreen) return platformConstrained;
  // The size is never constrained; a titled window keeps the platform's
  // origin (its title bar stays reachable), a borderless one its own.
  if (contains(window.styleMask(), WindowStyleMask::titled)) return CGRect(platformConstrained.origin, requested.size);
  return requested;
}

/// The normal bounds the zoom events carry; zeros for a window the manager
/// no longer holds.
WindowEventRect normalBoundsOf(const std::string& windowId) {
  WindowEventRect rect;
  if (!DynamicWindowManager::shared().window(windowId)) return rect;
  const boost::json::object bounds = DynamicWindowManager::shared().normalBounds(windowId);
  // A JSON number may be held as a signed integer, an unsigned integer or a double, so all three
  // are tried. A missing key or a value of another kind reads as 0.
  const auto read = [&](std::string_view key) -> std::int64_t {
    const auto* value = bounds.if_contains(key);
    if (value == nullptr) return 0;
    if (const auto* integer = value->if_int64()) return *integer;
    // Capped at the largest signed value, since a bigger number would turn negative in the cast.
    if (const auto* unsignedInteger = value->if_uint64()) {
      return static_cast<std::int64_t>(std::min<std::uint64_t>(*unsignedInteger, std::numeric_limits<std::int64_t>::max()));
    }
    if (const auto* real = value->if_double()) return ScreenCoordinateSpace::truncatedInteger(*real);
    return 0;
  };
  rect.x = read("x");
  rect.y = read("y");
  rect.width = read("width");
  rect.height = read("height");
  return rect;
}

// The bounds are looked up at the moment of the report, so callers finish updating the window and
// its state first.
void reportZoom(const DynamicWindowHosting& window, const std::string& name) {
  emitWindowEvent(name, window, {.normal = normalBoundsOf(window.dynamicWindowState().windowId)});
}

/// The zoom of a `zoomToPageWidth` window: the page's preferred width over
/// the full visible height, and back to the exact earlier frame.
void pageWidthZoom(DynamicWindowHosting& hosting, const std::function<void()>& platformZoom) {
  // Handles both directions, chosen by `isMaximizedState`. The platform's own zoom runs just where
  // this function has no frame to use: no screen to fill, or no earlier frame to return to.
  auto& state = hosting.dynamicWindowState();
  auto& window = hosting.hostWindow();
  // Taking the name also clears it, so it labels this one zoom. Left in place, it would label the
  // next zoom too.
  const std::optional<std::string> pending = std::exchange(state.pendingZoomEventName, std::nullopt);

  if (state.isMaximizedState) {
    // There is no stored frame when the window was maximized without a screen. The platform did
    // that zoom, so the platform is asked to undo it.
    if (state.pageWidthZoomRestoreFrame) {
      window.setFrame(*state.pageWidthZoomRestoreFrame, true, false);
    } else {
      platformZoom();
    }
    // Dropped after use. Otherwise a later zoom that goes through the no-screen branch, which
    // stores no frame, would return to this old one.
    state.pageWidthZoomRestoreFrame.reset();
    state.isMaximizedState = false;
    reportZoom(hosting, pending.value_or("unmaximize"));
    return;
  }

  // A window that lies on no screen borrows the main one. With no screen at all there is no
  // visible area to compute with, and the platform zooms instead.
  auto screen = window.screen();
  if (!screen) screen = platform::Screen::main();
  if (!screen) {
    platformZoom();
    state.isMaximizedState = true;
    reportZoom(hosting, pending.value_or("maximize"));
    return;
  }

  const CGRect visible = screen->visibleFrame();
  const CGRect current = window.frame();
  // Starts from the present content width, which stands if there is no web view controller or the
  // page has not yet given a preferred size.
  CGFloat preferredWidth = window.contentRectForFrameRect(current).size.width;
  if (auto controller = hosting.webHost().webViewController()) {
    if (const auto& preferred = controller->pageSignalState().latestPreferredSize) {
      preferredWidth = static_cast<CGFloat>(preferred->width);
    }
  }
  const CGFloat minimum = std::max<CGFloat>(window.minSize().width, 1);
  // An infinite maximum is replaced by the visible width. A finite but huge one needs no special
  // case, because the width is cut to the visible area below.
  const CGFloat maximum = std::isfinite(window.maxSize().width) ? window.maxSize().width : visible.size.width;
  // The maximum is applied last, so it wins if the two limits cross; `std::clamp` would be
  // undefined then. A preferred width of 2000 with limits 400 and 1440 gives 1440.
  const CGFloat contentWidth = std::min(std::max(preferredWidth, minimum), maximum);

  // Adds what the window style puts around the content. Just the width of the result is used, and
  // it is cut once more because the frame can be wider than its content.
  const CGRect frameForContent = platform::Window::frameRectForContentRect(
      CGRect(0, 0, std::min(visible.size.width, contentWidth), visible.size.height), window.styleMask());
  const CGFloat newWidth = std::min(visible.size.width, frameForContent.size.width);
  const CGFloat newHeight = visible.size.height;
  // Keeps the window's centre, then moves it inside the visible area. With 0 to 1440 visible and a
  // new width of 1200, a window at x 300 and 800 wide has its centre at 700 and goes to x 100. The
  // same window at x 700 would go to 500, which is cut to 240. As the new width never exceeds the
  // visible width, both limits can hold.
  CGFloat newX = current.minX() + current.width() / 2 - newWidth / 2;
  newX = std::max(newX, visible.minX());
  newX = std::min(newX, visible.maxX() - newWidth);
  const CGFloat newY = visible.minY();

  const bool inFullScreen = contains(window.styleMask(), WindowStyleMask::fullScreen);
  // A miniaturized or full-screen frame is not one to call normal, so the earlier `normalFrame` is
  // kept in those cases.
  if (!window.isMiniaturized() && !inFullScreen && !DynamicWindowManager::isSimpleFullScreen(state.windowId)) {
    state.normalFrame = current;
  }
  // Unlike `normalFrame`, this is stored whatever state the window is in, because the next zoom
  // returns to it. It uses the frame read before `setFrame` changes it.
  state.pageWidthZoomRestoreFrame = current;
  window.setFrame(CGRect(newX, newY, newWidth, newHeight), true, false);
  state.isMaximizedState = true;
  reportZoom(hosting, pending.value_or("maximize"));
}

// Shared by both window classes. `platformZoom` is the base class's zoom, and it is called, if at
// all, before this function returns.
void zoomWindow(DynamicWindowHosting& hosting, const std::function<void()>& platformZoom) {
  platform::MainActor::assertIsolated();
  auto& state = hosting.dynamicWindowState();
  auto& window = hosting.hostWindow();
  if (state.zoomToPageWidth) {
    pageWidthZoom(hosting, platformZoom);
    return;
  }
  // Read before the platform zooms. The new flag is derived from this copy, so nothing that runs
  // inside `platformZoom` can make it flip twice.
  const bool wasMaximized = state.isMaximizedState;
  // The frame must be taken before `platformZoom` changes it, and just from a window in its
  // ordinary state.
  if (!wasMaximized && !window.isMiniaturized() && !contains(window.styleMask(), WindowStyleMask::fullScreen) &&
      !DynamicWindowManager::isSimpleFullScreen(state.windowId)) {
    state.normalFrame = window.frame();
  }
  // Where the window system maximizes windows itself, the event waits for
  // it to hold the window so (`windowDidChangeSystemZoom`).
  const bool bySystem = platform::WindowBackend::current()->maximizesWindows(window);
  platformZoom();
  state.isMaximizedState = !wasMaximized;
  // A name left in the state by the request takes precedence. Without one, the state before the
  // zoom decides: a window that was maximized reports "unmaximize".
  const std::string name =
      std::exchange(state.pendingZoomEventName, std::nullopt).value_or(wasMaximized ? "unmaximize" : "maximize");
  if (bySystem) {
    state.zoomEventAwaitingSystem = name;
    return;
  }
  // Drops a name that an earlier zoom left waiting, so that it cannot be reported in addition to
  // this one.
  state.zoomEventAwaitingSystem.reset();
  reportZoom(hosting, name);
}

template <class Window>
void installDelegate(Window& window, const std::shared_ptr<DynamicWindowDelegate>& delegate) {
  window.setDynamicWindowDelegate(delegate);
}

}  // namespace dynamicwindow

// Gives null for a null pointer and for a window of a class that does not implement the hosting
// interface, so callers can pass whatever window they have.
DynamicWindowHosting* dynamicWindowHosting(platform::Window* window) {
  return dynamic_cast<DynamicWindowHosting*>(window);
}
const DynamicWindowHosting* dynamicWindowHosting(const platform::Window* window) {
  return dynamic_cast<const DynamicWindowHosting*>(window);
}

// ---------------------------------------------------------------- DynamicWindow

DynamicWindow::DynamicWindow(WebViewWindow::MakeKey key, const DynamicWindowConfiguration& configuration)
    : WebViewWindow(key, WebViewIdentifier::custom(configuration.id), configuration.styleMask),
      dynamicWindowState_(std::make_unique<DynamicWindowState>(configuration.id)) {}

// The constructor creates just the base window and its state. Content and configuration follow
// once a shared pointer owns the window, because `configureDynamicWindow` asks it for
// `sharedWindow()`.
std::shared_ptr<DynamicWindow> DynamicWindow::make(const DynamicWindowConfiguration& configuration) {
  platform::MainActor::assertIsolated();
  auto window = std::make_shared<DynamicWindow>(WebViewWindow::MakeKey{}, configuration);
  WebViewWindowOptions options;
  options.style = configuration.styleMask;
  options.webPreferences = configuration.webPreferences;
  options.acceptsFirstMouse = configuration.acceptsFirstMouse;
  // A frameless or transparent window gets no container background. Step 6 of
  // `configureDynamicWindow` uses the same condition to make the window itself clear.
  options.usesContainerBackground = configuration.hasFrame && !configuration.isTransparent;
  options.rendersTransparentBackground = configuration.rendersTransparentBackground;
  window->buildContent(options);
  configureDynamicWindow(*window, configuration);
  return window;
}

void DynamicWindow::setDynamicWindowDelegate(std::shared_ptr<DynamicWindowDelegate> delegate) {
  // The member is set first, so the window already owns the delegate when the base class is told
  // about it.
  dynamicWindowDelegate_ = std::move(delegate);
  setDelegate(dynamicWindowDelegate_);
}

// The type is tested as well as the flag, so a desktop window refuses key status even after
// something sets the flag back to true.
bool DynamicWindow::canBecomeKeyWindow() const {
  platform::MainActor::assertIsolated();
  const auto& state = dynamicWindowState();
  return state.isFocusableOverride && state.windowType != DynamicWindowType::desktop;
}

platform::CGRect DynamicWindow::constrainFrameRect(platform::CGRect frame,
                                                   const std::shared_ptr<platform::Screen>& screen) {
  platform::MainActor::assertIsolated();
  return dynamicwindow::constrainedFrame(dynamicWindowState(), *this, frame,
                                         WebViewWindow::constrainFrameRect(frame, screen));
}

void DynamicWindow::sendEvent(const platform::Event& event) {
  platform::MainActor::assertIsolated();
  dynamicwindow::preprocessEvent(*this, dynamicWindowState(), event);
  WebViewWindow::sendEvent(event);
}

void DynamicWindow::close() {
  platform::MainActor::assertIsolated();
  auto self = sharedWindow();  // the close may drop the manager's reference
  // Done before the platform closes the window, as the manager may no longer hold it afterwards.
  DynamicWindowManager::shared().releaseActivationToken(*this);
  WebViewWindow::close();
  // The window is released later than the platform would release it, so
  // its frame name is freed now for a window that takes its identifier.
  setFrameAutosaveName("");
}

void DynamicWindow::zoom(const std::any& sender) {
  // The qualified call reaches the base class; a plain `zoom` would come back here without end.
  // Capturing `sender` by reference is enough because `zoomWindow` does not keep the function.
  dynamicwindow::zoomWindow(*this, [this, &sender] { WebViewWindow::zoom(sender); });
}

// Opens nothing itself: the request for a new tab is passed on as an event.
void DynamicWindow::newWindowForTab(const std::any&) {
  platform::MainActor::assertIsolated();
  emitWindowEvent("new-window-for-tab", *this);
}

// ---------------------------------------------------------------- DynamicPanelWindow

DynamicPanelWindow::DynamicPanelWindow(WebViewPanel::MakeKey key, const DynamicWindowConfiguration& configuration)
    : WebViewPanel(key, WebViewIdentifier::custom(configuration.id), configuration.styleMask),
      dynamicWindowState_(std::make_unique<DynamicWindowState>(configuration.id)) {}

std::shared_ptr<DynamicPanelWindow> DynamicPanelWindow::make(const DynamicWindowConfiguration& configuration) {
  platform::MainActor::assertIsolated();
  auto panel = std::make_shared<DynamicPanelWindow>(WebViewPanel::MakeKey{}, configuration);
  // The shared pointer owns the panel, so closing must not release it a second time.
  panel->setReleasedWhenClosed(false);
  panel->setOpaque(false);
  panel->setMovableByWindowBackground(false);
  panel->webLoading()->startMonitoring();

  const auto clear = dynamicwindow::clearColor();
  auto container = std::make_shared<pelmora::WindowContainerViewController>(
      true, platform::VisualEffectView::Material::windowBackground,
      platform::VisualEffectView::BlendingMode::behindWindow, clear,
      platform::VisualEffectView::State::followsWindowActiveState, false);
  // A frameless or transparent panel loses the container's effect view and gets a clear layer, so
  // that the container paints nothing behind the page. The layer has to be requested before it can
  // be coloured.
  if (!(configuration.hasFrame && !configuration.isTransparent)) {
    auto root = container->view();
    if (const auto& background = container->backgroundEffectView()) background->removeFromSuperview();
    root->setWantsLayer(true);
    if (const auto& layer = root->layer()) layer->setBackgroundColor(clear);
  }
  auto controller = WebViewController::make(WebViewIdentifier::custom(configuration.id), std::nullopt, {},
                                            configuration.webPreferences, configuration.acceptsFirstMouse,
                                            configuration.rendersTransparentBackground);
  // The container is the panel's content and the web controller sits inside it, so the panel has
  // to be given the web controller separately.
  container->setContentViewController(controller);
  panel->setContentViewController(container);
  panel->setWebViewController(controller);

  panel->setCollectionBehavior(panel->collectionBehavior() &
                               ~(platform::WindowCollectionBehavior::transient |
                                 platform::WindowCollectionBehavior::canJoinAllApplications));
  configureDynamicWindow(*panel, configuration);
  // Follows the same setting as the window level chosen in `configureDynamicWindow`, so the two
  // agree.
  panel->setFloatingPanel(configuration.alwaysOnTop);
  // Panels by default disappear when the application loses focus; this one stays, as an ordinary
  // window does.
  panel->setHidesOnDeactivate(false);
  return panel;
}

void DynamicPanelWindow::setDynamicWindowDelegate(std::shared_ptr<DynamicWindowDelegate> delegate) {
  dynamicWindowDelegate_ = std::move(delegate);
  setDelegate(dynamicWindowDelegate_);
}

bool DynamicPanelWindow::canBecomeKeyWindow() const {
  platform::MainActor::assertIsolated();
  const auto& state = dynamicWindowState();
  return state.isFocusableOverride && state.windowType != DynamicWindowType::desktop;
}

// Stricter than key status: a window of type `panel` can take keyboard input but does not become
// the main window.
bool DynamicPanelWindow::canBecomeMainWindow() const {
  platform::MainActor::assertIsolated();
  const auto& state = dynamicWindowState();
  return state.isFocusableOverride && state.windowType == DynamicWindowType::normal;
}

platform::CGRect DynamicPanelWindow::constrainFrameRect(platform::CGRect frame,
                                                        const std::shared_ptr<platform::Screen>& screen) {
  platform::MainActor::assertIsolated();
  return dynamicwindow::constrainedFrame(dynamicWindowState(), *this, frame,
                                         WebViewPanel::constrainFrameRect(frame, screen));
}

void DynamicPanelWindow::sendEvent(const platform::Event& event) {
  platform::MainActor::assertIsolated();
  // A left press is tried in a fixed order: resize edge, drag region, then the normal path. The
  // edge has to come first, or a drag region that reaches the border would move the panel where
  // the user wants to resize it.
  if (event.type == platform::EventType::leftMouseDown) {
    if (contains(styleMask(), platform::WindowStyleMask::resizable)) {
      const WindowResizeEdges edges = WindowResizeEdges::edges(event.locationInWindow, frame().size);
      if (!edges.isEmpty() && canResizeAlong(*this, edges)) {
        // A resize: the platform takes it as it is.
        WebViewPanel::sendEvent(event);
        // Skipping `preprocessEvent` loses nothing, as it does nothing for a left press.
        return;
      }
    }
    // A press with Control held is the platform's secondary click, so it does not start a drag. If
    // the handler takes the press, the page does not receive it.
    if (!contains(event.modifierFlags, platform::ModifierFlags::control) &&
        handleDragRegionMouseDown(*this, event)) {
      return;
    }
  }
  dynamicwindow::preprocessEvent(*this, dynamicWindowState(), event);
  WebViewPanel::sendEvent(event);
}

void DynamicPanelWindow::close() {
  platform::MainActor::assertIsolated();
  // Holds the panel until the end of this function, because the frame name is still cleared after
  // the close.
  auto self = sharedWindow();
  DynamicWindowManager::shared().releaseActivationToken(*this);
  WebViewPanel::close();
  setFrameAutosaveName("");
}

void DynamicPanelWindow::zoom(const std::any& sender) {
  dynamicwindow::zoomWindow(*this, [this, &sender] { WebViewPanel::zoom(sender); });
}

void DynamicPanelWindow::newWindowForTab(const std::any&) {
  platform::MainActor::assertIsolated();
  emitWindowEvent("new-window-for-tab", *this);
}

// ---------------------------------------------------------------- configuration

void configureDynamicWindow(DynamicWindowHosting& hosting, const DynamicWindowConfiguration& configuration) {
  platform::MainActor::assertIsolated();
  using namespace dynamicwindow;
  auto& window = hosting.hostWindow();
  auto& state = hosting.dynamicWindowState();
  const auto& c = configuration;

  // 1. What the state keeps of the configuration.
  state.usesContentSizeLayout = c.usesContentSizeLayout;
  state.enableLargerThanScreen = c.enableLargerThanScreen;
  state.windowType = c.windowType;
  state.titleBarStyle = c.titleBarStyle;
  state.emitsReadyToShow = c.emitsReadyToShow;
  state.zoomToPageWidth = c.zoomToPageWidth;

  // 2-5. Style, title and title bar.
  const bool fullSizeContent = contains(c.styleMask, WindowStyleMask::fullSizeContentView);
  // This step can just take the bit away. A window that wants it has it from the mask given to its
  // constructor.
  if (!fullSizeContent) window.setStyleMask(window.styleMask() & ~WindowStyleMask::fullSizeContentView);
  window.setTitle(c.title);
  const bool standardTitleBar = c.titleBarStyle == DynamicWindowTitleBarStyle::standard;
  window.setTitleVisibility(standardTitleBar ? platform::WindowTitleVisibility::visible
                                             : platform::WindowTitleVisibility::hidden);
  if (standardTitleBar) {
    window.setTitlebarAppearsTransparent(false);
  } else {
    // The bar turns transparent when the content reaches beneath it and the window is framed or
    // rounded; otherwise it stays opaque.
    window.setTitlebarAppearsTransparent(fullSizeContent && (c.hasFrame || c.usesRoundedFramelessStyle));
    if (c.titleBarStyle == DynamicWindowTitleBarStyle::customButtonsOnHover) {
      // The platform leaves plain mouse moves out by default, and `preprocessEvent` needs them to
      // notice the pointer over the hover area. The buttons start hidden until then.
      window.setAcceptsMouseMovedEvents(true);
      setStandardButtonsHidden(window, true);
    }
  }
  if (c.usesRoundedFramelessStyle) setStandardButtonsHidden(window, true);

  // 6-7. Background and tabbing.
  if (!c.hasFrame || c.isTransparent) window.setBackgroundColor(clearColor());
  // The platform groups windows that share a tabbing identifier. The other branch has to forbid
  // tabs outright, because the platform's automatic mode could still add some.
  if (c.tabbingIdentifier && !c.tabbingIdentifier->empty() && c.hasFrame && !c.isTransparent) {
    window.setTabbingIdentifier(*c.tabbingIdentifier);
    window.setTabbingMode(platform::WindowTabbingMode::preferred);
  } else {
    window.setTabbingMode(platform::WindowTabbingMode::disallowed);
  }

  // 8-9. The frame, then the one the user left under this identifier,
  // unless the backend now asks for another size.
  window.setFrame(c.frame, false, false);
  const std::string autosaveName = std::string(autosavePrefix) + c.id;
  const std::string defaultsKey = autosaveName + std::string(defaultsSuffix);
  const std::string signature = frameSignature(c.frame);
  auto defaults = platform::UserDefaults::standard();
  // If "1200x800" is stored and the request is now 1000 by 700, the saved frame is removed and the
  // new size takes effect. With nothing stored there is nothing to compare, and a saved frame is
  // kept.
  if (const auto stored = platform::cfCast<platform::CFString>(defaults->objectForKey(defaultsKey));
      stored && stored->string() != signature) {
    platform::Window::removeFrameUsingName(autosaveName);
    pelmora::logger::info(pelmora::Log::Domains::app, "Frame defaults changed, resetting autosaved frame",
                          {.event = [&](pelmora::Log::MessageEvent& event) {
                            event.metadata["windowId"] = c.id;
                            event.metadata["previousDefaults"] = stored->string();
                            event.metadata["newDefaults"] = signature;
                          }});
  }
  // Stored after the comparison; written any earlier, the old signature would be gone and a
  // changed size would go unnoticed.
  defaults->setObject(platform::CFString::create(signature), defaultsKey);
  window.setFrameAutosaveName(autosaveName);
  // Tells whether a saved frame was applied. Step 12 needs this to choose between the user's size
  // and the requested one.
  const bool restored = window.setFrameUsingName(autosaveName, false);
  const CGRect afterRestore = window.frame();
  const bool restoredValid = isValidRestoredFrame(afterRestore);
  if (!restoredValid) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "Restored frame has invalid dimensions, using fallback",
                             {.event = [&](pelmora::Log::MessageEvent& event) {
                               event.metadata["windowId"] = c.id;
                               event.metadata["autosaveName"] = autosaveName;
                               event.metadata["invalidFrame"] = rectText(afterRestore);
                               event.metadata["fallbackFrame"] = rectText(c.frame);
                             }});
    window.setFrame(c.frame, true, false);
  }

  // 10-11. Movability, level, animation and size limits.
  state.requestedIsMovable = c.movable;
  // A modal window attached to a parent stays fixed whatever was asked. The wish itself is kept in
  // `requestedIsMovable`.
  window.setMovable(c.movable && !(state.isModalConfigured && state.parentWindowId));
  window.setLevel(c.alwaysOnTop ? platform::NSFloatingWindowLevel : platform::NSNormalWindowLevel);
  window.setAnimationBehavior(c.animationBehavior);
  if (c.minSize) window.setMinSize(*c.minSize);
  if (c.maxSize) window.setMaxSize(*c.maxSize);

  // 12. The content size a content-sized window aims for.
  const CGRect settled = window.frame();
  // Measured before the toolbar is added, which can change how much room the content has. A
  // validly restored window aims for the content size of its saved frame; another one for the
  // requested size, or failing that its present one.
  std::optional<CGSize> targetContentSize;
  if (c.usesContentSizeLayout) {
    if (restored && restoredValid) {
      targetContentSize = window.contentRectForFrameRect(settled).size;
    } else {
      targetContentSize = c.requestedContentSize.value_or(window.contentRectForFrameRect(settled).size);
    }
  }

  // 13. The toolbar of a framed window.
  std::shared_ptr<platform::Toolbar> toolbar;
  if (c.hasFrame) {
    if (c.toolbarStyle == ToolbarStyle::none) {
      if (window.frame() != settled) window.setFrame(settled, false, false);
    } else {
      window.setToolbarStyle(c.toolbarStyle == ToolbarStyle::unified ? platform::WindowToolbarStyle::unified
                                                                     : platform::WindowToolbarStyle::unifiedCompact);
      toolbar = std::make_shared<platform::Toolbar>();
      window.setToolbar(toolbar);
      // The toolbar may have taken space from the content, so the frame changes by the difference
      // while its top edge stays put. With a target height of 600 and 548 left, a frame at y 100
      // and 628 high becomes 680 high at y 48; the top is at 728 both times.
      if (targetContentSize) {
        const CGRect layout = window.contentLayoutRect();
        const CGFloat dw = targetContentSize->width - layout.size.width;
        const CGFloat dh = targetContentSize->height - layout.size.height;
        if (dw != 0 || dh != 0) {
          const CGRect frame = window.frame();
          const CGFloat width = frame.size.width + dw;
          const CGFloat height = frame.size.height + dh;
          window.setFrame(CGRect(frame.origin.x, frame.maxY() - height, width, height), false, false);
        }
      } else if (window.frame() != settled) {
        window.setFrame(settled, false, false);
      }
    }
  }

  // 14. The delegate, kept alive by the window.
  auto delegate = std::make_shared<DynamicWindowDelegate>(window.sharedWindow());
  if (auto* dynamic = dynamic_cast<DynamicWindow*>(&window)) {
    installDelegate(*dynamic, delegate);
  } else if (auto* panel = dynamic_cast<DynamicPanelWindow*>(&window)) {
    installDelegate(*panel, delegate);
  }
  if (toolbar) {
    if (auto toolbarDelegate = std::dynamic_pointer_cast<platform::ToolbarDelegate>(delegate)) {
      toolbar->setDelegate(toolbarDelegate);
    }
  }
}

}  // namespace tovel
