#pragma once
// Everyday operations on URLs: the values of query items by name, removal of
// the query, appending several path components at once, the firmlink
// mappings as URL operations, turning any URL into a file URL, and equality.
// Nothing here throws.

#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace pelmora {

/// The values of the query items named exactly `name`, in order; an item
/// without "=" gives nothing, "name=" gives "". Empty without a query.
std::vector<std::string> query(const platform::URL& url, std::string_view name);

/// Replaces the items named `name` by one item per value, appended after
/// the other items (which keep their order). When no item is left the
/// query is removed together with its "?".
void setQuery(platform::URL& url, std::string_view name, const std::vector<std::string>& values);

/// The URL without its query; the fragment stays.
platform::URL strippingQueries(const platform::URL& url);

/// Appends the components (at least two; each may hold "/") one after
/// another: every one but the last as a directory, the last as `directoryHint` says.
void append(platform::URL& url, std::initializer_list<std::string_view> path,
            platform::URL::DirectoryHint directoryHint = platform::URL::DirectoryHint::inferFromPath,
            std::source_location where = std::source_location::current());
platform::URL appending(const platform::URL& url, std::initializer_list<std::string_view> path,
                        platform::URL::DirectoryHint directoryHint = platform::URL::DirectoryHint::inferFromPath,
                        std::source_location where = std::source_location::current());

/// As `FileManager::firmlink` and `FileManager::resolvingFirmlink`.
platform::URL firmlink(const platform::URL& url);
platform::URL resolvingFirmlinkInPath(const platform::URL& url);

/// A file URL as it is; any other URL becomes the file URL of its decoded
/// path (a final "/" marks a directory); host, query and fragment are dropped.
platform::URL asFileURL(const platform::URL& url);

/// The platform's URL equality.
bool isEqual(const platform::URL& url, const platform::URL& other);

}  // namespace pelmora
