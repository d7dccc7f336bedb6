/*
 * Switches the app between the regular and accessory activation policies according to which tokens
 * are alive, and offers two ways to activate the app and wait for it. An ordinary token asks for
 * regular; an override token forces accessory and wins while it lives. Both kinds are ids in one
 * registry, and cancelling or destroying a handle removes its id on the main actor. Switches that
 * follow a recent change, and the return to accessory after the last token, run as delayed tasks
 * that a later call can cancel. Registry access must stay on the main actor, as there is no lock.
 */
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>
#include <utility>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "PelmoraFoundation/Concurrency/MainActor.hpp"
#include "PelmoraFoundation/Identifiers/Snowflake.hpp"
#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"
#include "PelmoraFoundation/Values/Epoch.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora::NSApplication {
namespace {

using platform::ActivationPolicy;
using TokenId = Snowflake<Epoch::Apple>;

/// Two changes of the policy closer than this defer the switch to regular.
constexpr double minimumChangeInterval = 0.5;
// A fixed wait, not the rest of the half second. With the last change at 10.0 s and a token made
// at 10.1 s, the switch comes at about 10.3 s.
constexpr auto activationDelay = std::chrono::milliseconds(200);
// Gives a new token time to cancel the switch, so that releasing one token and making another
// right after does not flip the policy back and forth.
constexpr auto deactivationDelay = std::chrono::milliseconds(100);

/// The log events of this file name it and the operation as the system's
/// documentation does.
constexpr std::string_view sourceFile = "PelmoraMacOSUtils/NSApplication+ActivationPolicy";
constexpr std::string_view makeTokenOperation = "makeToken()";
constexpr std::string_view removeTokenOperation = "removeToken(id:)";
constexpr std::string_view makeOverrideOperation = "makeAccessoryPolicyOverrideToken(restoreRegularOnRelease:)";
constexpr std::string_view removeOverrideOperation = "removeAccessoryPolicyOverrideToken(id:)";

/// The registry; touched on the main actor only.
struct Registry {
  std::set<std::uint64_t> trackedTokenIds;
  std::set<std::uint64_t> accessoryPolicyOverrideTokenIds;
  // Set when an override that asks for it begins while no ordinary token exists. It stays set
  // until the last override goes, even if other overrides are made without asking.
  bool shouldRestoreRegularWithoutTokensAfterAccessoryPolicyOverride = false;
  std::optional<platform::Task<void>> activationTask;
  // Remains set after the task has finished; `makeToken` and the override functions clear it.
  // While it is set, `removeToken` schedules no second switch.
  std::optional<platform::Task<void>> deactivationTask;
  /// Counts the delayed activations scheduled, so that one that finishes can
  /// tell whether `activationTask` still holds its own handle.
  std::uint64_t activationsScheduled = 0;
  /// Seconds since the reference date of the last change.
  double lastChange = 0;
};

// The object is not destroyed at exit, so a token released during shutdown still finds a valid
// registry.
Registry& registry() {
  static Registry* shared = new Registry;  // lives for the process
  return *shared;
}

double currentTime() { return platform::Date::now().timeIntervalSinceReferenceDate(); }

void cancelAndClear(std::optional<platform::Task<void>>& task) {
  if (task) task->cancel();
  task.reset();
}

// Interrupted and short reads are repeated. Another error ends the loop with whatever `bytes`
// holds, 0 if nothing was written. Only the low 16 bits are used, so the result is 0 to 65535.
std::uint16_t randomSequence() {
  std::uint64_t bytes = 0;
  for (;;) {
    const ssize_t read = ::getrandom(&bytes, sizeof bytes, 0);
    if (read == static_cast<ssize_t>(sizeof bytes)) break;
    if (read < 0 && errno != EINTR) break;  // keep what there is: the id is also checked for reuse
  }
  return static_cast<std::uint16_t>(bytes & 0xFFFF);
}

/// A new id from now and a random sequence, never one that is in use (two
/// tokens made in the same millisecond could otherwise share one, and the
/// release of either would drop both).
std::uint64_t newTokenId(const Registry& registry) {
  for (;;) {
    const std::uint16_t sequence = randomSequence();
    auto id = TokenId::fromInstant(platform::Date::now(), SnowflakeEnvironment::macOS, sequence);
    // When no id can be made from the current time, one is put together from the environment and
    // the sequence. Only the sequence varies then, which leaves 65536 values, so the check against
    // both sets matters all the more.
    const std::uint64_t raw = id ? id->rawValue()
                                 : (std::uint64_t{SnowflakeEnvironment(SnowflakeEnvironment::macOS).rawValue()} << 16) |
                                       sequence;
    if (!registry.trackedTokenIds.contains(raw) && !registry.accessoryPolicyOverrideTokenIds.contains(raw)) return raw;
  }
}

// The default for `line` is evaluated at the call, so the log names the caller's line and not this
// one. Callers pass both messages, and the result of the policy change picks the one that is
// logged.
void logChange(bool succeeded, Log::Message done, Log::Message failed, std::string_view operation,
               std::uint_least32_t line = std::source_location::current().line()) {
  const Log::SourceCodeLocation location(sourceFile, operation, line, 0);
  if (succeeded) {
    logger::info(Log::Domains::desktopUtils, std::move(done), {.submit = Log::Submission(false)}, location);
  } else {
    logger::warning(Log::Domains::desktopUtils, std::move(failed), {.submit = Log::Submission(false)}, location);
  }
}

std::shared_ptr<platform::Application> application() { return platform::Application::shared(); }

// Declared ahead because the token aliases below take the addresses of these functions as template
// arguments.
void removeToken(std::uint64_t id);
void removeAccessoryPolicyOverrideToken(std::uint64_t id);

/// A handle whose cancellation or release removes its id once (a second
/// removal finds nothing to remove).
template <void (*Remove)(std::uint64_t)>
class RegisteredToken final : public CancellableReference {
 public:
  explicit RegisteredToken(std::uint64_t id) : id_(id) {}
  ~RegisteredToken() override { release(); }
  void cancel() override { release(); }
  std::uint64_t id() const { return id_; }

