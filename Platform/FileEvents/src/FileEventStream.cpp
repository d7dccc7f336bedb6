/*
 * Turns the records of an inotify instance into merged path events and hands them to a callback on
 * a dispatch queue. start() places the watches and launches a reader task; each read is translated
 * into paths with flags, merged into pending_, and sent out later by deliver(). The maps watches_
 * and descriptorsByPath_ are used without a lock, by start() before the reader exists and by the
 * reader afterwards, while mutex_ guards the phase and the pending events. While a
 * ManualFileEvents exists, start() enters the stream in a shared registry instead, and events come
 * from post(). A queue must be set before start(), and a stopped stream stays stopped.
 */
#include "FileEventStreamImpl.hpp"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/IOError.hpp"

namespace platform {
namespace {

namespace Flag = FileEventFlag;
namespace Create = FileEventStreamCreateFlags;

// What is asked of the kernel for the folders of a watched tree, for the
// folder of a watched file, and for the folders above a watched path (only
// changes of the one item leading to it matter there). IN_MASK_ADD: one folder
// may serve several of these roles and keeps the union.
constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK | IN_MASK_ADD;
constexpr std::uint32_t kFileFolderMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
constexpr std::uint32_t kAncestorMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
// The changes that alter what a name leads to. Writes and metadata changes are left out, so they
// never cause a rootChanged event.
constexpr std::uint32_t kPathChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// A read returns whole records only and fails when the next one does not fit. The largest takes 16
// bytes of header and 256 of name, so at least 240 records of 272 bytes fit here.
constexpr std::size_t kReadBufferSize = 64 * 1024;

// Event identifiers grow across all streams of the process.
std::atomic<FileEventId> nextEventId{1};

// Avoids a double slash: "/" and "etc" give "/etc". An empty name gives the folder with a closing
// slash, which removeTree() uses as a prefix.
std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// "/a/b" gives "/a" and "/a" gives "/". A path without a slash gives "/" too, so the climb in
// watchPaths() always ends.
std::string parentOf(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string lastComponentOf(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The item flags of one kernel event.
FileEventFlags itemChangeFlags(std::uint32_t mask) {
  FileEventFlags flags = Flag::none;
  if (mask & IN_CREATE) flags |= Flag::itemCreated;
  if (mask & IN_DELETE) flags |= Flag::itemRemoved;
  if (mask & IN_MODIFY) flags |= Flag::itemModified;
  // inotify reports changes of mode, owner, times, link count and extended
  // attributes alike.
  if (mask & IN_ATTRIB) flags |= Flag::itemInodeMetaMod;
  // Both halves of a rename carry the same flag, the old path in one event and the new path in
  // another. A receiver has to look at the file system to tell them apart.
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= Flag::itemRenamed;
  return flags;
}

// The kind of item at `path`, asked of the file system (a removed item counts
// as a file).
FileEventFlags itemKindFlags(const std::string& path, bool knownDirectory) {
  // The kernel's word is taken first because a removed folder can no longer be asked; lstat would
  // fail and make it a file.
  if (knownDirectory) return Flag::itemIsDir;
  struct stat status {};
  // lstat rather than stat, so that a link is reported as a link, even one that leads nowhere.
  if (::lstat(path.c_str(), &status) != 0) return Flag::itemIsFile;
  FileEventFlags flags = Flag::itemIsFile;
  if (S_ISLNK(status.st_mode)) {
    flags = Flag::itemIsSymlink;
  } else if (S_ISDIR(status.st_mode)) {
    flags = Flag::itemIsDir;
  } else if (status.st_nlink > 1) {
    // Added to the file flag, not put in its place: 0x10000 | 0x100000 = 0x110000.
    flags |= Flag::itemIsHardlink;
  }
  return flags;
}

// Joins ManualFileEvents to the streams started while it exists; mutex guards all the other
// fields. The pointers are weak so that an entry does not keep a stream alive.
struct ManualRegistry {
  std::mutex mutex;
  bool active = false;
  bool refuseStarts = false;
  std::vector<std::weak_ptr<FileEventStream::Impl>> streams;
};

ManualRegistry& manualRegistry() {
  static ManualRegistry registry;
  return registry;
}

}  // namespace

namespace {

// The parameters are taken by value because a coroutine's references could dangle once it is
// suspended. Holding impl keeps the Impl alive until the loop ends. The next read starts only
// after the last one is handled, so a stream's records are translated one read at a time.
Async<void> readKernelEvents(std::shared_ptr<FileEventStream::Impl> impl,
                             std::shared_ptr<io::AsyncFileDescriptor> descriptor) {
  std::vector<std::byte> buffer(kReadBufferSize);
  for (;;) {
    std::size_t count = 0;
    try {
      count = co_await descriptor->read(buffer);
    } catch (const CancellationError&) {
      co_return;
    } catch (const io::IOError&) {
      co_return;  // closed by `stop()`
    }
    if (count == 0) co_return;
    impl->handleKernelEvents(std::span<const std::byte>(buffer.data(), count));
  }
}

}  // namespace

// The kernel returns the same descriptor for a folder it already watches, whatever path was used.
// If descriptor 5 is known as "/w/a" and "/w/b" also yields 5, the entry for "/w/a" is dropped and
// 5 now stands for "/w/b", keeping its roles. On failure errno is left for the caller, and
// addTree() reads it.
std::optional<int> FileEventStream::Impl::addWatch(const std::string& path, std::uint32_t mask) {
  const int descriptor = ::inotify_add_watch(watchDescriptor(), path.c_str(), mask);
  if (descriptor < 0) return std::nullopt;
  Watch& watch = watches_[descriptor];
  if (watch.path != path) {
    if (!watch.path.empty()) descriptorsByPath_.erase(watch.path);
    watch.path = path;
  }
  descriptorsByPath_[path] = descriptor;
  return descriptor;
}

// Without fileEvents the item gives way to its folder with no flags, so many changes in one folder
// merge into a single event, and the item's kind is never looked up.
void FileEventStream::Impl::report(std::vector<Translated>& out, const std::string& item, const std::string& folder,
            FileEventFlags itemFlags, bool isDirectory) {
  if (wants(Create::fileEvents)) {
    out.push_back({item, itemFlags | itemKindFlags(item, isDirectory)});
  } else {
    out.push_back({folder, Flag::none});
  }
}

// The caller holds mutex_. pending_ keeps the order of first arrival and pendingIndex_ finds a
// path's place in it. A file created (0x10100) and then modified (0x11000) becomes one event with
// 0x11100 and the identifier of the first.
void FileEventStream::Impl::appendLocked(const std::string& path, FileEventFlags flags) {
  if (phase_ != Phase::running) return;
  auto [position, inserted] = pendingIndex_.try_emplace(path, pending_.size());
  if (!inserted) {
    pending_[position->second].flags |= flags;
    return;
  }
  // Relaxed order is enough: the counter only has to give distinct, growing numbers and publishes
  // no other data.
  pending_.push_back({path, flags, nextEventId.fetch_add(1, std::memory_order_relaxed)});
}

// Walks the tree with a list of its own instead of recursion, so depth costs no call stack. Each
// folder is watched before it is listed: an item made in between may be seen twice, but not
// missed. The result is false only when the root cannot be watched; trouble further down does not
// end the walk.
bool FileEventStream::Impl::addTree(const std::string& root, bool reportContents, std::vector<Translated>& out) {
  std::vector<std::string> folders{root};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    const bool isRoot = folder == root;
    // Below the watched path, links are items of their own, never followed.
    const auto descriptor = addWatch(folder, kTreeMask | (isRoot ? 0 : IN_DONT_FOLLOW));
    if (!descriptor) {
      // Saved at once, before another call can change errno.
      const int error = errno;
      if (isRoot) return false;
      // Gone meanwhile: its removal is reported by its folder.
      if (error != ENOENT && error != ENOTDIR) out.push_back({folder, Flag::mustScanSubDirs | Flag::userDropped});
      continue;
    }
    watches_[*descriptor].tree = true;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) continue;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      std::string item = joined(folder, name);
      bool isDirectory = entry->d_type == DT_DIR;
      // Some file systems do not fill in the type. lstat keeps a link to a folder from being
      // walked as a folder.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat status {};
        isDirectory = ::lstat(item.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      }
      if (reportContents) report(out, item, folder, Flag::itemCreated, isDirectory);
      // Must follow report(), since the path is moved away here.
      if (isDirectory) folders.push_back(std::move(item));
    }
    ::closedir(directory);
  }
  return true;
}

