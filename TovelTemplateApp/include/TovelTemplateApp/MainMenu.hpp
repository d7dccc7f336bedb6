#pragma once
// The built-in main menu every app starts with: the application menu named
// after the app, and the "File", "Edit", "View" and "Window" menus with the
// standard actions. No item has a target: actions travel the action chain.
// On GTK the application menu is titled with the app's name (the menu bar
// shows titles as they are) and has no "Services", "Hide Others" or
// "Show All", which mean nothing on that desktop.

#include <memory>

namespace platform {
class Menu;
}

namespace tovel {

struct MainMenu {
  /// The top-level menu.
  std::shared_ptr<platform::Menu> menu;
  /// The submenu of the application menu's "Services" item; null on GTK.
  std::shared_ptr<platform::Menu> servicesMenu;
};

/// Builds the menu for the desktop backend chosen; main thread.
MainMenu makeMainMenu();

}  // namespace tovel
