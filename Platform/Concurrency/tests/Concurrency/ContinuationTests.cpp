/*
 * Checks how a continuation connects a suspended coroutine with code that answers later: from
 * another thread, before the set-up returns, with an error, twice, or not at all. In each case
 * `withChecked...` hands a continuation to the set-up closure, and awaiting the call yields what
 * the continuation was resumed with.
 */
#include "Platform/Concurrency/Continuation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Diagnostics.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::runMainUntil;
using testing::runTask;

// Records whether the code ran on the actor at two points: inside the set-up, and after the reply
// came from a foreign thread.
class Client : public Actor {
 public:
  /// Suspends on a continuation whose set-up runs on this actor and hands it
  /// to a thread that resumes it (from a thread, not a job).
  Async<int> request(int value) {
    setUpWasIsolated_ = false;
    auto call = withCheckedContinuation<int>([&](CheckedContinuation<int> continuation) {
      setUpWasIsolated_ = isIsolated();
      // The thread is detached and may outlive the set-up closure, so it holds its own copies of
      // the continuation and the value.
      std::thread([continuation, value] { continuation.resume(value * 2); }).detach();
    });
    int reply = co_await call;
    // The resume came from a plain thread, so this is true only if the coroutine was brought back
    // to its actor.
    replyIsolated_ = isIsolated();
    co_return reply;
  }
  bool setUpWasIsolated_ = false;
  bool replyIsolated_ = false;
};

TEST(Continuation, SetUpRunsInTheCallersTurnAndTheResumeMayComeFromAnyThread) {
  auto client = std::make_shared<Client>();
  EXPECT_EQ(runTask([&]() -> Async<int> { co_return co_await client->request(21); }), 42);
  EXPECT_TRUE(client->setUpWasIsolated_);
  EXPECT_TRUE(client->replyIsolated_);
}

TEST(Continuation, AResumeBeforeSetUpReturnsContinuesAtOnce) {
  EXPECT_EQ(runTask([]() -> Async<std::string> {
              // The result arrives before the caller has finished suspending and must not be lost,
              // or the await would never end.
              auto call = withCheckedContinuation<std::string>(
                  [](CheckedContinuation<std::string> continuation) { continuation.resume("early"); });
              co_return co_await call;
            }),
            "early");
}

TEST(Continuation, AThrowingContinuationRethrowsInTheCaller) {
  std::string error = runTask([]() -> Async<std::string> {
    try {
      auto call = withCheckedThrowingContinuation<void>([](CheckedThrowingContinuation<void> continuation) {
        std::thread([continuation] { continuation.resumeThrowing(std::runtime_error("refused")); }).detach();
      });
      co_await call;
    } catch (const std::runtime_error& thrown) {
      co_return thrown.what();
    }
    co_return "no error";
  });
  EXPECT_EQ(error, "refused");
}

TEST(ContinuationDeathTest, ResumingTwiceStopsTheProcess) {
  // In this style the child process runs the test binary afresh, instead of carrying on from a
  // fork of a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(runTask([]() -> Async<void> {
                 auto call = withCheckedContinuation<void>(
                     [](CheckedContinuation<void> continuation) {
                       continuation.resume();
                       continuation.resume();
                     },
                     "fetchTwice()");
                 co_await call;
               }),
               "fetchTwice\\(\\) tried to resume its continuation more than once");
}

TEST(Continuation, DroppingItUnresumedLogsAWarningWithoutStopping) {
  std::vector<std::string> warnings;
  setDiagnosticHandler([&](DiagnosticLevel level, std::string_view message) {
    if (level == DiagnosticLevel::warning) warnings.emplace_back(message);
  });
  std::optional<CheckedContinuation<int>> kept;
  // Driven by hand so that no task stays suspended after the test.
  auto wait = withCheckedContinuation<int>(
      [&](CheckedContinuation<int> continuation) { kept.emplace(continuation); }, "lostReply()");
  // The no-op coroutine stands in for the caller. `await_suspend` returns true because nothing has
  // resumed the continuation, so the caller would stay suspended.
  auto& awaiter = wait.operator co_await();
  EXPECT_TRUE(awaiter.await_suspend(std::noop_coroutine()));
  EXPECT_TRUE(warnings.empty());
  // Drops the last copy of the continuation, which triggers the warning.
  kept.reset();
  setDiagnosticHandler({});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("lostReply()"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace platform
