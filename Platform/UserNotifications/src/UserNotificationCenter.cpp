/*
 * Follows an app's notifications from request to answer and passes the user's responses to a
 * delegate. In UserNotificationCenter, add() checks permission with the backend, lets the delegate
 * choose the presentation, has the backend show it and then records it as delivered; events come
 * back through handle(), which looks up that record. Removals and newer requests can step in
 * wherever add() awaits, so it consults pending_ again after showing.
 * HeadlessUserNotificationBackend answers the same backend calls from memory, with shows that can
 * be held, failures set in advance and events raised by hand.
 */
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/UserNotifications/SessionBusNotifications.hpp"
#include "Platform/UserNotifications/UserNotifications.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace platform {

UserNotificationError::UserNotificationError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

UserNotificationError UserNotificationError::notificationsNotAllowed() {
  return {Kind::notificationsNotAllowed, "Notifications are not allowed for this application"};
}

UserInfo UserNotificationError::errorUserInfo() const {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description_);
  return info;
}

// Throws unless the path leads to a regular file, so a missing file or a directory is refused.
// stat follows symbolic links, so a link to a regular file passes. The check holds for this moment
// only; the file can still vanish later.
UserNotificationAttachment UserNotificationAttachment::make(std::string identifier, std::filesystem::path url,
                                                           std::string typeHint) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw UserNotificationError(UserNotificationError::Kind::attachmentInvalidURL,
                                "Invalid attachment file URL: " + url.string());
  }
  return {std::move(identifier), std::move(url), std::move(typeHint)};
}

namespace {

/// Until one is installed, the process's centre speaks to the desktop's
/// notification service on the session bus.
struct MakeSessionBusCenter {
  static std::shared_ptr<UserNotificationCenter> make() {
    SessionBusNotificationOptions options;
    // This name goes out as the application name in each Notify call.
    options.applicationName = ProcessInfo::processName();
    return UserNotificationCenter::make(makeSessionBusNotificationBackend(std::move(options)));
  }
};

using CenterSlot = InstalledBackend<UserNotificationCenter, UserNotificationCenter, MakeSessionBusCenter>;

}  // namespace

// The handler is connected here and not in the constructor, because a weak pointer to the centre
// exists only once a shared one owns it. A strong pointer would form a cycle from centre to
// backend to handler and keep all of them alive. A centre built directly gets no events.
std::shared_ptr<UserNotificationCenter> UserNotificationCenter::make(std::shared_ptr<UserNotificationBackend> backend) {
  auto center = std::make_shared<UserNotificationCenter>(std::move(backend));
  std::weak_ptr<UserNotificationCenter> weak = center;
  center->backend_->setEventHandler([weak](const UserNotificationBackendEvent& event) {
    if (auto strong = weak.lock()) strong->handle(event);
  });
  return center;
}

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::current() { return CenterSlot::current(); }

void UserNotificationCenter::install(std::shared_ptr<UserNotificationCenter> center) {
  CenterSlot::install(std::move(center));
}

UserNotificationCenter::UserNotificationCenter(std::shared_ptr<UserNotificationBackend> backend)
    : backend_(std::move(backend)) {}

// Held weakly: the owner must keep the delegate alive, and without it add() uses the default
// presentation and responses are dropped.
void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  delegate_ = std::move(delegate);
}

Async<UserNotificationSettings> UserNotificationCenter::notificationSettings() {
  // The local copy keeps the backend alive across the await even if the centre is destroyed
  // meanwhile.
  auto backend = backend_;
  UserNotificationSettings settings;
  settings.authorizationStatus = co_await backend->authorizationStatus();
  co_return settings;
}

Async<bool> UserNotificationCenter::requestAuthorization(UserNotificationAuthorizationOptions options) {
  auto backend = backend_;
  co_return co_await backend->requestAuthorization(options);
}

