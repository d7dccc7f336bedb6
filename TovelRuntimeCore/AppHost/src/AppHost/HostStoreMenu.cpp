/*
 * Adds the update and feedback items to an app's menus and carries out their actions. Whether an
 * app gets them depends on a store identity that is read from its manifest once and cached behind
 * a mutex. The items point at one shared target, whose actions lead back to `checkForUpdates` and
 * `shareFeedback`; fixed identifiers let a repeated call recognise what an earlier one added. A
 * feedback request may first capture the window, encode it as PNG and write it to a private file,
 * whose path then travels with the deep link.
 */
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

/// The process's store identity: unread until `read` is set.
struct StoreIdentityState {
  // Stays locked during the first read as well, so that callers arriving together wait for one
  // read of the file instead of each doing their own.
  std::mutex mutex;
  // Tells "not read yet" apart from "read, and not a store app", since `identity` is empty in both
  // cases.
  bool read = false;
  std::optional<HostStoreMenu::StoreIdentity> identity;
};

StoreIdentityState& storeIdentityState() {
  static StoreIdentityState state;
  return state;
}

/// The receiver of the store items' actions; one for the life of the process.
class StoreMenuTarget final : public platform::Responder {
 public:
  StoreMenuTarget() {
    // Registered under the same constants that the items carry as their action, which is what ties
    // a chosen item to its function.
    addAction(std::string(HostStoreMenu::shareFeedbackAction), [](const std::any&) { HostStoreMenu::shareFeedback(); });
    addAction(std::string(HostStoreMenu::checkForUpdatesAction),
              [](const std::any&) { HostStoreMenu::checkForUpdates(); });
  }
};

const std::shared_ptr<StoreMenuTarget>& sharedStoreMenuTarget() {
  static const auto target = std::make_shared<StoreMenuTarget>();
  return target;
}

// A missing key, a value that is not a string and an empty string all give none, so a numeric
// "version" counts as absent.
std::optional<std::string> storeManifestString(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return std::string(value->as_string());
}

std::shared_ptr<platform::MenuItem> makeStoreItem(std::string title, std::string_view action,
                                                  std::string_view identifier, std::string_view symbol) {
  auto item = std::make_shared<platform::MenuItem>(std::move(title), std::string(action), "");
  item->setIdentifier(std::string(identifier));
  item->setImage(platform::Image::systemSymbol(symbol, std::nullopt));
  item->setTarget(sharedStoreMenuTarget());
  item->setEnabled(true);
  return item;
}

// Looks at the menu's own items only; an item inside a submenu is not found.
bool hasItemIdentified(const platform::Menu& menu, std::string_view identifier) {
  for (const auto& item : menu.items()) {
    if (item->identifier() == identifier) return true;
  }
  return false;
}

bool activationPolicyIsRegular() {
  return platform::Application::shared()->activationPolicy() == platform::ActivationPolicy::regular;
}

/// The window feedback is about: the key window, else the main window, else
/// the first visible one.
std::shared_ptr<platform::Window> feedbackWindow() {
  const auto application = platform::Application::shared();
  if (auto key = application->keyWindow()) return key;
  if (auto main = application->mainWindow()) return main;
  for (const auto& window : application->windows()) {
    if (window->isVisible()) return window;
  }
  return nullptr;
}

// Searches depth first in subview order, beginning with `view` itself, which must not be null.
std::shared_ptr<platform::WebView> firstWebView(const std::shared_ptr<platform::View>& view) {
  if (auto webView = std::dynamic_pointer_cast<platform::WebView>(view)) return webView;
  for (const auto& subview : view->subviews()) {
    if (auto found = firstWebView(subview)) return found;
  }
  return nullptr;
}

void openFeedbackLink(const std::string& storeAppId, const std::optional<std::string>& screenshotPath) {
  TovelAgentDeeplink::openShareStoreFeedback(storeAppId, screenshotPath);
}

void logScreenshotWriteFailure(pelmora::AnyError error) {
  pelmora::logger::warning(pelmora::Log::Domains::app, "HostStoreMenu: failed to write screenshot",
                           {.underlying = std::move(error), .submit = false});
}

}  // namespace

