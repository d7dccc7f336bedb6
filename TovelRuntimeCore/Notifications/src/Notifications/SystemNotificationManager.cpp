/*
 * Shows notifications through the platform's notification centre and turns the user's responses
 * into events for the backend. showNotification asks for permission if need be, writes the icon as
 * a PNG into a private folder, registers a category holding the buttons and then adds the request.
 * The notification's id ties these together: it is the request identifier, the end of the category
 * name, the key of the icon file map and the id in the events. Closing or removing by id therefore
 * deletes the icon files too. Responses come back through didReceive, which reads the button's
 * index out of its identifier.
 */
#include "TovelRuntimeCore/Notifications/SystemNotificationManager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

// resetAttachmentFolder deletes the folder of this name with all its contents, so nothing else may
// keep files there.
constexpr std::string_view attachmentFolderName = "tovel-notification-attachments";
constexpr std::string_view pngTypeIdentifier = "public.png";

/// Until one is installed, the process's manager uses the process's
/// notification centre and the app's private attachment folder.
struct MakeDefaultManager {
  static std::shared_ptr<SystemNotificationManager> make() {
    // The attachment folder is built on privateFolder() as well, so makePrivateFolders can walk
    // down from that root to it.
    return SystemNotificationManager::make(platform::UserNotificationCenter::current(),
                                           SystemNotificationManager::defaultAttachmentDirectory(),
                                           SystemNotificationManager::privateFolder());
  }
};

using ManagerSlot = platform::InstalledBackend<SystemNotificationManager, SystemNotificationManager, MakeDefaultManager>;

