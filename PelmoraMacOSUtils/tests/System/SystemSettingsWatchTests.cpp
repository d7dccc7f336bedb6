#include "PelmoraMacOSUtils/System/SystemPermissionSystemSettings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "FakeLoggingSupport.hpp"
#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::SystemPermission {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Key = TCCBridge::Key;

/// The consent database's answer for the test's stand-in bridge.
std::int32_t consentAnswer = 2;
std::int32_t answerConsent(const char*, const void*) { return consentAnswer; }
void neverAsked(const char*, const void*, const TCCBridge::RequestCompletion&) {}

/// The outcome of a watch: its answer, a timeout, or another error's text.
using Outcome = std::variant<bool, TimeoutError, std::string>;

class SystemSettingsWatchTest : public ::testing::Test {
 protected:
  platform::Task<Outcome> start(bool waitForGranted, platform::Duration timeout = 25s) {
    return platform::Task<Outcome>([waitForGranted, timeout]() -> platform::Async<Outcome> {
      try {
        bool granted = co_await systemSettingStatus(Key::fullDiskAccess, waitForGranted, timeout, std::nullopt);
        co_return granted;
      } catch (const TimeoutError& timedOut) {
        co_return timedOut;
      } catch (const std::exception& error) {
        co_return std::string(error.what());
      }
    });
  }

  /// Writes privacy-pane entries once the watch reads the live log.
  void entries(const std::vector<std::string>& messages) {
    platform::testing::runMainUntil([&] { return logging.framework->activeStreams() == 1; });
    for (const auto& message : messages) logging.framework->emit(message);
  }

  /// Lets `deactivating` go inactive (made active first), repeated until
  /// `task` finishes, since the watch subscribes on a task of its own.
  void deactivateUntilFinished(const std::shared_ptr<platform::RunningApplication>& deactivating,
                               const platform::Task<Outcome>& task) {
    platform::testing::runMainUntil([&] {
      platform::Workspace::shared().activate(deactivating);
      platform::Workspace::shared().activate(nullptr);
      return task.state()->isFinished();
    });
  }

  static std::string entry(std::string_view tail) {
    return "loadAuthorizationStates(for:) new entry: " + std::string(tail);
  }

  pelmora::testing::ScopedIdentity identity{"com.example.app"};
  platform::ManualClock clock;
  pelmora::testing::ScopedLoggingSupport logging;
  std::optional<TCCBridge::Override> bridge{std::in_place, TCCBridge{answerConsent, neverAsked}};
  std::shared_ptr<platform::RunningApplication> settings =
      std::make_shared<platform::RunningApplication>(std::string(systemSettingsBundleIdentifier), 500);
  std::shared_ptr<platform::RunningApplication> other =
      std::make_shared<platform::RunningApplication>("com.example.other", 501);
};

TEST_F(SystemSettingsWatchTest, TheFirstEntryAboutTheAppAndTheKeyDecidesWhenNotWaiting) {
  auto watch = start(false);
  // One at a time: the watch keeps only the newest entry while it is busy.
  for (const char* ignored : {"kTCCServiceSystemPolicyAllFiles com.example.other full",
                              "kTCCServiceCamera com.example.app full", "kTCCServiceSystemPolicyAllFiles com.example.ap"}) {
    entries({entry(ignored)});
    platform::testing::drainMainActor(2);
    EXPECT_FALSE(watch.state()->isFinished()) << ignored;
  }
  logging.framework->emit(std::nullopt);
  entries({entry("kTCCServiceSystemPolicyAllFiles com.example.app none")});
  EXPECT_EQ(platform::MainRunLoop::waitFor(watch), Outcome(false));
  platform::testing::runMainUntil([&] { return logging.framework->activeStreams() == 0; });
}

TEST_F(SystemSettingsWatchTest, WaitingForAGrantSkipsEntriesUntilOneEndsInFull) {
  auto watch = start(true);
  entries({entry("kTCCServiceSystemPolicyAllFiles com.example.app none")});
  platform::testing::drainMainActor(2);
  EXPECT_FALSE(watch.state()->isFinished());
  entries({entry("kTCCServiceSystemPolicyAllFiles com.example.app full")});
  EXPECT_EQ(platform::MainRunLoop::waitFor(watch), Outcome(true));
}

TEST_F(SystemSettingsWatchTest, LeavingSystemSettingsReadsTheConsentAgain) {
  logging.framework->loadFails = true;  // no live log: the deactivation alone decides
  consentAnswer = 1;
  auto notGranted = start(false);
  deactivateUntilFinished(settings, notGranted);
  EXPECT_EQ(platform::MainRunLoop::waitFor(notGranted), Outcome(false));

  consentAnswer = 0;
  auto granted = start(true);
  deactivateUntilFinished(settings, granted);
  EXPECT_EQ(platform::MainRunLoop::waitFor(granted), Outcome(true));
}

TEST_F(SystemSettingsWatchTest, OtherApplicationsDeactivatingAreIgnored) {
  consentAnswer = 0;
  auto watch = start(false, 1s);
  for (int round = 0; round < 20; ++round) {
    platform::Workspace::shared().activate(other);
    platform::Workspace::shared().activate(nullptr);
    platform::testing::drainMainActor(2);
  }
  EXPECT_FALSE(watch.state()->isFinished());
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  EXPECT_TRUE(std::holds_alternative<TimeoutError>(platform::MainRunLoop::waitFor(watch)));
}

TEST_F(SystemSettingsWatchTest, AFailingDeactivationWatchAnswersFalseAndWithoutTheLogItsErrorIsThrown) {
  bridge.reset();  // the consent framework is missing again
  bridge.emplace(TCCBridge::Error::unableToLoadTCCFramework);
  auto answered = start(true);
  deactivateUntilFinished(settings, answered);
  EXPECT_EQ(platform::MainRunLoop::waitFor(answered), Outcome(false));

  // Only an error that comes after the log observer's is thrown, so System
  // Settings is left well after the log observer failed to load the
  // framework. Its task then only unwinds, but nothing shows when it has
  // ended: the margin is real time.
  logging.framework->loadFails = true;
  const int attempts = logging.framework->loadAttempts;
  auto thrown = start(true);
  platform::testing::runMainUntil([&] { return logging.framework->loadAttempts > attempts; });
  platform::MainRunLoop::runUntil([] { return false; }, 200ms);
  deactivateUntilFinished(settings, thrown);
  EXPECT_EQ(platform::MainRunLoop::waitFor(thrown), Outcome(std::string("unableToLoadTCCFramework")));
}

TEST_F(SystemSettingsWatchTest, AZeroTimeoutStartsNoObserver) {
  auto watch = start(false, 0s);
  EXPECT_TRUE(std::holds_alternative<TimeoutError>(platform::MainRunLoop::waitFor(watch)));
  EXPECT_TRUE(logging.framework->streams().empty());
}

}  // namespace
}  // namespace pelmora::SystemPermission
