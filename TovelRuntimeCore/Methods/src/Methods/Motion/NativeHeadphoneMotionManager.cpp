/*
 * Turns the platform's headphone callbacks into payloads and queues them as events for the
 * backend. A start sets the delegate and begins updates if motion is available; otherwise the
 * connect callback begins them later. Each sample hops to the main actor, where it is dropped if
 * monitoring has stopped, thinned by the interval, and then queued. Status changes pass through
 * one comparison with the last status queued, so the callers can ask for an emission freely. All
 * the state is plain fields without a lock, which is why the work must stay on the main actor.
 */
#include "NativeHeadphoneMotionManager.hpp"

#include <chrono>
#include <utility>

#include "Platform/Coding/Encoder.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"

namespace tovel {

namespace {

std::shared_ptr<NativeHeadphoneMotionManager>& sharedMotionManager() {
  static auto* manager = new std::shared_ptr<NativeHeadphoneMotionManager>;  // alive for the whole process
  return *manager;
}

platform::TaskOptions motionOnMainActor() {
  return platform::TaskOptions().withIsolation(platform::MainActor::shared());
}

// Wall-clock time for the payload's own timestamp. It can jump when the system clock is set, so
// the thinning uses the sample's source timestamp instead.
std::int64_t millisecondsSince1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

HeadphoneMotionVectorPayload vectorPayload(const platform::MotionVector& vector) {
  HeadphoneMotionVectorPayload payload;
  payload.x = vector.x;
  payload.y = vector.y;
  payload.z = vector.z;
  return payload;
}

HeadphoneMotionSamplePayload samplePayload(const platform::DeviceMotion& motion) {
  HeadphoneMotionSamplePayload payload;
  payload.timestamp = millisecondsSince1970();
  payload.sourceTimestamp = motion.timestamp;
  payload.attitude.roll = motion.attitude.roll;
  payload.attitude.pitch = motion.attitude.pitch;
  payload.attitude.yaw = motion.attitude.yaw;
  payload.attitude.quaternion.x = motion.attitude.quaternion.x;
  payload.attitude.quaternion.y = motion.attitude.quaternion.y;
  payload.attitude.quaternion.z = motion.attitude.quaternion.z;
  payload.attitude.quaternion.w = motion.attitude.quaternion.w;
  payload.rotationRate = vectorPayload(motion.rotationRate);
  payload.gravity = vectorPayload(motion.gravity);
  payload.userAcceleration = vectorPayload(motion.userAcceleration);
  // A negative heading means that there is none, so the field stays empty. A heading of 0 is a
  // real direction and is kept.
  if (motion.heading >= 0) payload.heading = motion.heading;
  return payload;
}

}  // namespace

std::string_view rawValue(HeadphoneConnectionState state) {
  switch (state) {
    case HeadphoneConnectionState::connected:
      return "connected";
    case HeadphoneConnectionState::disconnected:
      return "disconnected";
    // Leaves the switch to share the return below with a value outside the enumeration.
    case HeadphoneConnectionState::unknown:
      break;
  }
  return "unknown";
}

std::string_view motionAuthorizationStatusName(std::int64_t status) {
  switch (status) {
    case 0:
      return "not-determined";
    case 1:
      return "restricted";
    case 2:
      return "denied";
    case 3:
      return "authorized";
    default:
      return "unknown";
  }
}

void HeadphoneMotionStatusPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(authorizationStatus, "authorizationStatus");
  container.encode(std::string(rawValue(connectionState)), "connectionState");
  container.encode(isAvailable, "isAvailable");
  container.encode(isActive, "isActive");
}

void HeadphoneMotionQuaternionPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(x, "x");
  container.encode(y, "y");
  container.encode(z, "z");
  container.encode(w, "w");
}

void HeadphoneMotionVectorPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(x, "x");
  container.encode(y, "y");
  container.encode(z, "z");
}

void HeadphoneMotionAttitudePayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(roll, "roll");
  container.encode(pitch, "pitch");
  container.encode(yaw, "yaw");
  container.encode(quaternion, "quaternion");
}

void HeadphoneMotionSamplePayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(timestamp, "timestamp");
  container.encode(sourceTimestamp, "sourceTimestamp");
  container.encode(attitude, "attitude");
  container.encode(rotationRate, "rotationRate");
  container.encode(gravity, "gravity");
  container.encode(userAcceleration, "userAcceleration");
  container.encodeIfPresent(heading, "heading");
}

void HeadphoneMotionErrorPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(code, "code");
  container.encode(message, "message");
}

std::shared_ptr<NativeHeadphoneMotionManager> NativeHeadphoneMotionManager::shared() {
  platform::MainActor::assertIsolated();
  auto& manager = sharedMotionManager();
  // The main-actor assertion above is what makes this unlocked check and creation free of races.
  if (!manager) manager = std::make_shared<NativeHeadphoneMotionManager>();
  return manager;
}

void NativeHeadphoneMotionManager::resetSharedForTesting() {
  platform::MainActor::assertIsolated();
  auto& shared = sharedMotionManager();
  if (!shared) return;
  // Cleared first, so a sample task that is already queued and still finds the object returns at
  // the top of handleMotion.
  shared->monitoringRequested = false;
  shared->manager->stopDeviceMotionUpdates();
  shared->manager->stopConnectionStatusUpdates();
  shared->manager->setDelegate({});
  shared.reset();
}

// Looks at the slot directly, because asking through shared() would create the manager.
bool NativeHeadphoneMotionManager::sharedExistsForTesting() { return sharedMotionManager() != nullptr; }

NativeHeadphoneMotionManager::NativeHeadphoneMotionManager() : manager(platform::HeadphoneMotionManager::make()) {}

HeadphoneMotionStatusPayload NativeHeadphoneMotionManager::startMonitoring(double interval) {
  // handleMotion reads the interval for each sample, so a new value takes effect on running
  // updates without a restart.
  updateIntervalMilliseconds = interval;
  monitoringRequested = true;
  // Done here and not in the constructor, because weak_from_this() gives an empty pointer until a
  // shared_ptr owns the object. It comes before the updates start, so that their first callback
  // finds a delegate.
  manager->setDelegate(weak_from_this());
  if (!manager->isConnectionStatusActive()) manager->startConnectionStatusUpdates();
  startMotionUpdatesIfNeeded();
  emitStatusIfChanged();
  return currentStatus();
}

platform::Async<void> NativeHeadphoneMotionManager::stopMonitoring() {
  monitoringRequested = false;
  // Reset before the status is emitted, so the last status of a stop already reports the
  // connection as unknown.
  connectionState = HeadphoneConnectionState::unknown;
  // Forgets the last sample, so that the next start is not thinned against the previous run.
  lastEmittedSourceTimestamp.reset();
  manager->stopDeviceMotionUpdates();
  manager->stopConnectionStatusUpdates();
  manager->setDelegate({});
  emitStatusIfChanged();
  if (!eventDeliveryTask) co_return;
  // Copied to a local, because another event may replace the field while this coroutine is
  // suspended. Waiting for the last task covers the earlier ones, as each waits for its
  // predecessor. Events queued after this copy are not waited for.
  const platform::Task<void> last = *eventDeliveryTask;
  co_await last.value();
}

HeadphoneMotionStatusPayload NativeHeadphoneMotionManager::currentStatus() const {
  HeadphoneMotionStatusPayload status;
  status.authorizationStatus = std::string(motionAuthorizationStatusName(platform::HeadphoneMotionManager::authorizationStatus()));
  status.connectionState = connectionState;
  status.isAvailable = manager->isDeviceMotionAvailable();
  status.isActive = manager->isDeviceMotionActive();
  return status;
}

void NativeHeadphoneMotionManager::startMotionUpdatesIfNeeded() {
  // Makes the call harmless to repeat: it does nothing after a stop, without available motion, or
  // when updates already run. Both startMonitoring and the connect callback rely on this.
  if (!monitoringRequested || !manager->isDeviceMotionAvailable() || manager->isDeviceMotionActive()) return;
  manager->startDeviceMotionUpdates(
      [weak = weak_from_this()](const std::optional<platform::DeviceMotion>& motion,
                                const std::optional<platform::Error>& error) {
        // No work in place: each delivery is a main-actor task of its own.
        platform::Task<void> handling(
            [weak, motion, error]() -> platform::Async<void> {
              // The weak pointer keeps neither the handler nor a queued task from letting the
              // object go; once it is gone, the sample is dropped.
              if (auto self = weak.lock()) self->handleMotion(motion, error);
              co_return;
            },
            motionOnMainActor());
      });
}

