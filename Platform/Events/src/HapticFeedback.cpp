/*
 * Hands out one process-wide haptic performer, and offers a headless one that records requests
 * instead of producing feedback. `defaultPerformer` and `install` share a slot guarded by its
 * mutex.
 */
#include "Platform/Events/HapticFeedback.hpp"

namespace platform {
namespace {

struct InstalledPerformer {
  std::mutex mutex;
  std::shared_ptr<HapticFeedbackPerformer> performer;

  static InstalledPerformer& shared() {
    static InstalledPerformer installed;
    return installed;
  }
};

}  // namespace

void HeadlessHapticFeedbackPerformer::perform(HapticFeedbackPattern pattern, HapticFeedbackPerformanceTime time) {
  std::lock_guard lock(mutex_);
  // Appended in call order, repeats included; `performances` returns a copy of the list.
  performances_.push_back({pattern, time});
}

std::vector<HeadlessHapticFeedbackPerformer::Performance> HeadlessHapticFeedbackPerformer::performances() const {
  std::lock_guard lock(mutex_);
  return performances_;
}

std::shared_ptr<HapticFeedbackPerformer> HapticFeedbackManager::defaultPerformer() {
  InstalledPerformer& installed = InstalledPerformer::shared();
  std::lock_guard lock(installed.mutex);
  // Created on first request and then kept, so later callers get the same object and its record
  // builds up in one place.
  if (!installed.performer) installed.performer = std::make_shared<HeadlessHapticFeedbackPerformer>();
  return installed.performer;
}

void HapticFeedbackManager::install(std::shared_ptr<HapticFeedbackPerformer> performer) {
  InstalledPerformer& installed = InstalledPerformer::shared();
  std::lock_guard lock(installed.mutex);
  // Null empties the slot, and the next `defaultPerformer` fills it with a new headless performer
  // whose record is empty.
  installed.performer = std::move(performer);
}

}  // namespace platform
