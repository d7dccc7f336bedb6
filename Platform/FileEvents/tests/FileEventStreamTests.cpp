/*
 * Tests the file-event stream from two sides: against real inotify events on temporary folders,
 * and against events posted by hand while a manual clock decides when the latency runs out. A
 * recorder supplies the stream's callback and stores what arrives on the dispatch queue; the test
 * thread polls copies of that record until the expected flags or number of deliveries appear.
 * Streams are usually made by one helper, which sets the queue before starting. The overflow test
 * instead builds the implementation directly, so that it can feed in a raw kernel record. A
 * recorder has to outlive its stream's deliveries, because the callback keeps a plain pointer to
 * it.
 */
#include "Platform/FileEvents/FileEventStream.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "FileEventStreamImpl.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace Flag = FileEventFlag;
namespace Create = FileEventStreamCreateFlags;
using namespace std::chrono_literals;

// Real kernel events arrive within milliseconds; the limit only guards
// against a hang.
constexpr auto kRealEventLimit = std::chrono::milliseconds(10000);

struct Event {
  std::string path;
  FileEventFlags flags;
  FileEventId id;
};

// Records every delivery of a stream.
class Recorder {
 public:
  FileEventStream::Callback callback() {
    // Captures this without owning it, so tests declare the recorder before the stream and it is
    // destroyed after it.
    return [this](std::size_t count, const CFArrayRef& paths, std::span<const FileEventFlags> flags,
                  std::span<const FileEventId> ids) {
      std::vector<Event> delivery;
      for (std::size_t i = 0; i < count; ++i) {
        std::string path;
        // Entries are plain strings unless the stream was created with useExtendedData, in which
        // case they are dictionaries holding the path under a key.
        if (auto text = cfCast<CFString>(paths->at(i))) {
          path = text->string();
        } else if (auto dictionary = cfCast<CFDictionary>(paths->at(i))) {
          path = cfCast<CFString>(dictionary->get(fileEventExtendedDataPathKey))->string();
        }
        delivery.push_back({path, flags[i], ids[i]});
      }
      // Taken only once the delivery is complete, so a reader on the test thread sees a whole
      // callback call or nothing of it.
      std::lock_guard lock(mutex_);
      deliveries_.push_back(std::move(delivery));
    };
  }

  std::vector<std::vector<Event>> deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }

  /// The union of the flags reported for `path` so far.
  FileEventFlags flagsOf(const std::string& path) const {
    // Flags are collected across deliveries because the kernel may report one change in several
    // steps, such as created and then modified, which can land in different deliveries. The result
    // is 0 for a path never reported, but also for one reported only with no flags; count() tells
    // these apart.
    FileEventFlags flags = 0;
    for (const auto& delivery : deliveries()) {
      for (const auto& event : delivery) {
        if (event.path == path) flags |= event.flags;
      }
    }
    return flags;
  }

  std::size_t count(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& delivery : deliveries()) {
      for (const auto& event : delivery) count += event.path == path ? 1 : 0;
    }
    return count;
  }

  /// Waits until the flags reported for `path` hold all of `expected`.
  bool waitFor(const std::string& path, FileEventFlags expected) const {
    // The mask test asks for at least the expected flags, so extra ones do no harm: created,
    // modified and is-file together satisfy a wait for created and is-file.
    return MainRunLoop::runUntil([&] { return (flagsOf(path) & expected) == expected; }, kRealEventLimit);
  }

  bool waitForDeliveries(std::size_t count) const {
    return MainRunLoop::runUntil([&] { return deliveries().size() >= count; }, kRealEventLimit);
  }

 private:
  // Mutable so that the const readers can lock it; the callback writes from the dispatch queue
  // while the test thread reads.
  mutable std::mutex mutex_;
  std::vector<std::vector<Event>> deliveries_;
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// Returns null when either creation or start is refused, so callers assert on the pointer. The
// queue must be set before start(), which fails without one. useCFTypes is always added because
// the recorder reads the paths as CF values.
std::shared_ptr<FileEventStream> started(Recorder& recorder, std::vector<std::string> paths, Duration latency,
                                         std::uint32_t flags, const DispatchQueue& queue) {
  auto stream = FileEventStream::create(recorder.callback(), std::move(paths), latency, flags | Create::useCFTypes);
  if (!stream) return nullptr;
  stream->setDispatchQueue(queue);
  if (!stream->start()) return nullptr;
  return stream;
}

