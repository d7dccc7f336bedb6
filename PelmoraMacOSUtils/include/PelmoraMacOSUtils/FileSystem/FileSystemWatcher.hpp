#pragma once
// Watching files and folders for changes.
//
//   auto watcher = FileSystem::events(FileSystem::Watcher::Flags::files, std::nullopt,
//                                     FileSystem::Watcher::Interval::debounce(0.5), std::nullopt,
//                                     [&] { return std::vector{buildFolder}; });
//   auto batches = watcher->makeAsyncIterator();
//   for (;;) {
//     std::optional<std::vector<FileSystem::Watcher::Event>> batch = co_await batches.next();
//     if (!batch) break;
//     for (const auto& event : *batch) reload(event.url.path());
//   }
//
// A watcher watches its items (and everything below its folders) through one
// file-event stream and hands every delivery of the stream, as one batch of
// events with canonical URLs, to each of its subscriptions: at once,
// throttled (the stream groups events for the period), or debounced (a batch
// goes out once the changes have been quiet for the period, holding all of
// them, oldest first). Every iterator is one subscription with its own
// unbounded buffer; it sees the batches that go out while it is open. An
// open subscription keeps the watcher running; the watcher stops when its
// last holder lets it go.
//
// When events were lost (the kernel's queue overflowed), a batch comes with
// one event per watched item whose `mustScanSubDirectories` is true: whatever
// lies below may have changed unseen.
//
// Batches are built and delivered on the watcher's own serial queue, labelled
// "<app identity>.filewatcher" (the app identity must be set).

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "PelmoraBase/Wrappers/Single.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
class FileEventStream;
}  // namespace platform

namespace pelmora::FileSystem {

namespace detail {
class WatcherCore;
}  // namespace detail

class Watcher : public std::enable_shared_from_this<Watcher> {
  struct PrivateTag {};

 public:
  /// What the stream reports (its creation flags).
  struct Flags {
    std::int64_t rawValue = 0;

    /// Also report the watched items themselves being moved or removed.
    static const Flags root;
    /// Not honoured on Linux: the kernel does not say which process made a
    /// change.
    static const Flags ignoreSelf;
    /// Report the items that changed, not only the folders holding them.
    static const Flags files;
    /// Not honoured on Linux (see `ignoreSelf`).
    static const Flags markSelf;
    /// The stream hands over its paths in dictionaries (same results).
    static const Flags xdata;

    bool contains(Flags other) const { return (rawValue & other.rawValue) == other.rawValue; }
    friend Flags operator|(Flags a, Flags b) { return Flags{a.rawValue | b.rawValue}; }
    friend bool operator==(Flags, Flags) = default;
  };

  /// How batches reach the subscriptions.
  class Interval {
   public:
    enum class Kind { immediate, debounce, throttle };

    static Interval immediate() { return Interval(Kind::immediate, 0, false); }
    /// A batch goes out once `seconds` pass without changes.
    static Interval debounce(double seconds) { return Interval(Kind::debounce, seconds, false); }
    /// Batches go out at most once per `seconds`; unless `deferred`, the
    /// first change after a quiet spell goes out at once.
    static Interval throttle(double seconds, bool deferred) { return Interval(Kind::throttle, seconds, deferred); }

    Kind kind() const { return kind_; }
    double seconds() const { return seconds_; }
    bool deferred() const { return deferred_; }

    friend bool operator==(const Interval& a, const Interval& b) {
      return a.kind_ == b.kind_ && (a.kind_ == Kind::immediate || a.seconds_ == b.seconds_) &&
             (a.kind_ != Kind::throttle || a.deferred_ == b.deferred_);
    }

   private:
    Interval(Kind kind, double seconds, bool deferred) : kind_(kind), seconds_(seconds), deferred_(deferred) {}
    Kind kind_;
    double seconds_;
    bool deferred_;
  };

  /// One reported change.
  struct Event {
    /// The stream's event identifier.
    std::uint64_t id = 0;
    /// The stream's flags for the event, unchanged.
    std::uint32_t flags = 0;
    /// The canonical item: links resolved, no trailing "/".
    platform::URL url;
    /// The path as reported, when it differs from its link-resolved form.
    std::optional<std::string> originalPath;

