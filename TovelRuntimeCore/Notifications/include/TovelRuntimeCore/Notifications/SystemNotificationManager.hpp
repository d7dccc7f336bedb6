#pragma once
// The app's system notifications: shows them for the backend and the pages
// (a category per notification with its reply field, numbered buttons and
// close button; the icon as a PNG attachment), lists and removes the
// delivered ones, and tells the backend what the user does with them
// ("notify:notification:click", "...:close", "...:reply", "...:action").
//
// One manager per process, made on the main actor at the first notification
// method and kept; it is the notification center's delegate from then on.
// Icon files live in "tovel-notification-attachments" in the app's private
// temporary folder (the per-user runtime folder, one folder per app); that
// folder is emptied when the manager is made.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/UserNotifications/UserNotifications.hpp"

namespace tovel {

namespace SystemNotificationIdentifiers {
inline constexpr std::string_view categoryPrefix = "tovel.notification.category.";
inline constexpr std::string_view reply = "tovel.notification.reply";
inline constexpr std::string_view actionPrefix = "tovel.notification.action.";
inline constexpr std::string_view close = "tovel.notification.close";
}  // namespace SystemNotificationIdentifiers

namespace SystemNotificationEvents {
inline constexpr std::string_view click = "notify:notification:click";
inline constexpr std::string_view close = "notify:notification:close";
inline constexpr std::string_view reply = "notify:notification:reply";
inline constexpr std::string_view action = "notify:notification:action";
}  // namespace SystemNotificationEvents

struct NotificationClickPayload {
  std::string id;
  void encode(platform::Encoder& encoder) const;
};

struct NotificationClosePayload {
  std::string id;
  void encode(platform::Encoder& encoder) const;
};

struct NotificationReplyPayload {
  std::string id;
  std::string reply;
  void encode(platform::Encoder& encoder) const;
};

struct NotificationActionPayload {
  std::string id;
  std::int64_t index = 0;
  void encode(platform::Encoder& encoder) const;
};

/// One delivered notification as the history lists it.
struct NotificationHistoryItem {
  std::string id;
  std::string groupId;
  std::string title;
  std::string subtitle;
  std::string body;

  /// {"id", "groupId", "title", "subtitle", "body"}.
  boost::json::object dictionary() const;
};

/// A notification to show, as "system.showNotification" reads it.
struct SystemNotificationContent {
  std::string title;
  std::string body;
  std::string id;
  std::optional<std::string> subtitle;
  bool silent = false;
  /// A "data:" URL, a file path or a file URL.
  std::optional<std::string> icon;
  std::optional<std::string> sound;
  bool hasReply = false;
  std::optional<std::string> replyPlaceholder;
  std::optional<std::string> closeButtonText;
  std::optional<std::string> groupId;
  /// Button titles; the button at position i answers with index i.
  std::vector<std::string> actions;
};

class SystemNotificationManager final : public platform::UserNotificationCenterDelegate,
                                        public std::enable_shared_from_this<SystemNotificationManager> {
 public:
  /// The process's manager, made on first use over the current notification
  /// center and the app's attachment folder. Main actor only.
  static std::shared_ptr<SystemNotificationManager> shared();
  /// Makes `manager` the process's manager (none: the next `shared()` makes
  /// one).
  static void install(std::shared_ptr<SystemNotificationManager> manager);

  /// A manager over `center` keeping its icon files in `attachmentDirectory`,
  /// which it empties now. The folders from `privateRoot` down to it must be
  /// the user's own and closed to others, or no icon file is written there
  /// (`privateRoot` absent: the attachment folder's parent).
  static std::shared_ptr<SystemNotificationManager> make(std::shared_ptr<platform::UserNotificationCenter> center,
                                                         std::filesystem::path attachmentDirectory,
                                                         std::optional<std::filesystem::path> privateRoot = {});

  /// The per-user private folder: `$XDG_RUNTIME_DIR` when it is an absolute
  /// path, else "tovel-<uid>" in the temporary folder.
  static std::filesystem::path privateFolder();
  /// "tovel-notification-attachments" in the app's folder (named by the app
  /// identity) in the private folder.
  static std::filesystem::path defaultAttachmentDirectory();

  const std::shared_ptr<platform::UserNotificationCenter>& center() const { return center_; }
  const std::filesystem::path& attachmentDirectory() const { return attachmentDirectory_; }
  const std::map<std::string, std::vector<std::filesystem::path>>& attachmentURLsByNotificationId() const {
    return attachmentURLsByNotificationId_;
  }

  /// Shows `content` under its id. Throws the center's error when asking for
  /// authorization or adding the request fails.
  platform::Async<void> showNotification(const SystemNotificationContent& content);

  /// The icon's image as a PNG attachment of the notification; nothing when
  /// there is no image, or (logged) when the file cannot be made.
  std::optional<platform::UserNotificationAttachment> notificationAttachment(const std::optional<platform::Image>& image,
                                                                            const std::string& notificationId);
  /// The image an icon string names; nothing when it names none. A file is
  /// read with `imageFromFile`, which blocks: call it off the main actor.
  static std::optional<platform::Image> notificationIconImage(std::string_view icon);
  /// Forgets and deletes the icon files of one notification.
  void removeAttachments(const std::string& notificationId);

  platform::Async<void> registerCategory(std::string identifier, std::vector<std::string> actions,
                                         std::optional<std::string> closeButtonText, bool hasReply,
                                         std::optional<std::string> replyPlaceholder);

  /// The delivered notifications as history dictionaries, in the center's order.
  platform::Async<boost::json::array> getHistory();
  /// Takes the notification back (pending and delivered) and deletes its icon
  /// files; with `emitEvent` sends "notify:notification:close" for it.
  void close(const std::string& notificationId, bool emitEvent);
  /// Removes the delivered notifications with these ids (pending ones stay).
  void removeNotifications(const std::vector<std::string>& ids);
  /// Removes the delivered notifications whose group (thread identifier) is
  /// `groupId` exactly.
  platform::Async<void> removeNotifications(std::string groupId);
  /// Deletes every icon file and empties the attachment folder.
  void removeAllAttachments();

  void willPresent(platform::UserNotificationCenter& center, const platform::DeliveredUserNotification& notification,
                   std::function<void(platform::UserNotificationPresentationOptions)> completionHandler) override;
  void didReceive(platform::UserNotificationCenter& center, const platform::UserNotificationResponse& response,
                  std::function<void()> completionHandler) override;

  SystemNotificationManager(std::shared_ptr<platform::UserNotificationCenter> center,
                            std::filesystem::path attachmentDirectory, std::filesystem::path privateRoot);

 private:
  /// Makes the folders from the private root down to `folder` (mode 0700);
  /// false when one of them is not a private folder of the user's.
  bool makePrivateFolders(const std::filesystem::path& folder) const;
  void resetAttachmentFolder();

  std::shared_ptr<platform::UserNotificationCenter> center_;
  std::filesystem::path attachmentDirectory_;
  std::filesystem::path privateRoot_;
  std::map<std::string, std::vector<std::filesystem::path>> attachmentURLsByNotificationId_;
};

}  // namespace tovel
