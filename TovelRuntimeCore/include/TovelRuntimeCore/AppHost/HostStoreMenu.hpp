#pragma once
// PLACEHOLDER (store): the store's menu items and the feedback flow.

#include <memory>

namespace platform {
class Menu;
}

namespace tovel {

class HostStoreMenu {
 public:
  HostStoreMenu() = delete;

  static void suffixMainMenu(const std::shared_ptr<platform::Menu>& menu);
  static std::shared_ptr<platform::Menu> dockMenu(std::shared_ptr<platform::Menu> menu);
};

}  // namespace tovel
