/*
 * Passes headphone connection changes and motion samples from one installed source to its
 * managers. A manager registers with the source that is current when it is made and keeps that
 * source; the source holds only weak references back, so managers live as long as their users hold
 * them. Each event goes through forEachManager, which calls the managers in the order they were
 * made.
 */
#include "Platform/Motion/HeadphoneMotion.hpp"

#include <utility>

#include "Platform/InstalledBackend.hpp"

namespace platform {

namespace {

using MotionSourceSlot = InstalledBackend<HeadphoneMotionSource, HeadphoneMotionSource>;

}  // namespace

std::shared_ptr<HeadphoneMotionManager> HeadphoneMotionManager::make() {
  // The same source is stored in the manager and gets its registration, so a later install() does
  // not move existing managers to the new source.
  auto source = HeadphoneMotionSource::current();
  std::shared_ptr<HeadphoneMotionManager> manager(new HeadphoneMotionManager(source));
  source->managers_.push_back(manager);
  return manager;
}

HeadphoneMotionManager::HeadphoneMotionManager(std::shared_ptr<HeadphoneMotionSource> source)
    : source_(std::move(source)) {}

HeadphoneMotionManager::~HeadphoneMotionManager() = default;

// Asks the source installed now, which may differ from the one an existing manager holds.
std::int64_t HeadphoneMotionManager::authorizationStatus() { return HeadphoneMotionSource::current()->authorizationStatus(); }

bool HeadphoneMotionManager::isDeviceMotionAvailable() const { return source_->isAvailable(); }

void HeadphoneMotionManager::startDeviceMotionUpdates(Handler handler) { handler_ = std::move(handler); }

// An empty handler is what marks a manager as stopped: the delivery methods test it and skip the
// manager.
void HeadphoneMotionManager::stopDeviceMotionUpdates() { handler_ = nullptr; }

std::shared_ptr<HeadphoneMotionSource> HeadphoneMotionSource::current() { return MotionSourceSlot::current(); }

void HeadphoneMotionSource::install(std::shared_ptr<HeadphoneMotionSource> source) {
  MotionSourceSlot::install(std::move(source));
}

void HeadphoneMotionSource::forEachManager(const std::function<void(HeadphoneMotionManager&)>& body) {
  // Taken first: a callback may make or drop managers.
  std::vector<std::shared_ptr<HeadphoneMotionManager>> alive;
  // Expired entries are dropped only here, so between events managers_ may hold dead ones.
  std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : managers_) {
    if (auto manager = weak.lock()) alive.push_back(std::move(manager));
  }
  for (const auto& manager : alive) body(*manager);
}

void HeadphoneMotionSource::connect() {
  if (connected_) return;
  // Set before the callbacks, so a delegate that calls connect() again returns at the check above
  // instead of notifying twice.
  connected_ = true;
  forEachManager([](HeadphoneMotionManager& manager) {
    if (!manager.isConnectionStatusActive()) return;
    if (auto delegate = manager.delegate()) delegate->headphoneMotionManagerDidConnect(manager);
  });
}

void HeadphoneMotionSource::disconnect() {
  if (!connected_) return;
  connected_ = false;
  forEachManager([](HeadphoneMotionManager& manager) {
    if (!manager.isConnectionStatusActive()) return;
    if (auto delegate = manager.delegate()) delegate->headphoneMotionManagerDidDisconnect(manager);
  });
}

void HeadphoneMotionSource::deliver(const DeviceMotion& motion) {
  forEachManager([&](HeadphoneMotionManager& manager) {
    // A copy: the handler may stop the updates it runs in.
    if (auto handler = manager.handler_) handler(motion, std::nullopt);
  });
}

void HeadphoneMotionSource::fail(const Error& error) {
  // Handlers get a sample, an error or neither, never both; here the sample is empty.
  forEachManager([&](HeadphoneMotionManager& manager) {
    if (auto handler = manager.handler_) handler(std::nullopt, error);
  });
}

void HeadphoneMotionSource::deliverNothing() {
  forEachManager([](HeadphoneMotionManager& manager) {
    if (auto handler = manager.handler_) handler(std::nullopt, std::nullopt);
  });
}

std::size_t HeadphoneMotionSource::managerCount() const {
  std::size_t count = 0;
  // Skips expired entries without erasing them, as this method is const.
  for (const auto& weak : managers_) count += weak.expired() ? 0 : 1;
  return count;
}

Error motionError(std::int64_t code, std::string description) {
  UserInfo userInfo;
  userInfo.set(std::string(NSLocalizedDescriptionKey), std::move(description));
  return Error(std::string(CMErrorDomain), code, std::move(userInfo));
}

}  // namespace platform