Async<void> UserNotificationCenter::add(const UserNotificationRequest& added) {
  // Keeps the centre alive until the coroutine ends, as the lambdas below use this after each
  // await.
  auto self = shared_from_this();
  // Copied before the first await, since the caller's object may be gone when the coroutine
  // resumes.
  const UserNotificationRequest request = added;
  const std::string identifier = request.identifier;
  // The number tells apart calls that share an identifier. If "mail" is added twice, the calls get
  // 1 and 2 and the entry holds 2; when the first one finishes, stillPending() is false for it and
  // the entry is left to the second.
  const std::uint64_t number = ++addCount_;
  pending_[identifier] = number;
  auto stillPending = [this, &identifier, number] {
    auto found = pending_.find(identifier);
    return found != pending_.end() && found->second == number;
  };
  auto finish = [this, &identifier, &stillPending] {
    if (stillPending()) pending_.erase(identifier);
  };

  UserNotificationAuthorizationStatus status = UserNotificationAuthorizationStatus::denied;
  try {
    status = co_await backend_->authorizationStatus();
  } catch (...) {
    // Each failing exit clears its own entry first, so a failed request does not linger as
    // pending.
    finish();
    throw;
  }
  if (status != UserNotificationAuthorizationStatus::authorized) {
    finish();
    throw UserNotificationError::notificationsNotAllowed();
  }

  DeliveredUserNotification notification{Date::now(), request};
  // Applies when there is no delegate: banner, list and sound together.
  UserNotificationPresentationOptions options = UserNotificationPresentationOptions::banner |
                                                UserNotificationPresentationOptions::list |
                                                UserNotificationPresentationOptions::sound;
  // The call stays suspended until the delegate runs the completion it is given. The lambda holds
  // the delegate strongly, so it cannot vanish before it is asked.
  if (auto delegate = delegate_.lock()) {
    auto ask = withCheckedContinuation<UserNotificationPresentationOptions>(
        [self, delegate, notification](CheckedContinuation<UserNotificationPresentationOptions> continuation) {
          delegate->willPresent(*self, notification, [continuation](UserNotificationPresentationOptions chosen) {
            continuation.resume(chosen);
          });
        });
    options = co_await ask;
  }

  // A notification the delegate wants neither as banner nor in the list is
  // delivered without being shown.
  const bool onScreen = contains(options, UserNotificationPresentationOptions::banner) ||
                        contains(options, UserNotificationPresentationOptions::list);
  if (onScreen) {
    UserNotificationPresentation presentation;
    presentation.request = request;
    // An unknown category simply gives no actions. They are copied at once, before the next await
    // could let the categories change.
    if (const auto* found = category(request.content.categoryIdentifier)) presentation.actions = found->actions;
    // Needs both a sound in the request and the sound option, so the delegate can silence a
    // notification but not add a sound.
    presentation.playsSound = request.content.sound.has_value() &&
                              contains(options, UserNotificationPresentationOptions::sound);
    try {
      co_await backend_->show(presentation);
    } catch (...) {
      finish();
      throw;
    }
  }

  if (!pending_.contains(identifier)) {
    // Taken back while it was being shown.
    if (onScreen) backend_->withdraw(identifier);
    co_return;
  }
  finish();
  // Keeps one record per identifier, the newest at the end, so a repeated request replaces the
  // earlier one. The new record starts out unanswered.
  std::erase_if(delivered_, [&](const Record& record) { return record.notification.request.identifier == identifier; });
  delivered_.push_back(Record{std::move(notification), false});
}

Async<std::vector<UserNotificationCategory>> UserNotificationCenter::notificationCategories() {
  co_return categories_;
}

// Replaces the whole set. Among duplicates the last wins and takes the later place: A, B, A gives
// B and then the second A.
void UserNotificationCenter::setNotificationCategories(std::vector<UserNotificationCategory> categories) {
  std::vector<UserNotificationCategory> unique;
  for (auto& category : categories) {
    std::erase_if(unique, [&](const UserNotificationCategory& kept) { return kept.identifier == category.identifier; });
    unique.push_back(std::move(category));
  }
  categories_ = std::move(unique);
}

Async<std::vector<DeliveredUserNotification>> UserNotificationCenter::deliveredNotifications() {
  std::vector<DeliveredUserNotification> list;
  list.reserve(delivered_.size());
  for (const auto& record : delivered_) list.push_back(record.notification);
  co_return list;
}

void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  for (const auto& identifier : identifiers) {
    const auto removed = std::erase_if(
        delivered_, [&](const Record& record) { return record.notification.request.identifier == identifier; });
    // The backend hears only of identifiers that had a record, so unknown ones cause no call.
    if (removed > 0) backend_->withdraw(identifier);
  }
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  // The records are moved out first, so the list is already empty while the backend is called. The
  // clear() is needed because a moved-from vector has no guaranteed content.
  auto records = std::move(delivered_);
  delivered_.clear();
  for (const auto& record : records) backend_->withdraw(record.notification.request.identifier);
}

void UserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  // Dropping the entry does not stop a running add(). That call finds the entry gone after
  // showing, withdraws the notification and records nothing.
  for (const auto& identifier : identifiers) pending_.erase(identifier);
}

// The pointer leads into categories_ and is valid only until the set is replaced. Null means no
// such category.
const UserNotificationCategory* UserNotificationCenter::category(const std::string& identifier) const {
  for (const auto& category : categories_) {
    if (category.identifier == identifier) return &category;
  }
  return nullptr;
}

