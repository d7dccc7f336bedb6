/*
 * Intercepts the web engine's occlusion callback and delays the hidden signal for a window that is
 * on screen but covered. installExchange swaps the observer's method with
 * windowDidChangeOcclusionState, which passes visible and off-screen changes straight on and
 * otherwise attaches an OcclusionGraceState to the observer and starts a timer task. When the
 * timer ends, the task checks that its state is still the attached one before it calls the
 * engine's callback. The callback and the task both run on the main actor, so the attached state
 * needs no lock.
 */
#include "TovelRuntimeCore/Windows/WebViewOcclusionGrace.hpp"

#include <any>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Notifications/Notification.hpp"
#include "Platform/Runtime/AssociatedObjects.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace occlusiongrace {

constexpr std::string_view rootClassName = "NSObject";
// Text for the log only; the timer itself sleeps for occlusionGracePeriod, so a change to one has
// to be matched in the other.
constexpr std::string_view gracePeriodText = "300.0";
constexpr std::string_view tracePrefix = "[OcclusionGrace] ";

/// The key under which an observer carries its deferral.
const char stateKey = 0;

// Empty means the environment has not been read yet, which is distinct from a stored false.
std::optional<bool>& traceSwitch() {
  static std::optional<bool> enabled;  // main actor only
  return enabled;
}

void trace(const std::string& message, const platform::Window* window) {
  if (!isOcclusionGraceTraceEnabled()) return;
  // A call without a window logs the message with no windowNumber entry.
  const std::optional<std::string> number =
      window != nullptr ? std::optional(std::to_string(window->windowNumber())) : std::nullopt;
  pelmora::logger::info(pelmora::Log::Domains::app, std::string(tracePrefix) + message,
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                           if (number) event.metadata["windowNumber"] = *number;
                         }});
}

/// One deferral: the window whose hidden signal waits, the timer task and
/// the activity held meanwhile.
class OcclusionGraceState {
 public:
  // The activity begins with the object rather than with the timer, so the destructor balances it
  // even if no task is ever set. Holding the window weakly lets it be freed during the wait.
  explicit OcclusionGraceState(const std::shared_ptr<platform::Window>& window)
      : window_(window),
        activity_(platform::ProcessInfo::beginActivity(platform::ActivityOptions::userInitiatedAllowingIdleSystemSleep,
                                                       occlusionGraceActivityReason)) {}
  ~OcclusionGraceState() { endActivity(); }
  // A copy would hold the same activity token and end it a second time.
  OcclusionGraceState(const OcclusionGraceState&) = delete;
  OcclusionGraceState& operator=(const OcclusionGraceState&) = delete;

  std::shared_ptr<platform::Window> window() const { return window_.lock(); }
  // Locking before comparing matters: once the bound window is gone this is false, even if a new
  // window happens to occupy the same address.
  bool isBoundTo(const platform::Window& window) const {
    const auto bound = window_.lock();
    return bound && bound.get() == &window;
  }
  void setDeliveryTask(platform::Task<void> task) { deliveryTask_.emplace(std::move(task)); }

  // Used when the wait is cut short. The task handle is taken out of the member before it is
  // cancelled, so a repeated call finds nothing left to cancel.
  void cancel() {
    if (deliveryTask_) std::exchange(deliveryTask_, std::nullopt)->cancel();
    endActivity();
  }
  // Used by the task itself once its sleep is over. It drops the handle without cancelling, and
  // with it the link from the state back to the task whose closure holds the state.
  void complete() {
    deliveryTask_.reset();
    endActivity();
  }

 private:
  void endActivity() {
    // The exchange empties the token before ending it, so cancel, complete and the destructor can
    // follow one another and the activity still ends once.
    if (activity_) platform::ProcessInfo::endActivity(*std::exchange(activity_, std::nullopt));
  }

  std::weak_ptr<platform::Window> window_;
  std::optional<platform::Task<void>> deliveryTask_;
  std::optional<platform::ActivityToken> activity_;
};

std::shared_ptr<OcclusionGraceState> attachedState(const std::shared_ptr<void>& observer) {
  // The address of stateKey identifies the slot; its value is not used.
  return platform::associatedObject<OcclusionGraceState>(observer, &stateKey);
}

void attach(const std::shared_ptr<void>& observer, std::shared_ptr<OcclusionGraceState> state) {
  platform::setAssociatedObject(observer, &stateKey, std::move(state));
}

