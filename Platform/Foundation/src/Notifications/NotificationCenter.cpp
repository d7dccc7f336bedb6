/*
 * Registers handlers for notifications and delivers posts to them, either directly on the posting
 * thread or through an operation queue. Registrations are shared between the center's list, posts
 * in progress and queued operations, so an entry can outlive its removal; the active flag then
 * stops its handler from being started. Handlers are called, and removed closures released,
 * without the mutex held, so that their code can call back into the center.
 */
#include "Platform/Notifications/NotificationCenter.hpp"

#include <atomic>

namespace platform {

namespace {
// Shared by all centers in the process, so a token from one center finds nothing in another.
// Relaxed order is enough, as just the uniqueness of the number matters.
std::atomic<std::uint64_t> nextRegistrationId{1};
}

struct NotificationCenter::Registration {
  std::uint64_t id;
  const void* observer;  // null for token registrations
  std::optional<NotificationName> name;
  const void* object;  // sender filter by identity; null for any sender
  std::shared_ptr<OperationQueue> queue;
  Handler handler;
  std::atomic<bool> active{true};

  // A missing filter accepts everything; when both are set, both have to match.
  bool matches(const Notification& notification) const {
    return (!name || *name == notification.name) && (!object || object == notification.object.identity());
  }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() {
  std::lock_guard lock(mutex_);
  // Operations still waiting in a queue hold their own reference to the registration and would
  // otherwise run the handler after the center is gone.
  for (auto& registration : registrations_) registration->active = false;
}

const std::shared_ptr<NotificationCenter>& NotificationCenter::defaultCenter() {
  // Never destroyed: notifications may still be posted while the process exits.
  static auto* center = new std::shared_ptr<NotificationCenter>(std::make_shared<NotificationCenter>());
  return *center;
}

NotificationObserverToken NotificationCenter::add(const void* observer, std::optional<NotificationName> name,
                                                  NotificationObject object, std::shared_ptr<OperationQueue> queue,
                                                  Handler handler) {
  auto registration = std::make_shared<Registration>();
  registration->id = nextRegistrationId.fetch_add(1, std::memory_order_relaxed);
  registration->observer = observer;
  registration->name = std::move(name);
  // Just the identity pointer is stored for comparison, so the registration does not keep the
  // sender alive.
  registration->object = object.identity();
  registration->queue = std::move(queue);
  registration->handler = std::move(handler);
  // Taken before the push, because the move leaves registration null.
  NotificationObserverToken token(registration->id);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
  return token;
}

NotificationObserverToken NotificationCenter::addObserver(std::optional<NotificationName> name,
                                                          NotificationObject object, Handler handler) {
  // With a null observer the registration can be removed by its token but not by an observer
  // pointer.
  return add(nullptr, std::move(name), std::move(object), nullptr, std::move(handler));
}

NotificationObserverToken NotificationCenter::addObserver(std::optional<NotificationName> name,
                                                          NotificationObject object,
                                                          std::shared_ptr<OperationQueue> queue, Handler handler) {
  return add(nullptr, std::move(name), std::move(object), std::move(queue), std::move(handler));
}

void NotificationCenter::addObserver(const void* observer, std::optional<NotificationName> name,
                                     NotificationObject object, Handler handler) {
  // The token is dropped here; this form is undone by passing the same observer pointer to
  // removeObserver.
  add(observer, std::move(name), std::move(object), nullptr, std::move(handler));
}

void NotificationCenter::removeObserver(const NotificationObserverToken& token) {
  std::shared_ptr<Registration> removed;  // released outside the lock: it owns the caller's closure
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return r->id == token.id_; });
    // An unknown or already removed token is a no-op, so removing twice does no harm.
    if (it == registrations_.end()) return;
    (*it)->active = false;
    // Moving the pointer out first means that erase destroys an empty one, and the closure is not
    // released under the lock.
    removed = std::move(*it);
    registrations_.erase(it);
  }
}

void NotificationCenter::removeObserver(const void* observer, const std::optional<NotificationName>& name,
                                        const NotificationObject& object) {
  // Token registrations store a null observer, so without this check a null argument would match
  // and remove them.
  if (!observer) return;
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard lock(mutex_);
    // The stable form keeps the remaining registrations in their order, which is also the order of
    // delivery. The matches end up behind keep.
    auto keep = std::stable_partition(registrations_.begin(), registrations_.end(), [&](const auto& r) {
      bool match = r->observer == observer && (!name || r->name == name) &&
                   (!object || r->object == object.identity());
      return !match;
    });
    for (auto it = keep; it != registrations_.end(); ++it) {
      (*it)->active = false;
      // Collected so that the closures are destroyed after the lock is released, when the outer
      // vector goes out of scope.
      removed.push_back(std::move(*it));
    }
    registrations_.erase(keep, registrations_.end());
  }
}

void NotificationCenter::post(const Notification& notification) {
  // A snapshot: an observer added by a handler during this post does not receive it, while one
  // removed before its turn is skipped by the active check.
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration->matches(notification)) matching.push_back(registration);
    }
  }
  std::shared_ptr<const Notification> queued;
  for (const auto& registration : matching) {
    if (!registration->active) continue;
    if (registration->queue) {
      // Made at the first queued registration and shared by the rest, so a post copies the
      // notification at most once, and not at all when no queue is involved. The copy is needed
      // because the caller's reference may be gone when the operation runs.
      if (!queued) queued = std::make_shared<const Notification>(notification);
      registration->queue->addOperation([registration, queued] {
        // Checked again because the observer may have been removed between the post and the moment
        // the queue runs the operation.
        if (registration->active) registration->handler(*queued);
      });
    } else {
      registration->handler(notification);
    }
  }
}

void NotificationCenter::post(NotificationName name, NotificationObject object, std::optional<UserInfo> userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace platform
