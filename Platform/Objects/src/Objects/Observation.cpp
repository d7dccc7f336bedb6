/*
 * Calls a handler once, when a property read during a tracked stretch of code is about to change.
 * Between beginTracking and finishTracking, access adds each read to the thread's current list;
 * finishTracking then enters one shared Tracking in the registrars that were read. willSet
 * collects the trackings of its property and fires them. Begin and finish must nest on one thread,
 * as the outer links restore the previous list.
 */
#include "Platform/Objects/Observation.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {

namespace observation_detail {

namespace {
thread_local AccessList* currentList = nullptr;
}  // namespace

/// One `withObservationTracking` call's watch: fires at most once.
struct Tracking {
  std::function<void()> onChange;
  std::atomic<bool> fired{false};
  std::vector<std::pair<std::weak_ptr<RegistrarState>, std::string>> watched;
};

struct RegistrarState {
  std::mutex mutex;
  std::multimap<std::string, std::shared_ptr<Tracking>, std::less<>> trackings;

  void remove(const std::shared_ptr<Tracking>& tracking, const std::string& property) {
    std::lock_guard lock(mutex);
    auto [first, last] = trackings.equal_range(property);
    for (auto it = first; it != last; ++it) {
      if (it->second == tracking) {
        // One entry per call: a property read twice is registered twice and also listed twice in
        // watched.
        trackings.erase(it);
        return;
      }
    }
  }
};

AccessList* beginTracking(AccessList& list) {
  list.outer = currentList;
  currentList = &list;
  return &list;
}

void finishTracking(AccessList& list, std::function<void()> onChange) {
  currentList = list.outer;
  // A nested tracking's reads count for the tracking around it too.
  if (list.outer) {
    list.outer->accesses.insert(list.outer->accesses.end(), list.accesses.begin(), list.accesses.end());
  }
  if (list.accesses.empty() || !onChange) return;
  auto tracking = std::make_shared<Tracking>();
  tracking->onChange = std::move(onChange);
  tracking->watched = std::move(list.accesses);
  for (const auto& [weakState, property] : tracking->watched) {
    if (auto state = weakState.lock()) {
      std::lock_guard lock(state->mutex);
      state->trackings.emplace(property, tracking);
    }
  }
}

}  // namespace observation_detail

using observation_detail::RegistrarState;
using observation_detail::Tracking;

ObservationRegistrar::ObservationRegistrar() : state_(std::make_shared<RegistrarState>()) {}
ObservationRegistrar::~ObservationRegistrar() = default;

void ObservationRegistrar::access(std::string_view property) const {
  if (auto* list = observation_detail::currentList) list->accesses.emplace_back(state_, std::string(property));
}

void ObservationRegistrar::willSet(std::string_view property) {
  std::vector<std::shared_ptr<Tracking>> due;
  {
    std::lock_guard lock(state_->mutex);
    auto [first, last] = state_->trackings.equal_range(property);
    for (auto it = first; it != last; ++it) due.push_back(it->second);
    state_->trackings.erase(first, last);
  }
  // Runs without the lock, because remove locks each registrar's mutex, this one's included, and
  // onChange may read or set properties.
  for (const auto& tracking : due) {
    // The same tracking can be due twice, or from two threads at once; only the first exchange
    // gets false and goes on.
    if (tracking->fired.exchange(true)) continue;
    for (const auto& [weakState, watched] : tracking->watched) {
      if (auto state = weakState.lock()) state->remove(tracking, watched);
    }
    std::function<void()> onChange = std::move(tracking->onChange);
    if (onChange) onChange();
  }
}

void ObservationRegistrar::didSet(std::string_view) {}

}  // namespace platform
