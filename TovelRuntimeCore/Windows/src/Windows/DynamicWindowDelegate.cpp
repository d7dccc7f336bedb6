/*
 * Turns the platform's window callbacks into window events and calls to the shared window manager.
 * Apart from the toolbar ones, the callbacks first call served(), which checks for the main actor
 * and finds the window and its hosting state; once the window has closed it finds nothing and they
 * do no more. What must last from one callback to a later one, such as the level to restore after
 * miniaturizing, is kept in the hosting state, not in the delegate. Three of the four full-screen
 * callbacks also inform the web view controller, even for a window that is not managed.
 */
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Views/View.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace {

// Turns a JSON number into a 64-bit integer without overflow: values beyond the range stop at its
// ends, fractions are cut toward zero (12.9 gives 12, -3.7 gives -3), and a missing or non-numeric
// member gives 0.
std::int64_t delegateRectMember(const boost::json::object& rect, const char* key) {
  const auto* value = rect.if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    const auto unsigned_ = value->get_uint64();
    return unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(unsigned_);
  }
  if (value->is_double()) {
    const double number = std::trunc(value->get_double());
    // NaN has to be caught first. It fails both range tests below and would reach the cast, whose
    // result is undefined for it.
    if (std::isnan(number)) return 0;
    // As a double this literal is 2^63, one more than the largest integer, so >= catches exactly
    // the values that no longer fit.
    if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
  }
  return 0;
}

/// {"x", "y", "width", "height"} as an event rectangle; missing members 0.
WindowEventRect delegateEventRect(const boost::json::object& rect) {
  return {delegateRectMember(rect, "x"), delegateRectMember(rect, "y"), delegateRectMember(rect, "width"),
          delegateRectMember(rect, "height")};
}

/// A platform frame in page coordinates.
WindowEventRect frameEventRect(platform::CGRect frame, const platform::Window& window) {
  return delegateEventRect(ScreenCoordinateSpace::topLeftRectDictionary(frame, &window));
}

WindowEventRect contentEventRect(const std::string& windowId) {
  return delegateEventRect(DynamicWindowManager::shared().contentBounds(windowId));
}

WindowEventRect normalEventRect(const std::string& windowId) {
  return delegateEventRect(DynamicWindowManager::shared().normalBounds(windowId));
}

/// Whether the window registered under `windowId` floats above the normal
/// level now; false when none is registered.
bool registeredWindowIsAlwaysOnTop(const std::string& windowId) {
  // Looks the window up by identifier and reads its level at the moment of the call, so callers
  // that change the level must do so before they build their event.
  const auto registered = DynamicWindowManager::shared().window(windowId);
  return registered != nullptr && registered->level() > platform::NSNormalWindowLevel;
}

void logDelegateDebug(const std::string& message) {
  pelmora::logger::debug(pelmora::Log::Domains::app, message, {.submit = pelmora::Log::Submission(false)});
}

std::shared_ptr<WebViewController> delegateController(platform::Window& window) {
  // Casts across from the platform window to the web host interface. Windows that do not implement
  // it give null, and a host may have no controller, so callers test the result.
  const auto* host = dynamic_cast<const WebHost*>(&window);
  return host != nullptr ? host->webViewController() : nullptr;
}

}  // namespace

// The reference is weak, so the delegate does not keep its window alive; once the window is gone,
// served() comes back empty.
DynamicWindowDelegate::DynamicWindowDelegate(std::weak_ptr<platform::Window> window) : window_(std::move(window)) {}

DynamicWindowDelegate::Served DynamicWindowDelegate::served() const {
  platform::MainActor::assertIsolated();
  Served result;
  // After the close the result stays empty even if the window object still exists, so late
  // callbacks emit no further events.
  if (windowClosed_) return result;
  result.window = window_.lock();
  // The hosting pointer belongs to the window. It is valid only while the strong reference beside
  // it is held, so keep the whole Served value for as long as the pointer is used.
  if (result.window) result.hosting = dynamicWindowHosting(result.window.get());
  return result;
}

// ------------------------------------------------------------ closing

