/*
 * Watches files and folders and delivers batches of change events to any number of asynchronous
 * iterators. `Watcher::make` normalises the paths, turns the interval into stream settings and
 * connects a file event stream to a `WatcherCore`. The core's `handle` filters and resolves the
 * reported paths, then either sends the batch straight to the subscribers or collects it until
 * `flush` runs. Subscribers and the pending batch share one mutex, and batches are sent after it
 * is released. `Watcher` ties the stream's lifetime to its own.
 */
#include "PelmoraMacOSUtils/FileSystem/FileSystemWatcher.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraFoundation/Files/FileManagerFirmlinks.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Lock.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/FileEvents/FileEventStream.hpp"

namespace pelmora::FileSystem {
namespace {

constexpr std::string_view kPathUnreadable = "Unable to retrieve low-level FS Event stream path";

// Empty parts are dropped, so "/Users//a/" gives "Users" and "a", and "/" gives nothing.
std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) components.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return components;
}

platform::Duration seconds(double value) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(value));
}

// Works on ranges so that priorities between the named ones are covered too: below medium is
// utility, from medium up to but not including high is default, and high or above is
// user-interactive.
platform::DispatchQoS qualityOfService(platform::TaskPriority priority) {
  const auto raw = static_cast<int>(priority);
  if (raw < static_cast<int>(platform::TaskPriority::medium)) return platform::DispatchQoS::utility;
  if (raw >= static_cast<int>(platform::TaskPriority::high)) return platform::DispatchQoS::userInteractive;
  return platform::DispatchQoS::default_;
}

}  // namespace

const char* Watcher::Error::what() const noexcept {
  switch (case_) {
    case Case::inexistentURLs: return "inexistentURLs";
    case Case::unableToCreateEventStream: return "unableToCreateEventStream";
    case Case::unableToStartEventStream: return "unableToStartEventStream";
  }
  return "unknown";
}

namespace detail {

/// One watched item.
struct Target {
  std::optional<platform::URL> url;
  std::string path;
  std::vector<std::string> components;
};

/// What the stream's callback and the flushes work with. It outlives the
/// watcher while a callback or flush that started before the watcher went
/// away still runs.
class WatcherCore : public std::enable_shared_from_this<WatcherCore> {
 public:
  using Continuation = platform::AsyncStream<Watcher::Batch>::Continuation;

  WatcherCore(Watcher::Flags behavior, std::optional<std::uint8_t> depth, Watcher::Interval interval,
              std::vector<Target> targets, platform::DispatchQueue queue)
      : behavior(behavior),
        depth(depth),
        interval(interval),
        targets(std::move(targets)),
        queue(std::move(queue)) {}

  // The public members are constant after construction, so they are read without the lock; what
  // changes lives in `state_`.
  const Watcher::Flags behavior;
  const std::optional<std::uint8_t> depth;
  const Watcher::Interval interval;
  const std::vector<Target> targets;
  const platform::DispatchQueue queue;

  /// A stream delivery, on the queue.
  void handle(std::size_t count, const platform::CFArrayRef& paths, std::span<const platform::FileEventFlags> flags,
              std::span<const platform::FileEventId> ids);

  std::int64_t subscribe(Continuation continuation) {
    return state_.withLock([&](State& state) {
      // Identifiers count up from 1 and are not reused, so a late `unsubscribe` cannot hit a newer
      // subscriber.
      const std::int64_t id = ++state.counter;
      state.continuations.emplace(id, std::move(continuation));
      return id;
    });
  }

  void unsubscribe(std::int64_t id) {
    // Declared outside the lock so that the continuation and the dropped batch are destroyed after
    // it is released.
    std::optional<Continuation> removed;
    std::optional<Debouncer> dropped;
    state_.withLock([&](State& state) {
      auto found = state.continuations.find(id);
      if (found == state.continuations.end()) return;
      removed.emplace(std::move(found->second));
      state.continuations.erase(found);
      // With the last subscriber gone nobody would receive the pending batch, so it is dropped and
      // its scheduled flush disarmed.
      if (state.continuations.empty() && state.debouncer) {
        state.debouncer->cancelled->store(true);
        dropped = std::move(state.debouncer);
        state.debouncer.reset();
      }
    });
  }

  /// Drops a pending debounced batch.
  void cancelPending() {
    std::optional<Debouncer> dropped;
    state_.withLock([&](State& state) {
      if (!state.debouncer) return;
      // The flush already on the queue cannot be withdrawn; the flag makes it return without doing
      // anything.
      state.debouncer->cancelled->store(true);
      dropped = std::move(state.debouncer);
      state.debouncer.reset();
    });
  }

