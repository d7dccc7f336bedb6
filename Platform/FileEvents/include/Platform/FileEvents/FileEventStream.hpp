#pragma once
// A stream of file-system events for a set of paths, on inotify.
//
//   auto stream = platform::FileEventStream::create(callback, {"/home/me/project"},
//                                                   std::chrono::milliseconds(100),
//                                                   FileEventStreamCreateFlags::fileEvents);
//   stream->setDispatchQueue(queue);
//   if (!stream->start()) ...;
//   ...
//   stream->stop();
//   stream->invalidate();
//
// Every watched folder is watched with everything below it: folders created
// or moved in later are watched as they appear (and what they already hold
// when the watch is added is reported as created). A watched file is watched
// through its folder, so it stays watched when it is replaced.
//
// The kernel's events are grouped into deliveries. Events of one path within a
// delivery are merged into one whose flags are the union of theirs. With
// `fileEvents` each event names the item that changed and carries the item
// flags below; without it each event names the watched folder in which
// something changed, with no item flags. The callback runs on the dispatch
// queue, one delivery at a time, and receives a list of the paths (texts, or
// with `useExtendedData` dictionaries holding the text under "path") with the
// flags and identifiers of the events.
//
// Latency: 0 delivers what each read of the kernel's queue brought at once.
// Otherwise the first event of a quiet spell starts a period of `latency`
// after which everything gathered is delivered; with `noDefer` that first
// event goes out at once and later ones wait until `latency` has passed
// since the previous delivery. Timers use the suspending clock, so a test's
// `ManualClock` drives them.
//
// When the kernel's queue overflows, events were lost: every watched path
// then gets one event flagged `mustScanSubDirs | kernelDropped`, and the
// folders are walked again so that folders created meanwhile are watched. A
// folder that cannot be watched because the system's watch limit is reached
// gets an event flagged `mustScanSubDirs | userDropped`.
//
// What inotify cannot tell: which process made a change (so `ignoreSelf` and
// `markSelf` change nothing and `ownEvent` is never set), a change of
// extended attributes or owner apart from other metadata changes (all are
// `itemInodeMetaMod`), Finder information, clones, and the last of several
// hard links. There is no event history: events are reported from `start()`
// on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"

namespace platform {

using FileEventId = std::uint64_t;
using FileEventFlags = std::uint32_t;

/// Flags given to `FileEventStream::create`.
namespace FileEventStreamCreateFlags {
inline constexpr std::uint32_t none = 0x0;
/// Paths are passed as a list of CF objects (they always are here).
inline constexpr std::uint32_t useCFTypes = 0x1;
/// The first event after a quiet spell is delivered at once.
inline constexpr std::uint32_t noDefer = 0x2;
/// Report a watched path being removed or renamed with `rootChanged`.
inline constexpr std::uint32_t watchRoot = 0x4;
/// Not honoured on Linux (see the top of this file).
inline constexpr std::uint32_t ignoreSelf = 0x8;
/// Events name items instead of their folders.
inline constexpr std::uint32_t fileEvents = 0x10;
/// Not honoured on Linux (see the top of this file).
inline constexpr std::uint32_t markSelf = 0x20;
/// Paths come as dictionaries with the text under "path".
inline constexpr std::uint32_t useExtendedData = 0x40;
}  // namespace FileEventStreamCreateFlags

/// Flags of a reported event.
namespace FileEventFlag {
inline constexpr FileEventFlags none = 0x0;
inline constexpr FileEventFlags mustScanSubDirs = 0x1;
inline constexpr FileEventFlags userDropped = 0x2;
inline constexpr FileEventFlags kernelDropped = 0x4;
inline constexpr FileEventFlags rootChanged = 0x20;
inline constexpr FileEventFlags unmount = 0x80;
inline constexpr FileEventFlags itemCreated = 0x100;
inline constexpr FileEventFlags itemRemoved = 0x200;
inline constexpr FileEventFlags itemInodeMetaMod = 0x400;
inline constexpr FileEventFlags itemRenamed = 0x800;
inline constexpr FileEventFlags itemModified = 0x1000;
inline constexpr FileEventFlags itemIsFile = 0x10000;
inline constexpr FileEventFlags itemIsDir = 0x20000;
inline constexpr FileEventFlags itemIsSymlink = 0x40000;
inline constexpr FileEventFlags ownEvent = 0x80000;
inline constexpr FileEventFlags itemIsHardlink = 0x100000;
}  // namespace FileEventFlag

/// The key of the path in an extended-data dictionary.
inline constexpr std::string_view fileEventExtendedDataPathKey = "path";

class FileEventStream {
 public:
  /// Called with the number of events, the list of their paths (CF strings,
  /// or dictionaries with `useExtendedData`), their flags and identifiers.
  using Callback = std::function<void(std::size_t count, const CFArrayRef& paths,
                                      std::span<const FileEventFlags> flags, std::span<const FileEventId> ids)>;

  /// A stream for `paths` (absolute, links resolved); nothing when there is
  /// no path or callback, or no inotify instance can be made.
  static std::shared_ptr<FileEventStream> create(Callback callback, std::vector<std::string> paths,
                                                 Duration latency, std::uint32_t flags);

  ~FileEventStream();
  FileEventStream(const FileEventStream&) = delete;
  FileEventStream& operator=(const FileEventStream&) = delete;

  /// The queue the callback runs on; set before `start()`.
  void setDispatchQueue(DispatchQueue queue);

  /// Watches the paths and starts reading events. False (and nothing
  /// watched) without a queue, after `invalidate()`, or when one of the paths
  /// cannot be watched (missing, unreadable, watch limit reached).
  bool start();

  /// Stops watching; events not yet delivered are dropped. The stream can
  /// not be started again.
  void stop();

  /// Releases the callback (and what it holds). A delivery already running
  /// on the queue finishes first (called from inside it, this does not
  /// wait); none starts afterwards.
  void invalidate();

  /// The paths given to `create`.
  const std::vector<std::string>& paths() const;

  class Impl;

 private:
  explicit FileEventStream(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
