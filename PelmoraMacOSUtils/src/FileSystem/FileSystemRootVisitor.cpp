/*
 * Searches folder trees for application, app extension and preference pane bundles and streams
 * them as they are found. `makeAsyncIterator` cleans up the scopes and starts a background task
 * running `inspect`, which works in rounds: the pending scopes are visited in parallel, and the
 * folders they lead to form the next round. `RootVisitor::visit` walks one scope and returns the
 * paths it saw together with those new scopes. Paths from finished rounds are excluded later,
 * while a locked set in the visitor stops parallel visits from reporting an item twice.
 */
#include "PelmoraMacOSUtils/FileSystem/FileSystemRootVisitor.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraFoundation/Files/FileManagerFirmlinks.hpp"
#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "PelmoraFoundation/URLs/URLExtendedAttributes.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/Lock.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace pelmora::FileSystem {
namespace {

constexpr std::string_view kFile = "PelmoraMacOSUtils/FileSystem+RootVisitor";
constexpr std::string_view kVisit = "visit(scope:excluding:)";
// How often the walk looks whether it was cancelled, in items.
constexpr std::size_t kCancellationStride = 20;

// Folders the walk treats as one item and never enters: bundles.
constexpr std::array<std::string_view, 6> kPackageExtensions{"app", "appex", "prefPane", "bundle", "plugin", "xpc"};

/// The "URL" metadata of a log event: a file URL's path, else the whole URL.
std::string describe(const platform::URL& url) { return url.isFileURL() ? url.path() : url.absoluteString(); }

void warn(Log::Message message, const platform::URL& url, std::optional<AnyError> underlying, std::size_t line) {
  const std::string described = describe(url);
  logger::warning(Log::Domains::foundation, std::move(message),
                  {.underlying = std::move(underlying),
                   .submit = Log::Submission(false),
                   .event = [&](Log::MessageEvent& event) { event.metadata["URL"] = described; }},
                  Log::SourceCodeLocation(kFile, kVisit, line, 0));
}

AnyError systemError(int error, const char* call) {
  return AnyError(std::system_error(error, std::generic_category(), call));
}

// Adds a slash only where one is missing: "/" and "a" give "/a", "/x" and "a" give "/x/a".
std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The comparison is exact and case-sensitive, so "xpc" matches and "XPC" does not.
bool isPackage(const platform::URL& url) {
  const std::string extension = url.pathExtension();
  for (auto known : kPackageExtensions) {
    if (extension == known) return true;
  }
  return false;
}

/// The bundle at `url` when `filter` (if any) accepts it.
std::shared_ptr<platform::Bundle> acceptedBundle(const platform::URL& url, const RootScope::Filter& filter) {
  // Null stands both for a path that yields no bundle and for a bundle the filter turned down;
  // callers treat the two alike.
  auto bundle = platform::Bundle::withPath(url.path());
  if (!bundle || (filter && !filter(*bundle))) return nullptr;
  return bundle;
}

/// Adds `scope` to `scopes`, or widens the one with its URL: the larger depth
/// and both sets of kinds (the filter of the one there stays).
void merge(RootScopes& scopes, RootScope scope) {
  auto found = scopes.find(scope);
  if (found == scopes.end()) {
    scopes.insert(std::move(scope));
    return;
  }
  // Elements of a set cannot be changed in place, so a widened copy replaces the old one. Depths 2
  // and 5 for the same URL become 5.
  RootScope widened = *found;
  widened.maxDepth = std::max(widened.maxDepth, scope.maxDepth);
  widened.entries.insert(scope.entries.begin(), scope.entries.end());
  scopes.erase(found);
  scopes.insert(std::move(widened));
}

// What one visit hands back to `inspect`. Visits run in parallel, so they return their own sets,
// which are merged in one place without a lock.
struct VisitResult {
  std::unordered_set<std::string> visited;
  RootScopes found;
};

/// The state of one walk.
class RootVisitor {
 public:
  RootVisitor(RootScopes scopes, platform::AsyncStream<RootElement>::Continuation continuation)
      : scopes(std::move(scopes)), continuation(std::move(continuation)) {}

  const RootScopes scopes;
  const platform::AsyncStream<RootElement>::Continuation continuation;

