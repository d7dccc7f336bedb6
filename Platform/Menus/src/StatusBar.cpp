#include "Platform/Menus/StatusBar.hpp"

#include <algorithm>

namespace platform {

const std::shared_ptr<StatusBar>& StatusBar::system() {
  static const auto* bar = new std::shared_ptr<StatusBar>(std::make_shared<StatusBar>());  // alive for the process
  return *bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(CGFloat length) {
  std::erase_if(items_, [](const std::weak_ptr<StatusItem>& item) { return item.expired(); });
  auto item = std::make_shared<StatusItem>(weak_from_this(), length);
  items_.push_back(item);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  if (!item) return;
  const auto removed = std::erase_if(items_, [&](const std::weak_ptr<StatusItem>& held) {
    const auto live = held.lock();
    return !live || live == item;
  });
  if (removed > 0 && item->statusBar().get() == this) item->bar_.reset();
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::statusItems() const {
  std::vector<std::shared_ptr<StatusItem>> result;
  for (const auto& held : items_) {
    if (auto item = held.lock()) result.push_back(std::move(item));
  }
  return result;
}

}  // namespace platform
