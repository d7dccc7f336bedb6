#include "Platform/Events/DistributedNotificationCenter.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace {

struct Registration {
  std::uint64_t id = 0;
  const void* observer = nullptr;
  std::optional<NotificationName> name;
  std::optional<std::string> object;
  NotificationSuspensionBehavior behavior = NotificationSuspensionBehavior::deliverImmediately;
  DistributedNotificationCenter::Handler handler;
  std::atomic<bool> removed{false};

  bool matches(const NotificationName& postedName, const std::optional<std::string>& postedObject) const {
    return (!name || *name == postedName) && (!object || object == postedObject);
  }
};

/// A notification a suspended centre keeps for one observer.
struct Kept {
  std::shared_ptr<Registration> registration;
  Notification notification;
  std::optional<std::string> object;
};

void deliver(const std::shared_ptr<Registration>& registration, const Notification& notification) {
  DispatchQueue::main().async([registration, notification] {
    if (!registration->removed.load()) registration->handler(notification);
  });
}

/// Reaches the observers of this process only.
class InProcessDistributedNotificationCenter final : public DistributedNotificationCenter {
 public:
  InProcessDistributedNotificationCenter() = default;
  /// Deliveries still queued find their observers removed.
  ~InProcessDistributedNotificationCenter() override {
    for (const auto& registration : registrations_) registration->removed.store(true);
  }
  DistributedObserverToken addObserver(std::optional<NotificationName> name, std::optional<std::string> object,
                                       NotificationSuspensionBehavior behavior, Handler handler) override {
    return add(nullptr, std::move(name), std::move(object), behavior, std::move(handler));
  }

  void addObserver(const void* observer, std::optional<NotificationName> name, std::optional<std::string> object,
                   NotificationSuspensionBehavior behavior, Handler handler) override {
    add(observer, std::move(name), std::move(object), behavior, std::move(handler));
  }

  void removeObserver(const DistributedObserverToken& token) override {
    removeWhere([&](const Registration& r) { return r.id == token.id; });
  }

  void removeObserver(const void* observer, const std::optional<NotificationName>& name) override {
    if (!observer) return;
    removeWhere([&](const Registration& r) { return r.observer == observer && (!name || r.name == name); });
  }

  void postNotificationName(const NotificationName& name, std::optional<std::string> object,
                            std::optional<UserInfo> userInfo, bool deliverImmediately) override {
    Notification notification{name, object ? NotificationObject::value(*object) : NotificationObject(),
                              std::move(userInfo)};
    std::vector<std::shared_ptr<Registration>> now;
    {
      std::lock_guard lock(mutex_);
      for (const auto& registration : registrations_) {
        if (!registration->matches(name, object)) continue;
        if (!suspended_ || deliverImmediately ||
            registration->behavior == NotificationSuspensionBehavior::deliverImmediately) {
          now.push_back(registration);
        } else {
          keep(registration, notification, object);
        }
      }
    }
    for (const auto& registration : now) deliver(registration, notification);
  }

  bool suspended() const override {
    std::lock_guard lock(mutex_);
    return suspended_;
  }

  void setSuspended(bool suspended) override {
    std::vector<Kept> released;
    {
      std::lock_guard lock(mutex_);
      suspended_ = suspended;
      if (!suspended) released.swap(kept_);
    }
    for (const Kept& kept : released) deliver(kept.registration, kept.notification);
  }

 private:
  DistributedObserverToken add(const void* observer, std::optional<NotificationName> name,
                               std::optional<std::string> object, NotificationSuspensionBehavior behavior,
                               Handler handler) {
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = std::move(name);
    registration->object = std::move(object);
    registration->behavior = behavior;
    registration->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    registration->id = nextId_++;
    registrations_.push_back(registration);
    return DistributedObserverToken{registration->id};
  }

  // Under the lock.
  void keep(const std::shared_ptr<Registration>& registration, const Notification& notification,
            const std::optional<std::string>& object) {
    switch (registration->behavior) {
      case NotificationSuspensionBehavior::drop:
      case NotificationSuspensionBehavior::deliverImmediately:
        return;
      case NotificationSuspensionBehavior::coalesce: {
        auto same = std::ranges::find_if(kept_, [&](const Kept& k) {
          return k.registration == registration && k.notification.name == notification.name && k.object == object;
        });
        if (same != kept_.end()) {
          same->notification = notification;
          return;
        }
        break;
      }
      case NotificationSuspensionBehavior::hold:
        break;
    }
    kept_.push_back(Kept{registration, notification, object});
  }

  template <class Predicate>
  void removeWhere(Predicate matches) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& registration) {
      if (!matches(*registration)) return false;
      registration->removed.store(true);
      return true;
    });
    std::erase_if(kept_, [](const Kept& kept) { return kept.registration->removed.load(); });
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::uint64_t nextId_ = 1;
  bool suspended_ = false;
  std::vector<Kept> kept_;
};

using DistributedCenterBackend = InstalledBackend<DistributedNotificationCenter, InProcessDistributedNotificationCenter>;

}  // namespace

std::shared_ptr<DistributedNotificationCenter> DistributedNotificationCenter::defaultCenter() {
  return DistributedCenterBackend::current();
}

void DistributedNotificationCenter::install(std::shared_ptr<DistributedNotificationCenter> center) {
  DistributedCenterBackend::install(std::move(center));
}

}  // namespace platform
