/*
 * Delivers posted notifications to matching observers on the main queue, and keeps or drops them
 * while the centre is suspended. A post goes to `offerToAll`, which collects the matching
 * registrations, then to `offer`, which either keeps each delivery or passes it to `deliver`.
 * Deliveries share ownership of their registration, whose atomic `removed` flag stops those
 * already queued. The table's mutex guards its lists and the suspended state, and is released
 * before a delivery goes to the main queue.
 */
#include "Platform/Events/DistributedNotificationCenter.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "DistributedObserverTable.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace distributed {
namespace {

// Per thread, and set only for the duration of a handler call; none the rest of the time.
thread_local std::optional<DistributedNotificationSender> currentDeliverySender;

}  // namespace

ObserverTable::~ObserverTable() {
  // Queued deliveries own their registrations too, so the flags can still be read after the table
  // is gone.
  for (const auto& registration : registrations_) registration->removed.store(true);
}

std::shared_ptr<Registration> ObserverTable::add(const void* observer, std::optional<NotificationName> name,
                                                 std::optional<std::string> object,
                                                 NotificationSuspensionBehavior behavior,
                                                 DistributedNotificationCenter::Handler handler) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = std::move(name);
  registration->object = std::move(object);
  registration->behavior = behavior;
  registration->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  // Numbered under the lock, so ids rise in list order; they start at 1 and are not reused after a
  // removal.
  registration->id = nextId_++;
  registrations_.push_back(registration);
  return registration;
}

// `matches` runs with the table locked, so it must not call back into the table.
std::vector<std::shared_ptr<Registration>> ObserverTable::removeWhere(
    const std::function<bool(const Registration&)>& matches) {
  std::vector<std::shared_ptr<Registration>> removed;
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& registration) {
    if (!matches(*registration)) return false;
    // Set before the kept deliveries are swept below, which rely on this flag to find the ones to
    // drop.
    registration->removed.store(true);
    removed.push_back(registration);
    return true;
  });
  // Without this sweep, deliveries for removed observers would take up room until the centre
  // resumes.
  std::erase_if(kept_, [](const Delivery& kept) { return kept.registration->removed.load(); });
  return removed;
}

std::shared_ptr<Registration> ObserverTable::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find_if(registrations_, [&](const auto& registration) { return registration->id == id; });
  return found == registrations_.end() ? nullptr : *found;
}

void ObserverTable::offer(Delivery delivery, bool deliverImmediately) {
  {
    std::lock_guard lock(mutex_);
    // The observer may have been removed since `offerToAll` collected it. Checking under the lock
    // means no removal can fall between this test and `keep`.
    if (delivery.registration->removed.load()) return;
    // Either side can ask to bypass suspension: a post with `deliverImmediately` reaches even a
    // `hold` or `drop` observer, and a `deliverImmediately` observer gets ordinary posts too.
    if (suspended_ && !deliverImmediately &&
        delivery.registration->behavior != NotificationSuspensionBehavior::deliverImmediately) {
      keep(std::move(delivery));
      return;
    }
  }
  deliver(std::move(delivery));
}

void ObserverTable::offerToAll(const Notification& notification, const std::optional<std::string>& object,
                               const std::optional<DistributedNotificationSender>& sender, bool deliverImmediately) {
  // Collected first and offered after unlocking, because `offer` locks the same mutex, which is
  // not recursive.
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration->matches(notification.name, object)) matching.push_back(registration);
    }
  }
  for (auto& registration : matching) offer(Delivery{std::move(registration), notification, object, sender}, deliverImmediately);
}

bool ObserverTable::suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void ObserverTable::setSuspended(bool suspended) {
  std::vector<Delivery> released;
  {
    std::lock_guard lock(mutex_);
    suspended_ = suspended;
    // Suspending leaves `kept_` alone; resuming takes the whole list out under the lock and then
    // delivers it in the order it was kept.
    if (!suspended) released.swap(kept_);
  }
  for (Delivery& kept : released) deliver(std::move(kept));
}

