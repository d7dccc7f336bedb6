#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TovelTesting/LogCapture.hpp"
#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::NSApplication {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::ActivationPolicy;
using platform::OSLogType;
using Handle = std::shared_ptr<CancellableReference>;

/// A headless application in the accessory policy and a manual clock that
/// starts well after any change an earlier test made. At the end every
/// token is gone and the delayed work has run.
class ActivationPolicyTest : public ::testing::Test {
 protected:
  ActivationPolicyTest() : clock_(nextStart()) {
    platform::Application::install(application);
    platform::Workspace::shared().activate(nullptr);
  }
  ~ActivationPolicyTest() override {
    // A change the test set going last first sleeps on the clock, then runs
    // out: the clock's end would wake it as real time goes on, and it would
    // log into a later test.
    platform::testing::drainMainActor(2);
    clock_.advance(1s);
    platform::testing::drainMainActor(2);
    platform::Application::install(nullptr);
  }

  static platform::Date nextStart() {
    static double offset = 0;
    offset += 86400;
    return platform::Date::now().addingTimeInterval(offset);
  }

  /// Moves time on once `sleeping` delayed jobs wait on the clock (time
  /// moved before a job sleeps would not wake it), then lets the main actor
  /// run what woke. Callers wait for the outcome they expect with `becomes`.
  void advance(platform::Duration duration, std::size_t sleeping = 0) {
    if (sleeping > 0) {
      ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock_.pendingSleeperCount() == sleeping; }, 10s))
          << clock_.pendingSleeperCount() << " sleepers";
    }
    platform::testing::drainMainActor(2);
    clock_.advance(duration);
    platform::testing::drainMainActor(2);
  }
  std::size_t sleepers() {
    platform::testing::drainMainActor(2);
    return clock_.pendingSleeperCount();
  }
  bool becomes(ActivationPolicy expected) {
    return platform::MainRunLoop::runUntil([&] { return policy() == expected; }, 10s);
  }
  ActivationPolicy policy() const { return application->activationPolicy(); }

  testing::LogCapture log;
  std::shared_ptr<platform::HeadlessApplication> application =
      std::make_shared<platform::HeadlessApplication>(ActivationPolicy::accessory);

 private:
  platform::ManualClock clock_;
};

TEST_F(ActivationPolicyTest, TokensSwitchToRegularAtOnceAndBackAfterTheLastRelease) {
  Handle first = Activations::makeToken();
  EXPECT_EQ(policy(), ActivationPolicy::regular);
  EXPECT_EQ(log.count(OSLogType::info, "Set app activation policy to 'regular'"), 1u);
  Handle second = Activations::makeToken();
  EXPECT_EQ(application->policyChanges(), 1);
  EXPECT_FALSE(Activations::isEmpty());

  first.reset();
  advance(1s);
  EXPECT_EQ(policy(), ActivationPolicy::regular);  // one token still lives
  second->cancel();
  second.reset();  // released after cancel: removed once
  EXPECT_TRUE(Activations::isEmpty());
  advance(100ms, 1);
  EXPECT_TRUE(becomes(ActivationPolicy::accessory));
  EXPECT_EQ(log.count(OSLogType::info, "Set app activation policy to 'accessory'"), 1u);
}

TEST_F(ActivationPolicyTest, AReleaseFollowedByANewTokenWithinADeactivationChangesNothing) {
  Handle token = Activations::makeToken();
  token.reset();
  advance(50ms);
  token = Activations::makeToken();
  advance(1s);
  EXPECT_EQ(policy(), ActivationPolicy::regular);
  EXPECT_EQ(application->policyChanges(), 1);
  token.reset();
}

TEST_F(ActivationPolicyTest, ATokenSoonAfterTheDeactivationIsDeferred) {
  Handle token = Activations::makeToken();
  token.reset();
  advance(100ms, 1);  // the deactivation runs 0.1 s after the release
  ASSERT_TRUE(becomes(ActivationPolicy::accessory));
  advance(200ms);
  token = Activations::makeToken();  // 0.3 s after the release
  EXPECT_EQ(policy(), ActivationPolicy::accessory);
  Handle another = Activations::makeToken();
  EXPECT_EQ(sleepers(), 1u);  // nothing new scheduled
  advance(200ms, 1);
  EXPECT_TRUE(becomes(ActivationPolicy::regular));
  EXPECT_EQ(log.count(OSLogType::info, "Set app activation policy to 'regular' after delay"), 1u);
}

TEST_F(ActivationPolicyTest, AFinishedDelayedActivationLetsLaterTokensSwitchAgain) {
  Handle token = Activations::makeToken();
  token.reset();
  advance(100ms, 1);
  ASSERT_TRUE(becomes(ActivationPolicy::accessory));
  advance(200ms);
  token = Activations::makeToken();  // deferred
  advance(300ms, 1);
  ASSERT_TRUE(becomes(ActivationPolicy::regular));

  // Something outside the tokens turns the app back to the accessory policy.
  ASSERT_TRUE(application->setActivationPolicy(ActivationPolicy::accessory));
  advance(1s);
  Handle another = Activations::makeToken();
  EXPECT_EQ(policy(), ActivationPolicy::regular);
}

