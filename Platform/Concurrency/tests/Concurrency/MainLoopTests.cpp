#include "Platform/Concurrency/MainLoop.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Diagnostics.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

struct LoopKind {
  const char* name;
  std::unique_ptr<MainLoop> (*make)();
};

void PrintTo(const LoopKind& kind, std::ostream* out) { *out << kind.name; }

// Each test drives a loop of its own, not the installed one, so that it may
// stop or shut it down; its jobs still run as jobs of the main actor.
class MainLoopTest : public ::testing::TestWithParam<LoopKind> {
 protected:
  /// Runs `loop_->run()`; false when it had not returned after 10 s and a
  /// watchdog had to shut the loop down (so a broken stop fails the test
  /// instead of hanging it).
  bool runReturns() {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool rescued = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (changed.wait_for(lock, 10s, [&] { return returned; })) return;
      rescued = true;
      lock.unlock();
      loop_->shutdown();
    });
    loop_->run();
    {
      std::lock_guard lock(mutex);
      returned = true;
    }
    changed.notify_one();
    watchdog.join();
    return !rescued;
  }

  std::unique_ptr<MainLoop> loop_ = GetParam().make();
};

INSTANTIATE_TEST_SUITE_P(Each, MainLoopTest,
                         ::testing::Values(LoopKind{"Asio", &makeAsioMainLoop}, LoopKind{"GLib", &makeGLibMainLoop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MainLoopTest, JobsFromManyThreadsRunInPostingOrderOnTheMainThreadAsMainActorJobs) {
  constexpr int kThreads = 4;
  constexpr int kJobs = 200;
  std::vector<std::vector<int>> seen(kThreads);  // touched by the jobs only
  bool onMainActor = true;
  std::atomic<int> ran{0};
  {
    std::vector<std::jthread> posters;
    for (int thread = 0; thread < kThreads; ++thread) {
      posters.emplace_back([&, thread] {
        for (int i = 0; i < kJobs; ++i) {
          loop_->post(Job([&, thread, i] {
            seen[thread].push_back(i);
            onMainActor = onMainActor && MainActor::isMainThread() &&
                          currentExecutor() == MainActor::shared().executor().get();
            ++ran;
          }));
        }
      });
    }
    ASSERT_TRUE(loop_->runUntil([&] { return ran == kThreads * kJobs; }, 30s));
  }
  EXPECT_TRUE(onMainActor);
  std::vector<int> expected(kJobs);
  std::iota(expected.begin(), expected.end(), 0);
  for (const auto& jobs : seen) EXPECT_EQ(jobs, expected);
}

TEST_P(MainLoopTest, StopEndsRunAfterTheCurrentJobAlsoWhenItCameFirstOrFromAnotherThread) {
  // Before run(): the next run() returns at once, and only that one.
  loop_->stop();
  EXPECT_TRUE(runReturns());

  // From a job: run() returns after it; later jobs wait for the next run.
  bool first = false;
  bool second = false;
  loop_->post(Job([&] {
    first = true;
    loop_->stop();
  }));
  loop_->post(Job([&] { second = true; }));
  EXPECT_TRUE(runReturns());
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);

  // From another thread while run() waits for work.
  std::jthread stopper;
  loop_->post(Job([&] {
    stopper = std::jthread([this] {
      std::this_thread::sleep_for(20ms);
      loop_->stop();
    });
  }));
  EXPECT_TRUE(runReturns());
  EXPECT_TRUE(second);

  // runUntil neither ends on a stop nor consumes it.
  loop_->stop();
  bool third = false;
  loop_->post(Job([&] { third = true; }));
  EXPECT_TRUE(loop_->runUntil([&] { return third; }, 30s));
  EXPECT_TRUE(runReturns());
}

TEST_P(MainLoopTest, RunUntilChecksTheConditionBeforeEachJobAndAtLeastEveryMillisecond) {
  bool first = false;
  bool second = false;
  loop_->post(Job([&] { first = true; }));
  loop_->post(Job([&] { second = true; }));
  EXPECT_TRUE(loop_->runUntil([&] { return first; }, 30s));
  EXPECT_FALSE(second);
  EXPECT_TRUE(loop_->runUntil([&] { return second; }, 30s));

  // Made true by another thread, without any job to wake the loop.
  std::atomic<bool> flag{false};
  std::jthread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag = true;
  });
  EXPECT_TRUE(loop_->runUntil([&] { return flag.load(); }, 30s));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop_->runUntil([] { return false; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST_P(MainLoopTest, AnErrorFromTheConditionLeavesRunUntilAndTheLoopGoesOn) {
  bool ran = false;
  loop_->post(Job([&] { ran = true; }));
  int calls = 0;
  EXPECT_THROW(loop_->runUntil(
                   [&] {
                     if (++calls == 2) throw std::runtime_error("condition failed");
                     return false;
                   },
                   30s),
               std::runtime_error);
  EXPECT_TRUE(loop_->runUntil([&] { return ran; }, 30s));
}

TEST_P(MainLoopTest, ShutdownEndsRunForGoodAndDropsQueuedAndLaterJobsWithOneWarning) {
  std::mutex mutex;
  std::vector<std::string> warnings;
  setDiagnosticHandler([&](DiagnosticLevel level, std::string_view text) {
    std::lock_guard lock(mutex);
    if (level == DiagnosticLevel::warning) warnings.emplace_back(text);
  });

  // Shut down from another thread while a job runs: the job queued behind
  // it never runs.
  auto queuedToken = std::make_shared<int>(0);
  bool queuedRan = false;
  loop_->post(Job([this] { std::thread([this] { loop_->shutdown(); }).join(); }));
  loop_->post(Job([&queuedRan, queuedToken] { queuedRan = true; }));
  EXPECT_TRUE(runReturns());
  EXPECT_FALSE(queuedRan);
  EXPECT_EQ(queuedToken.use_count(), 1) << "the loop's thread lets go of the job when run() returns";

  // For good: run() returns at once, runUntil looks at its condition once.
  EXPECT_TRUE(runReturns());
  int conditionCalls = 0;
  EXPECT_FALSE(loop_->runUntil(
      [&] {
        ++conditionCalls;
        return false;
      },
      50ms));
  EXPECT_EQ(conditionCalls, 1);
  EXPECT_TRUE(loop_->runUntil([] { return true; }, 50ms));

  // Later posts, from any thread: dropped at once, one warning in all.
  auto lateToken = std::make_shared<int>(0);
  bool lateRan = false;
  loop_->post(Job([&lateRan, lateToken] { lateRan = true; }));
  std::thread([&] { loop_->post(Job([&lateRan, lateToken] { lateRan = true; })); }).join();
  EXPECT_EQ(lateToken.use_count(), 1);
  loop_->shutdown();  // again: nothing more happens
  EXPECT_TRUE(loop_->runUntil([] { return true; }, 50ms));
  EXPECT_FALSE(lateRan);
  setDiagnosticHandler({});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("posted to the main loop after it shut down"));
}

TEST_P(MainLoopTest, AShutdownOnTheLoopsThreadLetsGoOfTheJobsRunUntilLeftQueued) {
  bool first = false;
  bool secondRan = false;
  auto token = std::make_shared<int>(0);
  loop_->post(Job([&] { first = true; }));
  loop_->post(Job([&secondRan, token] { secondRan = true; }));
  ASSERT_TRUE(loop_->runUntil([&] { return first; }, 30s));
  EXPECT_EQ(token.use_count(), 2);  // still queued behind the first job
  loop_->shutdown();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(secondRan);
}

TEST_P(MainLoopTest, RunUntilInsideAJobRunsTheJobsQueuedBehindItAndThosePostedMeanwhile) {
  // A modal alert or a tracking loop waits inside a main-actor job: the
  // loop keeps running the other jobs, in order, and the outer job resumes
  // where it waited.
  std::vector<std::string> order;
  bool innerHeld = false;
  bool outerHeld = false;
  loop_->post(Job([&] {
    order.emplace_back("outer");
    loop_->post(Job([&] {
      order.emplace_back("posted inside");
      // Nested once more: its own condition ends it, the outer one waits on.
      loop_->post(Job([&] { order.emplace_back("posted two deep"); }));
      innerHeld = loop_->runUntil([&] { return order.size() == 5; }, 30s);
      order.emplace_back("inner resumes");
    }));
    outerHeld = loop_->runUntil([&] { return order.size() == 6; }, 30s);
    order.emplace_back("outer resumes");
  }));
  loop_->post(Job([&] { order.emplace_back("queued behind"); }));
  loop_->post(Job([&] { order.emplace_back("queued last"); }));
  ASSERT_TRUE(loop_->runUntil([&] { return order.size() == 7; }, 30s));
  EXPECT_TRUE(innerHeld);
  EXPECT_TRUE(outerHeld);
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "queued behind", "queued last", "posted inside",
                                             "posted two deep", "inner resumes", "outer resumes"}));
}