TEST(FileEventStreamTest, ReportsItemsOfTheWholeTreeAndWatchesNewFolders) {
  testing::TemporaryDirectory folder;
  const fs::path root = fs::canonical(folder.path());
  fs::create_directories(root / "old" / "deep");
  Recorder recorder;
  DispatchQueue queue("test.file-events");
  auto stream = started(recorder, {root.string()}, Duration::zero(), Create::fileEvents, queue);
  ASSERT_TRUE(stream);

  write(root / "old" / "deep" / "file", "x");
  EXPECT_TRUE(recorder.waitFor((root / "old" / "deep" / "file").string(), Flag::itemCreated | Flag::itemIsFile));

  // A folder made later is watched, and what lands in it right away is seen.
  fs::create_directories(root / "new" / "a" / "b");
  // The folders and the file are made in quick succession, so they may exist before the stream has
  // read that "new" was created and could add a watch there. Such items raise no event of their
  // own and have to be found by scanning the new folder.
  write(root / "new" / "a" / "b" / "file", "x");
  EXPECT_TRUE(recorder.waitFor((root / "new").string(), Flag::itemCreated | Flag::itemIsDir));
  EXPECT_TRUE(recorder.waitFor((root / "new" / "a" / "b" / "file").string(), Flag::itemCreated | Flag::itemIsFile));
  write(root / "new" / "a" / "b" / "file", "changed");
  EXPECT_TRUE(recorder.waitFor((root / "new" / "a" / "b" / "file").string(), Flag::itemModified));

  // A move inside the tree is reported under both names: the old path and the new one each get
  // itemRenamed.
  fs::rename(root / "old" / "deep" / "file", root / "old" / "moved");
  EXPECT_TRUE(recorder.waitFor((root / "old" / "deep" / "file").string(), Flag::itemRenamed));
  EXPECT_TRUE(recorder.waitFor((root / "old" / "moved").string(), Flag::itemRenamed | Flag::itemIsFile));
  fs::create_symlink(root / "old" / "moved", root / "link");
  EXPECT_TRUE(recorder.waitFor((root / "link").string(), Flag::itemCreated | Flag::itemIsSymlink));
  fs::remove(root / "old" / "moved");
  EXPECT_TRUE(recorder.waitFor((root / "old" / "moved").string(), Flag::itemRemoved));

  // A folder moved away is no longer watched under its old path.
  const std::string stale = (root / "new" / "a" / "b" / "file").string();
  const std::size_t reportsBefore = recorder.count(stale);
  fs::rename(root / "new", folder.path().parent_path() / (root.filename().string() + "-away"));
  // The write below must come after the stream has reported the move; otherwise an event under the
  // old path could still be legitimate.
  EXPECT_TRUE(recorder.waitFor((root / "new").string(), Flag::itemRenamed | Flag::itemIsDir));
  const fs::path away = folder.path().parent_path() / (root.filename().string() + "-away");
  write(away / "a" / "b" / "file", "after the move");
  // The marker acts as a fence. One inotify descriptor hands out events in order, so an event for
  // the write in the moved folder would have been read before the marker's, and the counts below
  // can be checked without a delay.
  write(root / "marker", "x");
  EXPECT_TRUE(recorder.waitFor((root / "marker").string(), Flag::itemCreated));
  EXPECT_EQ(recorder.count(stale), reportsBefore);
  EXPECT_EQ(recorder.count((away / "a" / "b" / "file").string()), 0u);
  // The folder now lies beside the temporary one, not inside it, so it is removed here.
  fs::remove_all(away);

  // Identifiers grow.
  FileEventId previous = 0;
  // The comparison runs across delivery borders and starts from 0, so identifiers must be strictly
  // increasing over the stream's whole life and the first must be above 0.
  for (const auto& delivery : recorder.deliveries()) {
    for (const auto& event : delivery) {
      EXPECT_GT(event.id, previous);
      previous = event.id;
    }
  }
}

TEST(FileEventStreamTest, WithoutFileEventsTheFolderThatChangedIsReported) {
  testing::TemporaryDirectory folder;
  const fs::path root = fs::canonical(folder.path());
  fs::create_directories(root / "sub");
  Recorder recorder;
  DispatchQueue queue("test.file-events");
  auto stream = started(recorder, {root.string()}, Duration::zero(), Create::useExtendedData, queue);
  ASSERT_TRUE(stream);
  write(root / "sub" / "file", "x");
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return !recorder.deliveries().empty(); }, kRealEventLimit));
  const auto first = recorder.deliveries().front();
  // Creating and filling the file can raise several kernel events, but they all map to the folder
  // "sub" and merge under that one path.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, (root / "sub").string());
  EXPECT_EQ(first[0].flags, Flag::none);
}