 private:
  // The batch being collected and the flag of the flush scheduled for it. The flag's address also
  // identifies the job, which is how `flush` notices that it has been superseded.
  struct Debouncer {
    std::shared_ptr<std::atomic<bool>> cancelled;
    Watcher::Batch events;
  };
  struct State {
    std::int64_t counter = 0;
    std::map<std::int64_t, Continuation> continuations;
    std::optional<Debouncer> debouncer;
  };

  /// Whether an event at `path` lies within the depth limit of a target.
  bool withinDepth(std::string_view path) const;
  void flush(const std::shared_ptr<std::atomic<bool>>& job);
  static void yield(std::vector<Continuation> continuations, Watcher::Batch batch);

  platform::Mutex<State> state_;
};

// `depth` must hold a value, as it is dereferenced here; `handle` checks that first.
bool WatcherCore::withinDepth(std::string_view reported) const {
  const std::string mapped = FileManager::resolvingFirmlink(reported);
  const std::string_view path = trimmingTrailingSlash(mapped);
  const std::vector<std::string> components = componentsOf(path);
  for (const auto& target : targets) {
    if (target.path == path) return true;
    const std::size_t m = target.components.size();
    const std::size_t k = components.size();
    // For the target "/Users/a" and depth 1, "/Users/a/b" passes with 3 components against a limit
    // of 3, and "/Users/a/b/c" fails with 4. Whole components are compared, so "/Users/ab" does
    // not match. The `m <= k` test must come first, or `std::equal` could read past the shorter
    // list.
    if (m <= k && k <= m + *depth && std::equal(target.components.begin(), target.components.end(), components.begin())) {
      return true;
    }
  }
  return false;
}

void WatcherCore::handle(std::size_t count, const platform::CFArrayRef& paths,
                         std::span<const platform::FileEventFlags> flags, std::span<const platform::FileEventId> ids) {
  if (count == 0) return;
  // Taken before the paths are resolved, so the time spent on that does not lengthen the debounce.
  const auto noted = platform::SuspendingClock::now();
  platform::precondition(paths && paths->count() >= count && flags.size() >= count && ids.size() >= count,
                         kPathUnreadable);
  // With `xdata` each entry is a dictionary holding the path; otherwise the entry is the path
  // string itself.
  const bool extended = behavior.contains(Watcher::Flags::xdata);
  Watcher::Batch batch;
  batch.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const platform::CFString* text = nullptr;
    if (extended) {
      const auto* entry = platform::cfCast<platform::CFDictionary>(paths->at(i).get());
      if (entry != nullptr) text = platform::cfCast<platform::CFString>(entry->get(platform::fileEventExtendedDataPathKey).get());
    } else {
      text = platform::cfCast<platform::CFString>(paths->at(i).get());
    }
    platform::precondition(text != nullptr, kPathUnreadable);
    const std::string_view reported = trimmingTrailingSlash(text->view());
    // The limit applies to the path as reported, before symbolic links are followed, so a link
    // inside the range counts even if its target lies elsewhere.
    if (depth && !withinDepth(reported)) continue;
    // Linux has no alias files: the reported path is the item itself.
    const std::string linksResolved = FileManager::resolvingSymlinks(reported);
    // A view into `linksResolved`, which therefore has to stay alive until the event is built.
    const std::string_view resolved = trimmingTrailingSlash(linksResolved);
    std::optional<std::string> originalPath;
    // Set only when following links changed the path, so an empty value means the event was
    // reported under its resolved path.
    if (resolved != reported) originalPath.emplace(reported);
    const std::string canonical = FileManager::resolvingFirmlink(resolved);
    batch.push_back(Watcher::Event{
        ids[i], flags[i],
        platform::URL::fileURLWithPath(trimmingTrailingSlash(canonical), platform::URL::DirectoryHint::inferFromPath),
        std::move(originalPath)});
  }
  // A batch filtered down to nothing stops here and so does not push back a pending debounce.
  if (batch.empty()) return;

