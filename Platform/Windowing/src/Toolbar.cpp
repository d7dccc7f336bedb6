/*
 * Builds a toolbar's items from its delegate the first time they are needed. Reading, inserting
 * and removing load the defaults first, so an index counts them too. An item belongs to one
 * toolbar at a time: makeItem() sets its weak link to the toolbar and removeItem() clears it.
 */
#include "Platform/Windowing/Toolbar.hpp"

#include <algorithm>
#include <string>

#include "Platform/Diagnostics.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {

// A delegate that overrides nothing supplies nothing: callers of makeItem() skip a null item, and
// the empty lists below give an empty toolbar.
std::shared_ptr<ToolbarItem> ToolbarDelegate::itemForItemIdentifier(Toolbar&, const ToolbarItemIdentifier&, bool) {
  return nullptr;
}

std::vector<ToolbarItemIdentifier> ToolbarDelegate::toolbarDefaultItemIdentifiers(Toolbar&) { return {}; }

std::vector<ToolbarItemIdentifier> ToolbarDelegate::toolbarAllowedItemIdentifiers(Toolbar&) { return {}; }

std::shared_ptr<ToolbarItem> Toolbar::makeItem(ToolbarDelegate& delegate, const ToolbarItemIdentifier& identifier) {
  auto item = delegate.itemForItemIdentifier(*this, identifier, true);
  if (!item) return nullptr;
  if (item->toolbar() || std::find(items_.begin(), items_.end(), item) != items_.end()) {
    // Two places for one item would leave one of them pointing at a toolbar
    // it is no longer in once the other is removed.
    reportWarning("A toolbar delegate gave an item that is already in a toolbar for \"" + identifier +
                  "\"; it is left out");
    return nullptr;
  }
  item->toolbar_ = weak_from_this();
  return item;
}

void Toolbar::loadItemsIfNeeded() {
  // `loading_` stops the recursion when the delegate reads the items while it is being asked for
  // them; it then sees the list as it stands.
  if (loaded_ || loading_) return;
  auto delegate = delegate_.lock();
  // `loaded_` stays false here, so a later call tries again once there is a delegate.
  if (!delegate) return;
  auto keepAlive = weak_from_this().lock();  // the delegate may drop the last other reference
  loading_ = true;
  try {
    const auto defaults = delegate->toolbarDefaultItemIdentifiers(*this);
    allowed_ = delegate->toolbarAllowedItemIdentifiers(*this);
    std::vector<std::shared_ptr<ToolbarItem>> built;
    for (const auto& identifier : defaults) {
      if (auto item = makeItem(*delegate, identifier)) built.push_back(std::move(item));
    }
    // Items inserted while the delegate was being asked follow the defaults.
    items_.insert(items_.begin(), built.begin(), built.end());
  } catch (...) {
    // The built items are still in a local list, so a failure adds none of them and the next
    // access starts over.
    loading_ = false;
    throw;
  }
  loading_ = false;
  loaded_ = true;
}

const std::vector<std::shared_ptr<ToolbarItem>>& Toolbar::items() {
  loadItemsIfNeeded();
  return items_;
}

std::vector<std::shared_ptr<ToolbarItem>> Toolbar::visibleItems() {
  loadItemsIfNeeded();
  return visible_ ? items_ : std::vector<std::shared_ptr<ToolbarItem>>{};
}

void Toolbar::insertItem(const ToolbarItemIdentifier& identifier, std::size_t index) {
  loadItemsIfNeeded();
  // An index equal to the size is allowed and appends.
  if (index > items_.size()) {
    Exception::raise(std::string(NSRangeException), "Toolbar item index " + std::to_string(index) +
                                                         " is beyond the " + std::to_string(items_.size()) + " items");
  }
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto keepAlive = weak_from_this().lock();
  auto item = makeItem(*delegate, identifier);
  if (!item) return;
  // The delegate may have changed the items meanwhile.
  if (index > items_.size()) index = items_.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void Toolbar::removeItem(std::size_t index) {
  loadItemsIfNeeded();
  if (index >= items_.size()) {
    Exception::raise(std::string(NSRangeException), "Toolbar item index " + std::to_string(index) +
                                                         " is beyond the " + std::to_string(items_.size()) + " items");
  }
  // Keeps the item alive past the erase, so its link can still be cleared.
  auto item = items_[index];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  item->toolbar_.reset();
}

void Toolbar::validateVisibleItems() {
  // Loops over a copy, so an item's validate() may change the toolbar's items.
  for (const auto& item : visibleItems()) item->validate();
}

}  // namespace platform
