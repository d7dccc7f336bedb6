/*
 * Checks which URLs a file system watcher accepts, how it filters and resolves events, and how it
 * groups them into batches for its subscribers. The fixture replaces kernel events and time with a
 * manual source and a manual clock: post() injects one delivery, advancing the clock fires the
 * timers, and a Subscriber collects the batches in a task of its own. With debouncing, a test must
 * wait until a timer is pending before it advances the clock, or the timer would be set from a
 * later instant. A last test, outside the fixture, uses real kernel events.
 */
#include "PelmoraMacOSUtils/FileSystem/FileSystemWatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora::FileSystem {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace Flag = platform::FileEventFlag;
using namespace std::chrono_literals;
using Kind = Watcher::Interval::Kind;

// Measured in real time, not on the manual clock; it bounds how long a test polls for something
// that never comes.
constexpr auto kWaitLimit = std::chrono::milliseconds(10000);

platform::URL fileURL(const fs::path& path) { return platform::URL::fileURLWithPath(path.string()); }

// Creates the file or replaces its content; the stream closes on return, so the change is on disk
// by then.
void touch(const fs::path& path, const std::string& text = "x") {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// The batches one subscription receives, read by a task of its own.
class Subscriber {
 public:
  explicit Subscriber(const std::shared_ptr<Watcher>& watcher) : state_(std::make_shared<State>()) {
    // Made in the constructor and not in the task, so a test can post right after constructing a
    // Subscriber without first waiting for the task to start.
    auto iterator = watcher->makeAsyncIterator();
    // Captures the shared state rather than this, so the task does not depend on the Subscriber
    // object.
    task_.emplace([state = state_, iterator]() -> platform::Async<void> {
      for (;;) {
        std::optional<Watcher::Batch> batch = co_await iterator.next();
        if (!batch) break;
        // The task is not bound to the main actor, while the test reads the batches from its own
        // thread. The lock is taken after the co_await and released with each round, so it is
        // never held while suspended.
        std::lock_guard lock(state->mutex);
        state->batches.push_back(std::move(*batch));
      }
    });
  }
  ~Subscriber() { cancel(); }

  void cancel() {
    // Makes a second call harmless: tests cancel explicitly, and the destructor cancels again.
    if (!task_) return;
    task_->cancel();
    // Waits for the task to end, so no batch is added after cancel() returns and the count a test
    // reads is final.
    platform::MainRunLoop::waitFor(*task_);
    // Dropping the task lets go of the iterator it captured, and an open iterator is what keeps
    // the watcher alive.
    task_.reset();
  }

  std::vector<Watcher::Batch> batches() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so callers can go through the batches without holding the lock.
    return state_->batches;
  }

  bool waitForBatches(std::size_t count) const {
    return platform::MainRunLoop::runUntil([&] { return batches().size() >= count; }, kWaitLimit);
  }

  /// The paths of the events of batch `index`.
  std::vector<std::string> paths(std::size_t index) const {
    std::vector<std::string> paths;
    // Kept in a local because at() returns a reference into the vector; a temporary copy could be
    // gone before the loop reads it. A missing index throws instead of reading past the end.
    const auto all = batches();
    for (const auto& event : all.at(index)) paths.push_back(event.url.path());
    return paths;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Watcher::Batch> batches;
  };
  std::shared_ptr<State> state_;
  std::optional<platform::Task<void>> task_;
};

class FileSystemWatcherTest : public ::testing::Test {
 protected:
  // Events are expected to carry canonical paths, so the paths they are compared with start from a
  // canonical root.
  FileSystemWatcherTest() : root_(fs::canonical(folder_.path())) {}

  std::shared_ptr<Watcher> watch(std::vector<platform::URL> urls, Watcher::Interval interval,
                                 Watcher::Flags behavior = Watcher::Flags::files,
                                 std::optional<std::uint8_t> depth = std::nullopt) {
    return events(urls, behavior, depth, interval, std::nullopt);
  }
  std::shared_ptr<Watcher> watchRoot(Watcher::Interval interval) { return watch({fileURL(root_)}, interval); }