void FileEventStream::Impl::removeTree(const std::string& root) {
  // The closing slash keeps siblings out: removing "/w/a" takes "/w/a/x" but not "/w/ab".
  const std::string prefix = joined(root, "");
  for (auto it = descriptorsByPath_.begin(); it != descriptorsByPath_.end();) {
    if (it->first != root && !it->first.starts_with(prefix)) {
      ++it;
      continue;
    }
    auto watch = watches_.find(it->second);
    if (watch != watches_.end()) {
      watch->second.tree = false;
      const bool otherRole =
          watch->second.rootIndex || !watch->second.files.empty() || !watch->second.rootLinks.empty();
      // The folder still serves a watched path in another way, so only its tree role ends and the
      // kernel watch stays.
      if (otherRole) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(watchDescriptor(), it->second);
      // The kernel still queues IN_IGNORED for this descriptor; translate() finds no entry for it
      // and passes over it.
      watches_.erase(watch);
    }
    it = descriptorsByPath_.erase(it);
  }
}

// Runs in two passes, as the second needs to know which paths are folders. On failure the watches
// made so far are left in place for start() to drop.
bool FileEventStream::Impl::watchPaths(std::vector<Translated>& out) {
  std::vector<bool> isFolder(paths_.size(), false);
  for (std::size_t index = 0; index < paths_.size(); ++index) {
    const std::string& path = paths_[index];
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    isFolder[index] = S_ISDIR(status.st_mode);
    if (isFolder[index]) {
      if (!addTree(path, false, out)) return false;
      // This mark makes translate() report changes of the folder itself, and makes overflowed()
      // walk it again.
      watches_[descriptorsByPath_.at(path)].rootIndex = index;
    } else {
      // A file is watched through its folder, so that it stays watched when
      // it is replaced.
      const auto descriptor = addWatch(parentOf(path), kFileFolderMask);
      if (!descriptor) return false;
      watches_[*descriptor].files.emplace_back(lastComponentOf(path), index);
    }
  }
  if (wants(Create::watchRoot)) {
    for (std::size_t index = 0; index < paths_.size(); ++index) {
      // The folders above; one that cannot be watched leaves its part unseen.
      // A watched file's own folder already tells about the file.
      std::string child = isFolder[index] ? paths_[index] : parentOf(paths_[index]);
      // For the folder "/w/a/b" this notes "b" in "/w/a", "a" in "/w" and "w" in "/". For the file
      // "/w/f" it starts at "/w" and notes only "w" in "/". A rename at any of these levels then
      // yields rootChanged for the watched path.
      while (child != "/") {
        std::string folder = parentOf(child);
        if (auto descriptor = addWatch(folder, kAncestorMask)) {
          watches_[*descriptor].rootLinks.emplace_back(lastComponentOf(child), index);
        }
        child = std::move(folder);
      }
    }
  }
  return true;
}