TEST(FileEventStreamTest, AWatchedFileStaysWatchedWhenReplacedAndItsNeighboursAreNotReported) {
  testing::TemporaryDirectory folder;
  const fs::path root = fs::canonical(folder.path());
  write(root / "watched", "1");
  Recorder recorder;
  DispatchQueue queue("test.file-events");
  auto stream = started(recorder, {(root / "watched").string()}, Duration::zero(),
                        Create::fileEvents | Create::watchRoot, queue);
  ASSERT_TRUE(stream);
  write(root / "neighbour", "x");
  write(root / "replacement", "2");
  // The rename puts a different file under the watched name. A watch tied to the old file would be
  // lost here, so the stream has to follow the name through its folder.
  fs::rename(root / "replacement", root / "watched");
  const std::string watched = (root / "watched").string();
  EXPECT_TRUE(recorder.waitFor(watched, Flag::itemRenamed | Flag::rootChanged));
  // The file's first content was written before the stream started and the second under another
  // name, so itemModified here shows that the replacement is being watched.
  write(root / "watched", "3");
  EXPECT_TRUE(recorder.waitFor(watched, Flag::itemModified));
  // The neighbour was written before the change just waited for, so any report of it would already
  // have been read.
  EXPECT_EQ(recorder.flagsOf((root / "neighbour").string()), 0u);
  EXPECT_EQ(recorder.flagsOf((root / "replacement").string()), 0u);
}

TEST(FileEventStreamTest, WatchRootReportsTheWatchedFolderOrAFolderAboveGoingAway) {
  testing::TemporaryDirectory folder;
  const fs::path root = fs::canonical(folder.path());
  fs::create_directories(root / "above" / "watched");
  Recorder recorder;
  DispatchQueue queue("test.file-events");
  const std::string watched = (root / "above" / "watched").string();
  auto stream = started(recorder, {watched}, Duration::zero(), Create::fileEvents | Create::watchRoot, queue);
  ASSERT_TRUE(stream);
  // The watched folder itself is not renamed, only its parent. inotify sends a self-move event
  // just for the item that moved, so noticing this takes a watch further up the path.
  fs::rename(root / "above", root / "elsewhere");
  EXPECT_TRUE(recorder.waitFor(watched, Flag::rootChanged));
}

TEST(FileEventStreamTest, StartFailsWithoutQueueForAMissingPathOrWhenRefused) {
  testing::TemporaryDirectory folder;
  Recorder recorder;
  EXPECT_FALSE(FileEventStream::create(recorder.callback(), {}, Duration::zero(), Create::none));
  EXPECT_FALSE(FileEventStream::create(nullptr, {folder.path().string()}, Duration::zero(), Create::none));

  auto withoutQueue = FileEventStream::create(recorder.callback(), {folder.path().string()}, Duration::zero(), 0);
  ASSERT_TRUE(withoutQueue);
  EXPECT_FALSE(withoutQueue->start());

  DispatchQueue queue("test.file-events");
  // One usable path is not enough: a single missing one makes the whole start fail.
  auto missing = FileEventStream::create(recorder.callback(), {folder.path().string(), "/no/such/folder/here"},
                                         Duration::zero(), 0);
  missing->setDispatchQueue(queue);
  EXPECT_FALSE(missing->start());

  ManualFileEvents events;
  events.refuseStarts(true);
  auto refused = FileEventStream::create(recorder.callback(), {folder.path().string()}, Duration::zero(), 0);
  refused->setDispatchQueue(queue);
  EXPECT_FALSE(refused->start());
  events.refuseStarts(false);
  // A refused start does not use up the stream, so the same object can start later; only a
  // successful start rules out another.
  EXPECT_TRUE(refused->start());
  EXPECT_FALSE(refused->start()) << "a stream starts once";
  refused->stop();
  EXPECT_EQ(events.runningStreamCount(), 0u);
}

