#pragma once
// Status-bar items made in one call: an item of the system status bar with
// an image on its button and a menu built from a list of items.
//
// Main thread only.

#include <memory>
#include <optional>

#include "PelmoraMacOSUI/Menu.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Windowing/StatusBar.hpp"

namespace pelmora {

struct StatusItem {
  StatusItem() = delete;

  /// A new item of the system status bar of `length` whose button shows
  /// `image`; null when the bar gives no item.
  static std::shared_ptr<platform::StatusItem> withImage(std::optional<platform::Image> image,
                                                         platform::CGFloat length);

  /// `withImage`, whose menu holds the items `items` returns (called once,
  /// now). `behavior` is accepted but not applied: the item keeps the bar's
  /// default behaviour.
  static std::shared_ptr<platform::StatusItem> make(std::optional<platform::Image> image, platform::CGFloat length,
                                                    platform::StatusItemBehavior behavior,
                                                    const Menu::ItemsBuilder& items);
};

}  // namespace pelmora