bool FileEventStream::Impl::start() {
  {
    // Held only for the check, because watchPaths() below may walk large trees.
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::created || invalidated_ || !queue_ || (!inotify_ && !descriptor_)) return false;
  }
  {
    ManualRegistry& registry = manualRegistry();
    std::lock_guard registryLock(registry.mutex);
    if (registry.active) {
      if (registry.refuseStarts) return false;
      registry.streams.push_back(weak_from_this());
      // Both locks are held here, the registry's first. stop() lets go of mutex_ before it takes
      // the registry's, as the opposite order could deadlock.
      std::lock_guard lock(mutex_);
      manual_ = true;
      phase_ = Phase::running;
      return true;
    }
  }
  // Receives the folders below the watched paths that could not be watched; they go out as the
  // stream's first events.
  std::vector<Translated> initial;
  if (!watchPaths(initial)) {
    inotify_.reset();  // drops every watch made so far
    watches_.clear();
    descriptorsByPath_.clear();
    return false;
  }
  std::shared_ptr<io::AsyncFileDescriptor> descriptor;
  try {
    descriptor = std::make_shared<io::AsyncFileDescriptor>(std::move(inotify_));
  } catch (const io::IOError&) {
    return false;
  }
  // Held until reader_ is set. The reader may already be running, but waits at this lock before it
  // can add events, and stop() finds the descriptor and the task together.
  std::lock_guard lock(mutex_);
  descriptor_ = descriptor;
  phase_ = Phase::running;
  for (auto& event : initial) appendLocked(event.path, event.flags);
  scheduleDeliveryLocked();
  auto impl = shared_from_this();
  // Handling events calls opendir and lstat, which may block, hence the blocking executor.
  reader_.emplace(Task<void>::detached([impl, descriptor]() { return readKernelEvents(impl, descriptor); },
                                       TaskOptions().withName("file events").withExecutorPreference(blockingExecutor())));
  return true;
}