std::optional<HostStoreMenu::StoreIdentity> HostStoreMenu::storeIdentity() {
  auto& state = storeIdentityState();
  std::lock_guard lock(state.mutex);
  if (!state.read) {
    state.identity = readStoreIdentity();
    state.read = true;
  }
  // Returned as a copy, so that a caller holds nothing that a later install or reset could change.
  return state.identity;
}

// A missing bundle root, an unreadable or malformed file, a top level that is no object and a
// missing "storeAppId" all end in none. The other two keys are optional:
// {"storeAppId":"a1","version":""} gives the identity "a1" without project or version.
std::optional<HostStoreMenu::StoreIdentity> HostStoreMenu::readStoreIdentity() {
  const auto root = TovelAppPaths::bundledRoot();
  if (!root) return std::nullopt;
  boost::json::value parsed;
  try {
    parsed = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(*root / "package.json"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  const auto& object = parsed.as_object();
  auto storeAppId = storeManifestString(object, "storeAppId");
  if (!storeAppId) return std::nullopt;
  return StoreIdentity{std::move(*storeAppId), storeManifestString(object, "id"), storeManifestString(object, "version")};
}

void HostStoreMenu::installStoreIdentity(std::optional<StoreIdentity> identity) {
  auto& state = storeIdentityState();
  std::lock_guard lock(state.mutex);
  state.identity = std::move(identity);
  // Marked as read even when the identity is none, so that "no store app" stands as the answer and
  // the file is not consulted.
  state.read = true;
}

void HostStoreMenu::resetStoreIdentity() {
  auto& state = storeIdentityState();
  std::lock_guard lock(state.mutex);
  state.identity.reset();
  state.read = false;
}

// ---- Menus

std::shared_ptr<platform::MenuItem> HostStoreMenu::makeShareFeedbackItem() {
  return makeStoreItem("Share your feedback", shareFeedbackAction, shareFeedbackItemIdentifier, "bubble.left");
}

std::shared_ptr<platform::MenuItem> HostStoreMenu::makeCheckForUpdatesItem() {
  return makeStoreItem("Check for Updates\u2026", checkForUpdatesAction, checkForUpdatesItemIdentifier,
                       "clock.arrow.trianglehead.counterclockwise.rotate.90");
}

void HostStoreMenu::suffixMainMenu(const std::shared_ptr<platform::Menu>& menu) {
  if (!menu || !storeIdentity()) return;
  // A filled menu is taken to begin with the app menu; an empty one has none, so an app item is
  // built below to hold both store items.
  if (menu->numberOfItems() > 0) {
    installFeedbackMenu(*menu);
    installCheckForUpdatesItem(*menu);
    return;
  }
  auto item = std::make_shared<platform::MenuItem>(pelmora::mainBundleDisplayName().value_or("App"));
  auto submenu = std::make_shared<platform::Menu>(item->title());
  appendStoreItems(*submenu);
  item->setSubmenu(submenu);
  menu->addItem(item);
}

std::shared_ptr<platform::Menu> HostStoreMenu::dockMenu(std::shared_ptr<platform::Menu> menu) {
  // Checked before a menu is created, so an app without a store identity that passes null gets
  // null back.
  if (!storeIdentity()) return menu;
  if (!menu) menu = std::make_shared<platform::Menu>();
  appendStoreItems(*menu);
  return menu;
}

std::shared_ptr<platform::Menu> HostStoreMenu::trayMenu(std::shared_ptr<platform::Menu> menu) {
  // A regular app has a Dock menu and a main menu to carry the store items, so its tray menu is
  // returned as given, null included.
  if (activationPolicyIsRegular()) return menu;
  return dockMenu(std::move(menu));
}

void HostStoreMenu::suffixTrayMenu(const std::shared_ptr<platform::Menu>& menu) {
  if (!menu || !storeIdentity() || activationPolicyIsRegular()) return;
  appendStoreItems(*menu);
}

void HostStoreMenu::appendStoreItems(platform::Menu& menu) {
  // The share item stands for the pair, as both are added together. [Open] becomes [Open,
  // separator, Check for Updates…, Share your feedback], and a second call stops here.
  if (hasItemIdentified(menu, shareFeedbackItemIdentifier)) return;
  if (menu.numberOfItems() > 0) menu.addItem(platform::MenuItem::separatorItem());
  menu.addItem(makeCheckForUpdatesItem());
  menu.addItem(makeShareFeedbackItem());
}

void HostStoreMenu::installFeedbackMenu(platform::Menu& mainMenu) {
  // A copy, because items are removed from the menu while this list is walked.
  const std::vector<std::shared_ptr<platform::MenuItem>> snapshot = mainMenu.items();
  for (const auto& item : snapshot) {
    if (item->identifier() == feedbackMenuIdentifier || item->title() == "Feedback") mainMenu.removeItem(item);
  }
  auto submenu = std::make_shared<platform::Menu>("Feedback");
  // With automatic enabling off, the enabled state given by `makeStoreItem` stands.
  submenu->setAutoenablesItems(false);
  submenu->addItem(makeShareFeedbackItem());
  auto feedback = std::make_shared<platform::MenuItem>("Feedback");
  feedback->setIdentifier(std::string(feedbackMenuIdentifier));
  feedback->setSubmenu(submenu);

  // Looked up after the removal, so that the index fits the menu as it now is: [App, Feedback,
  // Edit, Window] has shrunk to [App, Edit, Window], "Window" is at 2, and the result is [App,
  // Edit, Feedback, Window].
  const auto& items = mainMenu.items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (items[index]->title() == "Window") {
      mainMenu.insertItem(feedback, index);
      // Leaves at once, since the insertion has changed the list being walked.
      return;
    }
  }
  mainMenu.addItem(feedback);
}

void HostStoreMenu::installCheckForUpdatesItem(platform::Menu& mainMenu) {
  if (mainMenu.numberOfItems() == 0) return;
  const auto appMenu = mainMenu.items().front()->submenu();
  // An app item without a submenu is left alone, and the identifier keeps a repeated call from
  // adding a second update item.
  if (!appMenu || hasItemIdentified(*appMenu, checkForUpdatesItemIdentifier)) return;
  appMenu->insertItem(makeCheckForUpdatesItem(), appMenuInsertionIndex(*appMenu));
}

// Runs two passes, so an About item decides the place even when a Quit item comes before it.
// [About X, separator, Quit X] gives 1, [Settings, Hide, Quit X] gives 2, and an empty menu gives
// 0.
std::size_t HostStoreMenu::appMenuInsertionIndex(const platform::Menu& appMenu) {
  const auto& items = appMenu.items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    // The title test needs the space after "About", so an item titled just "About" is recognised
    // only by its action.
    if (items[index]->action() == "orderFrontStandardAboutPanel:" || items[index]->title().starts_with("About ")) {
      return index + 1;
    }
  }
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (items[index]->action() == "terminate:" || items[index]->title().starts_with("Quit")) return index;
  }
  return items.size();
}

