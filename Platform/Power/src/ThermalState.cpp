/*
 * Keeps the process's thermal state and CPU speed limit, both set by the testing calls, and tells
 * observers about changes. The thermal state is an atomic announced through the notification
 * center; the limit and its observers share one mutex, and observers are called on the main queue.
 */
#include "Platform/Power/ThermalState.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform::power {

namespace {

std::atomic<std::int64_t> thermalState{static_cast<std::int64_t>(ProcessThermalState::nominal)};

struct SpeedLimitState {
  std::mutex mutex;
  std::optional<std::int64_t> limit;
  // Counts up and is not reused, so a token in a queued job cannot match an observer added later.
  std::uint64_t nextToken = 1;
  std::map<std::uint64_t, std::function<void()>> observers;
};

SpeedLimitState& speedLimitState() {
  static auto* state = new SpeedLimitState;  // alive for the whole process
  return *state;
}

}  // namespace

std::int64_t processThermalState() { return thermalState.load(); }

void setProcessThermalStateForTesting(std::int64_t state) {
  thermalState.store(state);
  // Posted after the store, so an observer that reads the state finds the new value.
  NotificationCenter::defaultCenter()->post(NotificationName(NSProcessInfoThermalStateDidChangeNotification));
}

std::optional<std::int64_t> cpuSpeedLimit() {
  auto& state = speedLimitState();
  std::lock_guard lock(state.mutex);
  return state.limit;
}

void setCPUSpeedLimitForTesting(std::optional<std::int64_t> limit) {
  auto& state = speedLimitState();
  std::vector<std::uint64_t> tokens;
  {
    std::lock_guard lock(state.mutex);
    state.limit = limit;
    for (const auto& [token, observer] : state.observers) tokens.push_back(token);
  }
  // One job per observer, carrying its token instead of the function, so that an observer removed
  // before its job looks it up is not called.
  for (const std::uint64_t token : tokens) {
    DispatchQueue::main().async([token] {
      std::function<void()> observer;
      {
        auto& current = speedLimitState();
        std::lock_guard lock(current.mutex);
        const auto found = current.observers.find(token);
        if (found == current.observers.end()) return;  // removed meanwhile
        observer = found->second;
      }
      // Called on a copy with the mutex released, so the observer may read the limit or remove
      // itself without deadlock.
      observer();
    });
  }
}

std::uint64_t addCPUPowerStatusObserver(std::function<void()> observer) {
  auto& state = speedLimitState();
  std::lock_guard lock(state.mutex);
  const std::uint64_t token = state.nextToken++;
  state.observers.emplace(token, std::move(observer));
  return token;
}

void removeCPUPowerStatusObserver(std::uint64_t token) {
  auto& state = speedLimitState();
  std::lock_guard lock(state.mutex);
  state.observers.erase(token);
}

}  // namespace platform::power
