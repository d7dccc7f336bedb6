// The delegate's events to the backend (reopening, activation, continued
// user activities), the inspector's end when a window closes, and the
// actions the delegate answers as the last responder: undo, redo and the
// main window's toggle.

#include <cstdint>
#include <string>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/UndoManager.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Sound/Sound.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/App/AppUserActivityState.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {
namespace delegateevents {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

using Keys = platform::KeyedEncodingContainer<platform::AnyCodingKey>;

// Each of these strings is both the event name sent to the backend and the name of the task that
// sends it. The tasks keep the bare pointer, which stays valid because string literals live as
// long as the process; a pointer into a temporary string would dangle by the time the task runs.
constexpr const char* activateEvent = "app:activate";
constexpr const char* didBecomeActiveEvent = "app:didBecomeActive";
constexpr const char* didResignActiveEvent = "app:didResignActive";
constexpr const char* willContinueActivityEvent = "app:willContinueActivity";
constexpr const char* continueActivityEvent = "app:continueActivity";
constexpr const char* continueActivityErrorEvent = "app:continueActivityError";

struct ActivateParams {
  bool hasVisibleWindows = false;

  // The key is spelled out as a string, so renaming the C++ field does not change the message,
  // while editing the string does and has to match what the backend reads.
  void encode(platform::Encoder& encoder) const {
    Keys container = encoder.container<platform::AnyCodingKey>();
    container.encode(hasVisibleWindows, "hasVisibleWindows");
  }
};

// Used for the announcement of an activity, when its type string is the one thing the delegate has
// been given.
struct ActivityTypeParams {
  std::string type;

  void encode(platform::Encoder& encoder) const {
    Keys container = encoder.container<platform::AnyCodingKey>();
    container.encode(type, "type");
  }
};

// The error travels as its localized text, so the message holds no code that identifies it
// independently of the user's language.
struct ActivityErrorParams {
  std::string type;
  std::string error;

  void encode(platform::Encoder& encoder) const {
    Keys container = encoder.container<platform::AnyCodingKey>();
    container.encode(type, "type");
    container.encode(error, "error");
  }
};

// Keeps the send on the main actor, where the delegate callbacks run too. The callbacks start the
// task and return without waiting for it, so a slow backend does not hold them up.
platform::TaskOptions eventTaskOptions(const char* event) {
  return platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName(event);
}

/// Sends `event` without params from a task of its own.
void sendBareEvent(const char* event) {
  platform::Task<void>([event]() -> platform::Async<void> { co_await TovelIPC::sendEvent(event); },
                       eventTaskOptions(event));
}

/// Sends `event` with `params` from a task of its own.
template <class Params>
void sendEvent(const char* event, Params params) {
  // The task owns its parameters, because the callback that supplied them has usually returned
  // before they are sent.
  platform::Task<void>(
      [event, params = std::move(params)]() -> platform::Async<void> {
        // The lambda is not mutable, so its captured `params` is const and has to be copied; the
        // copy can then be moved into the send.
        std::optional<Params> sent(params);
        co_await TovelIPC::sendEvent(event, std::move(sent));
      },
      eventTaskOptions(event));
}

/// Runs `perform` on the key window's first responder's undo manager when
/// `possible` says it can; the system beep otherwise.
template <class Possible, class Perform>
void undoOrBeep(Possible possible, Perform perform) {
  // Stays null when there is no key window, when that window has no first responder, or when the
  // responder yields no manager. Those cases end in the beep, just like a manager that has nothing
  // to undo or redo.
  std::shared_ptr<platform::UndoManager> manager;
  if (const auto window = platform::Application::shared()->keyWindow()) {
    if (const auto responder = window->firstResponder()) manager = platform::undoManager(*responder);
  }
  // The null test must come first, since `possible` is handed a reference to the manager.
  if (manager && possible(*manager)) {
    perform(*manager);
  } else {
    platform::NSBeep();
  }
}

}  // namespace delegateevents

