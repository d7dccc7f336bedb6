#pragma once
// The observers of one distributed notification centre and what it keeps
// for them while suspended; shared by the in-process centre and the
// session bus, which differ only in how a post reaches the observers.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/DistributedNotificationCenter.hpp"

namespace platform::distributed {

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

/// One notification on its way to one observer.
struct Delivery {
  std::shared_ptr<Registration> registration;
  Notification notification;
  std::optional<std::string> object;
  std::optional<DistributedNotificationSender> sender;
};

class ObserverTable {
 public:
  /// Marks every registration removed, so deliveries still queued find
  /// their observers gone.
  ~ObserverTable();

  std::shared_ptr<Registration> add(const void* observer, std::optional<NotificationName> name,
                                    std::optional<std::string> object, NotificationSuspensionBehavior behavior,
                                    DistributedNotificationCenter::Handler handler);
  /// Removes the registrations `matches` accepts and answers them.
  std::vector<std::shared_ptr<Registration>> removeWhere(
      const std::function<bool(const Registration&)>& matches);
  /// The registration with `id`, while it is registered.
  std::shared_ptr<Registration> find(std::uint64_t id) const;

  /// Hands `delivery` to its observer now, or keeps it while the centre is
  /// suspended, by the observer's behaviour. The observer must match.
  void offer(Delivery delivery, bool deliverImmediately);
  /// Offers the notification to every matching observer, in registration
  /// order.
  void offerToAll(const Notification& notification, const std::optional<std::string>& object,
                  const std::optional<DistributedNotificationSender>& sender, bool deliverImmediately);

  bool suspended() const;
  void setSuspended(bool suspended);

 private:
  // Under the lock.
  void keep(Delivery delivery);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::uint64_t nextId_ = 1;
  bool suspended_ = false;
  std::vector<Delivery> kept_;
};

/// Runs the observer's handler on the main queue, unless it was removed by
/// then; `DistributedNotificationCenter::currentSender()` answers the
/// delivery's sender meanwhile.
void deliver(Delivery delivery);

/// The sender of the delivery whose handler runs on this thread.
std::optional<DistributedNotificationSender> currentSender();

}  // namespace platform::distributed
