/*
 * Reads and rewrites query items, appends path components and turns URLs into file or firmlink
 * forms. setQuery and append change the URL they are given, while the other functions leave it
 * alone and return their result.
 */
#include "PelmoraFoundation/URLs/URLHelpers.hpp"

#include "PelmoraFoundation/Files/FileManagerFirmlinks.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

std::vector<std::string> query(const platform::URL& url, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& item : url.queryItems().value_or(std::vector<platform::URL::QueryItem>{})) {
    // An item without a value is skipped: "a=1&a&a=2" gives 1 and 2 for "a".
    if (item.name == name && item.value) values.push_back(*item.value);
  }
  return values;
}

void setQuery(platform::URL& url, std::string_view name, const std::vector<std::string>& values) {
  auto items = url.queryItems().value_or(std::vector<platform::URL::QueryItem>{});
  // Old items of that name go and the new ones join the end, so setting "a" to 3 in "a=1&b=2"
  // gives "b=2&a=3".
  std::erase_if(items, [&](const auto& item) { return item.name == name; });
  for (const auto& value : values) items.push_back({std::string(name), value});
  // With no items left, nullopt is passed instead of an empty list. Calling with empty `values`
  // thus deletes the name.
  url = url.settingQueryItems(items.empty() ? std::nullopt : std::optional(std::move(items)));
}

platform::URL strippingQueries(const platform::URL& url) { return url.removingQuery(); }

void append(platform::URL& url, std::initializer_list<std::string_view> path,
            platform::URL::DirectoryHint directoryHint, std::source_location where) {
  platform::precondition(path.size() >= 2, "Appending needs at least two path components", where);
  for (auto component = path.begin(); component != path.end(); ++component) {
    const bool last = component + 1 == path.end();
    // Components before the last are parents of what follows, so they are directories whatever the
    // hint says.
    url.append(*component, last ? directoryHint : platform::URL::DirectoryHint::isDirectory);
  }
}

platform::URL appending(const platform::URL& url, std::initializer_list<std::string_view> path,
                        platform::URL::DirectoryHint directoryHint, std::source_location where) {
  platform::URL copy = url;
  append(copy, path, directoryHint, where);
  return copy;
}

platform::URL firmlink(const platform::URL& url) { return FileManager::firmlink(url); }

platform::URL resolvingFirmlinkInPath(const platform::URL& url) { return FileManager::resolvingFirmlink(url); }

platform::URL asFileURL(const platform::URL& url) {
  if (url.isFileURL()) return url;
  // Only the decoded path is carried over; scheme, host and query are dropped.
  return platform::URL::fileURLWithPath(url.decodedPath(), platform::URL::DirectoryHint::inferFromPath);
}

bool isEqual(const platform::URL& url, const platform::URL& other) { return url == other; }

}  // namespace pelmora
