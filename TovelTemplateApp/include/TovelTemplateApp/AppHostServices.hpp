#pragma once
// The services the app delegate calls at launch and from its menus that do
// not do their work yet: the activity record and its heartbeat, the store's
// update check and menu items. Each has its final name and call shape, so
// the delegate calls them where they belong; what each still has to do is
// said at the declaration.

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"

namespace platform {
class Menu;
}

namespace tovel {

class TovelAnalytics {
 public:
  TovelAnalytics() = delete;

  /// Records the app's opening. Still to come: the "app opened" event and
  /// the day's entry in the activity record.
  static platform::Async<void> trackAppOpened();
  /// Still to come: the daily heartbeat timer of the activity record.
  static void scheduleHeartbeat();
};

class HostStoreUpdateChecker {
 public:
  HostStoreUpdateChecker() = delete;

  /// Still to come: after ten seconds, the store's latest-version request
  /// and the prompt to update.
  static void checkOnLaunch();
};

class HostStoreMenu {
 public:
  HostStoreMenu() = delete;

  /// Adds the store's items to the main menu. Still to come: the feedback
  /// and update items for apps with a store identity; today no app has one,
  /// so the menu stays as it is.
  static void suffixMainMenu(const std::shared_ptr<platform::Menu>& menu);
  /// The Dock menu: `menu` with the store's items appended. Without a store
  /// identity (every app today) that is `menu` itself, absent or not.
  static std::shared_ptr<platform::Menu> dockMenu(std::shared_ptr<platform::Menu> menu);
};

}  // namespace tovel
