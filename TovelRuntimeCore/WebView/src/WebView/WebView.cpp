/*
 * Gives the engine's web view its window-aware event behaviour. `make` builds an override object,
 * hands it to the platform view as its behaviour and then ties the two together; `of` finds it
 * again from a view. The event methods receive the engine's own handling as `super` and decide
 * whether and when it runs. They look up the host window per event, report gestures to it or, over
 * the IPC bridge, to its page, and carry on without a host. Scroll bookkeeping and zoom limits are
 * kept in the override between events.
 */
#include "TovelRuntimeCore/WebView/WebView.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/WebKit/WKWebViewPrivate.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowHost.hpp"

namespace tovel {
namespace webviewclass {

/// What a rewired Inspect Element item did before: its target and action.
struct RewiredInspectItem {
  // Weak, so the table keeps neither the menu item nor its former target alive. The item's expiry
  // also marks the entry as stale.
  std::weak_ptr<platform::MenuItem> item;
  std::weak_ptr<platform::Responder> previousTarget;
  // Empty when the item had no action; a click then skips the engine's own handling and goes
  // straight to the detach step.
  std::optional<std::string> previousAction;
};

/// The rewired items, by item; an entry goes with its item.
std::map<const platform::MenuItem*, RewiredInspectItem>& rewiredInspectItems() {
  // One table for the process, shared by the menus of different views.
  static std::map<const platform::MenuItem*, RewiredInspectItem> items;
  // The purge runs on every access because the keys are raw addresses: a new menu item could be
  // allocated where a freed one was and would otherwise find that item's entry.
  std::erase_if(items, [](const auto& entry) { return entry.second.item.expired(); });
  return items;
}

// A phase value can carry several bits, so one is tested by mask; comparing for equality would
// miss combinations.
bool containsPhase(platform::EventPhase phase, platform::EventPhase bit) {
  return (static_cast<std::uint64_t>(phase) & static_cast<std::uint64_t>(bit)) != 0;
}

/// A swipe's direction: deltaY is tested first.
std::optional<std::string> swipeDirection(const platform::Event& event) {
  // Only deltas of exactly 1 or -1 count. With deltaX 1 and deltaY 1 the answer is "up", and with
  // 0.5 on both axes there is no direction at all.
  if (event.scrollingDeltaY == 1) return "up";
  if (event.scrollingDeltaX == -1) return "right";
  if (event.scrollingDeltaY == -1) return "down";
  if (event.scrollingDeltaX == 1) return "left";
  return std::nullopt;
}

/// The magnification kept within the limits (when they cross, the maximum
/// wins), centred on the view's centre.
void clampMagnification(platform::WebView& view, double minimum, double maximum) {
  const double current = view.magnification();
  // With limits 1 and 3, a current 3.4 becomes min(3, max(3.4, 1)) = 3. With crossed limits 3 and
  // 2, a current 1 becomes min(2, 3) = 2. std::clamp would not do here, as it is undefined for
  // crossed limits.
  const double clamped = std::min(maximum, std::max(current, minimum));
  // A view already within the limits is left alone, so that it is not recentred for nothing.
  if (clamped == current) return;
  const auto bounds = view.bounds();
  view.setMagnification(clamped, platform::CGPoint{bounds.origin.x + bounds.size.width / 2,
                                                   bounds.origin.y + bounds.size.height / 2});
}

// Returns right after the first match, since the loop must not go on over a list that the removal
// may have changed. An identifier that is not in the menu leaves it as it was.
void removeFirstItem(platform::Menu& menu, std::string_view identifier) {
  for (const auto& item : menu.items()) {
    if (item->identifier() == identifier) {
      menu.removeItem(item);
      return;
    }
  }
}

}  // namespace webviewclass

std::shared_ptr<platform::WebView> WebView::make(platform::CGRect frame,
                                                 std::shared_ptr<platform::WebViewConfiguration> configuration,
                                                 bool acceptsFirstMouse) {
  // The override has to exist before the view, because it travels inside the behaviour; its way
  // back to the view can be set only once makeWebView has returned.
  auto overrides = std::make_shared<WebView>(MakeKey(), acceptsFirstMouse);
  platform::WebViewBehavior behavior;
  behavior.acceptsFirstMouse = acceptsFirstMouse;
  behavior.eventOverrides = overrides;
  auto view = platform::makeWebView(frame, std::move(configuration), behavior);
  overrides->view_ = view;
  return view;
}

// Null for a view that has no override or one of another type. Callers must allow for that, as
// WebViewController::setVisualZoomLevelLimits does.
std::shared_ptr<WebView> WebView::of(const platform::WebView& view) {
  return std::dynamic_pointer_cast<WebView>(view.eventOverrides());
}

WebView::WebView(MakeKey, bool acceptsFirstMouse) : shouldAcceptFirstMouse_(acceptsFirstMouse) {}

// ------------------------------------------------------------ first mouse

bool WebView::acceptsFirstMouse(platform::WebView& view, const platform::Event* event, const std::function<bool()>&) {
  if (!shouldAcceptFirstMouse_) return false;
  // Without an event there is no location to test, so the setting alone decides.
  if (event == nullptr) return true;
  const auto host = webViewWindowHost(view);
  // A click that lands in a drag region moves the window, not the page.
  return !host || host->isNonDragPoint(event->locationInWindow);
}

// ------------------------------------------------------------ scrolling and gestures

void WebView::scrollWheel(platform::WebView& view, const platform::Event& event, std::function<void()> super) {
  using platform::EventPhase;
  // A horizontal gesture is reported once, so the handled flag must be cleared just where a new
  // gesture starts. What marks a start depends on the event: a phase, momentum alone, or neither
  // of the two, which the branches below take in turn.
  const bool hasPhase = event.phase != EventPhase::none;
  const bool hasMomentum = event.momentumPhase != EventPhase::none;
  if (hasPhase) {
    if (webviewclass::containsPhase(event.phase, EventPhase::began) ||
        webviewclass::containsPhase(event.phase, EventPhase::mayBegin)) {
      // A beginning phase starts a new gesture whatever came before, even if momentum was still
      // running.
      hasHandledHorizontalScrollGesture_ = false;
      wasMomentumScrolling_ = hasMomentum;
    } else if (wasMomentumScrolling_ && !hasMomentum) {
      // Momentum has ended and a phase goes on without a beginning having been seen here: this too
      // counts as a new gesture.
      hasHandledHorizontalScrollGesture_ = false;
      wasMomentumScrolling_ = false;
    } else {
      wasMomentumScrolling_ = hasMomentum;
    }
  } else if (wasMomentumScrolling_ && !hasMomentum) {
    // The first plain event after momentum opens a new gesture. Its time is stored so that the
    // next plain event is measured from here.
    hasHandledHorizontalScrollGesture_ = false;
    wasMomentumScrolling_ = false;
    lastPhaseLessScrollTimestamp_ = event.timestamp;
  } else if (hasMomentum) {
    // The handled flag stays as it is: momentum belongs to the gesture that set it off.
    wasMomentumScrolling_ = true;
  } else {
    // Events without phases carry no start mark, so a pause longer than phaseLessGestureGap has to
    // serve as one. The timestamp moves with each such event, so an unbroken stream stays a single
    // gesture however long it lasts.
    if (event.timestamp - lastPhaseLessScrollTimestamp_ > phaseLessGestureGap) {
      hasHandledHorizontalScrollGesture_ = false;
    }
    wasMomentumScrolling_ = false;
    lastPhaseLessScrollTimestamp_ = event.timestamp;
  }

  const double dx = event.scrollingDeltaX;
  const double dy = event.scrollingDeltaY;
  // Only windows tell their page; panels do not.
  const auto host = webViewWindowHost(view);
  // The horizontal part must be strictly larger: dx -40 with dy 10 passes this test and gives
  // "left", while dx 40 with dy 40 is no horizontal gesture. Momentum events do not report, so a
  // coasting scroll cannot trigger a gesture by itself.
  if (!hasHandledHorizontalScrollGesture_ && !hasMomentum && std::abs(dx) >= horizontalGestureMinimumDelta &&
      std::abs(dy) < std::abs(dx) && host && !host->isPanel()) {
    // Set before the notification is sent, so that further events of the same gesture do not send
    // it again.
    hasHandledHorizontalScrollGesture_ = true;
    std::string direction = dx > 0 ? "right" : "left";
    std::string windowId = host->id().rawValue();
    // The closure owns its strings, because sending may suspend and finish after this method has
    // returned.
    platform::Task<void> notify(
        [windowId = std::move(windowId), direction = std::move(direction)]() -> platform::Async<void> {
          // A local of the coroutine, so the pointer passed to sendNotification stays valid across
          // the await.
          const boost::json::value params = boost::json::object{{"direction", direction}};
          auto& bridge = TovelIPCWebViewBridge::shared();
          co_await bridge.sendNotification(windowId, horizontalScrollGestureMethod, &params);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
  // The engine scrolls on a later turn, after this bookkeeping: every event
  // reaches it.
  platform::DispatchQueue::main().async(std::move(super));
}

void WebView::swipeWithEvent(platform::WebView& view, const platform::Event& event,
                             const std::function<void()>& super) {
  // Reporting is an extra: the engine gets the swipe below even when there is no host or no clear
  // direction.
  if (const auto host = webViewWindowHost(view)) {
    if (const auto direction = webviewclass::swipeDirection(event)) host->reportSwipe(*direction);
  }
  super();
}

void WebView::rotateWithEvent(platform::WebView& view, const platform::Event& event,
                              const std::function<void()>& super) {
  if (const auto host = webViewWindowHost(view)) host->reportRotateGesture(event.rotation);
  super();
}

void WebView::magnifyWithEvent(platform::WebView& view, const platform::Event&, const std::function<void()>& super) {
  // The engine zooms first and may pass the limits; the clamp then brings the result back within
  // them. In the other order the engine would have the last word.
  super();
  webviewclass::clampMagnification(view, visualZoomMinimumLevel_, visualZoomMaximumLevel_);
}

void WebView::smartMagnifyWithEvent(platform::WebView& view, const platform::Event& event,
                                    const std::function<void()>& super) {
  // The `super` passed on is the one for the smart gesture, so the engine still does its own zoom
  // and only the clamp is shared.
  magnifyWithEvent(view, event, super);
}

// The limits are stored even when the view is gone or not yet tied, and the next magnify gesture
// reads them from here.
void WebView::setVisualZoomLevelLimits(double minimum, double maximum) {
  visualZoomMinimumLevel_ = minimum;
  visualZoomMaximumLevel_ = maximum;
  if (auto engineView = view()) applyVisualZoomLevelLimits(*engineView, minimum, maximum);
}

void applyVisualZoomLevelLimits(platform::WebView& view, double minimum, double maximum) {
  // Equal or crossed limits leave no range to zoom in, so the gesture is switched off. Limits 1
  // and 1 disable it and then set the view to 1.
  view.setAllowsMagnification(minimum < maximum);
  webviewclass::clampMagnification(view, minimum, maximum);
}

// ------------------------------------------------------------ key equivalents

bool WebView::performKeyEquivalent(platform::WebView& view, const platform::Event& event,
                                   const std::function<bool()>& super) {
  // Order decides who wins: annotation keys first, then the application's menu, then the engine.
  // The first to take the key ends the search.
  if (const auto host = webViewWindowHost(view); host && host->handleAnnotationKeyEquivalent(event)) return true;
  // Through the application, which offers a key press to its main menu once
  // while it dispatches it.
  if (!shouldIgnoreMenuShortcuts_ && platform::Application::shared()->performKeyEquivalent(event)) return true;
  return super();
}

// ------------------------------------------------------------ context menu

void WebView::willOpenMenu(platform::WebView& view, platform::Menu& menu, const platform::Event&,
                           const std::function<void()>&) {
  // A view that was never marked counts as not allowed, so both items go unless applyInspection
  // has permitted them.
  if (!isInspectionAllowed(view)) {
    webviewclass::removeFirstItem(menu, platform::WKMenuItemIdentifierInspectElement);
    webviewclass::removeFirstItem(menu, platform::WKMenuItemIdentifierReload);
    return;
  }
  for (const auto& item : menu.items()) {
    if (item->identifier() != platform::WKMenuItemIdentifierInspectElement) continue;
    // The old target and action must be saved before the two setters below overwrite them; the
    // click handler needs both to reach the engine's own inspector.
    webviewclass::rewiredInspectItems()[item.get()] = {item, item->target(), item->action()};
    item->setTarget(view.Responder::shared_from_this());
    item->setAction(std::string(inspectElementAction));
    return;
  }
}

bool WebView::respondsToAction(std::string_view action) const { return action == inspectElementAction; }

void WebView::performAction(platform::WebView&, std::string_view action, const std::any& sender) {
  if (action != inspectElementAction) return;
  // The pointer form of any_cast gives null instead of throwing when the sender is something else.
  // The click is then handled without an item.
  const auto* item = std::any_cast<std::shared_ptr<platform::MenuItem>>(&sender);
  tovelInspectElementMenuItemClicked(item != nullptr ? *item : nullptr);
}

void WebView::tovelInspectElementMenuItemClicked(const std::shared_ptr<platform::MenuItem>& item) {
  if (item) {
    auto& rewired = webviewclass::rewiredInspectItems();
    if (const auto found = rewired.find(item.get()); found != rewired.end() && found->second.previousAction) {
      // The engine's own Inspect Element.
      platform::Application::shared()->sendAction(*found->second.previousAction, found->second.previousTarget.lock(),
                                                  std::any(item));
    }
  }
  // Weak, so that a view which goes away before the task starts is not kept for it.
  std::weak_ptr<platform::WebView> weak = view_;
  platform::Task<void> detach(
      [weak]() -> platform::Async<void> {
        auto view = weak.lock();
        if (!view) co_return;
        std::optional<pelmora::WKWebView::WKInspector> inspector;
        try {
          // Asking for the inspector can throw; there is then nothing to detach, so the failure is
          // only logged.
          inspector = pelmora::WKWebView::inspector(*view);
        } catch (const std::exception&) {
          pelmora::logger::debug(pelmora::Log::Domains::app, "Couldn't detach inspector from context menu action");
          co_return;
        }
        // The engine's action was only just sent, so the detach waits for a presentation update
        // instead of following at once.
        auto presented = pelmora::WKWebView::nextPresentationUpdate(view, 1, std::chrono::milliseconds(250),
                                                                    std::nullopt);
        co_await std::move(presented);
        inspector->detach();
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

}  // namespace tovel