void NativeHeadphoneMotionManager::emitStatusIfChanged() {
  HeadphoneMotionStatusPayload status = currentStatus();
  // Before the first emission the optional is empty and equals no status, so the first status is
  // always sent.
  if (lastEmittedStatus == status) return;
  lastEmittedStatus = status;
  enqueueEvent(motionStatusChangedEvent, std::move(status));
}

void NativeHeadphoneMotionManager::handleMotion(const std::optional<platform::DeviceMotion>& motion,
                                                const std::optional<platform::Error>& error) {
  // A delivery queued before a stop can run after it. Without this check it would set the state
  // back to connected and send a sample after the stop.
  if (!monitoringRequested) return;
  if (error) {
    // Stopped before the status is compared, so that the status following the error reflects the
    // stop. The monitoring request stays set, so a later connect can start the updates again.
    manager->stopDeviceMotionUpdates();
    emitError(*error);
    emitStatusIfChanged();
    return;
  }
  if (!motion) return;
  // A sample shows that headphones are connected, even if no connect callback has come.
  connectionState = HeadphoneConnectionState::connected;
  // The interval is in milliseconds and the timestamps are in seconds. With an interval of 50 the
  // least gap is 0.05: after a sample sent at 10.00, one at 10.03 is dropped and one at 10.06
  // passes. Dropped samples do not move the mark, so the gap is measured from the last one sent.
  if (lastEmittedSourceTimestamp &&
      motion->timestamp - *lastEmittedSourceTimestamp < updateIntervalMilliseconds / 1000.0) {
    return;
  }
  lastEmittedSourceTimestamp = motion->timestamp;
  // Queued before the sample, so the backend hears of a changed connection before the data that
  // revealed it.
  emitStatusIfChanged();
  enqueueEvent(motionDataEvent, samplePayload(*motion));
}

void NativeHeadphoneMotionManager::emitError(const platform::Error& error) {
  const auto status = platform::HeadphoneMotionManager::authorizationStatus();
  HeadphoneMotionErrorPayload payload;
  // Permission is tested first, so a refusal is reported as such even when motion is unavailable
  // as well.
  if (status == static_cast<std::int64_t>(platform::MotionAuthorizationStatus::restricted) ||
      status == static_cast<std::int64_t>(platform::MotionAuthorizationStatus::denied)) {
    payload.code = "permission-denied";
  } else if (!manager->isDeviceMotionAvailable()) {
    payload.code = "motion-unavailable";
  } else {
    payload.code = "native-error";
  }
  payload.message = error.localizedDescription();
  enqueueEvent(motionErrorEvent, std::move(payload));
}

void NativeHeadphoneMotionManager::headphoneMotionManagerDidConnect(platform::HeadphoneMotionManager&) {
  connectionState = HeadphoneConnectionState::connected;
  // Covers a start made before motion was available. The callee checks whether monitoring is still
  // wanted.
  startMotionUpdatesIfNeeded();
  emitStatusIfChanged();
}

void NativeHeadphoneMotionManager::headphoneMotionManagerDidDisconnect(platform::HeadphoneMotionManager& caller) {
  connectionState = HeadphoneConnectionState::disconnected;
  // The first sample after a reconnection then passes, however short the gap.
  lastEmittedSourceTimestamp.reset();
  caller.stopDeviceMotionUpdates();
  emitStatusIfChanged();
}

template <class Payload>
void NativeHeadphoneMotionManager::enqueueEvent(std::string_view method, Payload payload) {
  // Copied out before emplace, which destroys the task held in the field before it builds the new
  // one.
  std::optional<platform::Task<void>> previous = eventDeliveryTask;
  eventDeliveryTask.emplace(
      [previous = std::move(previous), method = std::string(method),
       payload = std::optional<Payload>(std::move(payload))]() mutable -> platform::Async<void> {
        if (previous) co_await previous->value();
        std::optional<std::string> data = TovelIPC::encodeParams(payload);
        // Looked up when the event's turn comes, so a queued event uses the connection current at
        // sending.
        const auto client = TovelIPC::nodeStdio();
        co_await client->sendEventData(std::move(method), std::move(data));
      },
      motionOnMainActor());
}

}  // namespace tovel