void UserNotificationCenter::handle(const UserNotificationBackendEvent& event) {
  auto found = std::find_if(delivered_.begin(), delivered_.end(), [&](const Record& record) {
    return record.notification.request.identifier == event.identifier;
  });
  // Events for notifications not recorded, or already removed, are ignored.
  if (found == delivered_.end()) return;

  UserNotificationResponse response;
  response.notification = found->notification;
  if (event.kind == UserNotificationBackendEvent::Kind::activated) {
    // Marks the record so that the closing which follows an answer is not reported as a second
    // response. After a click on "mail", its closed event only erases the record.
    found->answered = true;
    response.actionIdentifier = event.actionIdentifier;
    response.userText = event.userText;
  } else {
    // An answered notification leaving the screen, one dismissed by the
    // user: no longer delivered. One that expired stays in the list; one the
    // app closed was removed when it did so.
    const bool answered = found->answered;
    if (!answered && event.reason != UserNotificationCloseReason::dismissed) return;
    // Copied because the erase below destroys the record it comes from.
    const std::string categoryIdentifier = found->notification.request.content.categoryIdentifier;
    delivered_.erase(found);
    if (answered) return;
    const auto* dismissedCategory = category(categoryIdentifier);
    if (dismissedCategory == nullptr ||
        dismissedCategory->options != UserNotificationCategoryOptions::customDismissAction) {
      return;
    }
    response.actionIdentifier = std::string(UserNotificationDismissActionIdentifier);
  }
  // The completion passed here is empty: nothing waits for the delegate to finish.
  if (auto delegate = delegate_.lock()) delegate->didReceive(*this, response, [] {});
}

// The headless backend.

Async<UserNotificationAuthorizationStatus> HeadlessUserNotificationBackend::authorizationStatus() { co_return status_; }

Async<bool> HeadlessUserNotificationBackend::requestAuthorization(UserNotificationAuthorizationOptions) {
  // The stored failure is cleared as it is thrown, so it strikes one call and the next follows
  // grants_.
  if (authorizationFailure_) std::rethrow_exception(std::exchange(authorizationFailure_, nullptr));
  status_ = grants_ ? UserNotificationAuthorizationStatus::authorized : UserNotificationAuthorizationStatus::denied;
  co_return grants_;
}

Async<void> HeadlessUserNotificationBackend::show(const UserNotificationPresentation& shownPresentation) {
  // Copied because a held show may resume long after the caller's reference has ended.
  const UserNotificationPresentation presentation = shownPresentation;
  if (holding_) {
    auto wait = withCheckedContinuation<void>([this](CheckedContinuation<void> continuation) {
      // Parks the call until releaseShows() runs the stored function.
      waiting_.push_back([continuation] { continuation.resume(); });
    });
    co_await wait;
  }
  // Tested after the hold, so a failure set while the show was waiting still applies. It is used
  // up by one call.
  if (showFailure_) std::rethrow_exception(std::exchange(showFailure_, nullptr));
  const std::string identifier = presentation.request.identifier;
  // onScreen_ keeps one entry per identifier, while shown_ records every successful show, repeats
  // included.
  std::erase_if(onScreen_, [&](const UserNotificationPresentation& shown) { return shown.request.identifier == identifier; });
  onScreen_.push_back(presentation);
  shown_.push_back(presentation);
}

void HeadlessUserNotificationBackend::releaseShows() {
  // Cleared before anything resumes, so a show started by resumed code is not held again. The list
  // is moved out so that such code cannot change it during the loop.
  holding_ = false;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& resume : waiting) resume();
}

void HeadlessUserNotificationBackend::withdraw(const std::string& identifier) {
  // Noted even when nothing with this identifier is on screen. No event is reported, unlike in
  // close().
  withdrawn_.push_back(identifier);
  std::erase_if(onScreen_, [&](const UserNotificationPresentation& shown) { return shown.request.identifier == identifier; });
}

// Reports the action without looking at onScreen_, and leaves the notification there; a closing
// has to be raised separately.
void HeadlessUserNotificationBackend::activate(const std::string& identifier, std::string actionIdentifier,
                                               std::optional<std::string> userText) {
  UserNotificationBackendEvent event;
  event.kind = UserNotificationBackendEvent::Kind::activated;
  event.identifier = identifier;
  event.actionIdentifier = std::move(actionIdentifier);
  event.userText = std::move(userText);
  report(event);
}

void HeadlessUserNotificationBackend::close(const std::string& identifier, UserNotificationCloseReason reason) {
  // Removed before the report, so the handler already sees the notification gone.
  std::erase_if(onScreen_, [&](const UserNotificationPresentation& shown) { return shown.request.identifier == identifier; });
  UserNotificationBackendEvent event;
  event.kind = UserNotificationBackendEvent::Kind::closed;
  event.identifier = identifier;
  event.reason = reason;
  report(event);
}

void HeadlessUserNotificationBackend::report(const UserNotificationBackendEvent& event) {
  // Handlers run on the main actor here as they do with the session bus backend, so callers must
  // already be on it.
  MainActor::assertIsolated();
  if (handler_) handler_(event);
}

}  // namespace platform