  if (interval.kind() == Watcher::Interval::Kind::debounce) {
    auto job = std::make_shared<std::atomic<bool>>(false);
    state_.withLock([&](State& state) {
      Watcher::Batch events;
      // A new delivery disarms the earlier flush, takes over its events and appends its own, so
      // the order of arrival is kept and the wait starts again.
      if (state.debouncer) {
        state.debouncer->cancelled->store(true);
        events = std::move(state.debouncer->events);
        events.insert(events.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      } else {
        events = std::move(batch);
      }
      state.debouncer = Debouncer{job, std::move(events)};
    });
    // The stream has already held the events for up to a third of the period. For 3 seconds that
    // is a latency of 1 second, followed by 2 more from this delivery.
    const auto deadline = noted + seconds(interval.seconds() * 2 / 3);
    // Only a weak reference is queued, so a waiting flush does not keep the core alive.
    queue.asyncAfter(deadline, [weak = weak_from_this(), job] {
      if (job->load()) return;
      if (auto core = weak.lock()) core->flush(job);
    });
    return;
  }
  // The continuations are copied under the lock and used after it, so a subscriber that reacts by
  // unsubscribing does not run into a held mutex.
  auto continuations = state_.withLock([](State& state) {
    std::vector<Continuation> copy;
    copy.reserve(state.continuations.size());
    for (const auto& [id, continuation] : state.continuations) copy.push_back(continuation);
    return copy;
  });
  yield(std::move(continuations), std::move(batch));
}

// Sends the collected batch if `job` is still the current one.
void WatcherCore::flush(const std::shared_ptr<std::atomic<bool>>& job) {
  std::optional<Debouncer> pending;
  auto continuations = state_.withLock([&](State& state) {
    std::vector<Continuation> copy;
    // The flag was tested without the lock, so the batch may have been replaced or dropped since.
    // Comparing the pointers under the lock settles it, and a superseded job leaves the newer
    // batch alone.
    if (!state.debouncer || state.debouncer->cancelled != job) return copy;
    pending = std::move(state.debouncer);
    state.debouncer.reset();
    copy.reserve(state.continuations.size());
    for (const auto& [id, continuation] : state.continuations) copy.push_back(continuation);
    return copy;
  });
  if (!pending || pending->events.empty() || continuations.empty()) return;
  yield(std::move(continuations), std::move(pending->events));
}

void WatcherCore::yield(std::vector<Continuation> continuations, Watcher::Batch batch) {
  for (std::size_t i = 0; i < continuations.size(); ++i) {
    // Each subscriber but the last gets a copy; the last takes the batch itself, which saves one
    // copy and makes a single subscriber free of copying.
    if (i + 1 == continuations.size()) {
      continuations[i].yield(std::move(batch));
    } else {
      continuations[i].yield(batch);
    }
  }
}

}  // namespace detail

// Empty and nonexistent paths are skipped silently, and the call throws `inexistentURLs` only when
// none is left. One valid URL among several is therefore enough.
std::shared_ptr<Watcher> Watcher::make(const std::vector<platform::URL>& urls, Flags behavior,
                                       std::optional<std::uint8_t> depth, Interval interval,
                                       std::optional<platform::TaskPriority> priority) {
  std::vector<detail::Target> targets;
  for (const auto& url : urls) {
    const std::string path = url.decodedPath();
    if (path.empty()) continue;
    const std::string resolved = FileManager::resolvingFirmlink(FileManager::resolvingSymlinks(path));
    if (!FileManager::fileExists(platform::URL::fileURLWithPath(resolved, platform::URL::DirectoryHint::inferFromPath))) {
      continue;
    }
    std::string trimmed(trimmingTrailingSlash(resolved));
    // Compared after links are resolved: two URLs leading to the same item become one target, and
    // the first URL is the one kept.
    const bool known = std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.path == trimmed; });
    if (known) continue;
    auto components = componentsOf(trimmed);
    targets.push_back(detail::Target{url, std::move(trimmed), std::move(components)});
  }
  if (targets.empty()) throw Error(Error::Case::inexistentURLs);

  platform::precondition(ReverseDNS::unsafeCurrent.has_value(),
                         "The app identity must be set before a file-system watcher is made");
  // Without an explicit priority the queue follows that of the task making the watcher.
  platform::DispatchQueue queue(ReverseDNS::unsafeCurrent->rawValue() + ".filewatcher",
                                qualityOfService(priority.value_or(platform::currentTaskPriority())));

  // The stream groups events for the latency; a debounce waits for two
  // thirds of its period more, a throttle only for the stream.
  platform::Duration latency = platform::Duration::zero();
  // `useCFTypes` is always added because `handle` reads the paths as a `CFArray`.
  std::uint32_t creationFlags = static_cast<std::uint32_t>(behavior.rawValue) |
                                platform::FileEventStreamCreateFlags::useCFTypes;
  switch (interval.kind()) {
    case Interval::Kind::immediate:
      break;
    case Interval::Kind::debounce:
      // At 0.1 seconds or less the debounce becomes immediate delivery. The interval itself has to
      // be replaced, since `handle` chooses its path by the kind stored in the core.
      if (interval.seconds() > 0.1) {
        latency = seconds(interval.seconds() / 3);
      } else {
        interval = Interval::immediate();
      }
      break;
    case Interval::Kind::throttle:
      if (interval.seconds() > 0) {
        latency = seconds(interval.seconds());
        // Without deferral the first event after a quiet spell is delivered at once and the
        // latency applies to those that follow.
        if (!interval.deferred()) creationFlags |= platform::FileEventStreamCreateFlags::noDefer;
      } else {
        interval = Interval::immediate();
      }
      break;
  }

  std::vector<std::string> paths;
  paths.reserve(targets.size());
  // Copied before `targets` is moved into the core below.
  for (const auto& target : targets) paths.push_back(target.path);
  auto core = std::make_shared<detail::WatcherCore>(behavior, depth, interval, std::move(targets), queue);
  // The stream holds the core weakly: a delivery after the watcher went away
  // finds nothing to do.
  auto callback = [weak = std::weak_ptr<detail::WatcherCore>(core)](
                      std::size_t count, const platform::CFArrayRef& eventPaths,
                      std::span<const platform::FileEventFlags> flags, std::span<const platform::FileEventId> ids) {
    if (auto core = weak.lock()) core->handle(count, eventPaths, flags, ids);
  };
  // `ignoreSelf` and `markSelf` pass through unhonoured: inotify does not say
  // which process made a change.
  auto stream = platform::FileEventStream::create(std::move(callback), std::move(paths), latency, creationFlags);
  if (!stream) throw Error(Error::Case::unableToCreateEventStream);
  // The queue has to be set before the stream starts, as deliveries are made on it.
  stream->setDispatchQueue(queue);
  if (!stream->start()) {
    // A stream that did not start needs no `stop`, but it must still be invalidated before it is
    // given up.
    stream->invalidate();
    throw Error(Error::Case::unableToStartEventStream);
  }
  return std::make_shared<Watcher>(PrivateTag{}, std::move(core), std::move(stream));
}