/// Runs the engine's own callback (the implementation the exchange moved
/// under the runtime's selector).
void deliver(const platform::MessageReceiver& observer, const platform::Notification& notification) {
  // After the exchange this selector leads to the engine's implementation. Performing
  // occlusionStateSelector here would run the replacement again and never reach the engine.
  observer.perform(occlusionGraceSelector, {std::any(notification)});
}

/// Detaches `state` from the observer, ends it and traces why.
void drop(const std::shared_ptr<void>& observer, const std::shared_ptr<OcclusionGraceState>& state,
          const std::string& message, const platform::Window* window) {
  // Detaching comes first so that the observer no longer carries a state that is being ended. The
  // caller's own reference keeps the state alive for the cancel that follows.
  attach(observer, nullptr);
  state->cancel();
  trace(message, window);
}

/// The window a notification is about, when it is one.
std::shared_ptr<platform::Window> notifiedWindow(const platform::Notification& notification) {
  // The object may be held as a shared pointer or as a plain window; the second form is turned
  // into a shared pointer through the window itself, because the deferral needs one to watch
  // weakly.
  if (auto window = notification.object.shared<platform::Window>()) return window;
  if (const auto* window = notification.object.get<platform::Window>()) {
    return const_cast<platform::Window*>(window)->sharedWindow();
  }
  return nullptr;
}