/// Sends `payload` as the event `method` from a task of its own on the main
/// actor; nobody waits for it.
template <class Payload>
void sendEvent(std::string_view method, Payload payload) {
  // The view may refer to text that is gone when the task runs, so the task captures a string of
  // its own. Two events sent in a row run in separate tasks, and nothing here fixes their order.
  std::string name(method);
  platform::Task<void> send(
      [name, payload]() -> platform::Async<void> {
        std::optional<Payload> params(payload);
        co_await TovelIPC::sendEvent(name, params);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// The index of a button action identifier: the text after the prefix when
/// it is an optional sign and decimal digits that fit 64 bits.
std::optional<std::int64_t> actionIndex(std::string_view identifier) {
  if (!identifier.starts_with(SystemNotificationIdentifiers::actionPrefix)) return std::nullopt;
  std::string_view rest = identifier.substr(SystemNotificationIdentifiers::actionPrefix.size());
  const bool signed_ = !rest.empty() && (rest.front() == '+' || rest.front() == '-');
  // Looking only past the first sign rejects a second one: "+-1" leaves "-1", whose "-" is not a
  // digit. Without this check, dropping the plus below would let it pass as -1.
  const std::string_view digits = signed_ ? rest.substr(1) : rest;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // std::from_chars reads a leading minus but not a plus, so "+2" is parsed as "2" while "-3"
  // keeps its sign. The text is not empty here, because digits is not.
  if (rest.front() == '+') rest.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // 9223372036854775807 still fits; 9223372036854775808 is reported as out of range and gives no
  // index.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

/// Whether `folder` is a folder (not a link to one) of the effective user's
/// that nobody else may enter.
bool isPrivateFolder(const std::filesystem::path& folder) {
  struct stat status {};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. The mask covers all group
  // and other bits: 0700 & 077 is 0 and passes, 0755 & 077 is 055 and does not. The owner matters
  // as well, since an owner can change the mode at any time.
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

// The error_code overload reports a failure instead of throwing it, which lets this run inside
// catch blocks without replacing the error being handled.
void removeFileIgnoringFailure(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

void NotificationClickPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(id, "id");
}

void NotificationClosePayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(id, "id");
}

void NotificationReplyPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(id, "id");
  container.encode(reply, "reply");
}

// Gives, for example, {"id":"buttons","index":2}. The index is whatever number the action
// identifier carried, so it can be negative or larger than the count of buttons.
void NotificationActionPayload::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(id, "id");
  container.encode(index, "index");
}

boost::json::object NotificationHistoryItem::dictionary() const {
  return {{"id", id}, {"groupId", groupId}, {"title", title}, {"subtitle", subtitle}, {"body", body}};
}

// The map of icon files is used without a lock in this code, so callers are held to the main
// actor.
std::shared_ptr<SystemNotificationManager> SystemNotificationManager::shared() {
  platform::MainActor::assertIsolated();
  return ManagerSlot::current();
}

void SystemNotificationManager::install(std::shared_ptr<SystemNotificationManager> manager) {
  ManagerSlot::install(std::move(manager));
}

std::filesystem::path SystemNotificationManager::privateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is passed over, as a relative one would depend on the
  // working folder.
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  std::error_code ignored;
  // On failure this overload returns an empty path rather than throwing, which the next line
  // replaces.
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
  if (temporary.empty()) temporary = "/tmp";
  // The user id keeps users of a shared temporary folder apart: user 1000 gets "tovel-1000".
  // Nothing is created here; makePrivateFolders does that and checks who owns the result.
  return temporary / ("tovel-" + std::to_string(::geteuid()));
}

std::filesystem::path SystemNotificationManager::defaultAttachmentDirectory() {
  // An app identity is a reverse-DNS name: letters, digits, "-" and ".",
  // never beginning with "." and never "..".
  const auto& identity = pelmora::ReverseDNS::unsafeCurrent;
  const std::string app = identity ? identity->description() : std::string("tovel");
  // With a private folder of /run/user/1000 and no app identity this is
  // /run/user/1000/tovel/tovel-notification-attachments. The identity serves as one path
  // component, so it must hold no slash.
  return privateFolder() / app / attachmentFolderName;
}

std::shared_ptr<SystemNotificationManager> SystemNotificationManager::make(
    std::shared_ptr<platform::UserNotificationCenter> center, std::filesystem::path attachmentDirectory,
    std::optional<std::filesystem::path> privateRoot) {
  // Taken before attachmentDirectory is moved from below. Without a given root the parent folder
  // becomes the root, and since mkdir makes one level at a time, whatever lies above it must
  // already exist.
  std::filesystem::path root = privateRoot ? *privateRoot : attachmentDirectory.parent_path();
  auto manager =
      std::make_shared<SystemNotificationManager>(std::move(center), std::move(attachmentDirectory), std::move(root));
  // This cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns the
  // object. The manager holds the centre, so handing over a weak pointer avoids a cycle of
  // ownership.
  manager->center_->setDelegate(manager->weak_from_this());
  // Files left by earlier runs go.
  manager->resetAttachmentFolder();
  return manager;
}

SystemNotificationManager::SystemNotificationManager(std::shared_ptr<platform::UserNotificationCenter> center,
                                                     std::filesystem::path attachmentDirectory,
                                                     std::filesystem::path privateRoot)
    : center_(std::move(center)),
      attachmentDirectory_(std::move(attachmentDirectory)),
      privateRoot_(std::move(privateRoot)) {}

// Creates the missing folders from the root down to `folder` and returns true when each one on the
// way passes isPrivateFolder. For root /r and folder /r/app/x it checks /r, /r/app and /r/app/x in
// that order. A parent is checked before anything is made in it, so a refusal stops the walk
// there.
bool SystemNotificationManager::makePrivateFolders(const std::filesystem::path& folder) const {
  const auto relative = folder.lexically_relative(privateRoot_);
  // The result is empty when no relative path exists, as between an absolute and a relative path,
  // and begins with ".." when the folder lies beside or above the root.
  if (relative.empty() || *relative.begin() == "..") return false;
  std::filesystem::path current = privateRoot_;
  // EEXIST is no failure, since an earlier run may have left the folder. It is also reported for a
  // file or a link of that name, which the check after it turns down.
  if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!isPrivateFolder(current)) return false;
  for (const auto& part : relative) {
    // "." means that `folder` is the root itself, which has been checked already.
    if (part == ".") continue;
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!isPrivateFolder(current)) return false;
  }
  return true;
}

void SystemNotificationManager::resetAttachmentFolder() {
  // Nothing is deleted through a folder someone else could have put there.
  if (!makePrivateFolders(attachmentDirectory_.parent_path())) return;
  std::error_code ignored;
  std::filesystem::remove_all(attachmentDirectory_, ignored);
  // The result is not needed: notificationAttachment repeats the check before it writes a file.
  makePrivateFolders(attachmentDirectory_);
}

