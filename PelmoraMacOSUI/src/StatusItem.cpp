/*
 * Creates items in the system status bar, with an image and optionally a menu, and hands back null
 * when the bar gives none.
 */
#include "PelmoraMacOSUI/StatusItem.hpp"

#include <utility>

namespace pelmora {

std::shared_ptr<platform::StatusItem> StatusItem::withImage(std::optional<platform::Image> image,
                                                            platform::CGFloat length) {
  auto item = platform::StatusBar::system()->statusItemWithLength(length);
  if (item) item->button()->setImage(std::move(image));
  return item;
}

std::shared_ptr<platform::StatusItem> StatusItem::make(std::optional<platform::Image> image, platform::CGFloat length,
                                                       platform::StatusItemBehavior /*behavior*/,
                                                       const Menu::ItemsBuilder& items) {
  auto item = withImage(std::move(image), length);
  // Built before the null check, so the items builder runs even when there is no item to receive
  // the menu.
  auto menu = Menu::build(items);
  if (item) item->setMenu(std::move(menu));
  return item;
}

}  // namespace pelmora