bool DynamicWindowDelegate::windowShouldClose(platform::Window&) {
  const auto served = this->served();
  // With no managed window there is nobody to ask, so the close goes ahead.
  if (!served) return true;
  return DynamicWindowManager::shared().windowShouldClose(*served.hosting);
}

void DynamicWindowDelegate::windowWillClose(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  // Set before the manager is called, so that a callback arriving during the removal finds nothing
  // served and a second close does not emit "closed" again. The local served still holds the
  // window for the steps below.
  windowClosed_ = true;
  // A copy, so the identifier does not depend on the state object while the manager removes the
  // window.
  const std::string windowId = served.hosting->dynamicWindowState().windowId;
  DynamicWindowManager::shared().removeWindow(windowId, served.window.get());
  // The event comes after the removal, and the flag is read only now, so a suppression set during
  // removeWindow still counts.
  if (!served.hosting->dynamicWindowState().suppressCloseEvent) emitWindowEvent("closed", *served.hosting);
}

// ------------------------------------------------------------ key and main

void DynamicWindowDelegate::windowDidBecomeKey(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  // The button position is applied again here, as it is after a resize, a restore and the exit
  // from full screen.
  DynamicWindowManager::shared().applyWindowButtonPosition(*served.hosting);
  logDelegateDebug("Dynamic window became key: " + served.hosting->dynamicWindowState().windowId);
  emitWindowEvent("focus", *served.hosting);
}

void DynamicWindowDelegate::windowDidResignKey(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  logDelegateDebug("Dynamic window resigned key: " + served.hosting->dynamicWindowState().windowId);
  emitWindowEvent("blur", *served.hosting);
}

void DynamicWindowDelegate::windowDidBecomeMain(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  // Becoming main is only logged; the focus event belongs to the key window.
  logDelegateDebug("Dynamic window became main: " + served.hosting->dynamicWindowState().windowId);
}

// ------------------------------------------------------------ miniaturizing

void DynamicWindowDelegate::windowWillMiniaturize(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  // Captured while the window still has its ordinary frame, before miniaturizing starts.
  DynamicWindowManager::shared().captureNormalFrame(*served.hosting);
  // A floating window sinks to the normal level while miniaturized.
  const platform::WindowLevel level = served.window->level();
  // The level is recorded only when it is above normal. A level of 3 over a normal level of 0 is
  // stored and lowered to 0; a window at or below normal keeps its level and leaves nothing to
  // restore.
  if (level > platform::NSNormalWindowLevel) {
    served.hosting->dynamicWindowState().levelToRestoreAfterMiniaturize = level;
    served.window->setLevel(platform::NSNormalWindowLevel);
  }
}

void DynamicWindowDelegate::windowDidMiniaturize(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  const std::string windowId = served.hosting->dynamicWindowState().windowId;
  logDelegateDebug("Dynamic window minimized: " + windowId);
  // windowWillMiniaturize has already lowered a floating window, so isAlwaysOnTop reads the
  // lowered level here.
  emitWindowEvent("minimize", *served.hosting,
                  {.normal = normalEventRect(windowId), .isAlwaysOnTop = registeredWindowIsAlwaysOnTop(windowId)});
}

void DynamicWindowDelegate::windowDidDeminiaturize(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  auto& state = served.hosting->dynamicWindowState();
  const std::string windowId = state.windowId;
  logDelegateDebug("Dynamic window restored from minimize: " + windowId);
  if (const auto level = state.levelToRestoreAfterMiniaturize) {
    // Cleared once used, so that a later restore does not bring back an outdated level.
    state.levelToRestoreAfterMiniaturize.reset();
    // The level goes back before the event is built, so that isAlwaysOnTop in "restore" reports
    // the restored level.
    served.window->setLevel(*level);
  }
  DynamicWindowManager::shared().applyWindowButtonPosition(*served.hosting);
  emitWindowEvent("restore", *served.hosting,
                  {.normal = normalEventRect(windowId), .isAlwaysOnTop = registeredWindowIsAlwaysOnTop(windowId)});
}

// ------------------------------------------------------------ resizing and moving

