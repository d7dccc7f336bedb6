/*
 * Turns sleep, session, lock, thermal, power-source and CPU-speed changes into events sent through
 * TovelIPC. System power events are first posted as notifications, which the observer's own
 * handlers then receive. Power-source and CPU callbacks take another path: they move to the main
 * actor and are compared with the last known value, so repeats send nothing. Both paths end in
 * emit, which wraps the name and optional details in a payload and sends it. The one shared
 * observer is made and reset on the main actor.
 */
#include "TovelRuntimeCore/Methods/Power/PowerMonitorNativeObserver.hpp"

#include <utility>

#include "PelmoraMacOSUtils/System/SystemInfo.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Power/PowerEvents.hpp"
#include "Platform/Power/ThermalState.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"

namespace tovel {

namespace {

using platform::power::SystemPowerEvent;

constexpr std::string_view onACEventName = "on-ac";
constexpr std::string_view onBatteryEventName = "on-battery";

// The slot starts out holding a null pointer. It is returned by reference so that shared() can
// fill it and resetSharedForTesting() can empty it.
std::shared_ptr<PowerMonitorNativeObserver>& sharedPowerMonitor() {
  static auto* observer = new std::shared_ptr<PowerMonitorNativeObserver>;  // alive for the whole process
  return *observer;
}

platform::TaskOptions onMainActor() { return platform::TaskOptions().withIsolation(platform::MainActor::shared()); }

/// Posts an event of the power event source as the system's notification:
/// sleep, power and session on the workspace's centre; lock and unlock on
/// this process's default centre only (see the header).
void postSystemPowerEvent(SystemPowerEvent event) {
  const auto& workspace = platform::Workspace::shared().notificationCenter();
  const auto& process = platform::NotificationCenter::defaultCenter();
  switch (event) {
    case SystemPowerEvent::willSleep:
      return workspace->post(platform::NotificationName(platform::NSWorkspaceWillSleepNotification));
    case SystemPowerEvent::didWake:
      return workspace->post(platform::NotificationName(platform::NSWorkspaceDidWakeNotification));
    case SystemPowerEvent::willPowerOff:
      return workspace->post(platform::NotificationName(platform::NSWorkspaceWillPowerOffNotification));
    case SystemPowerEvent::sessionDidBecomeActive:
      return workspace->post(platform::NotificationName(platform::NSWorkspaceSessionDidBecomeActiveNotification));
    case SystemPowerEvent::sessionDidResignActive:
      return workspace->post(platform::NotificationName(platform::NSWorkspaceSessionDidResignActiveNotification));
    case SystemPowerEvent::screenDidLock:
      return process->post(platform::NotificationName(screenIsLockedNotification));
    case SystemPowerEvent::screenDidUnlock:
      return process->post(platform::NotificationName(screenIsUnlockedNotification));
  }
}

}  // namespace

// Absent fields are left out rather than written as null: a thermal event carries just "state", a
// speed event just "limit".
void PowerMonitorEventDetails::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encodeIfPresent(state, "state");
  container.encodeIfPresent(limit, "limit");
}

// Simple events such as "suspend" have no details, so their payload is the event name alone.
void PowerMonitorEventPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(eventName, "eventName");
  container.encodeIfPresent(details, "details");
}

std::shared_ptr<PowerMonitorNativeObserver> PowerMonitorNativeObserver::shared() {
  platform::MainActor::assertIsolated();
  auto& observer = sharedPowerMonitor();
  if (!observer) {
    // The observer must already be owned by a shared_ptr when registerObservers runs, since that
    // calls weak_from_this. It goes into the slot only after registration, so if that throws, the
    // slot stays empty and the next call tries again.
    auto made = std::make_shared<PowerMonitorNativeObserver>();
    made->registerObservers();
    observer = std::move(made);
  }
  return observer;
}

// Unregisters before letting go of the slot's reference, because tasks already under way may still
// hold the observer. The next shared() call builds and registers a new one.
void PowerMonitorNativeObserver::resetSharedForTesting() {
  platform::MainActor::assertIsolated();
  auto& observer = sharedPowerMonitor();
  if (observer) observer->unregisterObservers();
  observer.reset();
}

std::string_view PowerMonitorNativeObserver::thermalStateName(std::int64_t state) {
  using platform::power::ProcessThermalState;
  // The raw integer may match none of the enumerators; the switch then falls through to "unknown".
  switch (static_cast<ProcessThermalState>(state)) {
    case ProcessThermalState::nominal:
      return "nominal";
    case ProcessThermalState::fair:
      return "fair";
    case ProcessThermalState::serious:
      return "serious";
    case ProcessThermalState::critical:
      return "critical";
  }
  return "unknown";
}

