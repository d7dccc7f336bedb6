/*
 * Implements pasteboard items, the conveniences shared by all pasteboards and the in-memory
 * pasteboard. The conveniences for text, URLs and property lists reduce to a few virtual calls:
 * reads go through pasteboardItems, writes through setData or writeObjects, so another pasteboard
 * need only supply those. Items are shared by reference and guard their own entries, apart from
 * the lock of the pasteboard that lists them.
 */
#include "Platform/Pasteboard/Pasteboard.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

#include "Platform/Fatal.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform {

PasteboardType::PasteboardType(std::string rawValue) : rawValue_(std::move(rawValue)) {
  precondition(!rawValue_.empty(), "a pasteboard type needs a name");
}

std::vector<PasteboardType> PasteboardItem::types() const {
  std::lock_guard lock(mutex_);
  std::vector<PasteboardType> result;
  for (const auto& entry : entries_) result.push_back(entry.first);
  return result;
}

std::optional<Data> PasteboardItem::dataForType(const PasteboardType& type) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    // The entry's data is itself optional, so a type listed without data also gives nothing. The
    // search can stop here because setData and addTypeWithoutData keep each type to one entry.
    if (entry.first == type) return entry.second;
  }
  return std::nullopt;
}

bool PasteboardItem::setData(Data data, const PasteboardType& type) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.first == type) {
      entry.second = std::move(data);
      return true;
    }
  }
  entries_.emplace_back(type, std::move(data));
  return true;
}

void PasteboardItem::addTypeWithoutData(const PasteboardType& type) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.first == type) {
      // Drops the data but keeps the entry, so the type stays listed in its place.
      entry.second.reset();
      return;
    }
  }
  entries_.emplace_back(type, std::nullopt);
}

bool Pasteboard::setData(Data data, const PasteboardType& type) {
  const auto items = pasteboardItems();
  // Both an empty and an unreadable pasteboard go on to the new item below, where writeObjects
  // decides whether it is accepted.
  if (items && !items->empty()) return items->front()->setData(std::move(data), type);
  auto item = std::make_shared<PasteboardItem>();
  item->setData(std::move(data), type);
  return writeObjects({item});
}

bool Pasteboard::setString(std::string_view text, const PasteboardType& type) {
  return setData(Data::fromString(text), type);
}

std::optional<Data> Pasteboard::dataForType(const PasteboardType& type) const {
  const auto items = pasteboardItems();
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    // An item that lists the type without data is passed over, so a later item can still supply
    // it.
    if (auto data = item->dataForType(type)) return data;
  }
  return std::nullopt;
}

std::vector<URL> Pasteboard::readFileURLs() const {
  std::vector<URL> urls;
  const auto items = pasteboardItems();
  if (!items) return urls;
  for (const auto& item : *items) {
    const auto data = item->dataForType(pasteboardTypeFileURL);
    if (!data) continue;
    auto url = URL::fromString(data->asStringView());
    // The type name alone is not enough: text that does not parse, or that parses as a web
    // address, is left out.
    if (url && url->isFileURL()) urls.push_back(std::move(*url));
  }
  return urls;
}

bool Pasteboard::writeFileURLs(const std::vector<URL>& urls) {
  std::vector<PasteboardItemRef> items;
  for (const auto& url : urls) {
    auto item = std::make_shared<PasteboardItem>();
    item->setData(Data::fromString(url.absoluteString()), pasteboardTypeFileURL);
    items.push_back(std::move(item));
  }
  // All items go in one call, so they are accepted or refused together.
  return writeObjects(items);
}

std::vector<URL> Pasteboard::readURLs(bool fileURLsOnly) const {
  std::vector<URL> urls;
  const auto items = pasteboardItems();
  if (!items) return urls;
  for (const auto& item : *items) {
    if (const auto data = item->dataForType(pasteboardTypeFileURL)) {
      auto url = URL::fromString(data->asStringView());
      // Data under the file type that is no file URL does not end the search: unless only file
      // URLs are wanted, the item's web address is tried next. An item gives at most one URL.
      if (url && url->isFileURL()) {
        urls.push_back(std::move(*url));
        continue;
      }
    }
    if (fileURLsOnly) continue;
    if (const auto data = item->dataForType(pasteboardTypeURL)) {
      if (auto url = URL::fromString(data->asStringView())) urls.push_back(std::move(*url));
    }
  }
  return urls;
}

std::optional<std::string> Pasteboard::stringForType(const PasteboardType& type) const {
  const auto data = dataForType(type);
  if (!data || !utf8::isValid(data->asStringView())) return std::nullopt;
  // Copied because the view points into data, which ends with this call.
  return std::string(data->asStringView());
}