  // Posts the names together as one delivery. The files are not created; the watcher just hears
  // that they were.
  void post(std::initializer_list<std::string> names) {
    std::vector<platform::ManualFileEvents::Event> posted;
    for (const auto& name : names) posted.push_back({(root_ / name).string(), Flag::itemCreated | Flag::itemIsFile});
    manual_.post(posted);
  }

  /// Waits until `count` timers wait on the clock (a delivery scheduled its
  /// follow-up).
  void waitForSleepers(std::size_t count) {
    // The count must match exactly, so a timer too many fails as well as one too few. A failed
    // ASSERT here leaves this helper, not the calling test.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock_.pendingSleeperCount() == count; }, kWaitLimit));
  }

  testing::ScopedIdentity identity_{"com.example.watcher-tests"};
  platform::testing::TemporaryDirectory folder_;
  fs::path root_;
  platform::ManualClock clock_;
  platform::ManualFileEvents manual_;
};

TEST_F(FileSystemWatcherTest, OnlyMissingURLsAreRefusedAndEqualCanonicalPathsWatchOneItem) {
  // None of these lists holds an existing file URL: an empty list, a missing path, and a missing
  // path with a web address. Each must throw the same error.
  const std::vector<std::vector<platform::URL>> missing{
      {},
      {fileURL(root_ / "missing")},
      {fileURL(root_ / "missing"), *platform::URL::fromString("https://example.com/folder")},
  };
  for (const auto& urls : missing) {
    try {
      watch(urls, Watcher::Interval::immediate());
      // Reached only when watch() did not throw.
      ADD_FAILURE() << "no error for " << urls.size() << " URLs";
    } catch (const Watcher::Error& error) {
      EXPECT_EQ(error, Watcher::Error(Watcher::Error::Case::inexistentURLs));
    }
  }

  fs::create_directory(root_ / "folder");
  fs::create_directory_symlink(root_ / "folder", root_ / "link");
  // Three spellings of one folder, directly, through a link and with a trailing slash, plus a
  // missing path. The missing one is dropped without an error because something is left to watch,
  // and the rest count as one URL.
  auto watcher = watch({fileURL(root_ / "folder"), fileURL(root_ / "link"),
                        platform::URL::fileURLWithPath((root_ / "folder").string() + "/"), fileURL(root_ / "missing")},
                       Watcher::Interval::immediate());
  ASSERT_EQ(watcher->urls().size(), 1u);
  EXPECT_EQ(watcher->urls().begin()->path(), (root_ / "folder").string());
  EXPECT_EQ(manual_.runningStreamCount(), 1u);
  // No subscription was opened, so this is the last reference to the watcher.
  watcher.reset();
  EXPECT_EQ(manual_.runningStreamCount(), 0u) << "the last holder stops the stream";
}

TEST_F(FileSystemWatcherTest, ShortOrInvalidPeriodsRunImmediately) {
  struct Case {
    Watcher::Interval given;
    Kind expected;
  };
  // Comparisons with NaN are false, so a plain check for a period below the minimum would let it
  // through as a valid debounce.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A debounce of 0.1 s falls back to immediate while 0.5 s stays a debounce. For a throttle, zero
  // and negative periods fall back, whatever the second argument is.
  const std::vector<Case> cases{
      {Watcher::Interval::debounce(0.1), Kind::immediate},     {Watcher::Interval::debounce(nan), Kind::immediate},
      {Watcher::Interval::debounce(0.5), Kind::debounce},      {Watcher::Interval::throttle(0, false), Kind::immediate},
      {Watcher::Interval::throttle(0, true), Kind::immediate}, {Watcher::Interval::throttle(-1, false), Kind::immediate},
      {Watcher::Interval::throttle(1, true), Kind::throttle},
  };
  for (const auto& each : cases) {
    auto watcher = watchRoot(each.given);
    EXPECT_EQ(watcher->interval().kind(), each.expected) << each.given.seconds();
  }
  // An immediate watcher hands each delivery on without any timer.
  auto watcher = watchRoot(Watcher::Interval::debounce(0.1));
  Subscriber subscriber(watcher);
  post({"a"});
  ASSERT_TRUE(subscriber.waitForBatches(1));
  // The batch arrived without the clock being moved, and no timer is left behind.
  EXPECT_EQ(clock_.pendingSleeperCount(), 0u);
}