void ObserverTable::keep(Delivery delivery) {
  switch (delivery.registration->behavior) {
    case NotificationSuspensionBehavior::drop:
    // `offer` does not send this behaviour here; the case completes the switch.
    case NotificationSuspensionBehavior::deliverImmediately:
      return;
    case NotificationSuspensionBehavior::coalesce: {
      auto same = std::ranges::find_if(kept_, [&](const Delivery& k) {
        return k.registration == delivery.registration && k.notification.name == delivery.notification.name &&
               k.object == delivery.object;
      });
      // The newer delivery takes the older one's place in the order: for one observer, posts A1,
      // B1, A2 are kept as A2, B1. A different object or observer makes a separate entry.
      if (same != kept_.end()) {
        *same = std::move(delivery);
        return;
      }
      break;
    }
    case NotificationSuspensionBehavior::hold:
      break;
  }
  kept_.push_back(std::move(delivery));
}

void deliver(Delivery delivery) {
  DispatchQueue::main().async([delivery = std::move(delivery)] {
    // Checked again when the job runs, since the observer may have been removed while the delivery
    // waited in the queue.
    if (delivery.registration->removed.load()) return;
    // The earlier sender is saved so that a delivery run from inside another handler gives the
    // outer one its own sender back.
    auto previous = std::exchange(currentDeliverySender, delivery.sender);
    try {
      delivery.registration->handler(delivery.notification);
    } catch (...) {
      // Also restored when the handler throws; otherwise this sender would still be reported after
      // its delivery ended.
      currentDeliverySender = previous;
      throw;
    }
    currentDeliverySender = previous;
  });
}

std::optional<DistributedNotificationSender> currentSender() { return currentDeliverySender; }

}  // namespace distributed

namespace {

/// Reaches the observers of this process only; the sender is this process.
class InProcessDistributedNotificationCenter final : public DistributedNotificationCenter {
 public:
  DistributedObserverToken addObserver(std::optional<NotificationName> name, std::optional<std::string> object,
                                       NotificationSuspensionBehavior behavior, Handler handler) override {
    // Registered with a null observer, so only the token's id can remove it: removal by pointer
    // returns early on null.
    return {table_.add(nullptr, std::move(name), std::move(object), behavior, std::move(handler))->id};
  }

  void addObserver(const void* observer, std::optional<NotificationName> name, std::optional<std::string> object,
                   NotificationSuspensionBehavior behavior, Handler handler) override {
    table_.add(observer, std::move(name), std::move(object), behavior, std::move(handler));
  }

  void removeObserver(const DistributedObserverToken& token) override {
    // A token with id 0 removes nothing, since ids start at 1.
    table_.removeWhere([&](const distributed::Registration& r) { return r.id == token.id; });
  }

  void removeObserver(const void* observer, const std::optional<NotificationName>& name) override {
    if (!observer) return;
    // `name` is compared with the name given at registration, not with what the observer would
    // receive: one registered for all names stays when a single name is removed. Without a name,
    // all registrations of the observer go.
    table_.removeWhere(
        [&](const distributed::Registration& r) { return r.observer == observer && (!name || r.name == name); });
  }

  void postNotificationName(const NotificationName& name, std::optional<std::string> object,
                            std::optional<UserInfo> userInfo, bool deliverImmediately) override {
    // The object travels twice: inside the notification for the handler, and as a plain string for
    // matching and coalescing.
    Notification notification{name, object ? NotificationObject::value(*object) : NotificationObject(),
                              std::move(userInfo)};
    table_.offerToAll(notification, object, DistributedNotificationSender{::getpid(), ::geteuid()},
                      deliverImmediately);
  }

  bool suspended() const override { return table_.suspended(); }
  void setSuspended(bool suspended) override { table_.setSuspended(suspended); }

 private:
  distributed::ObserverTable table_;
};

using DistributedCenterBackend = InstalledBackend<DistributedNotificationCenter, InProcessDistributedNotificationCenter>;

}  // namespace

std::shared_ptr<DistributedNotificationCenter> DistributedNotificationCenter::defaultCenter() {
  return DistributedCenterBackend::current();
}

void DistributedNotificationCenter::install(std::shared_ptr<DistributedNotificationCenter> center) {
  DistributedCenterBackend::install(std::move(center));
}

std::optional<DistributedNotificationSender> DistributedNotificationCenter::currentSender() {
  return distributed::currentSender();
}

}  // namespace platform