TEST(FileEventStreamTest, LatencyGroupsEventsAndMergesThoseOfOnePath) {
  ManualClock clock;
  ManualFileEvents events;
  DispatchQueue queue("test.file-events");

  {  // Deferred: the first event starts the period; all wait for it.
    Recorder recorder;
    // With ManualFileEvents in place the path need not exist, though a missing path makes an
    // ordinary start fail.
    auto stream = started(recorder, {"/watched"}, std::chrono::seconds(1), Create::fileEvents, queue);
    ASSERT_TRUE(stream);
    events.post({{"/watched/a", Flag::itemCreated}});
    // The second event for "a" joins the one still pending, which keeps its place and identifier.
    // The delivery is therefore a (created and modified), then b, with a's identifier the smaller.
    events.post({{"/watched/b", Flag::itemCreated}, {"/watched/a", Flag::itemModified}});
    // The second post joins the period already running and starts no timer of its own, so
    // everything is due 1000 ms after the first event: nothing at 999, all at 1000.
    EXPECT_EQ(clock.pendingSleeperCount(), 1u);
    clock.advance(999ms);
    EXPECT_TRUE(recorder.deliveries().empty());
    clock.advance(1ms);
    ASSERT_TRUE(recorder.waitForDeliveries(1));
    const auto delivery = recorder.deliveries().front();
    ASSERT_EQ(delivery.size(), 2u);
    EXPECT_EQ(delivery[0].path, "/watched/a");
    EXPECT_EQ(delivery[0].flags, Flag::itemCreated | Flag::itemModified);
    EXPECT_EQ(delivery[1].path, "/watched/b");
    EXPECT_LT(delivery[0].id, delivery[1].id);
  }
  {  // No defer: the first event of a quiet spell goes out at once.
    Recorder recorder;
    auto stream = started(recorder, {"/watched"}, std::chrono::seconds(1),
                          Create::fileEvents | Create::noDefer, queue);
    ASSERT_TRUE(stream);
    events.post({{"/watched/a", Flag::itemCreated}});
    ASSERT_TRUE(recorder.waitForDeliveries(1));
    // These fall within one second of the previous delivery, so they are held and leave together
    // once 500 + 500 ms have passed.
    events.post({{"/watched/b", Flag::itemCreated}});
    events.post({{"/watched/c", Flag::itemCreated}});
    clock.advance(500ms);
    EXPECT_EQ(recorder.deliveries().size(), 1u);
    clock.advance(500ms);
    ASSERT_TRUE(recorder.waitForDeliveries(2));
    EXPECT_EQ(recorder.deliveries()[1].size(), 2u);
    // Five seconds without events exceed the latency, so the next event goes out at once, with no
    // further advance of the clock.
    clock.advance(5s);
    events.post({{"/watched/d", Flag::itemCreated}});
    ASSERT_TRUE(recorder.waitForDeliveries(3));
    EXPECT_EQ(recorder.deliveries()[2][0].path, "/watched/d");
  }
  {  // Stopped: nothing pending is delivered.
    Recorder recorder;
    auto stream = started(recorder, {"/watched"}, std::chrono::seconds(1), Create::fileEvents, queue);
    ASSERT_TRUE(stream);
    events.post({{"/watched/a", Flag::itemCreated}});
    stream->stop();
    clock.advance(2s);
    // The empty block runs behind whatever the queue already holds, so a delivery wrongly
    // scheduled by the advance would have been recorded before the check.
    queue.sync([] {});
    EXPECT_TRUE(recorder.deliveries().empty());
  }
}

TEST(FileEventStreamTest, KernelQueueOverflowGivesEveryWatchedPathARescanEvent) {
  testing::TemporaryDirectory first;
  testing::TemporaryDirectory second;
  Recorder recorder;
  auto impl = std::make_shared<FileEventStream::Impl>(
      recorder.callback(), std::vector<std::string>{first.path().string(), second.path().string()}, Duration::zero(),
      Create::fileEvents, io::FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)));
  impl->setDispatchQueue(DispatchQueue("test.file-events"));
  ASSERT_TRUE(impl->start());
  inotify_event overflow{};
  // An overflow record belongs to no watch, hence the descriptor -1. Zero initialization leaves
  // the name length at 0, so the record is exactly the size of the struct.
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  std::vector<std::byte> bytes(sizeof overflow);
  std::memcpy(bytes.data(), &overflow, sizeof overflow);
  impl->handleKernelEvents(bytes);
  ASSERT_TRUE(recorder.waitForDeliveries(1));
  const auto delivery = recorder.deliveries().front();
  // The single kernel record becomes one event per watched path, in the order the paths were
  // given.
  ASSERT_EQ(delivery.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(delivery[i].path, (i == 0 ? first : second).path().string());
    EXPECT_EQ(delivery[i].flags, Flag::mustScanSubDirs | Flag::kernelDropped);
  }
  impl->stop();
  // Waits for a delivery still running on another thread and drops the callback, so the recorder
  // is not used after the test ends.
  impl->invalidate();
}

}  // namespace
}  // namespace platform