platform::CGSize DynamicWindowDelegate::windowWillResize(platform::Window&, platform::CGSize frameSize) {
  const auto served = this->served();
  if (!served) return frameSize;
  // Only a resize by the user's drag is reported. Size changes made by code pass through unchanged
  // and without a "will-resize" event.
  if (!served.window->inLiveResize()) return frameSize;
  return reportWillResize(*served.window, frameSize);
}

// Reports the proposal and returns it unaltered, so this step never limits the size. It calls
// served() itself and does not rely on the caller's check.
platform::CGSize DynamicWindowDelegate::reportWillResize(platform::Window&, platform::CGSize proposed) {
  const auto served = this->served();
  if (!served) return proposed;
  const platform::CGRect current = served.window->frame();
  const double widthChange = std::fabs(proposed.width - current.size.width);
  const double heightChange = std::fabs(proposed.height - current.size.height);
  // The edge is derived from the larger change, not from the pointer. From 800 by 600 to 850 by
  // 610 the width changes by 50 and the height by 10, which gives "right"; equal changes give
  // "bottom".
  std::string edge = widthChange > heightChange ? "right" : "bottom";
  // The proposed size hangs from the current origin, so the top edge moves.
  const platform::CGRect proposedFrame(current.origin.x, current.origin.y, proposed.width, proposed.height);
  emitWindowEvent("will-resize", *served.hosting,
                  {.frame = frameEventRect(proposedFrame, *served.window), .edge = std::move(edge)});
  return proposed;
}

void DynamicWindowDelegate::windowDidResize(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  DynamicWindowManager::shared().applyWindowButtonPosition(*served.hosting);
  const std::string& windowId = served.hosting->dynamicWindowState().windowId;
  // Both rectangles are measured once and shared, so "resize" and "resized" carry the same values.
  // The two events follow each other on every callback, also during a drag.
  const WindowEventRect frame = frameEventRect(served.window->frame(), *served.window);
  const WindowEventRect content = contentEventRect(windowId);
  emitWindowEvent("resize", *served.hosting, {.frame = frame, .content = content});
  emitWindowEvent("resized", *served.hosting, {.frame = frame, .content = content});
}

void DynamicWindowDelegate::windowWillMove(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  // The move has not happened yet, so this is the frame the window is leaving; the new one follows
  // in "move".
  emitWindowEvent("will-move", *served.hosting, {.frame = frameEventRect(served.window->frame(), *served.window)});
}

void DynamicWindowDelegate::windowDidMove(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  const WindowEventRect frame = frameEventRect(served.window->frame(), *served.window);
  const WindowEventRect content = contentEventRect(served.hosting->dynamicWindowState().windowId);
  // As with resizing, both events are sent on every callback with the same rectangles.
  emitWindowEvent("move", *served.hosting, {.frame = frame, .content = content});
  emitWindowEvent("moved", *served.hosting, {.frame = frame, .content = content});
}

void DynamicWindowDelegate::windowDidChangeOcclusionState(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  // The platform reports a set of flags. The window counts as occluded when the visible bit is
  // missing, whatever other bits are set.
  const bool occluded = (served.window->occlusionState() & platform::NSWindowOcclusionStateVisible) == 0;
  emitWindowEvent("occlusion-state-changed", *served.hosting, {.occluded = occluded});
}

void DynamicWindowDelegate::windowDidChangeSystemZoom(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  auto& state = served.hosting->dynamicWindowState();
  // The waiting name is taken and cleared in one step before the event goes out, so it is reported
  // once, and a name stored while the event is handled is not wiped. Without a waiting name this
  // system change emits no event.
  if (const auto name = std::exchange(state.zoomEventAwaitingSystem, std::nullopt)) {
    emitWindowEvent(*name, *served.hosting, {.normal = normalEventRect(state.windowId)});
  }
}

// ------------------------------------------------------------ full screen

// The page's full screen follows any web-view window the delegate serves;
// only managed windows report and record.