// Binds the action names to the delegate's own methods. The lambdas hold a bare `this`, so they
// may run only while the delegate exists, and the names must match what menu items send, including
// the trailing colon.
void TemplateAppDelegate::registerEventActions() {
  // The delegate is the application's next responder: these answer when no
  // responder before it does.
  addAction("undo:", [this](const std::any& sender) { undo(sender); });
  addAction("redo:", [this](const std::any& sender) { redo(sender); });
  addAction("toggleMainWindow:", [this](const std::any& sender) { toggleMainWindow(sender); });
}

// Reports the reopen request to the backend and leaves the choice of what to show to it. The flag
// sent is the corrected one computed here, not the argument as received.
bool TemplateAppDelegate::applicationShouldHandleReopen(platform::Application& application, bool hasVisibleWindows) {
  namespace events = delegateevents;
  platform::MainActor::assertIsolated();
  // Web view windows are counted separately because the flag passed in may be false while one of
  // them is on screen. With `hasVisibleWindows` false and one visible web view window, the count
  // is 1 and the backend is told true; with none visible it is told false.
  std::size_t visibleWebViewWindows = 0;
  for (const auto& window : webHostWindows()) {
    if (window.window->isVisible()) ++visibleWebViewWindows;
  }
  const bool effective = hasVisibleWindows || visibleWebViewWindows > 0;
  const std::size_t windowCount = application.windows().size();
  // The lambda may capture by reference because it fills in the event during this call; the task
  // below outlives the method, so it captures `effective` by value.
  events::logger::info(events::Log::Domains::app, "applicationShouldHandleReopen called",
                       {.submit = false, .event = [&](events::Log::MessageEvent& event) {
                          event.metadata["hasVisibleWindows"] = hasVisibleWindows;
                          event.metadata["effectiveHasVisibleWindows"] = effective;
                          event.metadata["visibleWebViewWindowCount"] = static_cast<std::int64_t>(visibleWebViewWindows);
                          event.metadata["windowCount"] = static_cast<std::int64_t>(windowCount);
                        }});
  // Written out rather than sent through the helper, because the log record has to follow the
  // completed send.
  platform::Task<void>(
      [effective]() -> platform::Async<void> {
        std::optional<events::ActivateParams> params(events::ActivateParams{effective});
        co_await TovelIPC::sendEvent(events::activateEvent, std::move(params));
        events::logger::info(events::Log::Domains::app, "Sent app:activate event to backend",
                             {.submit = false, .event = [effective](events::Log::MessageEvent& event) {
                                event.metadata["hasVisibleWindows"] = effective;
                              }});
      },
      events::eventTaskOptions(events::activateEvent));
  // The answer does not depend on `effective`: it is true even when no window is visible.
  return true;
}

void TemplateAppDelegate::applicationDidBecomeActive(const platform::Notification&) {
  platform::MainActor::assertIsolated();
  delegateevents::sendBareEvent(delegateevents::didBecomeActiveEvent);
}

void TemplateAppDelegate::applicationDidResignActive(const platform::Notification&) {
  platform::MainActor::assertIsolated();
  delegateevents::sendBareEvent(delegateevents::didResignActiveEvent);
}

// Returns true before the backend has heard of the activity. What follows arrives through one of
// two other callbacks: the activity itself in applicationContinueUserActivity, or an error in
// applicationDidFailToContinueUserActivityWithType.
bool TemplateAppDelegate::applicationWillContinueUserActivityWithType(platform::Application&,
                                                                      const std::string& activityType) {
  platform::MainActor::assertIsolated();
  delegateevents::sendEvent(delegateevents::willContinueActivityEvent, delegateevents::ActivityTypeParams{activityType});
  return true;
}

