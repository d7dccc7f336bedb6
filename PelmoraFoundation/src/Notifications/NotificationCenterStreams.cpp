/*
 * Delivers notifications for several names at once, either to a handler or as an asynchronous
 * stream, and forwards callback-style notifications to observer objects. Each subscription
 * registers one observer per name and keeps the tokens together, so that ending it removes them
 * all. Clean-up holds the centre weakly, which means a subscription doesn't extend the centre's
 * life. The two callbacks at the end take their observer as an untyped pointer and stop the
 * program if it is null.
 */
#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"

#include "PelmoraBase/Observers/StreamObserver.hpp"
#include "PelmoraBase/Observers/SynchronousObserver.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

namespace {

using Tokens = std::vector<platform::NotificationObserverToken>;

/// Removes `tokens` from the centre, when it still exists.
void removeAll(const std::weak_ptr<platform::NotificationCenter>& weakCenter, const Tokens& tokens) {
  // Once the centre is gone there is nothing left to remove from, so ending a subscription late
  // does no harm.
  auto center = weakCenter.lock();
  if (!center) return;
  for (const auto& token : tokens) center->removeObserver(token);
}

std::shared_ptr<Disposable> subscribeEach(const std::shared_ptr<platform::NotificationCenter>& center,
                                          const std::vector<platform::NotificationName>& names,
                                          const platform::NotificationObject& object,
                                          const platform::NotificationCenter::Handler& block) {
  Tokens tokens;
  tokens.reserve(names.size());
  // Every entry is registered separately, so a name listed twice gets two observers and two
  // tokens. With an empty list, nothing is registered and the Disposable has nothing to remove.
  for (const auto& name : names) tokens.push_back(center->addObserver(name, object, block));
  return std::make_shared<Disposable>(
      [weakCenter = std::weak_ptr(center), tokens = std::move(tokens)] { removeAll(weakCenter, tokens); });
}

// It never returns, which lets the callbacks dereference the observer straight after their null
// check.
[[noreturn]] void missingObserver(const char* file) {
  platform::fatalErrorWithoutLocation(std::string(file) + ": Observer is expected for keyboard layout notifications");
}

}  // namespace

std::shared_ptr<Disposable> subscribe(const std::shared_ptr<platform::NotificationCenter>& center,
                                      const std::vector<platform::NotificationName>& names,
                                      const platform::NotificationObject& object,
                                      std::function<void(const platform::Notification&)> handler) {
  return subscribeEach(center, names, object,
                       [handler = std::move(handler)](const platform::Notification& notification) {
                         handler(notification);
                       });
}

std::shared_ptr<Disposable> unsafeSubscribe(const std::shared_ptr<platform::NotificationCenter>& center,
                                            const std::vector<platform::NotificationName>& names,
                                            const platform::NotificationObject& object,
                                            std::function<void(const platform::Notification&)> handler) {
  return subscribeEach(center, names, object,
                       [handler = std::move(handler)](const platform::Notification& notification) {
                         // The isolation check runs before the handler on every delivery, so a
                         // notification posted off the main actor is caught before it can touch
                         // main-actor state. The plain subscribe makes no such check.
                         platform::MainActor::assertIsolated();
                         handler(notification);
                       });
}

platform::AsyncStream<platform::Notification> notifications(const std::shared_ptr<platform::NotificationCenter>& center,
                                                            const platform::NotificationName& first,
                                                            const platform::NotificationName& second,
                                                            const std::vector<platform::NotificationName>& more,
                                                            const platform::NotificationObject& object) {
  using Stream = platform::AsyncStream<platform::Notification>;
  // The closure borrows the parameters by reference, so it has to run before this function
  // returns. The buffer has no limit, so notifications pile up in memory if the consumer falls
  // behind.
  return Stream(platform::StreamBufferingPolicy::unbounded(), [&](Stream::Continuation continuation) {
    // The continuation is captured by value because the observers outlive this closure.
    auto block = [continuation](const platform::Notification& notification) { continuation.yield(notification); };
    Tokens tokens;
    tokens.reserve(2 + more.size());
    // Two names are separate parameters, so a call must give at least two; `more` may be empty.
    tokens.push_back(center->addObserver(first, object, block));
    tokens.push_back(center->addObserver(second, object, block));
    for (const auto& name : more) tokens.push_back(center->addObserver(name, object, block));
    // This is set last because the token list is moved into it and must be complete by then. It
    // runs for any kind of termination and removes the observers, which would otherwise go on
    // yielding to a finished stream.
    continuation.setOnTermination([weakCenter = std::weak_ptr(center), tokens = std::move(tokens)](
                                      platform::StreamTermination) { removeAll(weakCenter, tokens); });
  });
}

void CFNotificationCenterStreamCallback(platform::CallbackNotificationCenter*, void* observer,
                                        const platform::NotificationName&, const void*, const platform::UserInfo*) {
  if (observer == nullptr) missingObserver("PelmoraFoundation/StreamObserver");
  // The cast is unchecked, so the pointer registered with this callback must be a live
  // StreamObserver<void>. Only the fact that something was posted is forwarded; name, object and
  // user info are dropped.
  static_cast<const StreamObserver<void>*>(observer)->forward();
}

void CFNotificationCenterSynchronousCallback(platform::CallbackNotificationCenter*, void* observer,
                                             const platform::NotificationName&, const void*,
                                             const platform::UserInfo*) {
  if (observer == nullptr) missingObserver("PelmoraFoundation/SynchronousObserver");
  // The pointer must be a SynchronousObserver<void> here, so the two callbacks can't be swapped
  // without changing the observer registered with them.
  static_cast<const SynchronousObserver<void>*>(observer)->forward();
}

}  // namespace pelmora