void PowerMonitorNativeObserver::registerObservers() {
  // The state at start is where changes are measured from, not a change.
  lastPowerSourceEventName = currentPowerSourceEventName();
  if (!lastPowerSourceEventName) {
    // The event source learns the power source later (over the bus): until
    // then the machine's power supplies tell it.
    lastPowerSourceEventName =
        std::string(pelmora::SystemInfo::isOnBatteryPower() ? onBatteryEventName : onACEventName);
  }
  // Taken before the CPU observer is added, so a first callback that reports the same limit is not
  // sent as a change.
  lastSpeedLimit = currentSpeedLimit();

  // The callbacks below hold the observer weakly. A strong reference would let the registrations
  // keep it alive after the shared slot is reset.
  const std::weak_ptr<PowerMonitorNativeObserver> weak = weak_from_this();
  auto observe = [&](const std::shared_ptr<platform::NotificationCenter>& center, std::string_view name,
                     void (PowerMonitorNativeObserver::*handler)()) {
    auto token =
        center->addObserver(platform::NotificationName(name), {}, [weak, handler](const platform::Notification&) {
          if (auto observer = weak.lock()) ((*observer).*handler)();
        });
    // Each token is stored with its centre, because two centres are in use and a token must be
    // removed from the one that issued it.
    registrations_.emplace_back(center, token);
  };
  const auto& workspace = platform::Workspace::shared().notificationCenter();
  observe(workspace, platform::NSWorkspaceWillSleepNotification, &PowerMonitorNativeObserver::handleWillSleep);
  observe(workspace, platform::NSWorkspaceDidWakeNotification, &PowerMonitorNativeObserver::handleDidWake);
  observe(workspace, platform::NSWorkspaceWillPowerOffNotification, &PowerMonitorNativeObserver::handleWillPowerOff);
  observe(workspace, platform::NSWorkspaceSessionDidBecomeActiveNotification,
          &PowerMonitorNativeObserver::handleSessionDidBecomeActive);
  observe(workspace, platform::NSWorkspaceSessionDidResignActiveNotification,
          &PowerMonitorNativeObserver::handleSessionDidResignActive);
  const auto& process = platform::NotificationCenter::defaultCenter();
  observe(process, platform::power::NSProcessInfoThermalStateDidChangeNotification,
          &PowerMonitorNativeObserver::handleThermalStateDidChange);
  observe(process, screenIsLockedNotification, &PowerMonitorNativeObserver::handleScreenDidLock);
  observe(process, screenIsUnlockedNotification, &PowerMonitorNativeObserver::handleScreenDidUnlock);

  // The notification observers are already in place at this point, so an event that the source
  // delivers right after start finds its handler.
  source_ = platform::power::PowerEventSource::current();
  platform::power::PowerEventSource::Handlers handlers;
  handlers.event = postSystemPowerEvent;
  // handlePowerSourceChange asserts the main actor, so the callback only queues a task there. That
  // task holds the observer strongly, which keeps it alive until the handler returns.
  handlers.powerSourceChanged = [weak] {
    auto observer = weak.lock();
    if (!observer) return;
    platform::Task<void> handling(
        [observer]() -> platform::Async<void> {
          observer->handlePowerSourceChange();
          co_return;
        },
        onMainActor());
  };
  source_->start(std::move(handlers));
  powerSourceRunLoopSource = true;

  // The returned handle is kept for unregisterObservers. The callback moves to the main actor for
  // the same reason as the power-source one, since lastSpeedLimit is compared and changed there.
  cpuObserver_ = platform::power::addCPUPowerStatusObserver([weak] {
    auto observer = weak.lock();
    if (!observer) return;
    platform::Task<void> handling(
        [observer]() -> platform::Async<void> {
          observer->handleCPUPowerStatusChange();
          co_return;
        },
        onMainActor());
  });
}

// Undoes registerObservers. What is removed is also cleared or reset, so a second call finds
// nothing left to do.
void PowerMonitorNativeObserver::unregisterObservers() {
  for (const auto& [center, token] : registrations_) center->removeObserver(token);
  registrations_.clear();
  if (source_) source_->stop();
  source_.reset();
  powerSourceRunLoopSource = false;
  if (cpuObserver_) platform::power::removeCPUPowerStatusObserver(*cpuObserver_);
  cpuObserver_.reset();
}

