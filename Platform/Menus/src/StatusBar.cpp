/*
 * Keeps the status items of a bar and tells the installed backend about each change to them.
 * Buttons report through their item, and items report through changed, which stays silent once the
 * item has no live bar. The bar holds its items weakly, so the caller's reference is what keeps an
 * item in place.
 */
#include "Platform/Menus/StatusBar.hpp"

#include <algorithm>

#include "Platform/InstalledBackend.hpp"

namespace platform {

namespace {

using StatusBarBackendSlot = InstalledBackend<StatusBarBackend, HeadlessStatusBarBackend>;

}  // namespace

std::shared_ptr<StatusBarBackend> StatusBarBackend::current() { return StatusBarBackendSlot::current(); }

void StatusBarBackend::install(std::shared_ptr<StatusBarBackend> backend) {
  StatusBarBackendSlot::install(std::move(backend));
}

void HeadlessStatusBarBackend::statusItemDidChange(StatusItem&, StatusItemChange) {}

void StatusBarButton::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  // Reported even when the image is equal to the old one, unlike setTitle, which skips an
  // unchanged title.
  if (item_ != nullptr) item_->changed(StatusItemChange::image);
}

void StatusBarButton::setTitle(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  if (item_ != nullptr) item_->changed(StatusItemChange::title);
}

StatusItem::StatusItem(std::weak_ptr<StatusBar> bar, CGFloat length) : bar_(std::move(bar)), length_(length) {
  // A plain back pointer, which the destructor has to clear.
  button_->item_ = this;
}

StatusItem::~StatusItem() {
  button_->item_ = nullptr;  // the button may outlive its item
  // Released while in its bar: it leaves it.
  changed(StatusItemChange::removed);
}

void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
  if (menu == menu_) return;
  menu_ = std::move(menu);
  changed(StatusItemChange::menu);
}

void StatusItem::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  changed(StatusItemChange::visibility);
}

void StatusItem::changed(StatusItemChange change) {
  if (bar_.expired()) return;  // removed, or its bar is gone
  StatusBarBackend::current()->statusItemDidChange(*this, change);
}

const std::shared_ptr<StatusBar>& StatusBar::system() {
  static const auto* bar = new std::shared_ptr<StatusBar>(std::make_shared<StatusBar>());  // alive for the process
  return *bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(CGFloat length) {
  // Entries of released items are swept out here, since an item's destructor does not touch the
  // list.
  std::erase_if(items_, [](const std::weak_ptr<StatusItem>& item) { return item.expired(); });
  auto item = std::make_shared<StatusItem>(weak_from_this(), length);
  items_.push_back(item);
  // Reported after the item is in the list, so a backend that asks for statusItems during the call
  // finds it.
  item->changed(StatusItemChange::added);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  if (!item) return;
  const auto removed = std::erase_if(items_, [&](const std::weak_ptr<StatusItem>& held) {
    const auto live = held.lock();
    return !live || live == item;
  });
  // The count includes expired entries swept out on the way, so the item's own bar is checked too.
  if (removed > 0 && item->statusBar().get() == this) {
    // Must come before the reset: changed returns early without a bar. The reset then keeps the
    // destructor from reporting the removal again.
    item->changed(StatusItemChange::removed);
    item->bar_.reset();
  }
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::statusItems() const {
  std::vector<std::shared_ptr<StatusItem>> result;
  for (const auto& held : items_) {
    if (auto item = held.lock()) result.push_back(std::move(item));
  }
  return result;
}

}  // namespace platform
