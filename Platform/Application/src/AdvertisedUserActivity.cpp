/*
 * Keeps one process-wide slot for the activity being advertised and passes save and continuation
 * events to an activity's delegate. becomeCurrent replaces whatever the slot held, and the slot
 * reads as empty once the activity's last owner lets go. While valid_ is false, becomeCurrent,
 * save and continued do nothing.
 */
#include "Platform/Application/AdvertisedUserActivity.hpp"

#include "Platform/Concurrency/MainActor.hpp"

namespace platform {
namespace {

/// The current activity; weak, as the system holds no activity alive.
std::weak_ptr<AdvertisedUserActivity>& currentAdvertisedActivity() {
  static std::weak_ptr<AdvertisedUserActivity> activity;
  return activity;
}

}  // namespace

// Shared ownership is a precondition of the other methods: on a bare object weak_from_this would
// leave the slot empty and shared_from_this would throw.
std::shared_ptr<AdvertisedUserActivity> AdvertisedUserActivity::make(std::string activityType) {
  return std::make_shared<AdvertisedUserActivity>(std::move(activityType));
}

std::shared_ptr<AdvertisedUserActivity> AdvertisedUserActivity::current() {
  MainActor::assertIsolated();
  return currentAdvertisedActivity().lock();
}

void AdvertisedUserActivity::addUserInfoEntries(const UserInfo& entries) {
  for (const auto& [key, value] : entries) userInfo_.set(key, value);
}

void AdvertisedUserActivity::becomeCurrent() {
  MainActor::assertIsolated();
  if (!valid_) return;
  currentAdvertisedActivity() = weak_from_this();
}

void AdvertisedUserActivity::resignCurrent() {
  MainActor::assertIsolated();
  // The check keeps an activity that is not current from clearing the slot another one has taken
  // since.
  if (isCurrent()) currentAdvertisedActivity().reset();
}

bool AdvertisedUserActivity::isCurrent() const {
  return currentAdvertisedActivity().lock().get() == this;
}

void AdvertisedUserActivity::invalidate() {
  MainActor::assertIsolated();
  resignCurrent();
  valid_ = false;
}

void AdvertisedUserActivity::save() {
  MainActor::assertIsolated();
  if (!valid_) return;
  // The delegate may change the activity or release its last owner.
  const auto self = shared_from_this();
  if (const auto delegate = delegate_.lock()) delegate->userActivityWillSave(self);
  // Cleared after the callback, and also when there is no delegate to call.
  needsSave_ = false;
}

void AdvertisedUserActivity::continued() {
  MainActor::assertIsolated();
  if (!valid_) return;
  const auto self = shared_from_this();
  if (const auto delegate = delegate_.lock()) delegate->userActivityWasContinued(self);
}

void AdvertisedUserActivity::resetForTesting() { currentAdvertisedActivity().reset(); }

}  // namespace platform
