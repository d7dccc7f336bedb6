/*
 * Checks two ways onto the main actor: `run`, which picks its synchronous or asynchronous closure
 * by the calling thread, and `runSync`, which hands a value or an error of the declared type back
 * to the caller. The test bodies themselves occupy the main thread, so work sent there from
 * another thread advances only while a test pumps the main loop with `runUntil`.
 */
#include "PelmoraFoundation/Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace pelmora {
namespace TOVEL_UNITY_ID {

struct DeclaredError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Runs the main loop until a main-actor task enqueued now has run, so that
/// everything enqueued before it has run too.
void drainMainActor() {
  std::atomic<bool> done = false;
  platform::Task<void>([&done]() -> platform::Async<void> {
    done = true;
    co_return;
  }, platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return done.load(); }));
}

TEST(MainActorTest, OnTheMainThreadRunRunsTheSynchronousClosureInPlace) {
  bool current = false;
  std::atomic<bool> async = false;
  MainActor::run([&] { current = true; },
                 [&async]() -> platform::Async<void> {
                   async = true;
                   co_return;
                 });
  EXPECT_TRUE(current);
  // Without this drain, a false flag would only show that the asynchronous closure had not run
  // yet, not that it was never enqueued.
  drainMainActor();
  EXPECT_FALSE(async);
}

TEST(MainActorTest, ElsewhereRunStartsAMainActorTaskAndReturns) {
  std::atomic<bool> current = false;
  std::atomic<bool> async = false;
  std::atomic<bool> onMainThread = false;
  // Joining before the main loop runs is possible because `run` only starts a task here and does
  // not wait for it.
  std::thread([&] {
    MainActor::run([&] { current = true; },
                   [&]() -> platform::Async<void> {
                     onMainThread = platform::MainActor::isMainThread();
                     async = true;
                     co_return;
                   });
  }).join();
  EXPECT_FALSE(async);  // nothing ran yet: the main loop was not running
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return async.load(); }));
  EXPECT_TRUE(onMainThread);
  EXPECT_FALSE(current);
}

TEST(MainActorTest, RunSyncReturnsTheMainThreadsValueAndItsDeclaredError) {
  EXPECT_EQ(MainActor::runSync([] { return platform::MainActor::isMainThread(); }), true);

  std::atomic<bool> finished = false;
  // These two are plain optionals: the background thread writes them and the main thread reads
  // them only after the join.
  std::optional<bool> computedOnMain;
  std::optional<std::string> error;
  std::thread background([&] {
    computedOnMain = MainActor::runSync([] { return platform::MainActor::isMainThread(); });
    try {
      MainActor::runSync<DeclaredError>([]() -> int { throw DeclaredError("declared"); });
    } catch (const DeclaredError& e) {
      error = e.what();
    }
    finished = true;
  });
  // The loop has to run before the join: the background thread waits in `runSync` for the main
  // thread, so joining first would leave each waiting for the other.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return finished.load(); }));
  background.join();
  EXPECT_EQ(computedOnMain, true);
  EXPECT_EQ(error, "declared");
}

TEST(MainActorDeathTest, AnUndeclaredErrorStopsTheProcess) {
  // `std::logic_error` is not a DeclaredError, so it must not reach the caller as an exception.
  EXPECT_DEATH(MainActor::runSync<DeclaredError>([]() -> int { throw std::logic_error("other"); }),
               "Unexpected raised error: other");
}

}  // namespace
}  // namespace pelmora
