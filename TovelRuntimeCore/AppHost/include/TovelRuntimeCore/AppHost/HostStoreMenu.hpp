#pragma once
// The store's items in the menus of an app installed from the store: "Check
// for Updates…" asks the main application to look for a newer version of the
// app, "Share your feedback" hands it a feedback request, optionally with a
// PNG screenshot of the app's current window. Both travel as deep links
// (TovelAgentDeeplink). An app is a store app when its `package.json` (in
// `TovelAppPaths::bundledRoot()`) has a non-empty string "storeAppId"; for
// every other app each operation here leaves menus as they are and does
// nothing.
//
// The operations are idempotent: the store "Feedback" menu is replaced on
// each `suffixMainMenu`, the update item goes into the app menu once, and
// `appendStoreItems` adds its items once per menu, so that the Dock and tray
// menus, passed in again each time they are shown, do not grow.
//
// Everything runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Image;
class Menu;
class MenuItem;
class Window;
}  // namespace platform

namespace tovel {

class HostStoreMenu {
 public:
  HostStoreMenu() = delete;

  /// What the app's `package.json` says of its store entry.
  struct StoreIdentity {
    /// "storeAppId": never empty.
    std::string storeAppId;
    /// "id", when it is a non-empty string.
    std::optional<std::string> projectId;
    /// "version", when it is a non-empty string.
    std::optional<std::string> installedVersion;

    friend bool operator==(const StoreIdentity&, const StoreIdentity&) = default;
  };

  static constexpr std::string_view feedbackMenuIdentifier = "host-feedback-menu";
  static constexpr std::string_view shareFeedbackItemIdentifier = "host-feedback-share-item";
  static constexpr std::string_view checkForUpdatesItemIdentifier = "host-check-updates-item";
  static constexpr std::string_view shareFeedbackAction = "shareFeedback:";
  static constexpr std::string_view checkForUpdatesAction = "checkForUpdates:";

  /// The app's store identity, read on first use (thread safe) and kept for
  /// the life of the process; none for an app that is no store app.
  static std::optional<StoreIdentity> storeIdentity();
  /// Reads the identity now from `package.json` in `TovelAppPaths::bundledRoot()`.
  /// Nothing is logged on any failure.
  static std::optional<StoreIdentity> readStoreIdentity();
  /// Replaces the process's identity (for tests).
  static void installStoreIdentity(std::optional<StoreIdentity> identity);
  /// Makes the next `storeIdentity()` read `package.json` again (for tests).
  static void resetStoreIdentity();

  /// Adds the store's items to the main menu in place: a "Feedback" menu and
  /// the update item in the app menu, or, for an empty main menu, one item
  /// titled with the app's name holding both store items.
  static void suffixMainMenu(const std::shared_ptr<platform::Menu>& menu);
  /// The Dock menu with the store items appended (a new menu when none was
  /// given); the given menu unchanged for an app that is no store app.
  static std::shared_ptr<platform::Menu> dockMenu(std::shared_ptr<platform::Menu> menu);
  /// As `dockMenu`, for an app whose activation policy is not regular; a
  /// regular app's tray menu comes back unchanged.
  static std::shared_ptr<platform::Menu> trayMenu(std::shared_ptr<platform::Menu> menu);
  /// Appends the store items to a tray item's menu of an app that is a store
  /// app and whose activation policy is not regular.
  static void suffixTrayMenu(const std::shared_ptr<platform::Menu>& menu);
  /// Unless the menu already holds the share item: a separator (when the
  /// menu has items), the update item and the share item, at the end.
  static void appendStoreItems(platform::Menu& menu);

  /// Fresh items, enabled, targeting the shared menu target.
  static std::shared_ptr<platform::MenuItem> makeShareFeedbackItem();
  static std::shared_ptr<platform::MenuItem> makeCheckForUpdatesItem();

  /// Replaces every top-level item identified as the store "Feedback" menu
  /// (or titled "Feedback") by a new one, placed before "Window" or last.
  static void installFeedbackMenu(platform::Menu& mainMenu);
  /// Puts the update item into the app menu (the first item's submenu) once.
  static void installCheckForUpdatesItem(platform::Menu& mainMenu);
  /// Where the update item goes in `appMenu`: after the About item, else
  /// before the Quit item, else at the end.
  static std::size_t appMenuInsertionIndex(const platform::Menu& appMenu);

  /// The action of "Share your feedback": asks whether to attach a
  /// screenshot of the current window and opens the feedback deep link.
  static void shareFeedback();
  /// The action of "Check for Updates…": asks the main application to check
  /// the store for updates of this app.
  static void checkForUpdates();

  /// A screenshot of `window` written as PNG: from its content's first web
  /// view when it has one (the completion then runs later, on the main
  /// actor), else from its content view (the completion runs at once). The
  /// completion gets the file's path, or none.
  static void captureScreenshot(const std::shared_ptr<platform::Window>& window,
                                std::function<void(std::optional<std::string>)> completion);
  /// Writes `image` as a new PNG file "tovel-app-feedback-<UUID>.png" in the
  /// user's private feedback folder (mode 0700) with mode 0600; its path, or
  /// none (a failed write is logged, a failed encoding is not).
  static std::optional<std::string> writeScreenshotPNG(const platform::Image& image);
  /// The private folder the screenshots are written to.
  static constexpr std::string_view screenshotFolderName = "tovel-feedback";
};

}  // namespace tovel
