/*
 * Begins and ends activities through ProcessInfo and watches which idle locks are requested from a
 * login manager on a private system bus. The tests read progress from two sides: inhibition()
 * shows the state ProcessInfo records, and RecordingLoginManager shows the calls received and the
 * locks released. Requests and releases complete asynchronously, so a test waits with runMainUntil
 * before checking them. Requests go out one at a time, in the order the activities began.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"

namespace TOVEL_UNITY_ID {

using platform::ActivityOptions;
using platform::ActivityToken;
using platform::IdleSleepInhibition;
using platform::ProcessInfo;
using platform::testing::runMainUntil;

/// Where the activity stands with the login manager; none once it ended.
std::optional<IdleSleepInhibition> inhibition(const ActivityToken& token) {
  // Ended activities are no longer listed, so an empty result means ended, while
  // IdleSleepInhibition::none means running without a lock.
  for (const auto& record : ProcessInfo::activeActivities()) {
    if (record.token == token) return record.idleSleepInhibition;
  }
  return std::nullopt;
}

// Points the system bus address at the private bus before a test body runs. Members are destroyed
// in reverse order, so the environment goes before the bus whose address it carries.
class ProcessActivityTest : public ::testing::Test {
 protected:
  ProcessActivityTest() { environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address()); }

  platform::testing::PrivateSystemBus bus;
  platform::testing::ScopedEnvironment environment;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ProcessActivityTest, OnlyActivitiesKeepingTheSystemAwakeHoldAnIdleInhibitorUntilTheyEnd) {
  platform::testing::RecordingLoginManager logind(bus.address());
  // Requests are sent in order: once the last one is seen, the ones before
  // it that asked for nothing have had their turn.
  struct Case {
    ActivityOptions options;
    bool inhibits;
  };
  // userInitiated takes a lock while its variant allowing idle sleep does not, so idle system
  // sleep is what decides; keeping only the display awake is not enough.
  const std::vector<Case> cases = {
      {ActivityOptions::none, false},
      {ActivityOptions::userInitiatedAllowingIdleSystemSleep, false},
      {ActivityOptions::suddenTerminationDisabled | ActivityOptions::idleDisplaySleepDisabled, false},
      {ActivityOptions::idleSystemSleepDisabled, true},
      {ActivityOptions::userInitiated, true},
  };
  std::vector<ActivityToken> tokens;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tokens.push_back(ProcessInfo::beginActivity(cases[i].options, "case " + std::to_string(i)));
  }
  // Case 4 is the last in line, so once it holds its lock, the earlier ones are settled too.
  runMainUntil([&] { return inhibition(tokens[4]) == IdleSleepInhibition::held; });
  ASSERT_EQ(inhibition(tokens[3]), IdleSleepInhibition::held);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(inhibition(tokens[i]), IdleSleepInhibition::none) << i;

  const auto calls = logind.calls();
  // Five activities but only two requests. The loop below relies on this: call 0 belongs to case 3
  // and call 1 to case 4, hence the i + 3.
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, "idle");
    EXPECT_EQ(calls[i].who, ProcessInfo::processName());
    EXPECT_EQ(calls[i].why, "case " + std::to_string(i + 3));
    EXPECT_EQ(calls[i].mode, "block");
  }
  // Held while the activity lasts, released when it ends.
  EXPECT_FALSE(logind.released(0));
  EXPECT_FALSE(logind.released(1));
  // Ends the activity behind lock 0 only; lock 1 belongs to tokens[4] and must stay held.
  ProcessInfo::endActivity(tokens[3]);
  runMainUntil([&] { return logind.released(0); });
  EXPECT_FALSE(logind.released(1));
  EXPECT_EQ(inhibition(tokens[3]), std::nullopt);
  ProcessInfo::endActivity(tokens[3]);  // twice: nothing more
  // Covers activities that never had a lock and the one already ended; neither may cause a further
  // request.
  for (const auto& token : tokens) ProcessInfo::endActivity(token);
  runMainUntil([&] { return logind.released(1); });
  EXPECT_EQ(logind.calls().size(), 2u);
}

TEST_F(ProcessActivityTest, AStalledLoginManagerHoldsUpNoCallAndALateLockOfAnEndedActivityIsReleased) {
  platform::testing::RecordingLoginManager logind(bus.address());
  // Requests still arrive and are recorded, but get no reply until answerHeld().
  logind.holdAnswers();
  // Neither call waits for the login manager.
  const auto first = ProcessInfo::beginActivity(ActivityOptions::idleSystemSleepDisabled, "first");
  const auto second = ProcessInfo::beginActivity(ActivityOptions::idleSystemSleepDisabled, "second");
  // Only one call arrives for two activities, because the second request waits until the first is
  // answered.
  runMainUntil([&] { return logind.calls().size() == 1; });
  EXPECT_EQ(inhibition(first), IdleSleepInhibition::requested);
  // Reads as requested although its call has not been sent yet, so this state covers waiting in
  // line as well as waiting for the reply.
  EXPECT_EQ(inhibition(second), IdleSleepInhibition::requested);
  ProcessInfo::endActivity(first);
  EXPECT_EQ(inhibition(first), std::nullopt);

  // The first lock comes after its activity ended: it is let go at once;
  // the second activity's request follows and is kept.
  logind.answerHeld();
  runMainUntil([&] { return logind.released(0); });
  runMainUntil([&] { return inhibition(second) == IdleSleepInhibition::held; });
  ASSERT_EQ(logind.calls().size(), 2u);
  EXPECT_EQ(logind.calls()[1].why, "second");
  // Only the lock of the ended activity was let go; releasing the wrong one would show here.
  EXPECT_FALSE(logind.released(1));
  ProcessInfo::endActivity(second);
  runMainUntil([&] { return logind.released(1); });
}

TEST_F(ProcessActivityTest, AnActivityEndedBeforeItsTurnSendsNoRequest) {
  platform::testing::RecordingLoginManager logind(bus.address());
  logind.holdAnswers();
  const auto first = ProcessInfo::beginActivity(ActivityOptions::idleSystemSleepDisabled, "first");
  const auto skipped = ProcessInfo::beginActivity(ActivityOptions::idleSystemSleepDisabled, "skipped");
  runMainUntil([&] { return logind.calls().size() == 1; });
  // Ended while its request is still queued behind the first, which has no answer yet. The request
  // must be dropped, so the next call received is the one for "last".
  ProcessInfo::endActivity(skipped);
  const auto last = ProcessInfo::beginActivity(ActivityOptions::idleSystemSleepDisabled, "last");
  logind.answerHeld();
  // Since "last" was queued after "skipped", a request for "skipped" would have been recorded by
  // now, which makes the count of two conclusive.
  runMainUntil([&] { return inhibition(last) == IdleSleepInhibition::held; });
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].why, "first");
  EXPECT_EQ(calls[1].why, "last");
  ProcessInfo::endActivity(first);
  ProcessInfo::endActivity(last);
  runMainUntil([&] { return logind.released(0) && logind.released(1); });
}

// No login manager is created in this test, so the live bus has no owner for the name. In both
// rounds the activity ends up as unavailable yet stays listed with its reason until it is ended.
TEST_F(ProcessActivityTest, WithoutASystemBusOrLoginManagerTheActivityStaysARecord) {
  // A bus with nobody owning the login manager's name, and no bus at all.
  for (const std::string& address : {bus.address(), bus.deadAddress()}) {
    SCOPED_TRACE(address);
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", address);
    const auto token = ProcessInfo::beginActivity(ActivityOptions::idleSystemSleepDisabled, "no logind");
    runMainUntil([&] { return inhibition(token) == IdleSleepInhibition::unavailable; });
    const auto records = ProcessInfo::activeActivities();
    // Calling back() on an empty vector is undefined, so the test must stop here if no record is
    // left.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().reason, "no logind");
    ProcessInfo::endActivity(token);
    EXPECT_EQ(inhibition(token), std::nullopt);
  }
}
