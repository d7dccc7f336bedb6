#pragma once
// The distributed notification centre that reaches every process of the
// user's session: the session bus.
//
// Each observer listens on a Unix-domain socket of its own in the bus
// folder, the private runtime folder "tovel-bus" (mode 0700, checked before
// use; Platform/PrivateRuntimeFolder.hpp). A socket's file name tells which
// name it observes (a digest of the name, or "any"), which process made it
// and in which order; it gets that name only once it listens. A post
// sends one message (the name, the object, the user info and whether
// delivery is immediate, as JSON) to every socket of that name and every
// "any" socket, in the order of their files; a socket that no one listens
// on any more is removed. Each message is one packet of
// a sequenced-packet connection, so it arrives whole or not at all. An
// observer whose queue of connections is full is given a moment to take the
// post; one that does not loses it, and the loss is logged with the
// observer's socket. An observer that lost a post is not waited for again
// for a few seconds, so that one that hangs holds up its posters little.
//
// The receiving side takes each message on the centre's own thread, asks
// the system which process and user sent it (SO_PEERCRED), refuses a sender
// of another user, and delivers to its observer as every distributed centre
// does (DistributedNotificationCenter.hpp): on the main queue, with
// `currentSender()` naming the sender. Messages of one sender to one
// observer arrive in the order they were posted.
//
// User info crosses the process boundary as JSON: texts, Booleans, integers,
// doubles, nulls (an empty `std::any`), lists (`UserInfoArray`, lists of
// texts) and nested `UserInfo` dictionaries; integers arrive as
// `std::int64_t`, lists as `UserInfoArray` and nulls as an empty `std::any`.
// A value of another type cannot be sent: its entry is left out. A message
// larger than `maximumMessageSize` is not sent: the post is logged and
// throws (see `postNotificationName`).

#include <cstddef>
#include <filesystem>
#include <memory>

#include "Platform/Events/DistributedNotificationCenter.hpp"

namespace platform {

class SessionBusNotificationCenter final : public DistributedNotificationCenter {
 public:
  static constexpr std::size_t maximumMessageSize = 192 * 1024;

  /// Joins the bus; throws `PrivateRuntimeFolderError` when the bus folder
  /// cannot be used.
  SessionBusNotificationCenter();
  /// Leaves the bus: every observer's socket is closed and removed.
  ~SessionBusNotificationCenter() override;
  SessionBusNotificationCenter(const SessionBusNotificationCenter&) = delete;
  SessionBusNotificationCenter& operator=(const SessionBusNotificationCenter&) = delete;

  /// The bus folder (created and checked).
  static std::filesystem::path busFolder();

  DistributedObserverToken addObserver(std::optional<NotificationName> name, std::optional<std::string> object,
                                       NotificationSuspensionBehavior behavior, Handler handler) override;
  void addObserver(const void* observer, std::optional<NotificationName> name, std::optional<std::string> object,
                   NotificationSuspensionBehavior behavior, Handler handler) override;
  void removeObserver(const DistributedObserverToken& token) override;
  void removeObserver(const void* observer, const std::optional<NotificationName>& name) override;
  void postNotificationName(const NotificationName& name, std::optional<std::string> object,
                            std::optional<UserInfo> userInfo, bool deliverImmediately) override;
  bool suspended() const override;
  void setSuspended(bool suspended) override;

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

}  // namespace platform