// Must start on the main actor. Errors from the authorization request and from adding reach the
// caller, while a failing icon just leaves the notification without one.
platform::Async<void> SystemNotificationManager::showNotification(const SystemNotificationContent& shown) {
  platform::MainActor::assertIsolated();
  // Keeps the manager alive while the coroutine is suspended; the copy of the content below does
  // the same for the caller's argument.
  auto self = shared_from_this();
  const SystemNotificationContent content = shown;
  // Set again on each show, so responses come to this manager even if another one became the
  // delegate after make.
  center_->setDelegate(weak_from_this());

  const platform::UserNotificationSettings settings = co_await center_->notificationSettings();
  if (settings.authorizationStatus == platform::UserNotificationAuthorizationStatus::notDetermined) {
    // Whatever the answer, the request is made: a refusal shows as its failure.
    co_await center_->requestAuthorization(platform::UserNotificationAuthorizationOptions::alert |
                                           platform::UserNotificationAuthorizationOptions::sound |
                                           platform::UserNotificationAuthorizationOptions::badge);
  }

  platform::UserNotificationRequest request;
  request.identifier = content.id;
  auto& body = request.content;
  body.title = content.title;
  // An empty subtitle counts as none, and so does an empty group id below.
  if (content.subtitle && !content.subtitle->empty()) body.subtitle = *content.subtitle;
  body.body = content.body;
  if (content.groupId && !content.groupId->empty()) body.threadIdentifier = *content.groupId;

  // The icon may name a file: it is read off the main actor.
  std::optional<platform::Image> iconImage;
  if (content.icon) {
    auto reading = platform::performBlocking([icon = *content.icon] { return notificationIconImage(icon); });
    iconImage = co_await reading;
  }
  // Files of an earlier notification under this id go now, even when there is no new icon. It has
  // to happen before notificationAttachment, which files the new icon under the same id and would
  // otherwise see it deleted.
  removeAttachments(content.id);
  if (auto attachment = notificationAttachment(iconImage, content.id)) body.attachments = {std::move(*attachment)};

  // Silence wins over a sound name: with both given, no sound is set.
  if (!content.silent) {
    body.sound = content.sound && !content.sound->empty() ? platform::UserNotificationSound::named(*content.sound)
                                                          : platform::UserNotificationSound::defaultSound();
  }

  // Buttons belong to a category and not to a request, so each id gets a category of its own. It
  // is registered before the request that refers to it is added.
  const std::string category = std::string(SystemNotificationIdentifiers::categoryPrefix) + content.id;
  co_await registerCategory(category, content.actions, content.closeButtonText, content.hasReply,
                            content.replyPlaceholder);
  body.categoryIdentifier = category;

  try {
    co_await center_->add(request);
  } catch (...) {
    // Without a notification nothing would call for these files again. The category stays
    // registered and is replaced when the id is shown again.
    removeAttachments(content.id);
    throw;
  }
}

// Writes the image as a PNG and records the file under the notification's id. Every failure gives
// no attachment rather than an error: an image without usable pixels or PNG bytes ends quietly,
// while trouble with the folder, the file or the attachment is logged.
std::optional<platform::UserNotificationAttachment> SystemNotificationManager::notificationAttachment(
    const std::optional<platform::Image>& image, const std::string& notificationId) {
  if (!image) return std::nullopt;
  auto bitmap = image->cgImage();
  if (!bitmap) return std::nullopt;
  platform::Data png;
  try {
    png = platform::ImageRep(bitmap, image->size()).representationUsingType(platform::BitmapImageFileType::png);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (png.bytes().empty()) return std::nullopt;

  std::filesystem::path file;
  try {
    // Checked at each write, because the folder's mode or owner may have changed since the manager
    // was made.
    if (!makePrivateFolders(attachmentDirectory_)) {
      throw std::runtime_error("The notification attachment folder " + attachmentDirectory_.string() +
                               " is not a private folder of the user's");
    }
    // The name is a fresh UUID and not the notification's id, which may contain a slash.
    file = attachmentDirectory_ / (platform::UUID().uuidString() + ".png");
    platform::FileManager::writeAtomically(file, png.bytes(), 0600);
    auto attachment =
        platform::UserNotificationAttachment::make(platform::UUID().uuidString(), file, std::string(pngTypeIdentifier));
    // Recorded once the attachment exists. Until then the catch below is what deletes the file.
    attachmentURLsByNotificationId_[notificationId].push_back(file);
    return attachment;
  } catch (...) {
    // An empty path means that the failure came before a file name was chosen.
    if (!file.empty()) removeFileIgnoringFailure(file);
    pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to create notification icon attachment",
                             {.underlying = pelmora::AnyError::current()});
    return std::nullopt;
  }
}