TEST_F(FileSystemWatcherTest, ADebouncedBurstOverSeveralDeliveriesArrivesAsOneBatchOldestFirst) {
  // Debounce 0.5 s: the stream groups for a third of it, and the flush comes
  // two thirds of it after the latest delivery began. The clock is moved to
  // the deadlines exactly, so each delivery notes the instant it was due.
  const auto latency = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(0.5 / 3));
  // In rounded milliseconds: a is posted at 0 and delivered at 167, so its flush is due at 500.
  // Then b is posted at 167 and delivered at 333, which moves the flush to 667. Both arrive
  // together at 667.
  const auto flush = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(0.5 * 2 / 3));
  auto watcher = watchRoot(Watcher::Interval::debounce(0.5));
  Subscriber subscriber(watcher);
  post({"a"});
  waitForSleepers(1);  // the stream's latency
  // One nanosecond short of the latency the timer must still be pending; the next nanosecond fires
  // it.
  clock_.advance(latency - 1ns);
  EXPECT_EQ(clock_.pendingSleeperCount(), 1u);
  clock_.advance(1ns);
  // The count is 1 as before, but this is another timer: the latency has run out and the delivery
  // has set the flush.
  waitForSleepers(1);  // the flush
  post({"b"});
  // The pending flush for a and the stream latency for b.
  waitForSleepers(2);
  clock_.advance(latency);
  waitForSleepers(2);  // the first flush (now void) and the second
  // Passes the first flush, due at 500, and stops just before the second. Had the first not been
  // made void, a batch with a alone would have arrived by now.
  clock_.advance(flush - 1ns);
  waitForSleepers(1);
  EXPECT_TRUE(subscriber.batches().empty()) << "the burst is not over yet";
  clock_.advance(1ns);
  ASSERT_TRUE(subscriber.waitForBatches(1));
  EXPECT_EQ(subscriber.paths(0), (std::vector<std::string>{(root_ / "a").string(), (root_ / "b").string()}));
  const auto batch = subscriber.batches()[0];
  // Ids grow with the order of the events, so a comes before b in the batch.
  EXPECT_LT(batch[0].id, batch[1].id);
  EXPECT_TRUE(batch[0].isCreated());
  EXPECT_TRUE(batch[0].isFile());
  EXPECT_FALSE(batch[0].isDirectory());
}

TEST_F(FileSystemWatcherTest, DepthKeepsEventsWithinThatManyLevelsBelowTheWatchedItems) {
  fs::create_directories(root_ / "watched" / "a" / "b");
  struct Case {
    std::optional<std::uint8_t> depth;
    std::vector<std::string> kept;
  };
  // Depth 0 keeps the watched item alone, and each further level adds one generation below it.
  // Without a depth nothing is filtered, so even the event for the parent folder, listed as an
  // empty name, comes through.
  const std::vector<Case> cases{
      {0, {"watched"}},
      {1, {"watched", "watched/a"}},
      {2, {"watched", "watched/a", "watched/a/b"}},
      {std::nullopt, {"", "watched", "watched/a", "watched/a/b"}},
  };
  for (const auto& each : cases) {
    auto watcher = watch({fileURL(root_ / "watched")}, Watcher::Interval::immediate(), Watcher::Flags::files, each.depth);
    Subscriber subscriber(watcher);
    // One delivery makes one batch, so once it has arrived a missing event was filtered out and is
    // not merely late.
    manual_.post({{root_.string(), Flag::itemInodeMetaMod},
                  {(root_ / "watched").string(), Flag::itemInodeMetaMod},
                  {(root_ / "watched" / "a").string(), Flag::itemCreated},
                  {(root_ / "watched" / "a" / "b").string(), Flag::itemCreated}});
    ASSERT_TRUE(subscriber.waitForBatches(1));
    std::vector<std::string> expected;
    for (const auto& name : each.kept) expected.push_back(name.empty() ? root_.string() : (root_ / name).string());
    // The depth is cast to int because a std::uint8_t would be printed as a character; -1 stands
    // for no depth.
    EXPECT_EQ(subscriber.paths(0), expected) << (each.depth ? int(*each.depth) : -1);
  }
}

