/*
 * Makes plain platform menu items, with or without an action, a key equivalent or a submenu.
 * Unlike Menu::Item they have no subscribers, and no target is set here: a caller that needs a
 * particular one sets it on the result.
 */
#include "PelmoraMacOSUI/MenuItem.hpp"

#include <utility>

namespace pelmora {

std::shared_ptr<platform::MenuItem> MenuItem::make(std::string title, std::optional<platform::Image> icon) {
  auto item = std::make_shared<platform::MenuItem>(std::move(title), std::nullopt, std::string());
  item->setImage(std::move(icon));
  return item;
}

std::shared_ptr<platform::MenuItem> MenuItem::make(std::string title, std::optional<platform::Image> icon,
                                                   std::string action) {
  auto item = std::make_shared<platform::MenuItem>(std::move(title), std::move(action), std::string());
  item->setImage(std::move(icon));
  return item;
}

// The constructor takes the key alone, so the modifiers are set in a separate step.
std::shared_ptr<platform::MenuItem> MenuItem::make(std::string title, std::optional<platform::Image> icon,
                                                   std::string key, platform::ModifierFlags modifier,
                                                   std::string action) {
  auto item = std::make_shared<platform::MenuItem>(std::move(title), std::move(action), std::move(key));
  item->setKeyEquivalentModifierMask(modifier);
  item->setImage(std::move(icon));
  return item;
}

// Starts from the item without an action. A null builder or an empty list leaves it without a
// submenu, so it does not open an empty one.
std::shared_ptr<platform::MenuItem> MenuItem::makeWithSubitems(std::string title, std::optional<platform::Image> icon,
                                                               const Menu::ItemsBuilder& subitems) {
  auto item = make(std::move(title), std::move(icon));
  Menu::Items items = subitems ? subitems() : Menu::Items{};
  if (!items.empty()) item->setSubmenu(Menu::make(items));
  return item;
}

}  // namespace pelmora