// The activity is turned into its payload before the task is created, so the task does not depend
// on the `activity` reference, which is good only for the duration of this call.
bool TemplateAppDelegate::applicationContinueUserActivity(platform::Application&,
                                                          const platform::UserActivity& activity,
                                                          const RestorationHandler& restorationHandler) {
  platform::MainActor::assertIsolated();
  // The task only starts once this returns: the handler runs first.
  delegateevents::sendEvent(delegateevents::continueActivityEvent, AppUserActivityState::payload(activity));
  // The handler may be empty, and calling an empty one would throw. It gets an empty list because
  // the delegate has no objects of its own to restore.
  if (restorationHandler) restorationHandler({});
  return true;
}

// The description is taken out here, while the error reference is still valid, and the task
// carries plain strings.
void TemplateAppDelegate::applicationDidFailToContinueUserActivityWithType(platform::Application&,
                                                                           const std::string& activityType,
                                                                           const platform::Error& error) {
  platform::MainActor::assertIsolated();
  delegateevents::sendEvent(delegateevents::continueActivityErrorEvent,
                            delegateevents::ActivityErrorParams{activityType, error.localizedDescription()});
}

// Ends a running inspection when a web view window goes away. The tests run from the
// notification's object to the inspector's state, so closing another kind of window has no effect
// here.
void TemplateAppDelegate::handleWindowWillCloseNotification(const platform::Notification& notification) {
  platform::MainActor::assertIsolated();
  const auto closing = notification.object.shared<platform::Window>();
  // The notification may carry no window, and windows that are no WebHost cannot hold an inspected
  // page.
  if (!closing || dynamic_cast<WebHost*>(closing.get()) == nullptr) return;
  auto& inspector = ElementInspector::shared();
  // Without this test, closing a window would send a lifecycle cancel for an inspection that was
  // not running.
  if (!inspector.isActive()) return;
  // The closing window is still listed; a page being torn down does not count.
  inspector.handleCancel(activeWebView(), ElementInspector::CancelReason::lifecycle);
}

// The main window is simply the first entry of webHostWindows(), so the order of that list decides
// which window is toggled. Before the first window exists the action does nothing.
void TemplateAppDelegate::toggleMainWindow(const std::any& sender) {
  platform::MainActor::assertIsolated();
  const auto windows = webHostWindows();
  if (windows.empty()) return;
  const auto& window = windows.front().window;
  // A visible window is taken off the screen but not closed, which is why the next toggle can
  // bring the same one back.
  if (window->isVisible()) {
    window->orderOut(sender);
  } else {
    window->makeKeyAndOrderFront(sender);
  }
}

// The sender is ignored; the target is looked up afresh from the key window at each call, so the
// action follows the focus.
void TemplateAppDelegate::undo(const std::any&) {
  platform::MainActor::assertIsolated();
  delegateevents::undoOrBeep([](const platform::UndoManager& manager) { return manager.canUndo(); },
                             [](platform::UndoManager& manager) { manager.undo(); });
}

void TemplateAppDelegate::redo(const std::any&) {
  platform::MainActor::assertIsolated();
  delegateevents::undoOrBeep([](const platform::UndoManager& manager) { return manager.canRedo(); },
                             [](platform::UndoManager& manager) { manager.redo(); });
}

// Returns the item's present state, so validation leaves it as it was; the optional is filled in
// every case.
std::optional<bool> TemplateAppDelegate::validateMenuItem(const platform::MenuItem& item) { return item.isEnabled(); }

// Posts on a later turn of the main queue, after the caller's current work is done. The block
// captures nothing, so it does not matter whether the delegate still exists when it runs.
void TemplateAppDelegate::scheduleWebViewReload() {
  platform::DispatchQueue::main().async([] {
    platform::UserInfo userInfo;
    // The user info names the source of the reload, so that observers can tell this request from
    // others posted under the same notification name.
    userInfo.set(std::string(reloadWebViewSourceKey), std::string(reloadWebViewURLSchemeSource));
    platform::NotificationCenter::defaultCenter()->post(platform::NotificationName(WebViewController::reloadNotificationName), {},
                                                        std::move(userInfo));
    delegateevents::logger::info(delegateevents::Log::Domains::app, "Posted TovelReloadWebView notification",
                                 {.submit = false});
  });
}

}  // namespace tovel
