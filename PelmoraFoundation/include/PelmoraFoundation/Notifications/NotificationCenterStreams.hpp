#pragma once
// Notification centres as subscriptions and asynchronous streams, and the
// two plain callbacks that forward a callback centre's notifications to a
// stream observer or a synchronous observer. (Notification names convert
// from literals: `platform::NotificationName` takes them implicitly.)
//
// Observers registered here run synchronously on the posting thread. A
// subscription or stream does not keep its centre alive; the centre keeps
// the observers (and through them the closures) until they are removed.

#include <functional>
#include <memory>
#include <vector>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Geometry/Range.hpp"
#include "Platform/Notifications/CallbackNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace pelmora {

/// Calls `handler` with every notification of one of `names` (from `object`
/// only, when one is given), on the posting thread, until the returned token
/// is cancelled or released. No names: nothing is registered.
std::shared_ptr<Disposable> subscribe(const std::shared_ptr<platform::NotificationCenter>& center,
                                      const std::vector<platform::NotificationName>& names,
                                      const platform::NotificationObject& object,
                                      std::function<void(const platform::Notification&)> handler);

/// As `subscribe`, for a handler that acts for the main actor: every
/// delivery checks that it happens on the main thread and stops the process
/// otherwise.
std::shared_ptr<Disposable> unsafeSubscribe(const std::shared_ptr<platform::NotificationCenter>& center,
                                            const std::vector<platform::NotificationName>& names,
                                            const platform::NotificationObject& object,
                                            std::function<void(const platform::Notification&)> handler);

/// The notifications of two or more names, merged in posting order into one
/// unbounded stream, until the consumer is cancelled or drops the stream.
platform::AsyncStream<platform::Notification> notifications(
    const std::shared_ptr<platform::NotificationCenter>& center, const platform::NotificationName& first,
    const platform::NotificationName& second, const std::vector<platform::NotificationName>& more = {},
    const platform::NotificationObject& object = {});

/// Callbacks for a `CallbackNotificationCenter` registration whose observer
/// pointer is a `StreamObserver<void>` (one empty element per notification)
/// or a `SynchronousObserver<void>` (its closure runs in place). The
/// registering code keeps the observer alive while registered. A missing
/// observer stops the process.
void CFNotificationCenterStreamCallback(platform::CallbackNotificationCenter* center, void* observer,
                                        const platform::NotificationName& name, const void* object,
                                        const platform::UserInfo* userInfo);
void CFNotificationCenterSynchronousCallback(platform::CallbackNotificationCenter* center, void* observer,
                                             const platform::NotificationName& name, const void* object,
                                             const platform::UserInfo* userInfo);

/// Whether `range` covers nothing: its length is 0, whatever its location.
inline bool isEmpty(const platform::NSRange& range) { return range.length == 0; }

}  // namespace pelmora