TEST_F(ActivationPolicyTest, TokensMadeInTheSameMillisecondNeverShareAnId) {
  // Time stands still here, so every id has the same time part and only 2^16
  // sequences: a token that took a living token's id would remove it with
  // its own release.
  Handle kept = Activations::makeToken();
  for (int each = 0; each < 5 * 65536 && !Activations::isEmpty(); ++each) Activations::makeToken()->cancel();
  EXPECT_FALSE(Activations::isEmpty());
}

TEST_F(ActivationPolicyTest, ARefusedChangeIsLoggedAsAWarning) {
  application->setPolicyChangesSucceed(false);
  Handle token = Activations::makeToken();
  EXPECT_EQ(policy(), ActivationPolicy::accessory);
  EXPECT_EQ(log.count(OSLogType::default_, "App activation policy couldn't be set to 'regular'"), 1u);
  application->setPolicyChangesSucceed(true);
}

TEST_F(ActivationPolicyTest, ATokenReleasedOnAnotherThreadIsRemovedByTheMainActor) {
  Handle token = Activations::makeToken();
  std::thread([token = std::move(token)]() mutable { token.reset(); }).join();
  platform::testing::runMainUntil([] { return Activations::isEmpty(); });
}

TEST_F(ActivationPolicyTest, AnOverrideForcesAccessoryAndItsReleaseRestoresRegularAtOnce) {
  Handle token = Activations::makeToken();
  Handle override = Activations::makeAccessoryPolicyOverrideToken(false);
  EXPECT_EQ(policy(), ActivationPolicy::accessory);
  EXPECT_EQ(log.count(OSLogType::info, "Applied accessory activation-policy override"), 1u);
  Handle second = Activations::makeToken();  // recorded only
  EXPECT_EQ(policy(), ActivationPolicy::accessory);
  override.reset();  // within 0.5 s of the last change, still at once
  EXPECT_EQ(policy(), ActivationPolicy::regular);
  EXPECT_EQ(log.count(OSLogType::info, "Released accessory activation-policy override"), 1u);
  EXPECT_FALSE(Activations::hasAccessoryPolicyOverride());
}

TEST_F(ActivationPolicyTest, WithoutTokensTheOverrideRestoresRegularOnlyWhenAsked) {
  application->setActivationPolicy(ActivationPolicy::regular);
  Handle keep = Activations::makeAccessoryPolicyOverrideToken(false);
  EXPECT_TRUE(Activations::isEmpty());
  EXPECT_TRUE(Activations::hasAccessoryPolicyOverride());
  keep.reset();
  EXPECT_EQ(policy(), ActivationPolicy::accessory);

  Handle first = Activations::makeAccessoryPolicyOverrideToken(true);
  Handle second = Activations::makeAccessoryPolicyOverrideToken(false);
  first.reset();  // not the last one
  EXPECT_EQ(policy(), ActivationPolicy::accessory);
  EXPECT_TRUE(Activations::hasAccessoryPolicyOverride());
  second.reset();
  EXPECT_EQ(policy(), ActivationPolicy::regular);
  EXPECT_FALSE(Activations::hasAccessoryPolicyOverride());
}

class ActivateTest : public ActivationPolicyTest {
 protected:
  /// Runs `activate` (or the waiting variant) on the main actor; true when
  /// it timed out.
  platform::Task<bool> start(bool waiting, platform::Duration timeout) {
    return platform::Task<bool>(
        [waiting, timeout]() -> platform::Async<bool> {
          try {
            if (waiting) {
              co_await activateWaitingDidBecomeActive(timeout, 100ms);
            } else {
              co_await activate(timeout, 100ms);
            }
          } catch (const TimeoutError&) {
            co_return true;
          }
          co_return false;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
};

TEST_F(ActivateTest, ReturnsAtOnceWhenTheFirstRequestMadeTheAppActive) {
  EXPECT_FALSE(platform::MainRunLoop::waitFor(start(false, 1s)));
  EXPECT_TRUE(application->isActive());
  EXPECT_EQ(application->activationRequests(), 1);
  EXPECT_EQ(application->activationYields(), 0);
}

TEST_F(ActivateTest, WaitsForTheAppToBecomeActiveOrTimesOut) {
  application->setActivation(platform::HeadlessApplication::Activation::deferred);
  auto waiting = start(false, 1s);
  platform::testing::runMainUntil([&] { return application->activationRequests() == 2; });
  EXPECT_EQ(application->activationYields(), 1);
  EXPECT_FALSE(waiting.state()->isFinished());
  application->completePendingActivation();
  EXPECT_FALSE(platform::MainRunLoop::waitFor(waiting));

  platform::Workspace::shared().activate(nullptr);
  application->setActivation(platform::HeadlessApplication::Activation::refused);
  auto refused = start(false, 1s);
  advance(1s, 1);
  EXPECT_TRUE(platform::MainRunLoop::waitFor(refused));
  EXPECT_TRUE(platform::MainRunLoop::waitFor(start(false, 0s)));
}

TEST_F(ActivateTest, TheWaitingVariantAsksNothingOfAnActiveApp) {
  application->setActivation(platform::HeadlessApplication::Activation::deferred);
  auto waiting = start(true, 1s);
  platform::testing::runMainUntil([&] { return application->activationRequests() == 1; });
  application->completePendingActivation();
  EXPECT_FALSE(platform::MainRunLoop::waitFor(waiting));
  EXPECT_FALSE(platform::MainRunLoop::waitFor(start(true, 1s)));
  EXPECT_EQ(application->activationRequests(), 1);
}

}  // namespace
}  // namespace pelmora::NSApplication