// The name is copied into a string because the task outlives this call and a view might not. The
// observer is checked when the task runs, so an event queued before the observer went away is
// dropped.
void PowerMonitorNativeObserver::sendSimpleEvent(std::string_view eventName) {
  platform::Task<void> sending(
      [weak = weak_from_this(), name = std::string(eventName)]() -> platform::Async<void> {
        if (weak.lock()) emit(name);
        co_return;
      },
      onMainActor());
}

void PowerMonitorNativeObserver::handleWillSleep() { sendSimpleEvent("suspend"); }
void PowerMonitorNativeObserver::handleDidWake() { sendSimpleEvent("resume"); }
void PowerMonitorNativeObserver::handleWillPowerOff() { sendSimpleEvent("shutdown"); }
void PowerMonitorNativeObserver::handleSessionDidBecomeActive() { sendSimpleEvent("user-did-become-active"); }
void PowerMonitorNativeObserver::handleSessionDidResignActive() { sendSimpleEvent("user-did-resign-active"); }
void PowerMonitorNativeObserver::handleScreenDidLock() { sendSimpleEvent("lock-screen"); }
void PowerMonitorNativeObserver::handleScreenDidUnlock() { sendSimpleEvent("unlock-screen"); }

// The state is read when the task runs, not when the notification arrives. Two changes in quick
// succession may therefore both report the later state.
void PowerMonitorNativeObserver::handleThermalStateDidChange() {
  platform::Task<void> sending(
      [weak = weak_from_this()]() -> platform::Async<void> {
        if (!weak.lock()) co_return;
        PowerMonitorEventDetails details;
        details.state = std::string(thermalStateName(platform::power::processThermalState()));
        emit("thermal-state-change", std::move(details));
      },
      onMainActor());
}

std::optional<std::string> PowerMonitorNativeObserver::currentPowerSourceEventName() const {
  // During registerObservers the first call comes before source_ is set, so the current source is
  // asked directly.
  const auto source = source_ ? source_ : platform::power::PowerEventSource::current();
  const auto type = source->providingPowerSourceType();
  if (!type) return std::nullopt;
  switch (*type) {
    case platform::power::PowerSourceType::acPower:
      return std::string(onACEventName);
    case platform::power::PowerSourceType::batteryPower:
      return std::string(onBatteryEventName);
  }
  return std::nullopt;
}

// Compares with the last name sent or recorded at start. An unknown source is ignored and leaves
// that name alone: "on-ac", unknown, "on-ac" sends nothing, while "on-ac" then "on-battery" sends
// one event.
void PowerMonitorNativeObserver::handlePowerSourceChange() {
  platform::MainActor::assertIsolated();
  std::optional<std::string> eventName = currentPowerSourceEventName();
  if (!eventName || eventName == lastPowerSourceEventName) return;
  // Must come before the emit, which moves the string out of eventName.
  lastPowerSourceEventName = eventName;
  emit(std::move(*eventName));
}

// No reported limit counts as 100, so going from no report to a reported 100 is not a change.
std::int64_t PowerMonitorNativeObserver::currentSpeedLimit() { return platform::power::cpuSpeedLimit().value_or(100); }

// With a last limit of 100, a callback that finds 80 sends "speed-limit-change" with limit 80;
// another callback at 80 sends nothing.
void PowerMonitorNativeObserver::handleCPUPowerStatusChange() {
  platform::MainActor::assertIsolated();
  const std::int64_t limit = currentSpeedLimit();
  if (limit == lastSpeedLimit) return;
  lastSpeedLimit = limit;
  PowerMonitorEventDetails details;
  details.limit = limit;
  emit("speed-limit-change", std::move(details));
}

// Name and details are moved into the task, which encodes and sends them later on the main actor.
// The caller goes on before anything is sent and does not learn whether the send failed.
void PowerMonitorNativeObserver::emit(std::string eventName, std::optional<PowerMonitorEventDetails> details) {
  platform::Task<void> sending(
      [eventName = std::move(eventName), details = std::move(details)]() -> platform::Async<void> {
        std::optional<PowerMonitorEventPayload> payload = PowerMonitorEventPayload{eventName, details};
        std::optional<std::string> data = TovelIPC::encodeParams(payload);
        std::string method(powerMonitorEventMethod);
        const auto client = TovelIPC::nodeStdio();
        co_await client->sendEventData(std::move(method), std::move(data));
      },
      onMainActor());
}

}  // namespace tovel