// Everything is taken out under the lock and acted on after it is released. A delivery already
// queued still runs, but finds the phase changed and returns. Stopping a stream that never started
// also rules out a later start.
void FileEventStream::Impl::stop() {
  std::optional<Task<void>> reader;
  std::shared_ptr<io::AsyncFileDescriptor> descriptor;
  bool manual = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::stopped) return;
    phase_ = Phase::stopped;
    pending_.clear();
    pendingIndex_.clear();
    reader = std::move(reader_);
    // Moving from an optional leaves it holding a moved-from value, so it is emptied explicitly.
    reader_.reset();
    descriptor = std::move(descriptor_);
    manual = manual_;
  }
  if (manual) {
    ManualRegistry& registry = manualRegistry();
    std::lock_guard registryLock(registry.mutex);
    std::erase_if(registry.streams, [this](const std::weak_ptr<Impl>& stream) {
      auto locked = stream.lock();
      return !locked || locked.get() == this;
    });
  }
  // Either step ends a pending read with an exception that the reader catches; it then returns and
  // gives up its hold on this Impl.
  if (reader) reader->cancel();
  if (descriptor) descriptor->close();
}

void FileEventStream::Impl::overflowed(std::vector<Translated>& out) {
  for (const auto& path : paths_) out.push_back({path, Flag::mustScanSubDirs | Flag::kernelDropped});
  // Folders made while events were lost are watched from now on.
  for (const auto& path : paths_) {
    auto found = descriptorsByPath_.find(path);
    if (found == descriptorsByPath_.end()) continue;
    auto watch = watches_.find(found->second);
    // Watching a folder again gives back its present descriptor, so the walk changes nothing for
    // folders already known. Their contents are not reported, as mustScanSubDirs already asks the
    // receiver to look.
    if (watch != watches_.end() && watch->second.rootIndex) addTree(path, false, out);
  }
}