TEST_F(FileSystemWatcherTest, EventsCarryCanonicalURLsAndTheReportedPathOfALink) {
  fs::create_directory(root_ / "folder");
  touch(root_ / "target");
  fs::create_symlink(root_ / "target", root_ / "link");
  // Run with and without extended attribute events, since resolving links must not depend on that
  // flag.
  for (const auto behavior : {Watcher::Flags::files, Watcher::Flags::files | Watcher::Flags::xdata}) {
    auto watcher = watch({fileURL(root_)}, Watcher::Interval::immediate(), behavior);
    Subscriber subscriber(watcher);
    manual_.post({{(root_ / "link").string(), Flag::itemCreated | Flag::itemIsSymlink},
                  {(root_ / "target").string(), Flag::itemModified},
                  {(root_ / "folder").string() + "/", Flag::itemCreated | Flag::itemIsDir}});
    ASSERT_TRUE(subscriber.waitForBatches(1));
    const auto batch = subscriber.batches()[0];
    ASSERT_EQ(batch.size(), 3u);
    // The event named the link, but its URL is that of the target, and the link's path survives in
    // originalPath. The second event named the target itself, so it has no originalPath.
    EXPECT_EQ(batch[0].url, fileURL(root_ / "target"));
    EXPECT_EQ(batch[0].originalPath, (root_ / "link").string());
    EXPECT_TRUE(batch[0].isSymlink());
    EXPECT_EQ(batch[1].url, fileURL(root_ / "target"));
    EXPECT_EQ(batch[1].originalPath, std::nullopt);
    EXPECT_EQ(batch[2].url.path(), (root_ / "folder").string());
    EXPECT_EQ(batch[2].originalPath, std::nullopt) << "a trailing slash alone is no other path";
  }
}

TEST_F(FileSystemWatcherTest, EverySubscriberGetsTheBatchesSentWhileItIsOpen) {
  auto watcher = watchRoot(Watcher::Interval::immediate());
  std::weak_ptr<Watcher> weak = watcher;
  Subscriber first(watcher);
  // Drops the test's own reference, so from here on the open subscriptions alone hold the watcher.
  watcher.reset();
  ASSERT_FALSE(weak.expired()) << "an open subscription keeps the watcher";
  post({"one"});
  ASSERT_TRUE(first.waitForBatches(1));
  // The locked pointer is a temporary that ends with this statement, so the test still holds no
  // lasting reference. This subscriber was not open for the first batch and must start with the
  // second.
  Subscriber second(weak.lock());
  post({"two"});
  ASSERT_TRUE(first.waitForBatches(2));
  ASSERT_TRUE(second.waitForBatches(1));
  first.cancel();
  post({"three"});
  // Waiting for the second subscriber shows that the third delivery has gone out, so the check
  // that the first still has two batches means something.
  ASSERT_TRUE(second.waitForBatches(2));
  EXPECT_EQ(first.batches().size(), 2u);
  EXPECT_EQ(first.paths(0), std::vector<std::string>{(root_ / "one").string()});
  EXPECT_EQ(second.paths(0), std::vector<std::string>{(root_ / "two").string()});
  EXPECT_EQ(second.paths(1), std::vector<std::string>{(root_ / "three").string()});
  second.cancel();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(manual_.runningStreamCount(), 0u);
}

