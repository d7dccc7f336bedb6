#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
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

}  // namespace
}  // namespace platform