TEST(GLibMainLoop, JobsShareTheDefaultMainContextWithOtherGLibSources) {
  auto loop = makeGLibMainLoop();
  bool idleRan = false;
  bool jobRan = false;
  g_idle_add(
      [](gpointer ran) -> gboolean {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &idleRan);
  loop->post(Job([&] { jobRan = true; }));
  EXPECT_TRUE(loop->runUntil([&] { return idleRan && jobRan; }, 30s));

  // A toolkit iterating the context itself runs the jobs too.
  bool ranByToolkit = false;
  std::jthread poster([&] { loop->post(Job([&] { ranByToolkit = true; })); });
  poster.join();
  for (int i = 0; i < 1000 && !ranByToolkit; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(ranByToolkit);
}

TEST(MainRunLoop, MainActorJobsRunOnTheInstalledLoopUntilStop) {
  // The test executables install the loop named by TOVEL_MAIN_LOOP.
  const char* selected = std::getenv("TOVEL_MAIN_LOOP");
  const bool glib = selected != nullptr && std::string_view(selected) == "glib";
  bool insideGLibDispatch = false;
  Task<void> task(
      [&]() -> Async<void> {
        insideGLibDispatch = g_main_depth() > 0;
        MainRunLoop::stop();
        co_return;
      },
      TaskOptions().withIsolation(MainActor::shared()));
  MainRunLoop::run();
  EXPECT_TRUE(task.state()->isFinished());
  EXPECT_EQ(insideGLibDispatch, glib);
}

TEST(MainLoopDeathTest, InstallingTwiceOrAfterTheMainActorWasUsedStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MainActor::shared();
        MainLoop::install(makeAsioMainLoop());
      },
      "MainLoop::install must be called once, before the main actor is first used");
  EXPECT_DEATH(
      {
        MainLoop::install(makeGLibMainLoop());
        MainLoop::install(makeAsioMainLoop());
      },
      "MainLoop::install must be called once, before the main actor is first used");
  EXPECT_DEATH(MainLoop::install(nullptr), "MainLoop::install was given no loop");
}

}  // namespace
}  // namespace platform
