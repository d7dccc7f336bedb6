#include "TovelTemplateApp/TerminationSignal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "PendingDefaultsTesting.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

/// A delegate that counts the termination requests and answers each with
/// `reply`.
class CountingDelegate : public platform::ApplicationDelegate {
 public:
  explicit CountingDelegate(platform::ApplicationTerminateReply reply) : reply_(reply) {}
  platform::ApplicationTerminateReply applicationShouldTerminate(platform::Application&) override {
    ++asked;
    return reply_;
  }
  int asked = 0;

 private:
  platform::ApplicationTerminateReply reply_;
};

/// In a child process: a headless application with a delegate answering
/// `reply`, and the signal's handler installed with `limit`.
std::shared_ptr<CountingDelegate> application(platform::ApplicationTerminateReply reply,
                                              std::chrono::milliseconds limit) {
  auto made = std::make_shared<platform::HeadlessApplication>();
  platform::Application::install(made);
  auto delegate = std::make_shared<CountingDelegate>(reply);
  made->setDelegate(delegate);
  TerminationSignal::install(limit);
  return delegate;
}

// Each child runs afresh: the handler's thread and the main loop are its own.
class TerminationSignalDeathTest : public ::testing::Test {
 protected:
  TerminationSignalDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminationSignalDeathTest, TheFirstAsksTheApplicationToTerminateAsItsQuitDoes) {
  EXPECT_EXIT(
      {
        auto delegate = application(platform::ApplicationTerminateReply::terminateNow, TerminationSignal::limit);
        ::kill(::getpid(), SIGTERM);
        const bool ended = platform::MainRunLoop::runUntil(
            [] { return platform::Application::shared()->isTerminated(); }, 30s);
        ::_exit(ended && delegate->asked == 1 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(TerminationSignalDeathTest, ASecondEndsTheProcessAtOnceWithTheDefaultsWritten) {
  removeChildConfigFolder();
  EXPECT_EXIT(
      {
        // The delegate keeps the application running, as a pending quit
        // handshake does.
        auto delegate = application(platform::ApplicationTerminateReply::terminateCancel, TerminationSignal::limit);
        if (!setPendingDefault()) ::_exit(6);
        ::kill(::getpid(), SIGTERM);
        platform::MainRunLoop::runUntil([&] { return delegate->asked == 1; }, 30s);
        // Still alive with the termination pending, long before the limit.
        platform::testing::drainMainActor(2);
        if (delegate->asked != 1) ::_exit(5);
        ::kill(::getpid(), SIGTERM);
        // The main loop keeps running as the application's would.
        platform::MainRunLoop::runUntil([] { return false; }, 60s);
        ::_exit(4);  // not reached
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(savedPendingDefault(), pendingDefaultValue);
  removeChildConfigFolder();
}

TEST_F(TerminationSignalDeathTest, APendingTerminationKeepsTheProcessUntilTheLimit) {
  // The handshake takes its time: the process lives on meanwhile, and ends
  // cleanly when the termination completes.
  EXPECT_EXIT(
      {
        auto delegate = application(platform::ApplicationTerminateReply::terminateCancel, 30s);
        ::kill(::getpid(), SIGTERM);
        platform::MainRunLoop::runUntil([&] { return delegate->asked == 1; }, 30s);
        // What is tested is time itself: a second of the 30 passes.
        platform::MainRunLoop::runUntil([] { return false; }, 1s);
        ::_exit(delegate->asked == 1 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(TerminationSignalDeathTest, ATerminationThatOutlastsTheLimitEndsTheProcessWithTheDefaultsWritten) {
  removeChildConfigFolder();
  EXPECT_EXIT(
      {
        auto delegate = application(platform::ApplicationTerminateReply::terminateCancel, 200ms);
        if (!setPendingDefault()) ::_exit(6);
        ::kill(::getpid(), SIGTERM);
        // The main loop keeps running as the application's would; only the
        // limit ends the process (no second signal comes).
        platform::MainRunLoop::runUntil([] { return false; }, 60s);
        ::_exit(4);  // not reached
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(savedPendingDefault(), pendingDefaultValue);
  removeChildConfigFolder();
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