  /// Walks one scope. Throws when its folder cannot be read, or
  /// `CancellationError`.
  VisitResult visit(const RootScope& scope, const std::unordered_set<std::string>& excluded);

 private:
  // The path is stored decoded and without a trailing slash, so both spellings of a folder count
  // as one item. The lock covers only the insertion; the element is sent after it is released.
  void report(std::shared_ptr<platform::Bundle> bundle, const platform::URL& url, RootEntry kind) {
    RootElement element{std::move(bundle), url, std::string(trimmingTrailingSlash(url.decodedPath())), kind};
    const bool isNew = discovered_.withLock(
        [&](std::unordered_set<std::string>& discovered) { return discovered.insert(element.path).second; });
    if (isNew) continuation.yield(std::move(element));
  }

  // Shared by the visits running in parallel. The `excluded` set cannot do this job, because it is
  // not updated for visits already under way.
  platform::Mutex<std::unordered_set<std::string>> discovered_;
};

// Closes the handle on every way out of `visit`, including the exception thrown on cancellation.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// Walks with an explicit stack of open directories instead of recursion. Failing to open the root
// throws, while trouble with a single item or subfolder is logged and the walk goes on.
VisitResult RootVisitor::visit(const RootScope& scope, const std::unordered_set<std::string>& excluded) {
  const std::string rootPath = scope.url.path();
  Directory root(::opendir(rootPath.c_str()));
  if (!root) {
    // `errno` is saved first, since building the message below may call functions that change it.
    const int error = errno;
    throw CommonError(Log::Domains::foundation, "Unable to create File System enumerator",
                      {.help = Log::Message("URL: " + describe(scope.url)), .underlying = systemError(error, "opendir")},
                      Log::SourceCodeLocation(kFile, kVisit, __LINE__, 0));
  }
  VisitResult result;
  result.visited.insert(rootPath);

  // Depth first, each folder's items before the next folder's, as a
  // directory enumerator gives them. `level` is that of the folder's items.
  struct Frame {
    Directory directory;
    std::string path;
    std::int64_t level;
  };
  std::vector<Frame> frames;
  // Items directly inside the root are level 1.
  frames.push_back({std::move(root), rootPath, 1});
  std::size_t seen = 0;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    // `readdir` returns null both at the end and on failure, and only a changed `errno` tells them
    // apart, so it must be cleared before the call.
    errno = 0;
    const dirent* entry = ::readdir(frame.directory.get());
    if (entry == nullptr) {
      if (errno != 0) {
        warn("Unable to enumerate URL", platform::URL::fileURLWithPath(frame.path, true), systemError(errno, "readdir"),
             __LINE__);
      }
      // Popping closes this folder; the loop resumes its parent where reading had stopped.
      frames.pop_back();
      continue;
    }
    const std::string_view name(entry->d_name);
    if (name.starts_with('.')) continue;  // hidden items, "." and ".."
    // Copied out because pushing a frame below can reallocate the vector and leave the `frame`
    // reference dangling.
    const std::int64_t level = frame.level;
    const std::string itemPath = joined(frame.path, name);

    struct stat status {};
    // `lstat` describes the link itself, so a link to a folder does not count as a directory here
    // and is not entered as one.
    if (::lstat(itemPath.c_str(), &status) != 0) {
      warn("Unable to read URL's alias and/or symbolic link information", platform::URL::fileURLWithPath(itemPath, false),
           systemError(errno, "lstat"), __LINE__);
      continue;
    }
    const bool isDirectory = S_ISDIR(status.st_mode);
    const platform::URL item = platform::URL::fileURLWithPath(itemPath, isDirectory);
    // Throws on the 20th, 40th and later multiples of 20 items once the task is cancelled. Hidden
    // items and those whose `lstat` failed are not counted.
    if (++seen % kCancellationStride == 0) platform::checkCancellation();

    const std::string path = FileManager::firmlink(item).path();
    // Paths are compared after the firmlink mapping, so an item reachable under two spellings is
    // handled once. Excluded paths are not added to `visited`.
    if (excluded.contains(path) || !result.visited.insert(path).second) continue;

    // Linux keeps no cloud items that are not on disk, and no alias files:
    // only symbolic links lead elsewhere.
    if (S_ISLNK(status.st_mode)) {
      const platform::URL target = platform::URL::fileURLWithPath(FileManager::resolvingSymlinks(itemPath));
      if (target.hasDirectoryPath()) {
        const auto targetKind = rootEntryFromRawValue(target.pathExtension());
        // A link counts as a bundle only if link and target have the same known extension: "A.app"
        // leading to "B.app" qualifies, "A" leading to "B.app" does not. The element carries the
        // target's bundle but the link's own URL.
        if (targetKind && targetKind == rootEntryFromRawValue(item.pathExtension()) &&
            scope.entries.contains(*targetKind)) {
          if (auto bundle = acceptedBundle(target, scope.filter)) report(std::move(bundle), item, *targetKind);
        }
        // The target is left to a later round with the depth that remains: a link at level 1 of a
        // scope with depth 3 yields a scope of depth 2.
        merge(result.found, RootScope(FileManager::firmlink(target), scope.maxDepth - level, scope.entries, scope.filter));
        continue;
      }
    }

    // Placeholders left by Dropbox or OneDrive are skipped before their extension or contents are
    // considered.
    bool placeholder = false;
    try {
      placeholder = hasExtendedAttributes(
          item, {URL::ExtendedAttribute::dropboxPlaceholder(), URL::ExtendedAttribute::oneDrivePlaceholder()});
    } catch (...) {
      placeholder = false;  // unreadable attributes count as none
    }
    if (placeholder) continue;

    const auto kind = rootEntryFromRawValue(item.pathExtension());
    if (!kind) {
      // With a depth of 2, a folder at level 1 is opened and its items are examined at level 2,
      // but folders found there are not opened.
      if (isDirectory && level < scope.maxDepth && !isPackage(item)) {
        Directory directory(::opendir(itemPath.c_str()));
        if (directory) {
          frames.push_back({std::move(directory), itemPath, level + 1});
        } else {
          warn("Unable to enumerate URL", item, systemError(errno, "opendir"), __LINE__);
        }
      }
      continue;
    }
    // An item of a known kind is not entered, wanted or not. An application left out here or by
    // the filter is not searched for nested ones either.
    if (!scope.entries.contains(*kind)) continue;
    auto bundle = acceptedBundle(item, scope.filter);
    if (!bundle) continue;
    report(std::move(bundle), item, *kind);

    if (*kind == RootEntry::application) {
      // Applications can contain others in these two folders. Depth 2 covers the items of such a
      // folder and those of its direct subfolders.
      for (const auto* inner : {"Contents/Applications", "Contents/Developer/Applications"}) {
        const platform::URL folder = item.appending(inner, platform::URL::DirectoryHint::isDirectory);
        if (FileManager::fileExists(folder)) result.found.insert(RootScope(folder, 2, {RootEntry::application}));
      }
    }
  }
  return result;
}