// ---- Actions

void HostStoreMenu::checkForUpdates() {
  // Looked up when the item is chosen, so an item left in a menu does nothing if there is no
  // identity by then.
  const auto identity = storeIdentity();
  if (!identity) return;
  TovelAgentDeeplink::openCheckStoreAppUpdates(identity->storeAppId, identity->projectId);
}

void HostStoreMenu::shareFeedback() {
  const auto identity = storeIdentity();
  if (!identity) return;
  // Chosen before the alert is shown, because the alert's own window may become the key window
  // while it runs.
  const auto window = feedbackWindow();
  // With no window to capture there is nothing to ask, so the feedback link opens directly.
  if (!window) {
    openFeedbackLink(identity->storeAppId, std::nullopt);
    return;
  }
  platform::Alert alert;
  alert.setMessageText("Share Feedback");
  alert.setInformativeText("Do you want to attach a screenshot of the current window?");
  alert.addButton("Attach Screenshot");
  alert.addButton("Don't Attach");
  alert.addButton("Cancel");
  const platform::ModalResponse response = alert.runModal();
  // The responses follow the order in which the buttons were added: first attaches, second does
  // not. Cancel matches neither branch, so no link is opened.
  if (response == platform::ModalResponse::alertFirstButtonReturn) {
    // The identifier is copied into the completion, which can run after this function has
    // returned. A failed capture passes none as the path, and the link still opens without a
    // screenshot.
    captureScreenshot(window, [storeAppId = identity->storeAppId](std::optional<std::string> path) {
      openFeedbackLink(storeAppId, path);
    });
  } else if (response == platform::ModalResponse::alertSecondButtonReturn) {
    openFeedbackLink(identity->storeAppId, std::nullopt);
  }
}