// Tries a data URL, then an existing path, then a file URL. It runs off the main actor, so it must
// not touch the manager's state. Since paths come before URLs, "%20" in the name of an existing
// file is taken literally, whereas in a file URL it stands for a space. Other URLs give no image
// and are not fetched.
std::optional<platform::Image> SystemNotificationManager::notificationIconImage(std::string_view icon) {
  if (icon.starts_with("data:")) return imageFromDataURL(icon);
  std::error_code failure;
  const std::filesystem::path path(icon);
  if (!icon.empty() && std::filesystem::exists(path, failure)) return imageFromFile(path);
  auto url = platform::URL::fromString(icon);
  if (!url || !url->isFileURL()) return std::nullopt;
  return imageFromFile(url->path());
}

void SystemNotificationManager::removeAttachments(const std::string& notificationId) {
  auto found = attachmentURLsByNotificationId_.find(notificationId);
  if (found == attachmentURLsByNotificationId_.end()) return;
  // The list is moved out before its entry is erased, as erasing destroys it. A file that cannot
  // be deleted is forgotten here and is left to the next resetAttachmentFolder.
  const auto files = std::move(found->second);
  attachmentURLsByNotificationId_.erase(found);
  for (const auto& file : files) removeFileIgnoringFailure(file);
}

// The arguments are taken by value because the coroutine suspends while it still needs them.
// Actions are listed as reply, buttons in the given order, close.
platform::Async<void> SystemNotificationManager::registerCategory(std::string identifier,
                                                                  std::vector<std::string> actions,
                                                                  std::optional<std::string> closeButtonText,
                                                                  bool hasReply,
                                                                  std::optional<std::string> replyPlaceholder) {
  auto self = shared_from_this();
  platform::UserNotificationCategory category;
  category.identifier = identifier;
  if (hasReply) {
    platform::UserNotificationAction reply;
    reply.identifier = std::string(SystemNotificationIdentifiers::reply);
    reply.title = "Reply";
    reply.textInput = platform::UserNotificationTextInput{"Send", replyPlaceholder.value_or("")};
    category.actions.push_back(std::move(reply));
  }
  for (std::size_t index = 0; index < actions.size(); ++index) {
    platform::UserNotificationAction button;
    // The position travels in the identifier and comes back through actionIndex: the second button
    // ends in "1" and is reported as index 1.
    button.identifier = std::string(SystemNotificationIdentifiers::actionPrefix) + std::to_string(index);
    button.title = actions[index];
    category.actions.push_back(std::move(button));
  }
  if (closeButtonText && !closeButtonText->empty()) {
    platform::UserNotificationAction close;
    close.identifier = std::string(SystemNotificationIdentifiers::close);
    close.title = *closeButtonText;
    category.actions.push_back(std::move(close));
  }
  // Asks for dismissals to be reported, which the dismiss branch of didReceive depends on.
  category.options = platform::UserNotificationCategoryOptions::customDismissAction;

  // Setting categories replaces the whole set, so the registered ones are read first and handed
  // back with the new one. Dropping the entry with the same identifier lets a repeated show change
  // its buttons without leaving a duplicate.
  std::vector<platform::UserNotificationCategory> categories = co_await center_->notificationCategories();
  std::erase_if(categories, [&](const platform::UserNotificationCategory& registered) {
    return registered.identifier == category.identifier;
  });
  categories.push_back(std::move(category));
  center_->setNotificationCategories(std::move(categories));
}

