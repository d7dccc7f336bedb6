#pragma once
// The app's notification center: it adds notification requests (title,
// subtitle, body, sound, image attachments, a thread identifier and a
// category whose actions become buttons or a reply field), keeps the list of
// delivered notifications, removes them, and tells its delegate what the user
// did with one.
//
//   auto center = platform::UserNotificationCenter::current();
//   center->setDelegate(delegate);
//   co_await center->add(request);
//
// What puts notifications on screen is a `UserNotificationBackend`: the
// desktop's notification service on the session bus
// (SessionBusNotifications.hpp) for the process's center, or a
// `HeadlessUserNotificationBackend` that tests drive as the user would.
// Authorization follows the service: where one is there the app counts as
// authorized, without one as denied, and adding a request then fails with
// `UserNotificationError::notificationsNotAllowed`.
//
// The delivered list is the center's own, kept in memory: a notification
// stays delivered until the app removes it or the user dismisses or answers
// it; one that merely expired from the screen stays in the list.
//
// Everything here is used on the main actor.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {

/// The action identifier of a response to a click on the notification itself.
inline constexpr std::string_view UserNotificationDefaultActionIdentifier = "platform.notification.default";
/// The action identifier of a response to the user's dismissal of the
/// notification (only for categories with the custom-dismiss option).
inline constexpr std::string_view UserNotificationDismissActionIdentifier = "platform.notification.dismiss";

/// The failures of the center.
class UserNotificationError : public std::exception, public BridgeableError {
 public:
  enum class Kind : std::uint16_t {
    /// The user (or the system, having no notification service) does not
    /// allow the app's notifications.
    notificationsNotAllowed = 1,
    /// An attachment's file is missing or not a regular file.
    attachmentInvalidURL = 100,
    /// The notification service refused or failed the request.
    serviceFailed = 1000,
  };

  static constexpr std::string_view errorDomainName = "UserNotificationErrorDomain";

  UserNotificationError(Kind kind, std::string description);
  static UserNotificationError notificationsNotAllowed();

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return description_.c_str(); }

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return static_cast<std::int64_t>(kind_); }
  UserInfo errorUserInfo() const override;

 private:
  Kind kind_;
  std::string description_;
};

enum class UserNotificationAuthorizationStatus : std::uint8_t { notDetermined, denied, authorized };

/// What an app asks to be allowed (a bit set).
enum class UserNotificationAuthorizationOptions : std::uint8_t { none = 0, badge = 1, sound = 2, alert = 4 };
constexpr UserNotificationAuthorizationOptions operator|(UserNotificationAuthorizationOptions a,
                                                         UserNotificationAuthorizationOptions b) {
  return static_cast<UserNotificationAuthorizationOptions>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

struct UserNotificationSettings {
  UserNotificationAuthorizationStatus authorizationStatus = UserNotificationAuthorizationStatus::notDetermined;
};

/// How a notification in front of the app is shown (a bit set).
enum class UserNotificationPresentationOptions : std::uint8_t { none = 0, badge = 1, sound = 2, list = 4, banner = 8 };
constexpr UserNotificationPresentationOptions operator|(UserNotificationPresentationOptions a,
                                                        UserNotificationPresentationOptions b) {
  return static_cast<UserNotificationPresentationOptions>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool contains(UserNotificationPresentationOptions set, UserNotificationPresentationOptions option) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(option)) != 0;
}

/// The sound of a notification: the default one, or a sound by name.
struct UserNotificationSound {
  std::optional<std::string> name;

  static UserNotificationSound defaultSound() { return {}; }
  static UserNotificationSound named(std::string soundName) { return {std::move(soundName)}; }
  friend bool operator==(const UserNotificationSound&, const UserNotificationSound&) = default;
};

/// A file shown with the notification (an image).
struct UserNotificationAttachment {
  std::string identifier;
  std::filesystem::path url;
  /// The type of the file's contents ("public.png").
  std::string typeHint;

  /// An attachment of the file at `url`; throws `UserNotificationError`
  /// (`attachmentInvalidURL`) unless it is an existing regular file.
  static UserNotificationAttachment make(std::string identifier, std::filesystem::path url, std::string typeHint);
  friend bool operator==(const UserNotificationAttachment&, const UserNotificationAttachment&) = default;
};

struct UserNotificationContent {
  std::string title;
  std::string subtitle;
  std::string body;
  /// Absent: no sound.
  std::optional<UserNotificationSound> sound;
  std::vector<UserNotificationAttachment> attachments;
  /// Notifications with one thread identifier belong together.
  std::string threadIdentifier;
  std::string categoryIdentifier;
  friend bool operator==(const UserNotificationContent&, const UserNotificationContent&) = default;
};

