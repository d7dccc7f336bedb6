/*
 * Holds a single process-wide published flag and posts a notification when an update changes it,
 * after the new value is stored; repeating the current value posts nothing.
 */
#include "TovelRuntimeCore/WebView/TovelPublishStatusStore.hpp"

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace tovel {

TovelPublishStatusStore& TovelPublishStatusStore::shared() {
  // Allocated once and never deleted, so the reference stays valid even during static destruction
  // at exit.
  static TovelPublishStatusStore* const store = new TovelPublishStatusStore();
  return *store;
}

void TovelPublishStatusStore::update(bool isPublished) {
  platform::MainActor::assertIsolated();
  if (isPublished == isPublished_) return;
  isPublished_ = isPublished;
  platform::NotificationCenter::defaultCenter()->post(platform::NotificationName(tovelPublishStatusDidChange));
}

}  // namespace tovel