// Lists delivered notifications in the centre's order; requests still pending do not appear.
platform::Async<boost::json::array> SystemNotificationManager::getHistory() {
  auto self = shared_from_this();
  const std::vector<platform::DeliveredUserNotification> delivered = co_await center_->deliveredNotifications();
  boost::json::array history;
  for (const auto& notification : delivered) {
    const auto& content = notification.request.content;
    NotificationHistoryItem item{notification.request.identifier, content.threadIdentifier, content.title,
                                 content.subtitle, content.body};
    history.push_back(item.dictionary());
  }
  co_return history;
}

// Covers a request that is still pending as well as a delivered notification, unlike
// removeNotifications. The event is for callers whose backend should hear of a close that the user
// did not make.
void SystemNotificationManager::close(const std::string& notificationId, bool emitEvent) {
  center_->removePendingNotificationRequests({notificationId});
  center_->removeDeliveredNotifications({notificationId});
  removeAttachments(notificationId);
  if (emitEvent) sendEvent(SystemNotificationEvents::close, NotificationClosePayload{notificationId});
}

void SystemNotificationManager::removeNotifications(const std::vector<std::string>& ids) {
  center_->removeDeliveredNotifications(ids);
  for (const auto& id : ids) removeAttachments(id);
}

platform::Async<void> SystemNotificationManager::removeNotifications(std::string groupId) {
  auto self = shared_from_this();
  const std::vector<platform::DeliveredUserNotification> delivered = co_await center_->deliveredNotifications();
  std::vector<std::string> ids;
  for (const auto& notification : delivered) {
    // The comparison is exact, so "g" does not match "G". An empty group id matches the
    // notifications shown without a group, whose thread identifier was left unset.
    if (notification.request.content.threadIdentifier == groupId) ids.push_back(notification.request.identifier);
  }
  if (ids.empty()) co_return;
  center_->removeDeliveredNotifications(ids);
  for (const auto& id : ids) removeAttachments(id);
}

void SystemNotificationManager::removeAllAttachments() {
  for (const auto& [id, files] : attachmentURLsByNotificationId_) {
    // The recorded files are deleted one by one first, because resetAttachmentFolder does nothing
    // when the parent folder is not private.
    for (const auto& file : files) removeFileIgnoringFailure(file);
  }
  attachmentURLsByNotificationId_.clear();
  resetAttachmentFolder();
}

void SystemNotificationManager::willPresent(
    platform::UserNotificationCenter&, const platform::DeliveredUserNotification& notification,
    std::function<void(platform::UserNotificationPresentationOptions)> completionHandler) {
  using Options = platform::UserNotificationPresentationOptions;
  // The presentation is chosen here by the delegate, so a sound is added just for requests that
  // carry one; a silent notification still gets its banner and list entry.
  Options options = Options::banner | Options::list;
  if (notification.request.content.sound) options = options | Options::sound;
  completionHandler(options);
}

void SystemNotificationManager::didReceive(platform::UserNotificationCenter&,
                                           const platform::UserNotificationResponse& response,
                                           std::function<void()> completionHandler) {
  const std::string& id = response.notification.request.identifier;
  const std::string& action = response.actionIdentifier;
  // The reply branch also needs text. A reply action without it falls through to actionIndex,
  // which rejects it for lacking the action prefix, so no event is sent. Unknown identifiers end
  // the same way.
  if (action == platform::UserNotificationDefaultActionIdentifier) {
    sendEvent(SystemNotificationEvents::click, NotificationClickPayload{id});
  } else if (action == platform::UserNotificationDismissActionIdentifier) {
    sendEvent(SystemNotificationEvents::close, NotificationClosePayload{id});
  } else if (action == SystemNotificationIdentifiers::reply && response.userText) {
    sendEvent(SystemNotificationEvents::reply, NotificationReplyPayload{id, *response.userText});
  } else if (action == SystemNotificationIdentifiers::close) {
    sendEvent(SystemNotificationEvents::close, NotificationClosePayload{id});
  } else if (auto index = actionIndex(action)) {
    sendEvent(SystemNotificationEvents::action, NotificationActionPayload{id, *index});
  }
  // Reached on every branch, including those that send nothing, and it does not wait for the
  // event's task to finish.
  completionHandler();
}

}  // namespace tovel
