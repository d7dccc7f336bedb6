#pragma once
// The distributed notification centre: notifications that reach every
// process of the user's session, named by text, with a text (or no) object
// and optional user info.
//
// Delivery is never inside `postNotificationName`: each observer receives a
// notification as a job on the main thread's run loop (the main queue), in
// the order of the posts and, within one post, of registration. A removed
// observer receives nothing that had not run yet.
//
// While the centre is suspended (as an application's centre is while the
// application is inactive) an observer gets a notification at once only when
// it registered with `deliverImmediately` or the post asked for immediate
// delivery; otherwise its suspension behaviour decides: `drop` loses it,
// `coalesce` keeps the newest of each name and object, `hold` keeps them
// all. Resuming delivers what was kept, in the order it was kept.
//
// `defaultCenter()` is the installed centre; until another is installed it
// is one that reaches the observers of this process only; when it is
// replaced, its observers hear nothing more, not even what was already on
// its way. The session bus (SessionBusNotificationCenter.hpp) reaches the
// observers of every process of the user.
//
// While a handler runs, `currentSender()` names the process that posted the
// notification: its process and user identifiers as the system vouches for
// them (never as the notification claims).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Notifications/Notification.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace platform {

/// What a suspended centre does with a notification for an observer.
enum class NotificationSuspensionBehavior : std::uint64_t {
  drop = 1,
  coalesce = 2,
  hold = 3,
  deliverImmediately = 4,
};

/// Identifies one registration; hand it to `removeObserver`.
struct DistributedObserverToken {
  std::uint64_t id = 0;
  friend bool operator==(const DistributedObserverToken&, const DistributedObserverToken&) = default;
};

/// The process that posted a notification.
struct DistributedNotificationSender {
  pid_t processIdentifier = 0;
  uid_t userIdentifier = 0;
  friend bool operator==(const DistributedNotificationSender&, const DistributedNotificationSender&) = default;
};

class DistributedNotificationCenter {
 public:
  /// Receives the notification; its object, when there is one, is the text
  /// (`notification.object.get<std::string>()`).
  using Handler = std::function<void(const Notification&)>;

  virtual ~DistributedNotificationCenter() = default;

  /// The installed centre (a new in-process one until another is installed).
  static std::shared_ptr<DistributedNotificationCenter> defaultCenter();
  /// Installs `center`; null brings a new in-process one back.
  static void install(std::shared_ptr<DistributedNotificationCenter> center);

  /// The sender of the notification whose handler runs on this thread; none
  /// outside a handler.
  static std::optional<DistributedNotificationSender> currentSender();

  /// Observes notifications named `name` (every name when absent) whose
  /// object is `object` (any object when absent).
  virtual DistributedObserverToken addObserver(std::optional<NotificationName> name,
                                               std::optional<std::string> object,
                                               NotificationSuspensionBehavior behavior, Handler handler) = 0;
  /// The same, on behalf of `observer` (identified by its address), for
  /// removal by observer.
  virtual void addObserver(const void* observer, std::optional<NotificationName> name,
                           std::optional<std::string> object, NotificationSuspensionBehavior behavior,
                           Handler handler) = 0;
  /// Removes the registration of `token`; an unknown token changes nothing.
  virtual void removeObserver(const DistributedObserverToken& token) = 0;
  /// Removes every registration made for `observer` with `name` (any name
  /// when absent).
  virtual void removeObserver(const void* observer, const std::optional<NotificationName>& name = std::nullopt) = 0;

  /// Posts a notification; `deliverImmediately` reaches suspended observers
  /// too. Throws `platform::Error` (NSPOSIXErrorDomain, EMSGSIZE) when the
  /// centre cannot carry the notification at all (nothing is sent then): the
  /// session bus, a message larger than it takes.
  virtual void postNotificationName(const NotificationName& name, std::optional<std::string> object,
                                    std::optional<UserInfo> userInfo, bool deliverImmediately) = 0;

  virtual bool suspended() const = 0;
  /// Suspends or resumes delivery (see above).
  virtual void setSuspended(bool suspended) = 0;
};

}  // namespace platform
