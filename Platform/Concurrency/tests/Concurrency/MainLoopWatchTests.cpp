#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

struct WatchedLoop {
  const char* name;
  std::unique_ptr<MainLoop> (*make)();
};

void PrintTo(const WatchedLoop& kind, std::ostream* out) { *out << kind.name; }

/// A loop of the test's own and a pipe whose reading end it watches.
class MainLoopReadableWatchTest : public ::testing::TestWithParam<WatchedLoop> {
 protected:
  MainLoopReadableWatchTest() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reading_ = ends[0];
    writing_ = ends[1];
  }
  ~MainLoopReadableWatchTest() override {
    watch_.reset();  // before the descriptor and the loop
    reader_.reset();
    ::close(reading_);
    if (writing_ >= 0) ::close(writing_);
  }

  void write(const std::string& bytes) const { ASSERT_EQ(::write(writing_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void closeWriting() {
    ::close(writing_);
    writing_ = -1;
  }
  /// Reads up to `count` bytes without waiting: the bytes, empty at the end,
  /// or "would wait".
  std::string read(std::size_t count) const {
    std::string bytes(count, '\0');
    const ssize_t got = ::read(reading_, bytes.data(), count);
    if (got < 0) return errno == EAGAIN ? "would wait" : "failed";
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  std::unique_ptr<MainLoop> loop_ = GetParam().make();
  int reading_ = -1;
  int writing_ = -1;
  std::unique_ptr<MainLoopWatch> watch_;
  std::unique_ptr<MainLoopReader> reader_;
};

INSTANTIATE_TEST_SUITE_P(Each, MainLoopReadableWatchTest,
                         ::testing::Values(WatchedLoop{"Asio", &makeAsioMainLoop},
                                           WatchedLoop{"GLib", &makeGLibMainLoop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MainLoopReadableWatchTest, CallsOnTheMainActorWhileReadableInterleavedWithJobs) {
  std::vector<std::string> events;
  bool onMainActor = true;
  watch_ = loop_->watchReadable(reading_, [&] {
    onMainActor = onMainActor && MainActor::isMainThread() && currentExecutor() == MainActor::shared().executor().get();
    const std::string byte = read(1);
    events.push_back("read " + byte);
    // A job queued here runs before the next call.
    if (byte == "a") loop_->post(Job([&] { events.emplace_back("job"); }));
  });
  EXPECT_EQ(::fcntl(reading_, F_GETFL) & O_NONBLOCK, O_NONBLOCK);

  // Bytes written by another thread while the loop waits; one byte is read
  // per call, and the call comes again while bytes are left.
  std::jthread writer([this] {
    std::this_thread::sleep_for(5ms);
    write("abc");
  });
  ASSERT_TRUE(loop_->runUntil([&] { return events.size() >= 4; }, 30s));
  EXPECT_EQ(events, (std::vector<std::string>{"read a", "job", "read b", "read c"}));
  EXPECT_TRUE(onMainActor);

  // Nothing left: no call until more comes.
  EXPECT_FALSE(loop_->runUntil([&] { return events.size() > 4; }, 20ms));
  write("d");
  ASSERT_TRUE(loop_->runUntil([&] { return events.size() == 5; }, 30s));
  EXPECT_EQ(events.back(), "read d");
}

TEST_P(MainLoopReadableWatchTest, TheEndIsReadableAndTheWatchMayEndItselfInTheCall) {
  int calls = 0;
  std::string seen;
  watch_ = loop_->watchReadable(reading_, [&] {
    ++calls;
    const std::string bytes = read(64);
    if (bytes.empty()) {
      watch_.reset();  // the end: inside its own call
      return;
    }
    seen += bytes;
  });
  write("last");
  closeWriting();
  ASSERT_TRUE(loop_->runUntil([&] { return watch_ == nullptr; }, 30s));
  EXPECT_EQ(seen, "last");
  EXPECT_EQ(calls, 2);
  // Gone: a readable end calls nothing any more.
  bool ran = false;
  loop_->post(Job([&] { ran = true; }));
  ASSERT_TRUE(loop_->runUntil([&] { return ran; }, 30s));
  EXPECT_FALSE(loop_->runUntil([&] { return calls > 2; }, 20ms));
}

TEST_P(MainLoopReadableWatchTest, NoCallAfterTheWatchIsDestroyedOrTheLoopShutDown) {
  int calls = 0;
  watch_ = loop_->watchReadable(reading_, [&] { ++calls; });
  write("x");  // readable, never read
  ASSERT_TRUE(loop_->runUntil([&] { return calls >= 2; }, 30s));

  // Destroyed between calls: no further call, the descriptor is the
  // caller's still.
  watch_.reset();
  const int before = calls;
  EXPECT_FALSE(loop_->runUntil([&] { return calls > before; }, 20ms));
  EXPECT_EQ(read(1), "x");

  // A watch of a loop that has shut down is never called.
  write("y");
  watch_ = loop_->watchReadable(reading_, [&] { ++calls; });
  loop_->shutdown();
  // Whoever iterates a GLib context after the shutdown dispatches nothing.
  for (int turn = 0; turn < 10; ++turn) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls, before);
}

// Stream readers: the reader reads, the caller gets the bytes.

TEST_P(MainLoopReadableWatchTest, AReaderHandsOverEveryByteInOrderThenTheEndOnce) {
  std::string seen;
  std::vector<std::string> events;
  int ends = 0;
  bool onMainActor = true;
  reader_ = loop_->readStream(reading_, [&](std::string_view bytes) {
    onMainActor = onMainActor && MainActor::isMainThread() && currentExecutor() == MainActor::shared().executor().get();
    if (bytes.empty()) {
      ++ends;
      return;
    }
    seen += bytes;
    events.emplace_back(bytes);
    // Bytes that come while the call runs are handed over after it, behind
    // the jobs it queued.
    if (bytes == "a") {
      write("b");
      loop_->post(Job([&] { events.emplace_back("job"); }));
      // Paused and resumed inside the call: reading goes on as before, one
      // read at a time.
      reader_->pause();
      reader_->resume();
    }
  });
  EXPECT_EQ(::fcntl(reading_, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  write("a");
  ASSERT_TRUE(loop_->runUntil([&] { return events.size() >= 3; }, 30s));
  EXPECT_EQ(events, (std::vector<std::string>{"a", "job", "b"}));

  // Far more than one read takes, written by another thread while the loop
  // reads: nothing lost, nothing reordered.
  std::string expected;
  for (int index = 0; expected.size() < 1024 * 1024; ++index) expected += std::to_string(index) + ',';
  seen.clear();
  std::jthread writer([this, &expected] {
    for (std::size_t at = 0; at < expected.size(); at += 4096) write(expected.substr(at, 4096));
  });
  ASSERT_TRUE(loop_->runUntil([&] { return seen.size() >= expected.size(); }, 30s));
  writer.join();
  EXPECT_TRUE(seen == expected);

  closeWriting();
  ASSERT_TRUE(loop_->runUntil([&] { return ends > 0; }, 30s));
  EXPECT_FALSE(loop_->runUntil([&] { return ends > 1; }, 20ms));
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(onMainActor);
}

TEST_P(MainLoopReadableWatchTest, APausedReaderHandsOverNothingUntilResumed) {
  std::string seen;
  int calls = 0;
  reader_ = loop_->readStream(reading_, [&](std::string_view bytes) {
    ++calls;
    seen += bytes.empty() ? std::string_view("<end>") : bytes;
    if (bytes == "1") reader_->pause();  // inside the call
  });
  write("1");
  ASSERT_TRUE(loop_->runUntil([&] { return calls == 1; }, 30s));
  write("2");
  EXPECT_FALSE(loop_->runUntil([&] { return calls > 1; }, 20ms));
  reader_->resume();
  ASSERT_TRUE(loop_->runUntil([&] { return seen == "12"; }, 30s));

  // Paused between calls while a read waits for bytes: what it finds waits in
  // the reader, and comes first after the resume.
  reader_->pause();
  write("3");
  EXPECT_FALSE(loop_->runUntil([&] { return seen.size() > 2; }, 20ms));
  reader_->resume();
  reader_->resume();  // not paused: nothing more
  write("4");
  closeWriting();
  ASSERT_TRUE(loop_->runUntil([&] { return seen.ends_with("<end>"); }, 30s));
  EXPECT_EQ(seen, "1234<end>");
}

TEST_P(MainLoopReadableWatchTest, AReaderMayEndItselfInItsCallAndIsSilentOnceGoneOrShutDown) {
  int calls = 0;
  reader_ = loop_->readStream(reading_, [&](std::string_view) {
    ++calls;
    reader_.reset();  // inside its own call, with more to read
  });
  write("x");
  ASSERT_TRUE(loop_->runUntil([&] { return reader_ == nullptr; }, 30s));
  write("y");
  bool ran = false;
  loop_->post(Job([&] { ran = true; }));
  ASSERT_TRUE(loop_->runUntil([&] { return ran; }, 30s));
  EXPECT_FALSE(loop_->runUntil([&] { return calls > 1; }, 20ms));
  EXPECT_EQ(read(1), "y");  // the descriptor is the caller's still

  // A reader of a loop that has shut down is never called.
  write("z");
  reader_ = loop_->readStream(reading_, [&](std::string_view) { ++calls; });
  loop_->shutdown();
  for (int turn = 0; turn < 10; ++turn) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
