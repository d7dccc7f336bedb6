#pragma once
// Finding the applications, application extensions and preference panes
// installed under a set of root folders.
//
//   auto entries = FileSystem::rootEntries(
//       {FileSystem::RootScope(applicationsFolder, 2, {FileSystem::RootEntry::application})}, std::nullopt);
//   auto iterator = entries.makeAsyncIterator();
//   for (;;) {
//     std::optional<FileSystem::RootElement> element = co_await iterator.next();
//     if (!element) break;
//     ...
//   }
//
// Each iteration walks the roots anew, concurrently, and delivers every
// bundle once (by path). Symbolic links to folders become further roots;
// applications are searched for the applications they carry
// ("Contents/Applications", "Contents/Developer/Applications"); hidden items,
// bundle contents and cloud placeholders that are not on disk are passed
// over. Unreadable folders are logged and skipped; nothing fails the walk.
// A consumer that stops iterating ends the walk.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora::FileSystem {

/// The kinds of bundle reported; the raw value is the bundle's extension.
enum class RootEntry { application, applicationExtension, preferencePane };

std::string_view rawValue(RootEntry entry);
/// The kind with exactly this extension (letter case counts).
std::optional<RootEntry> rootEntryFromRawValue(std::string_view rawValue);
inline constexpr RootEntry allRootEntries[] = {RootEntry::application, RootEntry::applicationExtension,
                                               RootEntry::preferencePane};

/// One root folder and what to report under it. Scopes are equal when their
/// URLs are.
struct RootScope {
  using Filter = std::function<bool(const platform::Bundle&)>;

  RootScope(platform::URL url, std::int64_t depth, std::unordered_set<RootEntry> entries, Filter filter = {})
      : url(std::move(url)), maxDepth(depth), entries(std::move(entries)), filter(std::move(filter)) {}
  /// The folder at `path` with its symbolic links resolved.
  RootScope(std::string_view path, platform::URL::DirectoryHint hint, std::int64_t depth,
            std::unordered_set<RootEntry> entries, Filter filter = {});

  platform::URL url;
  /// How deep below the folder the walk descends: 1 looks at the folder's
  /// items, 2 also at theirs, and so on.
  std::int64_t maxDepth;
  std::unordered_set<RootEntry> entries;
  /// Reports only bundles it accepts (all when empty); called from any thread.
  Filter filter;

  friend bool operator==(const RootScope& a, const RootScope& b) { return a.url == b.url; }
};

struct RootScopeHash {
  std::size_t operator()(const RootScope& scope) const { return std::hash<std::string>{}(scope.url.decodedPath()); }
};
using RootScopes = std::unordered_set<RootScope, RootScopeHash>;

/// One reported bundle. Elements are equal when their paths are.
struct RootElement {
  std::shared_ptr<platform::Bundle> bundle;
  /// The item as the walk met it (for a link, the link itself).
  platform::URL url;
  /// `url`'s path without a trailing "/".
  std::string path;
  RootEntry kind;

  friend bool operator==(const RootElement& a, const RootElement& b) { return a.path == b.path; }
};

/// The bundles under a set of roots, as an asynchronous sequence.
class RootEntries {
 public:
  using Element = RootElement;
  using Failure = platform::Never;
  using Iterator = platform::AsyncStream<RootElement>::Iterator;

  RootEntries(RootScopes scopes, std::optional<platform::TaskPriority> priority)
      : priority(priority), scopes_(std::move(scopes)) {}

  const RootScopes& scopes() const { return scopes_; }
  /// The priority of the walks (absent: that of the code that starts one).
  std::optional<platform::TaskPriority> priority;

  /// Starts a new walk and returns the iterator of its bundles.
  Iterator makeAsyncIterator() const;

 private:
  RootScopes scopes_;
};

RootEntries rootEntries(const std::vector<RootScope>& scopes, std::optional<platform::TaskPriority> priority);
/// The same with the scopes given by `scopes`, called once.
RootEntries rootEntries(std::optional<platform::TaskPriority> priority, const std::function<RootScopes()>& scopes);

}  // namespace pelmora::FileSystem

template <>
struct std::hash<pelmora::FileSystem::RootElement> {
  std::size_t operator()(const pelmora::FileSystem::RootElement& element) const noexcept {
    return std::hash<std::string>{}(element.path);
  }
};