bool Pasteboard::setPropertyList(const CFTypeRef& propertyList, const PasteboardType& type) {
  // Null is ruled out first, then lists that cannot be written as XML. The try below turns a
  // failure while writing into false as well, and nothing has reached the pasteboard by then.
  if (!propertyList || !PropertyListSerialization::isValid(propertyList, PropertyListFormat::xml)) return false;
  Data data;
  try {
    data = PropertyListSerialization::dataFromPropertyList(propertyList, PropertyListFormat::xml);
  } catch (const std::exception&) {
    return false;
  }
  return setData(std::move(data), type);
}

CFTypeRef Pasteboard::propertyListForType(const PasteboardType& type) const {
  const auto data = dataForType(type);
  if (!data) return nullptr;
  try {
    return PropertyListSerialization::propertyListFromData(*data);
  } catch (const std::exception&) {
    // Unreadable bytes give the same null as absent data, so a caller cannot tell the two apart.
    return nullptr;
  }
}

std::vector<PasteboardType> Pasteboard::types() const {
  std::vector<PasteboardType> result;
  const auto items = pasteboardItems();
  if (!items) return result;
  for (const auto& item : *items) {
    for (auto& type : item->types()) {
      // Moving is fine here: types() returned a copy, so the item keeps its own names. The linear
      // search keeps the order of first appearance.
      if (std::find(result.begin(), result.end(), type) == result.end()) result.push_back(std::move(type));
    }
  }
  return result;
}

std::optional<PasteboardType> Pasteboard::availableTypeFromArray(const std::vector<PasteboardType>& types) const {
  const auto held = this->types();
  // The caller's order decides, not the pasteboard's: asked for PNG then text, a pasteboard
  // listing text then PNG answers PNG. Types listed without data count too, so reading the answer
  // can still give nothing.
  for (const auto& type : types) {
    if (std::find(held.begin(), held.end(), type) != held.end()) return type;
  }
  return std::nullopt;
}

std::shared_ptr<Pasteboard> Pasteboard::withName(std::string_view name) {
  // Asked anew on each call and never stored in the map, so a newly installed general pasteboard
  // is found by its name too.
  if (name == pasteboardNameGeneral) return general();
  static std::mutex mutex;
  // Kept until the process ends, as the pasteboards are.
  static auto* named = new std::map<std::string, std::shared_ptr<Pasteboard>, std::less<>>;
  std::lock_guard lock(mutex);
  auto found = named->find(name);
  // Lookup and insertion share one lock, so two threads asking first for the same name get the
  // same pasteboard. The std::less<> map is searched with the view itself; a string is made only
  // for a new name.
  if (found == named->end()) found = named->emplace(std::string(name), std::make_shared<HeadlessPasteboard>()).first;
  return found->second;
}

std::shared_ptr<Pasteboard> Pasteboard::general() {
  return InstalledBackend<Pasteboard, HeadlessPasteboard>::current();
}

void Pasteboard::install(std::shared_ptr<Pasteboard> pasteboard) {
  InstalledBackend<Pasteboard, HeadlessPasteboard>::install(std::move(pasteboard));
}

std::optional<std::vector<PasteboardItemRef>> HeadlessPasteboard::pasteboardItems() const {
  std::lock_guard lock(mutex_);
  // Copies the list but shares the items: data set on a returned item shows here without moving
  // the change count.
  return items_;
}

std::int64_t HeadlessPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  // Clearing ignores writesSucceed_ and counts as a change even when there was nothing to remove.
  return ++changeCount_;
}

bool HeadlessPasteboard::writeObjects(const std::vector<PasteboardItemRef>& items) {
  std::lock_guard lock(mutex_);
  // Refused before anything is touched, so neither the items nor the change count move.
  if (!writesSucceed_) return false;
  for (const auto& item : items) {
    // Null items are dropped because the readers use each item without checking it.
    if (item) items_.push_back(item);
  }
  // One step per call, however many items: writing three raises the count by one.
  ++changeCount_;
  return true;
}

std::int64_t HeadlessPasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

// Replaces the base version so that the refusal, the new item and the change count are handled
// under one lock.
bool HeadlessPasteboard::setData(Data data, const PasteboardType& type) {
  std::lock_guard lock(mutex_);
  if (!writesSucceed_) return false;
  if (items_.empty()) items_.push_back(std::make_shared<PasteboardItem>());
  // Takes the item's lock while holding the pasteboard's. Items never call back into a pasteboard,
  // so the two locks are not taken in the opposite order.
  items_.front()->setData(std::move(data), type);
  ++changeCount_;
  return true;
}

void HeadlessPasteboard::setWritesSucceed(bool succeed) {
  std::lock_guard lock(mutex_);
  writesSucceed_ = succeed;
}

}  // namespace platform