/// A notification to deliver at once.
struct UserNotificationRequest {
  std::string identifier;
  UserNotificationContent content;
  friend bool operator==(const UserNotificationRequest&, const UserNotificationRequest&) = default;
};

/// A delivered notification.
struct DeliveredUserNotification {
  Date date;
  UserNotificationRequest request;
};

/// The text field of a text-input action.
struct UserNotificationTextInput {
  std::string buttonTitle;
  std::string placeholder;
  friend bool operator==(const UserNotificationTextInput&, const UserNotificationTextInput&) = default;
};

/// A button of a notification; with `textInput` a reply field whose text
/// comes back in the response.
struct UserNotificationAction {
  std::string identifier;
  std::string title;
  std::optional<UserNotificationTextInput> textInput;
  friend bool operator==(const UserNotificationAction&, const UserNotificationAction&) = default;
};

enum class UserNotificationCategoryOptions : std::uint8_t { none = 0, customDismissAction = 1 };

/// The actions of the notifications whose content names the category.
struct UserNotificationCategory {
  std::string identifier;
  std::vector<UserNotificationAction> actions;
  std::vector<std::string> intentIdentifiers;
  /// With `customDismissAction` the user's dismissal reaches the delegate.
  UserNotificationCategoryOptions options = UserNotificationCategoryOptions::none;
  friend bool operator==(const UserNotificationCategory&, const UserNotificationCategory&) = default;
};

/// What the user did with a delivered notification.
struct UserNotificationResponse {
  DeliveredUserNotification notification;
  /// `UserNotificationDefaultActionIdentifier`, `UserNotificationDismissActionIdentifier`
  /// or the identifier of one of the category's actions.
  std::string actionIdentifier;
  /// Present exactly for a text-input response: the text the user sent.
  std::optional<std::string> userText;
};

class UserNotificationCenter;

/// Hears the center; called on the main actor. Each completion handler must
/// be called once.
class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  /// A notification is about to be shown while the app runs: how to show it.
  /// Without a delegate it is shown as banner and list, with its sound.
  virtual void willPresent(UserNotificationCenter& center, const DeliveredUserNotification& notification,
                           std::function<void(UserNotificationPresentationOptions)> completionHandler) = 0;
  /// The user answered a notification.
  virtual void didReceive(UserNotificationCenter& center, const UserNotificationResponse& response,
                          std::function<void()> completionHandler) = 0;
};

/// Why a shown notification left the screen.
enum class UserNotificationCloseReason : std::uint8_t { expired = 1, dismissed = 2, closedByApp = 3, other = 4 };

/// What a backend reports about a notification it shows.
struct UserNotificationBackendEvent {
  enum class Kind : std::uint8_t { activated, closed };
  Kind kind = Kind::activated;
  std::string identifier;
  /// `activated`: the action (`UserNotificationDefaultActionIdentifier` for a click).
  std::string actionIdentifier;
  /// `activated` through a text-input action: the text.
  std::optional<std::string> userText;
  /// `closed`: why.
  UserNotificationCloseReason reason = UserNotificationCloseReason::other;
};

/// A notification as the backend is to show it.
struct UserNotificationPresentation {
  UserNotificationRequest request;
  /// The actions of its category, in order.
  std::vector<UserNotificationAction> actions;
  /// Whether it plays its sound (it has one and the delegate allowed it).
  bool playsSound = false;
};

/// What shows notifications. Used on the main actor; the event handler is
/// called there.
class UserNotificationBackend {
 public:
  using EventHandler = std::function<void(const UserNotificationBackendEvent&)>;

  virtual ~UserNotificationBackend() = default;
  virtual Async<UserNotificationAuthorizationStatus> authorizationStatus() = 0;
  /// Whether the app may show notifications after asking; throws when the
  /// question itself fails.
  virtual Async<bool> requestAuthorization(UserNotificationAuthorizationOptions options) = 0;
  /// Shows the notification, in place of the one shown before under its
  /// identifier; throws `UserNotificationError` when it cannot.
  virtual Async<void> show(const UserNotificationPresentation& presentation) = 0;
  /// Takes the notification off the screen, if it is there.
  virtual void withdraw(const std::string& identifier) = 0;
  virtual void setEventHandler(EventHandler handler) = 0;
};

