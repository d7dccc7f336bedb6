#pragma once
// Plain menu items made in one call, and the identifiers the web view gives
// its own context-menu items (so other code can recognise them). No builder
// sets a target: an item's action travels along the responder chain.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraMacOSUI/Menu.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"

namespace pelmora {

struct MenuItem {
  MenuItem() = delete;

  /// The identifiers of the web view's own context-menu items.
  static constexpr std::string_view wkMenuItemIdentifierCopyLinkWithHighlight =
      "WKMenuItemIdentifierCopyLinkWithHighlight";
  static constexpr std::string_view wkMenuItemIdentifierInspectElement = "WKMenuItemIdentifierInspectElement";
  static constexpr std::string_view wkMenuItemIdentifierReload = "WKMenuItemIdentifierReload";

  /// An item titled `title` showing `icon`, without action or key equivalent.
  static std::shared_ptr<platform::MenuItem> make(std::string title,
                                                  std::optional<platform::Image> icon = std::nullopt);
  /// The same, sending `action`.
  static std::shared_ptr<platform::MenuItem> make(std::string title, std::optional<platform::Image> icon,
                                                  std::string action);
  /// The same, sending `action` when chosen by `key` (a character, as text)
  /// with `modifier`.
  static std::shared_ptr<platform::MenuItem> make(std::string title, std::optional<platform::Image> icon,
                                                  std::string key, platform::ModifierFlags modifier,
                                                  std::string action);
  /// An item without action whose submenu holds the items `subitems`
  /// returns (called once, now); without items it has no submenu.
  static std::shared_ptr<platform::MenuItem> makeWithSubitems(std::string title, std::optional<platform::Image> icon,
                                                              const Menu::ItemsBuilder& subitems);
};

}  // namespace pelmora
