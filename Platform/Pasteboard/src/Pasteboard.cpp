#include "Platform/Pasteboard/Pasteboard.hpp"

#include "Platform/Fatal.hpp"
#include "Platform/InstalledBackend.hpp"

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
      entry.second.reset();
      return;
    }
  }
  entries_.emplace_back(type, std::nullopt);
}

bool Pasteboard::setData(Data data, const PasteboardType& type) {
  const auto items = pasteboardItems();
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
  return writeObjects(items);
}

std::shared_ptr<Pasteboard> Pasteboard::general() {
  return InstalledBackend<Pasteboard, HeadlessPasteboard>::current();
}

void Pasteboard::install(std::shared_ptr<Pasteboard> pasteboard) {
  InstalledBackend<Pasteboard, HeadlessPasteboard>::install(std::move(pasteboard));
}

std::optional<std::vector<PasteboardItemRef>> HeadlessPasteboard::pasteboardItems() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::int64_t HeadlessPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  return ++changeCount_;
}

bool HeadlessPasteboard::writeObjects(const std::vector<PasteboardItemRef>& items) {
  std::lock_guard lock(mutex_);
  if (!writesSucceed_) return false;
  for (const auto& item : items) {
    if (item) items_.push_back(item);
  }
  ++changeCount_;
  return true;
}

std::int64_t HeadlessPasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

bool HeadlessPasteboard::setData(Data data, const PasteboardType& type) {
  std::lock_guard lock(mutex_);
  if (!writesSucceed_) return false;
  if (items_.empty()) items_.push_back(std::make_shared<PasteboardItem>());
  items_.front()->setData(std::move(data), type);
  ++changeCount_;
  return true;
}

void HeadlessPasteboard::setWritesSucceed(bool succeed) {
  std::lock_guard lock(mutex_);
  writesSucceed_ = succeed;
}

}  // namespace platform