std::shared_ptr<Watcher> Watcher::make(const platform::URL& url, std::initializer_list<platform::URL> more,
                                       Flags behavior, std::optional<std::uint8_t> depth, Interval interval,
                                       std::optional<platform::TaskPriority> priority) {
  std::vector<platform::URL> urls{url};
  for (const auto& each : more) {
    // Keeps the given order and drops URLs equal to an earlier one; different URLs for the same
    // item are merged later by the main overload.
    if (std::find(urls.begin(), urls.end(), each) == urls.end()) urls.push_back(each);
  }
  return make(urls, behavior, depth, interval, priority);
}

Watcher::Watcher(PrivateTag, std::shared_ptr<detail::WatcherCore> core,
                 std::shared_ptr<platform::FileEventStream> stream)
    : core_(std::move(core)) {
  stream_.setProjectedValue(std::move(stream));
}

// The stream is stopped before the pending batch is dropped. In the reverse order a delivery in
// between could set up a new batch and flush.
Watcher::~Watcher() {
  const auto& stream = stream_.wrappedValue();
  stream->stop();
  stream->invalidate();
  core_->cancelPending();
}

Watcher::Flags Watcher::behavior() const { return core_->behavior; }
std::optional<std::uint8_t> Watcher::depth() const { return core_->depth; }
// May differ from what was asked for: a debounce of 0.05 seconds reads back as immediate.
Watcher::Interval Watcher::interval() const { return core_->interval; }

// Returns the URLs as the caller gave them, not the resolved paths; those skipped as missing or
// repeated are absent.
std::unordered_set<platform::URL> Watcher::urls() const {
  std::unordered_set<platform::URL> urls;
  for (const auto& target : core_->targets) {
    if (target.url) urls.insert(*target.url);
  }
  return urls;
}

// Each call adds a separate subscriber with its own unbounded buffer. Batches sent before the
// subscription are not repeated.
Watcher::Iterator Watcher::makeAsyncIterator() {
  auto [stream, continuation] = platform::AsyncStream<Batch>::makeStream(platform::StreamBufferingPolicy::unbounded());
  const std::int64_t id = core_->subscribe(continuation);
  // The handler holds the watcher strongly, so an ongoing iteration keeps it and its stream alive
  // even if the caller lets go of it. Ending the iteration removes the subscription.
  continuation.setOnTermination([watcher = shared_from_this(), id](platform::StreamTermination) {
    watcher->core_->unsubscribe(id);
  });
  return stream.makeAsyncIterator();
}

std::shared_ptr<Watcher> events(const std::vector<platform::URL>& urls, Watcher::Flags behavior,
                                std::optional<std::uint8_t> depth, Watcher::Interval interval,
                                std::optional<platform::TaskPriority> priority) {
  return Watcher::make(urls, behavior, depth, interval, priority);
}

// `urls` is called once, before the watcher is made; later changes to what it would return have no
// effect.
std::shared_ptr<Watcher> events(Watcher::Flags behavior, std::optional<std::uint8_t> depth,
                                Watcher::Interval interval, std::optional<platform::TaskPriority> priority,
                                const std::function<std::vector<platform::URL>()>& urls) {
  return Watcher::make(urls(), behavior, depth, interval, priority);
}

}  // namespace pelmora::FileSystem