    bool mustScanSubDirectories() const { return (flags & 0x1) != 0; }
    bool isRootChanged() const { return (flags & 0x20) != 0; }
    bool isCreated() const { return (flags & 0x100) != 0; }
    bool isRemoved() const { return (flags & 0x200) != 0; }
    bool isInodeMetadataModified() const { return (flags & 0x400) != 0; }
    bool isRenamed() const { return (flags & 0x800) != 0; }
    bool isDataModified() const { return (flags & 0x1000) != 0; }
    bool isFinderInfoModified() const { return (flags & 0x2000) != 0; }
    bool isOwnerChanged() const { return (flags & 0x4000) != 0; }
    bool isExtendedAttributesModified() const { return (flags & 0x8000) != 0; }
    bool isFile() const { return (flags & 0x10000) != 0; }
    bool isDirectory() const { return (flags & 0x20000) != 0; }
    bool isSymlink() const { return (flags & 0x40000) != 0; }
    bool isTriggeredByCurrentProcess() const { return (flags & 0x80000) != 0; }
    bool isHardlink() const { return (flags & 0x100000) != 0; }
    bool isLastHardlink() const { return (flags & 0x200000) != 0; }
    bool isCloned() const { return (flags & 0x400000) != 0; }

    friend bool operator==(const Event&, const Event&) = default;
  };

  /// Thrown when a watcher cannot be made. It has no message of its own:
  /// callers use the case.
  class Error : public std::exception {
   public:
    enum class Case { inexistentURLs, unableToCreateEventStream, unableToStartEventStream };

    explicit Error(Case value) noexcept : case_(value) {}
    Case caseValue() const noexcept { return case_; }
    const char* what() const noexcept override;
    friend bool operator==(const Error& a, const Error& b) noexcept { return a.case_ == b.case_; }

   private:
    Case case_;
  };

  using Batch = std::vector<Event>;
  using Element = Batch;
  using Failure = platform::Never;
  using Iterator = platform::AsyncStream<Batch>::Iterator;

  /// A started watcher of `urls`. Throws `Error`.
  static std::shared_ptr<Watcher> make(const std::vector<platform::URL>& urls, Flags behavior,
                                       std::optional<std::uint8_t> depth, Interval interval,
                                       std::optional<platform::TaskPriority> priority);
  /// The same for one URL and any number of further ones.
  static std::shared_ptr<Watcher> make(const platform::URL& url, std::initializer_list<platform::URL> more,
                                       Flags behavior, std::optional<std::uint8_t> depth, Interval interval,
                                       std::optional<platform::TaskPriority> priority);

  Watcher(PrivateTag, std::shared_ptr<detail::WatcherCore> core, std::shared_ptr<platform::FileEventStream> stream);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  Flags behavior() const;
  /// How far below the watched items events are kept; absent: no limit.
  std::optional<std::uint8_t> depth() const;
  /// The mode in force (a debounce of 0.1 s or less runs as `immediate`, as
  /// does a throttle of 0 s or less).
  Interval interval() const;
  /// The caller's URLs of the watched items: those that named an existing
  /// item, one for each canonical path.
  std::unordered_set<platform::URL> urls() const;

  /// Opens a subscription.
  Iterator makeAsyncIterator();

 private:
  std::shared_ptr<detail::WatcherCore> core_;
  Single<std::shared_ptr<platform::FileEventStream>> stream_;
};

inline constexpr Watcher::Flags Watcher::Flags::root{0x4};
inline constexpr Watcher::Flags Watcher::Flags::ignoreSelf{0x8};
inline constexpr Watcher::Flags Watcher::Flags::files{0x10};
inline constexpr Watcher::Flags Watcher::Flags::markSelf{0x20};
inline constexpr Watcher::Flags Watcher::Flags::xdata{0x40};

/// A started watcher of `urls` (see `Watcher::make`).
std::shared_ptr<Watcher> events(const std::vector<platform::URL>& urls, Watcher::Flags behavior,
                                std::optional<std::uint8_t> depth, Watcher::Interval interval,
                                std::optional<platform::TaskPriority> priority);
/// The same with the URLs given by `urls`, called once before the watcher is made.
std::shared_ptr<Watcher> events(Watcher::Flags behavior, std::optional<std::uint8_t> depth,
                                Watcher::Interval interval, std::optional<platform::TaskPriority> priority,
                                const std::function<std::vector<platform::URL>()>& urls);

}  // namespace pelmora::FileSystem