// Runs rounds until no scope is pending or the task is cancelled. `pending` and `excluded` live in
// this coroutine and are changed only between or after child results, so they need no lock.
platform::Async<void> inspect(std::shared_ptr<RootVisitor> visitor) {
  RootScopes pending = visitor->scopes;
  std::unordered_set<std::string> excluded;
  auto call = platform::withThrowingTaskGroup<VisitResult>(
      [visitor, &pending, &excluded](platform::ThrowingTaskGroup<VisitResult>& group) -> platform::Async<void> {
        for (;;) {
          if (pending.empty() || platform::isCurrentTaskCancelled()) break;
          for (const auto& scope : pending) {
            if (excluded.contains(scope.url.path())) continue;
            // Each child takes its own copy of `excluded`, because the original grows while the
            // results are collected.
            group.addTask([visitor, scope, excluded]() -> platform::Async<VisitResult> {
              co_return visitor->visit(scope, excluded);
            });
          }
          // The children hold copies of their scopes, so the set can be emptied now and refilled
          // with what they find.
          pending.clear();
          for (;;) {
            std::optional<VisitResult> result;
            std::exception_ptr error;
            try {
              result = co_await group.next();
            } catch (const platform::CancellationError&) {
              // Goes on to the next result instead of leaving, so the remaining children are still
              // collected.
              continue;  // the walk was stopped
            } catch (...) {
              error = std::current_exception();
            }
            if (error) {
              // One scope that cannot be read costs only its own results; the others of the round
              // still count.
              logger::warning(Log::Domains::desktopUtils, "Unsupported child error",
                              {.underlying = AnyError::fromException(error), .submit = Log::Submission(false)},
                              Log::SourceCodeLocation(kFile, "inspect(scopes:continuation:priority:)", __LINE__, 0));
              continue;
            }
            // An empty result means the group has no child left, which ends the round.
            if (!result) break;
            excluded.insert(result->visited.begin(), result->visited.end());
            for (const auto& scope : result->found) merge(pending, scope);
          }
        }
      });
  co_await call;
  // Reached after a cancelled walk as well, so a consumer waiting for the next element is not left
  // hanging.
  visitor->continuation.finish();
}

}  // namespace

