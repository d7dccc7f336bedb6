#pragma once
// The built-in main menu every app starts with: the application menu named
// after the app, and the "File", "Edit", "View" and "Window" menus with the
// standard actions. No item has a target: actions travel the action chain.

#include <memory>

namespace platform {
class Menu;
}

namespace tovel {

struct MainMenu {
  /// The top-level menu.
  std::shared_ptr<platform::Menu> menu;
  /// The submenu of the application menu's "Services" item.
  std::shared_ptr<platform::Menu> servicesMenu;
};

/// Builds the menu; main thread.
MainMenu makeMainMenu();

}  // namespace tovel
