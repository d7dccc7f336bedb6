#pragma once
// A tray's menus, built from menu-item templates (JSON objects with
// "label", "type", "accelerator", "submenu", ...) for one tray item: its
// own builder, apart from the application menu's. Every menu built here
// keeps each item's `enabled` as built and has the tray item as delegate;
// clicks reach the tray item ("menuItemClicked:", and
// "shareMenuItemClicked:" in share submenus).
//
// A member of another JSON type than the one it is read as counts as
// absent. Accelerators here know modifier words and single characters
// only ("CmdOrCtrl+Shift+K" gives "k" with Command and Shift; "Alt+F5"
// gives Option alone).
//
// The context-menu operations themselves are the tray item's
// (`TrayManager::TrayItem::setContextMenu`, `popUpContextMenu`,
// `closeContextMenus`). Main actor.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Events/Event.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayManager.hpp"

namespace tovel {

struct TrayAccelerator {
  std::string key;
  platform::ModifierFlags modifiers = platform::ModifierFlags::none;
  friend bool operator==(const TrayAccelerator&, const TrayAccelerator&) = default;
};

std::shared_ptr<platform::Menu> buildTrayMenu(const std::vector<boost::json::object>& templates,
                                              const std::shared_ptr<TrayManager::TrayItem>& target);
std::shared_ptr<platform::Menu> buildTrayMenu(const boost::json::array& templates,
                                              const std::shared_ptr<TrayManager::TrayItem>& target);
std::shared_ptr<platform::MenuItem> buildTrayMenuItem(const boost::json::object& itemTemplate,
                                                      const std::shared_ptr<TrayManager::TrayItem>& target);
TrayAccelerator parseTrayAccelerator(std::string_view accelerator);

}  // namespace tovel