/// Waits out the grace period, then delivers the hidden signal when the
/// window is still alive and covered.
platform::Task<void> startDeferral(std::shared_ptr<platform::ObjectClass> observerClass,
                                   std::weak_ptr<void> weakObserver, std::shared_ptr<OcclusionGraceState> state,
                                   std::weak_ptr<platform::Window> weakWindow, platform::NotificationName name) {
  // The closure owns the state but only watches the observer and the window, so a pending timer
  // prolongs the life of neither. It keeps the notification's name instead of the notification,
  // whose object could hold the window.
  return platform::Task<void>(
      [observerClass = std::move(observerClass), weakObserver = std::move(weakObserver), state = std::move(state),
       weakWindow = std::move(weakWindow), name = std::move(name)]() -> platform::Async<void> {
        bool cancelled = false;
        try {
          co_await platform::ContinuousClock().sleep(occlusionGracePeriod, platform::Duration::zero());
        } catch (const platform::CancellationError&) {
          cancelled = true;
        }
        // Whoever cancelled the task has already ended the activity through cancel, so nothing is
        // left to do here.
        if (cancelled) co_return;
        // Done before the checks below so that the activity ends on each path out, including those
        // that deliver nothing.
        state->complete();
        const auto observer = weakObserver.lock();
        // A deferral that was replaced or dropped just as its sleep finished must not deliver.
        // Comparing identity, not mere presence, also stops an old timer from acting for a newer
        // deferral on the same observer.
        if (!observer || attachedState(observer) != state) co_return;
        // Cleared before delivery, so an occlusion change raised during the callback starts from a
        // clean slate.
        attach(observer, nullptr);
        const auto window = weakWindow.lock();
        if (!window) {
          trace("Window deallocated during grace period; dropping hidden delivery", nullptr);
          co_return;
        }
        // The state is read afresh at expiry, since the value seen when the wait began may be out
        // of date.
        if ((window->occlusionState() & platform::NSWindowOcclusionStateVisible) != 0) {
          trace("Window already visible at grace expiry; dropping hidden delivery", window.get());
          co_return;
        }
        trace("Grace period expired; delivering original occlusion callback", window.get());
        platform::Notification notification;
        notification.name = name;
        notification.object = platform::NotificationObject(window);
        deliver(platform::MessageReceiver{observerClass, std::any(observer)}, notification);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// The runtime's occlusion callback, run with the engine's observer.
std::any windowDidChangeOcclusionState(const platform::MessageReceiver& self, std::vector<std::any> arguments) {
  platform::MainActor::assertIsolated();
  const auto* notification =
      arguments.empty() ? nullptr : std::any_cast<platform::Notification>(&arguments.front());
  // Without a notification in first place there is nothing to judge, so the call goes through with
  // its arguments and its result unchanged.
  if (notification == nullptr) return self.perform(occlusionGraceSelector, std::move(arguments));
  const auto window = notifiedWindow(*notification);
  const auto* observerObject = std::any_cast<std::shared_ptr<void>>(&self.object);
  // A deferral needs a window to watch and an observer to hang the state on; if either is absent
  // the signal is delivered at once.
  if (!window || observerObject == nullptr || !*observerObject) {
    deliver(self, *notification);
    return {};
  }
  const std::shared_ptr<void>& observer = *observerObject;

  auto state = attachedState(observer);
  // One observer carries one deferral. If it now reports on another window, the old wait is
  // dropped undelivered and the new window is handled as if none had existed.
  if (state && !state->isBoundTo(*window)) {
    drop(observer, state, "Dropping stale deferral bound to a different window", window.get());
    state.reset();
  }

  if ((window->occlusionState() & platform::NSWindowOcclusionStateVisible) != 0) {
    if (state) {
      // The engine was not told that the window was hidden, so only the visible signal below
      // reaches it.
      drop(observer, state, "Window visible again within grace period; cancelling deferred hidden delivery",
           window.get());
    }
    deliver(self, *notification);
    return {};
  }

  // On screen yet not visible to the user means covered. A repeated signal does not restart the
  // clock: with a period of 300 seconds, signals at 0 and 200 still lead to delivery at 300, not
  // 500.
  if (window->isVisible()) {
    if (state) {
      trace("Window occluded while a deferral is already pending; keeping existing timer", window.get());
      return {};
    }
    trace("Window occluded; deferring hidden delivery by " + std::string(gracePeriodText) + "s", window.get());
    auto created = std::make_shared<OcclusionGraceState>(window);
    // The state is attached before the task is created because the task compares itself with the
    // attached state when it wakes.
    attach(observer, created);
    auto task = startDeferral(self.objectClass, observer, created, window, notification->name);
    created->setDeliveryTask(std::move(task));
    return {};
  }

  // A window that has left the screen gets no grace: the pending wait is ended and the hidden
  // signal goes out immediately.
  if (state) {
    drop(observer, state, "Window went off screen during grace period; cancelling deferred hidden delivery",
         window.get());
  }
  deliver(self, *notification);
  return {};
}

// Each failed lookup returns before the exchange, leaving the engine's callback as it was.
bool installExchange() {
  using pelmora::Log::Domains::app;
  const auto runtime = platform::ObjectRuntime::shared();
  const auto observerClass = runtime->classNamed(windowVisibilityObserverClassName);
  if (!observerClass) {
    pelmora::logger::warning(app, "WKWindowVisibilityObserver class not found; WKWebView occlusion grace inactive");
    return false;
  }
  const auto original = observerClass->instanceMethod(occlusionStateSelector);
  if (!original) {
    pelmora::logger::warning(
        app, "Occlusion selector not found on WKWindowVisibilityObserver; WKWebView occlusion grace inactive");
    return false;
  }
  const auto rootClass = runtime->classNamed(rootClassName);
  // The method is added to the root class so that observers inherit the grace selector; after the
  // exchange, performing it on an observer finds the engine's code there.
  if (rootClass) rootClass->addMethod(occlusionGraceSelector, windowDidChangeOcclusionState);
  const auto replacement = rootClass ? rootClass->instanceMethod(occlusionGraceSelector) : nullptr;
  if (!replacement) {
    pelmora::logger::warning(app, "Cannot find tovel_windowDidChangeOcclusionState method on NSObject");
    return false;
  }
  platform::Method::exchangeImplementations(*original, *replacement);
  pelmora::logger::info(app, "Installed WKWebView occlusion grace period",
                        {.event = [](pelmora::Log::MessageEvent& event) {
                           event.metadata["graceSeconds"] = std::string(gracePeriodText);
                         }});
  return true;
}

}  // namespace occlusiongrace

void installOcclusionGracePeriod() {
  static platform::OnceGuard guard;
  guard.callOnce(occlusiongrace::installExchange);
}

bool isOcclusionGraceTraceEnabled() {
  auto& enabled = occlusiongrace::traceSwitch();
  if (!enabled) {
    const char* value = std::getenv(std::string(occlusionGraceTraceVariable).c_str());
    // Only the exact value "1" turns tracing on; "true" or an unset variable gives false. The
    // answer is kept, so later changes to the environment have no effect until the switch is
    // reset.
    enabled = value != nullptr && std::string_view(value) == "1";
  }
  return *enabled;
}

void resetOcclusionGraceTraceForTesting() { occlusiongrace::traceSwitch().reset(); }

}  // namespace tovel