void DynamicWindowDelegate::windowWillEnterFullScreen(platform::Window&) {
  const auto served = this->served();
  // Tests the window alone, not the whole result, so that an unmanaged window with a web view
  // still reaches its controller below.
  if (!served.window) return;
  if (served) {
    logDelegateDebug("Dynamic window will enter fullscreen: " + served.hosting->dynamicWindowState().windowId);
    // The frame is captured before the transition, while it is still the ordinary one, and before
    // the event below asks for the normal bounds.
    DynamicWindowManager::shared().captureNormalFrame(*served.hosting);
  }
  // The controller hears of the transition before the event is emitted, so the page's full-screen
  // handling starts ahead of any event handler.
  if (auto controller = delegateController(*served.window)) controller->ownerWindowWillEnterFullScreen();
  if (served) {
    emitWindowEvent("enter-full-screen", *served.hosting,
                    {.normal = normalEventRect(served.hosting->dynamicWindowState().windowId)});
  }
}

void DynamicWindowDelegate::windowWillExitFullScreen(platform::Window&) {
  const auto served = this->served();
  // Unlike the other three full-screen callbacks this one needs a managed window, because it only
  // reports the event and has no call for the controller.
  if (!served) return;
  const std::string windowId = served.hosting->dynamicWindowState().windowId;
  logDelegateDebug("Dynamic window will exit fullscreen: " + windowId);
  emitWindowEvent("leave-full-screen", *served.hosting, {.normal = normalEventRect(windowId)});
}

void DynamicWindowDelegate::windowDidEnterFullScreen(platform::Window&) {
  const auto served = this->served();
  if (!served.window) return;
  if (served) {
    logDelegateDebug("Dynamic window did enter fullscreen: " + served.hosting->dynamicWindowState().windowId);
  }
  if (auto controller = delegateController(*served.window)) controller->ownerWindowDidEnterFullScreen();
}

void DynamicWindowDelegate::windowDidExitFullScreen(platform::Window&) {
  const auto served = this->served();
  if (!served.window) return;
  if (served) {
    logDelegateDebug("Dynamic window did exit fullscreen: " + served.hosting->dynamicWindowState().windowId);
  }
  if (auto controller = delegateController(*served.window)) controller->ownerWindowDidExitFullScreen();
  // Runs last, once the controller has dealt with the exit, and only for managed windows, since
  // the position is kept in their state.
  if (served) DynamicWindowManager::shared().applyWindowButtonPosition(*served.hosting);
}

// ------------------------------------------------------------ sheets

void DynamicWindowDelegate::windowWillBeginSheet(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  emitWindowEvent("sheet-begin", *served.hosting);
}

void DynamicWindowDelegate::windowDidEndSheet(platform::Window&) {
  const auto served = this->served();
  if (!served) return;
  emitWindowEvent("sheet-end", *served.hosting);
}

platform::CGRect DynamicWindowDelegate::windowWillPositionSheet(platform::Window&, platform::Window&,
                                                                platform::CGRect rect) {
  const auto served = this->served();
  if (!served) return rect;
  const auto contentView = served.window->contentView();
  // Without a content view there is no height to measure from, so the platform's own placement
  // stands.
  if (!contentView) return rect;
  const auto& state = served.hosting->dynamicWindowState();
  // The sheet offset counts down from the top of the content view, while the platform counts up
  // from the bottom: a content height of 600 and an offset of 40 give y = 560. The width and
  // height the platform proposed are kept.
  return platform::CGRect(state.sheetOffsetX, contentView->frame().size.height - state.sheetOffsetY, rect.size.width,
                          rect.size.height);
}

// ------------------------------------------------------------ toolbar

std::vector<platform::ToolbarItemIdentifier> DynamicWindowDelegate::toolbarDefaultItemIdentifiers(platform::Toolbar&) {
  // The toolbar starts out with no items. The allowed list below is empty as well, so there is
  // nothing to add to it either.
  return {};
}

std::vector<platform::ToolbarItemIdentifier> DynamicWindowDelegate::toolbarAllowedItemIdentifiers(platform::Toolbar&) {
  return {};
}

std::shared_ptr<platform::ToolbarItem> DynamicWindowDelegate::itemForItemIdentifier(
    platform::Toolbar&, const platform::ToolbarItemIdentifier&, bool) {
  // Null means no item for the identifier, which agrees with the two empty lists above. If either
  // list gains an entry, this has to build the matching item.
  return nullptr;
}

}  // namespace tovel
