/*
 * Checks power assertions from creation to release, first against the in-memory backend and then
 * against the login manager's backend on private buses. The create() helper runs the asynchronous
 * creation on the main actor and hands back its outcome. The fixture points the bus addresses at
 * its own buses before installing the backend, and tests add fake services to them as needed.
 */
#include "Platform/Power/PowerAssertion.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FakeInhibitServices.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"

namespace TOVEL_UNITY_ID {

using platform::HeadlessPowerAssertions;
using platform::PowerAssertionCreation;
using platform::PowerAssertions;
using platform::testing::runMainUntil;
using platform::testing::runOnMainActor;

// The result has a status, 0 on success or a negative errno value, and the id that a release
// needs.
PowerAssertionCreation create(const std::string& type, const std::string& name,
                              std::uint32_t level = platform::kPowerAssertionLevelOn) {
  return runOnMainActor([&]() -> platform::Async<PowerAssertionCreation> {
    auto creating = platform::createPowerAssertionWithName(type, level, name);
    PowerAssertionCreation outcome = co_await std::move(creating);
    co_return outcome;
  });
}

/// The login manager's backend on a private system bus; the session bus is
/// a second private bus, where a test may start a screen saver.
class LoginManagerPowerAssertionTest : public ::testing::Test {
 protected:
  LoginManagerPowerAssertionTest() {
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
    environment.set("DBUS_SESSION_BUS_ADDRESS", sessionBus.address());
    PowerAssertions::install(platform::makeLoginManagerPowerAssertions({"power-tests", std::chrono::seconds(20)}));
  }
  // The installed backend is shared by the whole process, so a headless one replaces it before the
  // buses go away.
  ~LoginManagerPowerAssertionTest() override { PowerAssertions::install(std::make_shared<HeadlessPowerAssertions>()); }

  platform::testing::PrivateSystemBus systemBus;
  platform::testing::PrivateSystemBus sessionBus;
  // Declared last and so destroyed first, while both buses still exist.
  platform::testing::ScopedEnvironment environment;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(PowerAssertionTest, TheHeadlessBackendRecordsAssertionsAndFailsAsToldWhileBadRequestsNeverReachIt) {
  auto headless = std::make_shared<HeadlessPowerAssertions>();
  PowerAssertions::install(headless);
  // An unknown type and, in the next line, a level of 100 are both turned down with -EINVAL.
  EXPECT_EQ(create("NoScreenAssertion", "x").status, -EINVAL);
  EXPECT_EQ(create(platform::kPowerAssertionTypeNoIdleSleep, "x", 100).status, -EINVAL);

  const auto first = create(platform::kPowerAssertionTypeNoIdleSleep, "first");
  // Fails the next two creations; the third, "second", succeeds again.
  headless->failCreations(-EIO, 2);
  EXPECT_EQ(create(platform::kPowerAssertionTypeNoDisplaySleep, "failed").status, -EIO);
  EXPECT_EQ(create(platform::kPowerAssertionTypeNoDisplaySleep, "failed").status, -EIO);
  const auto second = create(platform::kPowerAssertionTypeNoDisplaySleep, "second");
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(first.id, second.id);
  using Assertion = HeadlessPowerAssertions::Assertion;
  // 255 is the level that create() passes by default.
  EXPECT_EQ(headless->held(), (std::vector<Assertion>{{first.id, "NoIdleSleepAssertion", 255, "first"},
                                                      {second.id, "NoDisplaySleepAssertion", 255, "second"}}));
  EXPECT_EQ(platform::releasePowerAssertion(first.id), 0);
  // A released id is forgotten, so releasing it twice gives -ENOENT.
  EXPECT_EQ(platform::releasePowerAssertion(first.id), -ENOENT);
  EXPECT_EQ(headless->held(), (std::vector<Assertion>{{second.id, "NoDisplaySleepAssertion", 255, "second"}}));
  // The two failed creations and the two bad requests leave no entry here.
  EXPECT_EQ(headless->created().size(), 2u);
  EXPECT_EQ(platform::releasePowerAssertion(second.id), 0);
}

TEST_F(LoginManagerPowerAssertionTest, AnAssertionIsAnIdleInhibitorHeldUntilReleasedAndOnlyTheDisplayOneInhibitsTheScreenSaver) {
  platform::testing::RecordingLoginManager logind(systemBus.address());
  platform::testing::FakeScreenSaver screenSaver(sessionBus.address());

  const auto idle = create(platform::kPowerAssertionTypeNoIdleSleep, "keep awake");
  const auto display = create(platform::kPowerAssertionTypeNoDisplaySleep, "keep lit");
  ASSERT_EQ(idle.status, 0);
  ASSERT_EQ(display.status, 0);
  const auto calls = logind.calls();
  // One inhibitor for each assertion, in the order of creation: index 0 is the idle one and index
  // 1 the display one.
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Both assertion types ask logind for the same "idle" lock; what sets the display one apart is
    // the additional screen saver call.
    EXPECT_EQ(calls[i].what, "idle");
    EXPECT_EQ(calls[i].who, "power-tests");
    EXPECT_EQ(calls[i].why, i == 0 ? "keep awake" : "keep lit");
    EXPECT_EQ(calls[i].mode, "block");
  }
  // The screen saver's inhibit was taken before the display assertion was answered.
  const auto inhibits = screenSaver.inhibitCalls();
  // Just one, with the reason "keep lit": the idle assertion did not reach the screen saver.
  ASSERT_EQ(inhibits.size(), 1u);
  EXPECT_EQ(inhibits[0].application, "power-tests");
  EXPECT_EQ(inhibits[0].reason, "keep lit");

