/*
 * Delivers notifications to plain callbacks that are identified by an observer pointer. Posting
 * collects the matching registrations under the mutex and calls them after releasing it, so a
 * callback may add or remove observers itself. Removal both erases a registration and clears its
 * active flag, which is how a post already under way learns of it.
 */
#include "Platform/Notifications/CallbackNotificationCenter.hpp"

#include <algorithm>
#include <atomic>

namespace platform {

struct CallbackNotificationCenter::Registration {
  void* observer;
  NotificationCallback callback;
  std::optional<NotificationName> name;
  const void* object;
  std::atomic<bool> active{true};
};

CallbackNotificationCenter& CallbackNotificationCenter::localCenter() {
  static auto* center = new CallbackNotificationCenter;  // never destroyed: posts may come during exit
  return *center;
}

void CallbackNotificationCenter::addObserver(void* observer, NotificationCallback callback,
                                             std::optional<NotificationName> name, const void* object) {
  // A null callback is ignored here, so postNotification can call without checking.
  if (!callback) return;
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->callback = callback;
  registration->name = std::move(name);
  registration->object = object;
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

void CallbackNotificationCenter::removeObserver(const void* observer, const std::optional<NotificationName>& name,
                                                const void* object) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const auto& r) {
    // An empty name or null object in the request matches any registration. A given name must
    // equal the registered one: removing "A" leaves an observer registered for all names in place.
    bool match = r->observer == observer && (!name || r->name == name) && (!object || r->object == object);
    // Erasing drops just the list's reference; a running post may hold another, and the flag tells
    // it to skip this entry.
    if (match) r->active = false;
    return match;
  });
}

void CallbackNotificationCenter::removeEveryObserver(const void* observer) {
  removeObserver(observer, std::nullopt, nullptr);
}

void CallbackNotificationCenter::postNotification(const NotificationName& name, const void* object,
                                                  const UserInfo* userInfo) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      // Here the registration's own filters are the optional ones: no name accepts every name, and
      // a null object accepts every sender.
      if ((!r->name || *r->name == name) && (!r->object || r->object == object)) matching.push_back(r);
    }
  }
  for (const auto& r : matching) {
    if (r->active) r->callback(this, r->observer, name, object, userInfo);
  }
}

}  // namespace platform
