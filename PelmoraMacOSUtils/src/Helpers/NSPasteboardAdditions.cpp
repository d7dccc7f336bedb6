/*
 * Copies the items of a pasteboard and later writes such copies back, so its contents can be put
 * aside and restored. Either step can involve marker types: one in the ignored set stops the
 * copying, and restoring adds those asked for.
 */
#include "PelmoraMacOSUtils/Helpers/NSPasteboardAdditions.hpp"

#include <algorithm>

namespace pelmora::NSPasteboard {

std::optional<std::vector<platform::PasteboardItemRef>> duplicateItems(
    platform::Pasteboard& pasteboard, const std::set<platform::PasteboardType>& ignoring) {
  auto items = pasteboard.pasteboardItems();
  if (!items || items->empty()) return std::nullopt;
  for (const auto& item : *items) {
    for (const auto& type : item->types()) {
      // One ignored type on one item rejects the whole pasteboard, before anything is copied.
      if (ignoring.contains(type)) return std::nullopt;
    }
  }
  std::vector<platform::PasteboardItemRef> copies;
  copies.reserve(items->size());
  for (const auto& item : *items) {
    auto copy = std::make_shared<platform::PasteboardItem>();
    for (const auto& type : item->types()) {
      // A type whose data can't be fetched is left out of the copy.
      if (auto data = item->dataForType(type)) copy->setData(std::move(*data), type);
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

bool restoreItems(platform::Pasteboard& pasteboard, const std::vector<platform::PasteboardItemRef>& items,
                  const std::set<platform::PasteboardType>& marking) {
  pasteboard.clearContents();
  // The pasteboard is already cleared, so restoring an empty list leaves it empty and counts as
  // success.
  if (items.empty()) return true;
  for (const auto& marker : marking) {
    const bool carried = std::any_of(items.begin(), items.end(), [&](const platform::PasteboardItemRef& item) {
      auto types = item->types();
      return std::find(types.begin(), types.end(), marker) != types.end();
    });
    // The marker goes onto the caller's own first item, with empty data, and only if no item has
    // that type, so existing data is not overwritten.
    if (!carried) items.front()->setData(platform::Data(), marker);
  }
  return pasteboard.writeObjects(items);
}

}  // namespace pelmora::NSPasteboard