// ---- Screenshots

void HostStoreMenu::captureScreenshot(const std::shared_ptr<platform::Window>& window,
                                      std::function<void(std::optional<std::string>)> completion) {
  // A null window or one without a content view falls through to the end, where the completion
  // gets none at once.
  const auto content = window ? window->contentView() : nullptr;
  if (auto webView = content ? firstWebView(content) : nullptr) {
    webView->takeSnapshot(
        platform::SnapshotConfiguration{},
        [completion = std::move(completion)](std::optional<platform::Image> image, std::optional<platform::Error> error) {
          // Continues in a main-actor task, so the file is written and the completion called
          // there, whatever thread the snapshot callback arrives on.
          platform::Task<void>(
              [completion, image = std::move(image), error = std::move(error)]() -> platform::Async<void> {
                if (error) {
                  pelmora::logger::warning(pelmora::Log::Domains::app, "HostStoreMenu: window snapshot failed",
                                           {.underlying = pelmora::AnyError::fromPlatformError(*error), .submit = false});
                }
                // Depends on the image alone: an error is logged above, but an image that came
                // with it would still be written.
                std::optional<std::string> path = image ? writeScreenshotPNG(*image) : std::nullopt;
                if (completion) completion(std::move(path));
                co_return;
              },
              platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("store feedback screenshot"));
        });
    return;
  }
  std::optional<std::string> path;
  if (content) {
    const platform::CGRect bounds = content->bounds();
    // Without a web view the content view draws itself into a bitmap of its own bounds; if no
    // bitmap can be made, the path stays none.
    if (auto rep = content->bitmapImageRepForCachingDisplayInRect(bounds)) {
      content->cacheDisplayInRect(bounds, *rep);
      platform::Image image(bounds.size);
      image.addRepresentation(*rep);
      path = writeScreenshotPNG(image);
    }
  }
  if (completion) completion(std::move(path));
}

// Goes through TIFF to get from an image to a bitmap representation that can be encoded as PNG.
// The encoding is finished before the folder or file is touched, so a failure there leaves nothing
// on disk.
std::optional<std::string> HostStoreMenu::writeScreenshotPNG(const platform::Image& image) {
  platform::Data png;
  try {
    const platform::Data tiff = image.tiffRepresentation();
    png = platform::ImageRep::withData(tiff.bytes()).representationUsingType(platform::BitmapImageFileType::png);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (png.size() == 0) return std::nullopt;

  fs::path folder;
  try {
    folder = platform::checkedPrivateRuntimeFolder(screenshotFolderName, "feedback screenshot folder");
  } catch (const std::exception&) {
    logScreenshotWriteFailure(pelmora::AnyError::current());
    return std::nullopt;
  }
  // The fresh UUID gives each screenshot its own name, so the exclusive open below does not
  // collide with earlier files.
  const fs::path path = folder / ("tovel-app-feedback-" + platform::UUID().uuidString() + ".png");
  // A new file only the user may read: never one that exists (or a link).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    logScreenshotWriteFailure(std::system_error(errno, std::generic_category(), "Cannot create " + path.string()));
    return std::nullopt;
  }
  std::size_t written = 0;
  int failure = 0;
  // A write may take only part of the data: of 100 bytes with 60 accepted, the next round offers
  // the remaining 40 from offset 60. An interrupted write is repeated from the same place.
  while (written < png.size()) {
    const ssize_t n = ::write(fd, png.data() + written, png.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Closing can report a write error that came late, so it counts as a failure too, but an earlier
  // write error is kept as the cause.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  // The incomplete file is removed so that no truncated image stays behind; the cause is already
  // held in `failure`, so the removal cannot overwrite it.
  if (failure != 0) {
    ::unlink(path.c_str());
    logScreenshotWriteFailure(std::system_error(failure, std::generic_category(), "Cannot write " + path.string()));
    return std::nullopt;
  }
  return path.string();
}

}  // namespace tovel