void FileEventStream::Impl::translate(int descriptor, std::uint32_t mask, std::string_view name,
                                      std::vector<Translated>& out) {
  auto found = watches_.find(descriptor);
  if (found == watches_.end()) return;
  // The kernel has ended this watch. The path may meanwhile belong to a newer one: if "/w/a" was
  // descriptor 3 and was made anew as 7, a late record for 3 must leave the entry for 7 alone.
  if (mask & IN_IGNORED) {
    auto byPath = descriptorsByPath_.find(found->second.path);
    if (byPath != descriptorsByPath_.end() && byPath->second == descriptor) descriptorsByPath_.erase(byPath);
    watches_.erase(found);
    return;
  }
  // Copies: adding watches below may rehash the table.
  const Watch watch = found->second;
  const bool isDirectory = (mask & IN_ISDIR) != 0;
  if (mask & IN_UNMOUNT) {
    if (watch.tree || watch.rootIndex) out.push_back({watch.path, Flag::unmount});
    // The kernel sends IN_IGNORED after an unmount, and that record clears the tables.
    return;
  }
  if (name.empty()) {
    // The folder itself. Only a watched path reports its own changes; a folder
    // below is reported by the folder holding it.
    if (!watch.rootIndex) return;
    FileEventFlags flags = Flag::none;
    if (mask & IN_DELETE_SELF) flags |= Flag::itemRemoved;
    if (mask & IN_MOVE_SELF) flags |= Flag::itemRenamed;
    if (mask & IN_ATTRIB) flags |= Flag::itemInodeMetaMod;
    if (mask & IN_MODIFY) flags |= Flag::itemModified;
    if (flags == Flag::none) return;
    if (wants(Create::fileEvents)) {
      out.push_back({watch.path, flags | Flag::itemIsDir});
    } else {
      out.push_back({watch.path, Flag::none});
    }
    if (wants(Create::watchRoot) && (mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
      // A second entry for the same path, merged later by appendLocked(). A removed root with
      // fileEvents ends up as 0x200 | 0x20000 | 0x20 = 0x20220.
      out.push_back({watch.path, Flag::rootChanged});
    }
    return;
  }
  const std::string item = joined(watch.path, name);
  const FileEventFlags changes = itemChangeFlags(mask);
  // Other items in this folder are passed over unless it is also part of a tree. In that case the
  // file is reported again below, and the two equal entries merge into one.
  for (const auto& [fileName, index] : watch.files) {
    if (fileName != name) continue;
    report(out, item, watch.path, changes, isDirectory);
    if (wants(Create::watchRoot) && (mask & kPathChanges)) out.push_back({paths_[index], Flag::rootChanged});
  }
  if (wants(Create::watchRoot) && (mask & kPathChanges)) {
    for (const auto& [linkName, index] : watch.rootLinks) {
      if (linkName == name) out.push_back({paths_[index], Flag::rootChanged});
    }
  }
  if (!watch.tree) return;
  report(out, item, watch.path, changes, isDirectory);
  // A removed folder's watches end by themselves (IN_IGNORED); one moved away
  // keeps them, under paths that are no longer true.
  if (isDirectory && (mask & IN_MOVED_FROM)) removeTree(item);
  // What a new folder holds before its watch is in place is reported too.
  if (isDirectory && (mask & IN_CREATE)) addTree(item, true, out);
  // What a moved folder holds is not new, so it is watched but not reported. Renaming "/w/a" to
  // "/w/b" thus drops the watches under the old path and places them again under the new one.
  if (isDirectory && (mask & IN_MOVED_TO)) addTree(item, false, out);
}

void FileEventStream::Impl::handleKernelEvents(std::span<const std::byte> bytes) {
  std::vector<Translated> out;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= bytes.size()) {
    inotify_event header{};
    // Copied out because the byte buffer holds no inotify_event object to refer to.
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    const std::size_t nameOffset = offset + sizeof header;
    if (nameOffset + header.len > bytes.size()) break;
    std::string_view name(reinterpret_cast<const char*>(bytes.data() + nameOffset), header.len);
    // The kernel pads names with zero bytes. "a.txt" comes with a len of 16, so its record takes
    // 32 bytes and the next one starts 32 bytes on. For a record about the folder itself len is 0
    // and the name stays empty.
    name = name.substr(0, name.find('\0'));
    if (header.mask & IN_Q_OVERFLOW) {
      overflowed(out);
    } else {
      translate(header.wd, header.mask, name, out);
    }
    offset = nameOffset + header.len;
  }
  if (out.empty()) return;
  // Taken once for the whole read, so that a delivery cannot split its events.
  std::lock_guard lock(mutex_);
  for (auto& event : out) appendLocked(event.path, event.flags);
  scheduleDeliveryLocked();
}

void FileEventStream::Impl::scheduleDeliveryLocked() {
  // At most one delivery is outstanding; later events join it without moving its time.
  if (deliveryScheduled_ || pending_.empty() || phase_ != Phase::running || !queue_) return;
  deliveryScheduled_ = true;
  auto deliver = [impl = shared_from_this()] { impl->deliver(); };
  // With a latency of 100 ms, events at 0 and 60 both go out at 100. With noDefer the event at 0
  // goes out at once, one at 40 waits until 100, and one at 250 goes out at once again.
  if (latency_ <= Duration::zero()) {
    queue_->async(std::move(deliver));
  } else if (wants(Create::noDefer)) {
    const auto now = SuspendingClock::now();
    if (!lastDelivery_ || now >= *lastDelivery_ + latency_) {
      queue_->async(std::move(deliver));
    } else {
      queue_->asyncAfter(*lastDelivery_ + latency_, std::move(deliver));
    }
  } else {
    queue_->asyncAfter(SuspendingClock::now() + latency_, std::move(deliver));
  }
}