// The raw value is the file extension without its dot, and `rootEntryFromRawValue` relies on it
// for the way back.
std::string_view rawValue(RootEntry entry) {
  switch (entry) {
    case RootEntry::application: return "app";
    case RootEntry::applicationExtension: return "appex";
    case RootEntry::preferencePane: return "prefPane";
  }
  return "";
}

// Matches exactly: "app" gives a kind, while "App", "bundle" and an empty extension give none.
std::optional<RootEntry> rootEntryFromRawValue(std::string_view text) {
  for (auto entry : allRootEntries) {
    if (rawValue(entry) == text) return entry;
  }
  return std::nullopt;
}

// Symbolic links are resolved before the URL is made.
RootScope::RootScope(std::string_view path, platform::URL::DirectoryHint hint, std::int64_t depth,
                     std::unordered_set<RootEntry> entries, Filter filter)
    : RootScope(platform::URL::fileURLWithPath(FileManager::resolvingSymlinks(path), hint), depth, std::move(entries),
                std::move(filter)) {}

RootEntries::Iterator RootEntries::makeAsyncIterator() const {
  // The buffer is unbounded, so the walk does not wait for a slow consumer and unread elements
  // collect in memory.
  auto [stream, continuation] =
      platform::AsyncStream<RootElement>::makeStream(platform::StreamBufferingPolicy::unbounded());
  auto iterator = stream.makeAsyncIterator();
  // In a task that is already cancelled the stream is closed at once and no walk is started.
  if (platform::isCurrentTaskCancelled()) {
    continuation.finish();
    return iterator;
  }
  RootScopes kept;
  for (const auto& scope : scopes_) {
    // Scopes that could yield nothing, namely those without a file URL, without wanted kinds or
    // without an existing folder, are dropped silently.
    if (!scope.url.isFileURL() || scope.entries.empty()) continue;
    const platform::URL resolved =
        FileManager::firmlink(platform::URL::fileURLWithPath(FileManager::resolvingSymlinks(scope.url.decodedPath())));
    if (!FileManager::directoryExists(resolved)) continue;
    kept.insert(RootScope(resolved, scope.maxDepth, scope.entries, scope.filter));
  }
  auto visitor = std::make_shared<RootVisitor>(std::move(kept), continuation);
  platform::TaskOptions options = platform::TaskOptions().withName("bundle roots").withExecutorPreference(
      platform::blockingExecutor());
  if (priority) options.priority = priority;
  // The walk reads folders synchronously: it runs on the pool for blocking work.
  platform::Task<void> walk([visitor]() { return inspect(visitor); }, std::move(options));
  // Ends the background walk once the consumer stops iterating; without it the walk would go on
  // filling a stream nobody reads.
  continuation.setOnTermination([walk](platform::StreamTermination) { walk.cancel(); });
  return iterator;
}

// Going through `RootScopes` collapses scopes that the set considers equal.
RootEntries rootEntries(const std::vector<RootScope>& scopes, std::optional<platform::TaskPriority> priority) {
  return RootEntries(RootScopes(scopes.begin(), scopes.end()), priority);
}

// The function is called once, right here, and not again for each iteration.
RootEntries rootEntries(std::optional<platform::TaskPriority> priority, const std::function<RootScopes()>& scopes) {
  return RootEntries(scopes(), priority);
}

}  // namespace pelmora::FileSystem