TEST_F(FileSystemWatcherTest, APendingDebounceGoesToLateSubscribersAndIsDroppedWithTheLastOne) {
  auto watcher = watchRoot(Watcher::Interval::debounce(0.3));  // stream 0.1 s, flush 0.2 s later
  // Posted while nobody is subscribed; the pending batch is kept until its flush.
  post({"early"});
  waitForSleepers(1);
  clock_.advance(100ms);
  waitForSleepers(1);
  {  // Opened before the flush: gets the whole pending batch.
    Subscriber late(watcher);
    clock_.advance(200ms);
    ASSERT_TRUE(late.waitForBatches(1));
    EXPECT_EQ(late.paths(0), std::vector<std::string>{(root_ / "early").string()});
  }
  Subscriber leaving(watcher);
  post({"dropped"});
  waitForSleepers(1);
  clock_.advance(100ms);
  waitForSleepers(1);
  leaving.cancel();  // the last subscription: the pending batch goes
  // Opened before the clock reaches the time at which the cancelled flush was due, so a batch
  // wrongly kept would show up as this subscriber's first one.
  Subscriber next(watcher);
  clock_.advance(200ms);
  post({"kept"});
  waitForSleepers(1);
  clock_.advance(100ms);
  waitForSleepers(1);
  clock_.advance(200ms);
  // The first batch holds kept alone, which shows that dropped was neither delivered by itself nor
  // merged into the later burst.
  ASSERT_TRUE(next.waitForBatches(1));
  EXPECT_EQ(next.paths(0), std::vector<std::string>{(root_ / "kept").string()});
  EXPECT_TRUE(leaving.batches().empty());
}

TEST_F(FileSystemWatcherTest, AWatcherLetGoWhileADebounceIsPendingDeliversNothing) {
  auto watcher = watchRoot(Watcher::Interval::debounce(0.3));
  std::optional<Subscriber> subscriber(std::in_place, watcher);
  post({"a"});
  waitForSleepers(1);
  clock_.advance(100ms);
  waitForSleepers(1);
  // The subscriber goes first because its subscription also holds the watcher; only after both
  // resets can the watcher be destroyed.
  subscriber.reset();
  watcher.reset();
  // Goes well past the flush, due 200 ms after the delivery, so a timer left over would fire now
  // with no watcher behind it.
  clock_.advance(1s);
  EXPECT_EQ(manual_.runningStreamCount(), 0u);
}

TEST_F(FileSystemWatcherTest, AStreamThatCannotStartIsReported) {
  // Set before watching, since the stream is started while the watcher is being made and the error
  // comes out of that call.
  manual_.refuseStarts(true);
  try {
    watchRoot(Watcher::Interval::immediate());
    ADD_FAILURE() << "no error";
  } catch (const Watcher::Error& error) {
    EXPECT_EQ(error.caseValue(), Watcher::Error::Case::unableToStartEventStream);
  }
}

// Real kernel events, without the manual source and clock.
TEST(FileSystemWatcherKernelTest, ChangesInANewFolderArriveWithCanonicalURLs) {
  // Set up by hand because this test does not use the fixture, whose manual source and clock would
  // replace the kernel's events.
  testing::ScopedIdentity identity("com.example.watcher-tests");
  platform::testing::TemporaryDirectory folder;
  const fs::path root = fs::canonical(folder.path());
  // Watched through a link: events name the canonical paths.
  fs::create_directory_symlink(root, folder.path().string() + "-link");
  auto watcher = events({fileURL(folder.path().string() + "-link")}, Watcher::Flags::files, std::nullopt,
                        Watcher::Interval::immediate(), platform::TaskPriority::utility);
  Subscriber subscriber(watcher);
  // Both folders are new when the file is written, so its event shows that changes inside folders
  // created after the watch began are covered as well.
  fs::create_directories(root / "new" / "deeper");
  touch(root / "new" / "deeper" / "file");
  const std::string expected = (root / "new" / "deeper" / "file").string();
  // The kernel decides how events are split into batches, so the whole collection is searched on
  // each poll for one event with the right path that is both created and a file.
  const bool seen = platform::MainRunLoop::runUntil(
      [&] {
        for (const auto& batch : subscriber.batches()) {
          for (const auto& event : batch) {
            if (event.url.path() == expected && event.isCreated() && event.isFile()) return true;
          }
        }
        return false;
      },
      kWaitLimit);
  // A plain expectation, so the link below is removed even when the event never came.
  EXPECT_TRUE(seen);
  // The link lies beside the temporary folder and not inside it, so it has to be removed
  // separately.
  fs::remove(folder.path().string() + "-link");
}

}  // namespace
}  // namespace pelmora::FileSystem
