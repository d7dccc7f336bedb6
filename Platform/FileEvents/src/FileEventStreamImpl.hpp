#pragma once
// Internal: the state of one file-event stream (see FileEventStream.hpp).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/FileEvents/FileEventStream.hpp"
#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/FileDescriptor.hpp"

namespace platform {

class FileEventStream::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(Callback callback, std::vector<std::string> paths, Duration latency, std::uint32_t flags,
       io::FileDescriptor inotify)
      : paths_(std::move(paths)),
        latency_(latency),
        flags_(flags),
        callback_(std::make_shared<const Callback>(std::move(callback))),
        inotify_(std::move(inotify)) {}

  const std::vector<std::string>& paths() const { return paths_; }

  void setDispatchQueue(DispatchQueue queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
  }

  bool start();
  void stop();

  /// Releases the callback; a delivery running on another thread is waited
  /// for, so that nothing the callback holds is used once this returns.
  void invalidate() {
    std::shared_ptr<const Callback> released;
    std::unique_lock lock(mutex_);
    invalidated_ = true;
    released = std::move(callback_);
    deliveryDone_.wait(lock, [this] {
      return !deliveringThread_ || *deliveringThread_ == std::this_thread::get_id();
    });
  }

  /// Events handed over by `ManualFileEvents`, as one read of the kernel.
  void post(const std::vector<ManualFileEvents::Event>& events) {
    std::lock_guard lock(mutex_);
    for (const auto& event : events) appendLocked(event.path, event.flags);
    scheduleDeliveryLocked();
  }

  /// Translates one read of the inotify descriptor. Runs on the reading task.
  void handleKernelEvents(std::span<const std::byte> bytes);

 private:
  struct Watch {
    std::string path;
    bool tree = false;  // everything in the folder is reported
    std::optional<std::size_t> rootIndex;
    std::vector<std::pair<std::string, std::size_t>> files;      // watched files in the folder
    std::vector<std::pair<std::string, std::size_t>> rootLinks;  // items leading to a watched path
  };
  struct Translated {
    std::string path;
    FileEventFlags flags;
  };
  struct PendingEvent {
    std::string path;
    FileEventFlags flags;
    FileEventId id;
  };

  bool wants(std::uint32_t createFlag) const { return (flags_ & createFlag) != 0; }

  std::optional<int> addWatch(const std::string& path, std::uint32_t mask);

  int watchDescriptor() const { return descriptor_ ? descriptor_->nativeHandle() : inotify_.get(); }

  /// Watches the folder `root` and every folder below it. A folder below
  /// that cannot be watched for lack of room or rights is reported to be
  /// scanned; false when `root` itself cannot be watched.
  bool addTree(const std::string& root, bool reportContents, std::vector<Translated>& out);
  void removeTree(const std::string& root);
  bool watchPaths(std::vector<Translated>& out);
  void overflowed(std::vector<Translated>& out);
  void translate(int descriptor, std::uint32_t mask, std::string_view name, std::vector<Translated>& out);

  /// One event of an item: the item itself with file events, else its folder.
  void report(std::vector<Translated>& out, const std::string& item, const std::string& folder,
              FileEventFlags itemFlags, bool isDirectory);

  void appendLocked(const std::string& path, FileEventFlags flags);

  void scheduleDeliveryLocked();
  void deliver();

  const std::vector<std::string> paths_;
  const Duration latency_;
  const std::uint32_t flags_;

  std::mutex mutex_;
  std::shared_ptr<const Callback> callback_;
  std::optional<DispatchQueue> queue_;
  enum class Phase { created, running, stopped };
  Phase phase_ = Phase::created;
  bool invalidated_ = false;
  bool manual_ = false;
  std::vector<PendingEvent> pending_;
  std::unordered_map<std::string, std::size_t> pendingIndex_;
  bool deliveryScheduled_ = false;
  /// The thread running the callback, while a delivery runs.
  std::optional<std::thread::id> deliveringThread_;
  std::condition_variable deliveryDone_;
  std::optional<SuspendingClock::Instant> lastDelivery_;
  std::optional<Task<void>> reader_;
  std::shared_ptr<io::AsyncFileDescriptor> descriptor_;

  // Set up by `start()` before the reading task begins, then touched only by it.
  io::FileDescriptor inotify_;
  std::unordered_map<int, Watch> watches_;
  std::unordered_map<std::string, int> descriptorsByPath_;
};

}  // namespace platform