  EXPECT_FALSE(logind.released(0));
  EXPECT_EQ(platform::releasePowerAssertion(idle.id), 0);
  // The login manager notices the release some time after the call returns, so the test waits for
  // it instead of checking at once.
  runMainUntil([&] { return logind.released(0); });
  EXPECT_FALSE(logind.released(1));
  // Releasing the idle assertion must leave the display assertion's screen saver inhibit alone.
  EXPECT_TRUE(screenSaver.uninhibitCalls().empty());

  EXPECT_EQ(platform::releasePowerAssertion(display.id), 0);
  runMainUntil([&] { return logind.released(1) && !screenSaver.uninhibitCalls().empty(); });
  // The screen saver identifies an inhibit by the cookie it handed out, so the release has to send
  // back that same number.
  EXPECT_EQ(screenSaver.uninhibitCalls(), std::vector<std::uint32_t>{inhibits[0].cookie});
  EXPECT_EQ(platform::releasePowerAssertion(display.id), -ENOENT);
}

TEST_F(LoginManagerPowerAssertionTest, WithoutAScreenSaverTheDisplayAssertionIsTheInhibitorAlone) {
  platform::testing::RecordingLoginManager logind(systemBus.address());
  // The first address is a working bus on which no screen saver was started, the second one that
  // cannot be reached. Creation has to succeed with both.
  for (const std::string& session : {sessionBus.address(), systemBus.deadAddress()}) {
    SCOPED_TRACE(session);
    // Changed after the fixture installed the backend, so the second pass depends on the address
    // being looked up when an assertion is created.
    environment.set("DBUS_SESSION_BUS_ADDRESS", session);
    const auto display = create(platform::kPowerAssertionTypeNoDisplaySleep, "no screen saver");
    ASSERT_EQ(display.status, 0);
    EXPECT_EQ(platform::releasePowerAssertion(display.id), 0);
  }
  // Each pass took one inhibitor, giving indexes 0 and 1, and both must be let go.
  runMainUntil([&] { return logind.released(0) && logind.released(1); });
}

TEST_F(LoginManagerPowerAssertionTest, AnUnreachableLoginManagerIsAFailureStatus) {
  // Nobody owns the login manager's name, and then no bus at all.
  const auto noLogind = create(platform::kPowerAssertionTypeNoIdleSleep, "x");
  // Just the sign is checked, so the test does not depend on which error the bus reports.
  EXPECT_LT(noLogind.status, 0);
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", systemBus.deadAddress());
  const auto noBus = create(platform::kPowerAssertionTypeNoDisplaySleep, "x");
  EXPECT_LT(noBus.status, 0);
}