 private:
  void release() {
    // Copied to a local so that neither lambda captures `this`, which no longer exists once a
    // release from the destructor has returned.
    const std::uint64_t id = id_;
    pelmora::MainActor::run([id] { Remove(id); },
                            [id]() -> platform::Async<void> {
                              Remove(id);
                              co_return;
                            });
  }
  std::uint64_t id_;
};

using Token = RegisteredToken<&removeToken>;
using AccessoryPolicyOverrideToken = RegisteredToken<&removeAccessoryPolicyOverrideToken>;

// `schedule` is the number this activation was given by `makeToken`. If 1 was cancelled and 2 is
// now stored, the number 1 no longer matches and the handle of 2 is left alone.
platform::Async<void> delayedActivation(std::uint64_t schedule) {
  try {
    co_await platform::ContinuousClock().sleep(activationDelay);
  } catch (...) {
    co_return;  // cancelled while sleeping
  }
  // Cancellation can also arrive after the sleep has ended but before this resumes, when the sleep
  // no longer throws.
  if (platform::isCurrentTaskCancelled()) co_return;
  Registry& state = registry();
  // A finished activation lets go of its handle (a cancelled one was let go
  // by whoever cancelled it), so that a later token switches the policy
  // again when something else has changed it in between.
  if (state.activationsScheduled == schedule) state.activationTask.reset();
  // An override that is in force keeps the app accessory. The ordinary tokens need no check here,
  // because `removeToken` cancels this task when the last one goes.
  if (!state.accessoryPolicyOverrideTokenIds.empty()) co_return;
  state.lastChange = currentTime();
  logChange(application()->setActivationPolicy(ActivationPolicy::regular),
            "Set app activation policy to 'regular' after delay",
            "App activation policy couldn't be set to 'regular' after delay", makeTokenOperation);
}

platform::Async<void> delayedDeactivation() {
  try {
    co_await platform::ContinuousClock().sleep(deactivationDelay);
  } catch (...) {
    co_return;  // cancelled while sleeping
  }
  // The token sets are not looked at again: a new token or override cancels this task, and that is
  // what keeps a late switch from undoing theirs. `lastChange` was already set when the removal
  // was scheduled, so the half second counts from there.
  if (platform::isCurrentTaskCancelled()) co_return;
  logChange(application()->setActivationPolicy(ActivationPolicy::accessory), "Set app activation policy to 'accessory'",
            "App activation policy couldn't be set to 'accessory'", removeTokenOperation);
}

// Takes a plain function without arguments. `delayedActivation` needs its schedule number, so
// `makeToken` builds that task itself.
platform::Task<void> onMainActor(platform::Async<void> (*operation)()) {
  return platform::Task<void>([operation] { return operation(); },
                              platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

void removeToken(std::uint64_t id) {
  Registry& state = registry();
  // An unknown id ends here, which makes the second removal harmless when a token is cancelled
  // first and destroyed later.
  if (state.trackedTokenIds.erase(id) == 0) return;
  if (!state.trackedTokenIds.empty()) return;
  // Done before the override check: without ordinary tokens a pending switch to regular has lost
  // its reason, whether an override exists or not.
  cancelAndClear(state.activationTask);
  // Under an override the app has already been asked to be accessory, so there is nothing to
  // schedule.
  if (!state.accessoryPolicyOverrideTokenIds.empty() || state.deactivationTask) return;
  state.lastChange = currentTime();
  state.deactivationTask = onMainActor(&delayedDeactivation);
}

void removeAccessoryPolicyOverrideToken(std::uint64_t id) {
  Registry& state = registry();
  if (state.accessoryPolicyOverrideTokenIds.erase(id) == 0) return;
  // Overrides can overlap; only the end of the last one changes the policy.
  if (!state.accessoryPolicyOverrideTokenIds.empty()) return;
  cancelAndClear(state.activationTask);
  cancelAndClear(state.deactivationTask);
  // Read and reset in one step, so the wish applies to this release and does not leak into a later
  // override.
  const bool restore = std::exchange(state.shouldRestoreRegularWithoutTokensAfterAccessoryPolicyOverride, false);
  // Recorded even if the policy stays as it is. A token made within the next half second therefore
  // takes the delayed path when the app is not regular.
  state.lastChange = currentTime();
  // With no ordinary token left and no wish to restore, the app stays accessory. A token made
  // during the override is enough to bring regular back.
  if (state.trackedTokenIds.empty() && !restore) return;
  auto app = application();
  if (app->activationPolicy() == ActivationPolicy::regular) return;
  logChange(app->setActivationPolicy(ActivationPolicy::regular), "Released accessory activation-policy override",
            "Regular activation policy couldn't be restored after override", removeOverrideOperation);
}

/// A stream with one element per did-become-active notification of the
/// app, subscribed from now until the stream ends.
platform::AsyncStream<std::monostate> didBecomeActiveSignals() {
  return platform::AsyncStream<std::monostate>([](platform::AsyncStream<std::monostate>::Continuation continuation) {
    auto subscription = subscribe(platform::NotificationCenter::defaultCenter(),
                                  {platform::NotificationName(platform::NSApplicationDidBecomeActiveNotification)}, {},
                                  [continuation](const platform::Notification&) { continuation.yield(); });
    // The handler holds the subscription for as long as the stream lives and cancels it when the
    // stream ends.
    continuation.setOnTermination([subscription](auto) { subscription->cancel(); });
  });
}

/// Waits for the next element of `signals` (or its end).
platform::Async<void> nextSignal(platform::AsyncStream<std::monostate> signals) {
  auto iterator = signals.makeAsyncIterator();
  std::optional<std::monostate> signal = co_await iterator.next();
  (void)signal;
}

}  // namespace

// The id is registered before the policy is considered, so the token counts even when this call
// switches nothing. From there the policy is left alone, changed at once, or changed by a delayed
// task, depending on overrides, the current policy and the time since the last change.
std::shared_ptr<CancellableReference> Activations::makeToken() {
  platform::MainActor::assertIsolated();
  Registry& state = registry();
  auto token = std::make_shared<Token>(newTokenId(state));
  state.trackedTokenIds.insert(token->id());
  // Comes before the early returns below: the app may still be regular with its switch to
  // accessory pending, and that switch must not happen now.
  cancelAndClear(state.deactivationTask);
  // While an override lives the switch is left to its release, which finds this id in the set and
  // restores regular.
  if (!state.accessoryPolicyOverrideTokenIds.empty()) return token;
  auto app = application();
  if (app->activationPolicy() == ActivationPolicy::regular) return token;
  // One pending activation serves all tokens made while it waits.
  if (state.activationTask) return token;
  const double now = currentTime();
  // `lastChange` starts at 0, the reference date, so the first token in a process normally
  // switches at once. After a release at 20.0 s, a token at 20.5 s also switches at once, while
  // one at 20.3 s, when the app is already accessory, waits until about 20.5 s.
  if (now - state.lastChange >= minimumChangeInterval) {
    state.lastChange = now;
    logChange(app->setActivationPolicy(ActivationPolicy::regular), "Set app activation policy to 'regular'",
              "App activation policy couldn't be set to 'regular'", makeTokenOperation);
    return token;
  }
  // Counted up before the task is made, so the number it carries equals `activationsScheduled`
  // until another one is scheduled.
  const std::uint64_t schedule = ++state.activationsScheduled;
  state.activationTask = platform::Task<void>([schedule] { return delayedActivation(schedule); },
                                              platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return token;
}

std::shared_ptr<CancellableReference> Activations::makeAccessoryPolicyOverrideToken(bool restoreRegularOnRelease) {
  platform::MainActor::assertIsolated();
  Registry& state = registry();
  auto token = std::make_shared<AccessoryPolicyOverrideToken>(newTokenId(state));
  state.accessoryPolicyOverrideTokenIds.insert(token->id());
  // The wish matters only without ordinary tokens, since existing ones bring regular back by
  // themselves. If they are all released during the override, the app stays accessory afterwards.
  if (restoreRegularOnRelease && state.trackedTokenIds.empty()) {
    state.shouldRestoreRegularWithoutTokensAfterAccessoryPolicyOverride = true;
  }
  // Either delayed task could otherwise fire later, and the override has to decide the policy from
  // here on.
  cancelAndClear(state.activationTask);
  cancelAndClear(state.deactivationTask);
  state.lastChange = currentTime();
  auto app = application();
  if (app->activationPolicy() == ActivationPolicy::accessory) return token;
  logChange(app->setActivationPolicy(ActivationPolicy::accessory), "Applied accessory activation-policy override",
            "Accessory activation-policy override couldn't be applied", makeOverrideOperation);
  return token;
}

bool Activations::isEmpty() {
  platform::MainActor::assertIsolated();
  return registry().trackedTokenIds.empty();
}

bool Activations::hasAccessoryPolicyOverride() {
  platform::MainActor::assertIsolated();
  return !registry().accessoryPolicyOverrideTokenIds.empty();
}

// Asks for activation at once and returns if the app is already active. Otherwise it listens for
// the notification, asks a second time, and waits within `timeout`.
platform::Async<void> activate(platform::Duration timeout, std::optional<platform::Duration> tolerance) {
  platform::MainActor::assertIsolated();
  auto app = application();
  app->activateIgnoringOtherApps(true);
  if (platform::RunningApplication::current()->isActive()) co_return;
  // Subscribed before the second request, so a notification that arrives before the wait begins is
  // kept in the stream and not missed.
  auto signals = didBecomeActiveSignals();
  std::weak_ptr<platform::Application> weakApp = app;
  // Only the weak pointer goes into the operation, so waiting does not keep the application object
  // alive.
  app.reset();
  auto operation = [weakApp, signals]() -> platform::Async<void> {
    if (auto held = weakApp.lock()) {
      held->yieldActivationToApplication(platform::RunningApplication::current());
      held->activateIgnoringOtherApps(true);
    }
    // The app may have become active in the meantime, and then there might be no further
    // notification to wait for.
    if (platform::RunningApplication::current()->isActive()) co_return;
    co_await nextSignal(signals);
  };
  auto call = withTaskTimeout(timeout, tolerance, std::move(operation), platform::MainActor::shared());
  co_await std::move(call);
}

// Differs from `activate` in making a single request, outside the timed operation, which does
// nothing but wait. An app that is already active returns first, since it might not send the
// notification again.
platform::Async<void> activateWaitingDidBecomeActive(platform::Duration timeout,
                                                     std::optional<platform::Duration> tolerance) {
  platform::MainActor::assertIsolated();
  if (platform::RunningApplication::current()->isActive()) co_return;
  // The subscription has to precede the request, or a notification sent during the request would
  // be lost and the wait would run into the timeout.
  auto signals = didBecomeActiveSignals();
  application()->activateIgnoringOtherApps(true);
  auto operation = [signals]() -> platform::Async<void> { co_await nextSignal(signals); };
  auto call = withTaskTimeout(timeout, tolerance, std::move(operation), platform::MainActor::shared());
  co_await std::move(call);
}

}  // namespace pelmora::NSApplication