void FileEventStream::Impl::deliver() {
  std::vector<PendingEvent> events;
  std::shared_ptr<const Callback> callback;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that empties pending_, so an event arriving while the callback
    // runs schedules a delivery of its own.
    deliveryScheduled_ = false;
    lastDelivery_ = SuspendingClock::now();
    events.swap(pending_);
    pendingIndex_.clear();
    if (phase_ != Phase::running) return;
    // A shared copy keeps the function alive through the call even if the stream lets go of it
    // meanwhile.
    callback = callback_;
    if (events.empty() || !callback) return;
    deliveringThread_ = std::this_thread::get_id();
  }
  // A destructor does this so that the delivery is marked as ended even when the callback throws.
  // The callback itself runs without mutex_, so it may call stop().
  struct DeliveryEnd {
    Impl& impl;
    ~DeliveryEnd() {
      {
        std::lock_guard lock(impl.mutex_);
        impl.deliveringThread_.reset();
      }
      impl.deliveryDone_.notify_all();
    }
  } end{*this};
  const bool extended = wants(Create::useExtendedData);
  std::vector<CFTypeRef> paths;
  std::vector<FileEventFlags> flags;
  std::vector<FileEventId> ids;
  // The three lists run in parallel: entry i of each describes the same event.
  paths.reserve(events.size());
  flags.reserve(events.size());
  ids.reserve(events.size());
  for (auto& event : events) {
    CFTypeRef path = CFString::create(std::move(event.path));
    if (extended) path = CFDictionary::create({{fileEventExtendedDataPathKey, std::move(path)}});
    paths.push_back(std::move(path));
    flags.push_back(event.flags);
    ids.push_back(event.id);
  }
  (*callback)(events.size(), CFArray::create(std::move(paths)), flags, ids);
}

std::shared_ptr<FileEventStream> FileEventStream::create(Callback callback, std::vector<std::string> paths,
                                                         Duration latency, std::uint32_t flags) {
  if (!callback || paths.empty()) return nullptr;
  // Close-on-exec keeps programs started by this process from inheriting the instance.
  io::FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return nullptr;
  auto impl = std::make_shared<Impl>(std::move(callback), std::move(paths), latency, flags, std::move(inotify));
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<FileEventStream>(new FileEventStream(std::move(impl)));
}

FileEventStream::~FileEventStream() {
  // The reader and queued deliveries hold the Impl themselves and may outlive this object;
  // stopping first makes them end without calling back.
  impl_->stop();
  impl_->invalidate();
}

void FileEventStream::setDispatchQueue(DispatchQueue queue) { impl_->setDispatchQueue(std::move(queue)); }
bool FileEventStream::start() { return impl_->start(); }
void FileEventStream::stop() { impl_->stop(); }
void FileEventStream::invalidate() { impl_->invalidate(); }
const std::vector<std::string>& FileEventStream::paths() const { return impl_->paths(); }

// ---------------------------------------------------------------- manual events

ManualFileEvents::ManualFileEvents() {
  ManualRegistry& registry = manualRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.active) fatalErrorWithoutLocation("Only one ManualFileEvents may exist at a time");
  registry.active = true;
  registry.refuseStarts = false;
}

ManualFileEvents::~ManualFileEvents() {
  ManualRegistry& registry = manualRegistry();
  std::lock_guard lock(registry.mutex);
  registry.active = false;
  registry.refuseStarts = false;
  // Streams still registered keep their running state but receive nothing more, not even from a
  // later ManualFileEvents.
  registry.streams.clear();
}

void ManualFileEvents::post(const std::vector<Event>& events) {
  // Strong references are gathered under the lock and used after it, so the registry is free while
  // the streams take in the events.
  std::vector<std::shared_ptr<FileEventStream::Impl>> streams;
  {
    ManualRegistry& registry = manualRegistry();
    std::lock_guard lock(registry.mutex);
    for (const auto& stream : registry.streams) {
      if (auto locked = stream.lock()) streams.push_back(std::move(locked));
    }
  }
  for (const auto& stream : streams) stream->post(events);
}

std::size_t ManualFileEvents::runningStreamCount() const {
  ManualRegistry& registry = manualRegistry();
  std::lock_guard lock(registry.mutex);
  std::size_t count = 0;
  for (const auto& stream : registry.streams) count += stream.expired() ? 0 : 1;
  return count;
}

void ManualFileEvents::refuseStarts(bool refuse) {
  ManualRegistry& registry = manualRegistry();
  std::lock_guard lock(registry.mutex);
  // Checked only by starts made while a ManualFileEvents exists, and reset at both ends of its
  // life, so it does not carry over to the next test.
  registry.refuseStarts = refuse;
}

}  // namespace platform