class UserNotificationCenter final : public std::enable_shared_from_this<UserNotificationCenter> {
 public:
  static std::shared_ptr<UserNotificationCenter> make(std::shared_ptr<UserNotificationBackend> backend);

  /// The process's center, made on first use over the session bus's
  /// notification service (see SessionBusNotifications.hpp).
  static std::shared_ptr<UserNotificationCenter> current();
  /// Makes `center` the process's center; none makes the next `current()`
  /// build a new one.
  static void install(std::shared_ptr<UserNotificationCenter> center);

  /// Held weakly.
  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }

  Async<UserNotificationSettings> notificationSettings();
  Async<bool> requestAuthorization(UserNotificationAuthorizationOptions options);

  /// Delivers `request` at once, in place of a delivered notification with
  /// the same identifier. Throws `UserNotificationError`
  /// (`notificationsNotAllowed` unless authorized; what the backend throws).
  /// While it waits the request is pending: removing it as pending then
  /// takes it back once shown, and it is not delivered.
  Async<void> add(const UserNotificationRequest& request);

  Async<std::vector<UserNotificationCategory>> notificationCategories();
  /// Replaces the registered categories (one per identifier; a later one of
  /// the same identifier wins).
  void setNotificationCategories(std::vector<UserNotificationCategory> categories);

  /// Oldest first.
  Async<std::vector<DeliveredUserNotification>> deliveredNotifications();
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
  void removeAllDeliveredNotifications();
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers);

  explicit UserNotificationCenter(std::shared_ptr<UserNotificationBackend> backend);

 private:
  struct Record {
    DeliveredUserNotification notification;
    /// The user answered it: leaving the screen then only ends the record.
    bool answered = false;
  };

  void handle(const UserNotificationBackendEvent& event);
  const UserNotificationCategory* category(const std::string& identifier) const;

  std::shared_ptr<UserNotificationBackend> backend_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  std::vector<UserNotificationCategory> categories_;
  std::vector<Record> delivered_;
  /// Identifier to the number of its latest add in progress.
  std::map<std::string, std::uint64_t> pending_;
  std::uint64_t addCount_ = 0;
};

/// A backend without a desktop: it keeps what is on screen and lets a test
/// act as the user and as the system (authorization, failures, a service
/// that is slow to answer). Main actor only.
class HeadlessUserNotificationBackend final : public UserNotificationBackend {
 public:
  Async<UserNotificationAuthorizationStatus> authorizationStatus() override;
  Async<bool> requestAuthorization(UserNotificationAuthorizationOptions options) override;
  Async<void> show(const UserNotificationPresentation& presentation) override;
  void withdraw(const std::string& identifier) override;
  void setEventHandler(EventHandler handler) override { handler_ = std::move(handler); }

  // The system's side. Authorized by default; a request for authorization
  // grants unless told otherwise.
  void setAuthorizationStatus(UserNotificationAuthorizationStatus status) { status_ = status; }
  void setAuthorizationAnswer(bool granted) { grants_ = granted; }
  /// The next authorization request throws `error`.
  void failAuthorizationRequest(std::exception_ptr error) { authorizationFailure_ = std::move(error); }
  /// The next show throws `error`.
  void failNextShow(std::exception_ptr error) { showFailure_ = std::move(error); }
  /// Shows wait until `releaseShows()`.
  void holdShows() { holding_ = true; }
  void releaseShows();
  std::size_t waitingShows() const { return waiting_.size(); }

  /// What is on screen, oldest first.
  const std::vector<UserNotificationPresentation>& onScreen() const { return onScreen_; }
  /// Every show, in order.
  const std::vector<UserNotificationPresentation>& shown() const { return shown_; }
  /// The identifiers taken back, in order.
  const std::vector<std::string>& withdrawn() const { return withdrawn_; }

  // The user's side: what the service reports. Each takes the notification
  // off the screen except an action.
  void activate(const std::string& identifier, std::string actionIdentifier,
                std::optional<std::string> userText = std::nullopt);
  void close(const std::string& identifier, UserNotificationCloseReason reason);

 private:
  void report(const UserNotificationBackendEvent& event);

  EventHandler handler_;
  UserNotificationAuthorizationStatus status_ = UserNotificationAuthorizationStatus::authorized;
  bool grants_ = true;
  std::exception_ptr authorizationFailure_;
  std::exception_ptr showFailure_;
  bool holding_ = false;
  std::vector<std::function<void()>> waiting_;
  std::vector<UserNotificationPresentation> onScreen_;
  std::vector<UserNotificationPresentation> shown_;
  std::vector<std::string> withdrawn_;
};

}  // namespace platform
