#pragma once
// The in-process notification centre: observers register for a name (or
// every name) and optionally one sender; a post delivers to every matching
// observer in registration order.
//
// Delivery is synchronous on the posting thread, inside `post`, unless the
// observer gave a queue: then the post hands the notification to that queue
// and returns without waiting for it. No lock is held while observers run,
// so they may post, add and remove observers themselves. A removed observer
// receives nothing that is posted after its removal (a delivery that had
// already started on another thread may still finish); an observer on a
// queue is also skipped when it was removed before the queue ran it.
//
// The centre keeps each observer's closure until the observer is removed;
// dropping a token does not remove it. An object filter is kept by identity
// only: it does not keep the sender alive.

#include "Platform/Notifications/Notification.hpp"
#include "Platform/Notifications/OperationQueue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

/// Identifies one registration of a closure; hand it to `removeObserver`.
class NotificationObserverToken {
 public:
  NotificationObserverToken() = default;
  friend bool operator==(const NotificationObserverToken&, const NotificationObserverToken&) = default;

 private:
  friend class NotificationCenter;
  explicit NotificationObserverToken(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  /// The process's default centre.
  static const std::shared_ptr<NotificationCenter>& defaultCenter();

  /// Observes notifications named `name` (every name when absent) from
  /// `object` (every sender when empty), running `handler` on the posting
  /// thread, or on `queue` when one is given.
  NotificationObserverToken addObserver(std::optional<NotificationName> name, NotificationObject object,
                                        Handler handler);
  NotificationObserverToken addObserver(std::optional<NotificationName> name, NotificationObject object,
                                        std::shared_ptr<OperationQueue> queue, Handler handler);
  /// Removes the registration of `token`; an unknown or already removed
  /// token changes nothing.
  void removeObserver(const NotificationObserverToken& token);

  /// Registers `handler` on behalf of the object `observer` (identified by
  /// its address), for removal by observer rather than by token.
  void addObserver(const void* observer, std::optional<NotificationName> name, NotificationObject object,
                   Handler handler);
  /// Removes every registration made for `observer` whose name is `name`
  /// (any name when absent) and whose sender filter is `object` (any filter
  /// when empty).
  void removeObserver(const void* observer, const std::optional<NotificationName>& name = std::nullopt,
                      const NotificationObject& object = {});

  void post(const Notification& notification);
  void post(NotificationName name, NotificationObject object = {}, std::optional<UserInfo> userInfo = std::nullopt);

 private:
  struct Registration;
  NotificationObserverToken add(const void* observer, std::optional<NotificationName> name,
                                NotificationObject object, std::shared_ptr<OperationQueue> queue, Handler handler);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
