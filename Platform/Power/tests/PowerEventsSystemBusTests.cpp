/*
 * Runs a system-bus power event source against fake login and power services on a private bus and
 * checks, as text, what it reports and in which order. The fixture starts and stops the source on
 * the main actor, and its handlers append one string per report to a shared vector. A test makes a
 * fake emit something, runs the main actor until enough strings have arrived, then compares the
 * whole vector. It has to wait for the subscription first, since the bus does not replay signals
 * to a late subscriber.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Power/PowerEvents.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FakePowerServices.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"

namespace TOVEL_UNITY_ID {

using platform::power::PowerSourceType;
using platform::power::SystemPowerEvent;
using platform::testing::runMainUntil;
using platform::testing::runOnMainActor;

std::string describe(SystemPowerEvent event) {
  switch (event) {
    case SystemPowerEvent::willSleep:
      return "willSleep";
    case SystemPowerEvent::didWake:
      return "didWake";
    case SystemPowerEvent::willPowerOff:
      return "willPowerOff";
    case SystemPowerEvent::sessionDidBecomeActive:
      return "sessionDidBecomeActive";
    case SystemPowerEvent::sessionDidResignActive:
      return "sessionDidResignActive";
    case SystemPowerEvent::screenDidLock:
      return "screenDidLock";
    case SystemPowerEvent::screenDidUnlock:
      return "screenDidUnlock";
  }
  // Reached by a value that no case names; with no default label, compilers can warn about an
  // enumerator missing from the switch.
  return "?";
}

std::string describe(std::optional<PowerSourceType> type) {
  if (!type) return "power unknown";
  return "power " + std::string(platform::power::powerSourceTypeName(*type));
}

/// A system-bus source on a private bus, recording what it reports (on the
/// main actor, where the test reads it too).
class PowerEventsSystemBusTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the source stops while `reports`, which its
  // handlers reach through `this`, still exists.
  ~PowerEventsSystemBusTest() override { stop(); }

  void start(const std::string& address) {
    source = platform::power::makeSystemBusPowerEventSource(address);
    runOnMainActor([this]() -> platform::Async<void> {
      platform::power::PowerEventSource::Handlers handlers;
      handlers.event = [this](SystemPowerEvent event) { reports.push_back(describe(event)); };
      // The notification carries no value, so the handler asks the source for its type at that
      // moment; an empty one is recorded as "power unknown".
      handlers.powerSourceChanged = [this] { reports.push_back(describe(source->providingPowerSourceType())); };
      source->start(std::move(handlers));
      co_return;
    });
  }
  void stop() {
    // A test may already have stopped the source when the destructor calls this again.
    if (!source) return;
    runOnMainActor([this]() -> platform::Async<void> {
      source->stop();
      co_return;
    });
    // The null pointer marks the source as stopped for the check above; start() makes a new one.
    source.reset();
  }
  void waitForSubscription(std::uint64_t count = 1) {
    // The count is a running total for one source: after a bus restart a test waits for 2, the
    // first subscription and the renewed one.
    runMainUntil([&] { return source->subscriptions() >= count; });
  }
  void waitForReports(std::size_t count) {
    runMainUntil([&] { return reports.size() >= count; });
  }

  // Optional so that a test can end the daemon while the source is still running.
  std::optional<platform::testing::PrivateSystemBus> bus{std::in_place};
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::power::SystemBusPowerEventSource> source;
  std::vector<std::string> reports;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(PowerEventsSystemBusTest, LogindSignalsAndSessionPropertiesBecomeEventsInTheirOrder) {
  platform::testing::FakeLogin logind(bus->address());
  platform::testing::FakeUPower upower(bus->address(), false);
  start(bus->address());
  waitForSubscription();
  // The source reports the power source once at start; waiting for that here keeps it out of the
  // lists compared below.
  waitForReports(1);
  EXPECT_EQ(reports, std::vector<std::string>{"power AC Power"});
  EXPECT_EQ(logind.lookups(), std::vector<std::string>{"GetSessionByPID"});

  reports.clear();
  logind.prepareForSleep(true);
  logind.prepareForSleep(false);
  logind.prepareForShutdown(false);  // a shutdown called off: nothing
  logind.prepareForShutdown(true);
  logind.setLockedHint(true);
  logind.setLockedHint(false);
  logind.setActive(false);
  logind.setActive(true);
  // Eight calls give seven reports: one for the cancelled shutdown would come third and fail the
  // comparison.
  waitForReports(7);
  EXPECT_EQ(reports, (std::vector<std::string>{"willSleep", "didWake", "willPowerOff", "screenDidLock",
                                               "screenDidUnlock", "sessionDidResignActive", "sessionDidBecomeActive"}));

  reports.clear();
  upower.setOnBattery(true);
  upower.setOnBattery(false);
  waitForReports(2);
  EXPECT_EQ(reports, (std::vector<std::string>{"power Battery Power", "power AC Power"}));
}

TEST_F(PowerEventsSystemBusTest, WithoutASessionOfItsOwnTheProcessWatchesTheSessionItsEnvironmentNames) {
  struct Case {
    std::optional<std::string> sessionId;
    std::string lookup;
  };
  // The fake is built without a session for this process, so a second lookup follows the one by
  // process ID: "c7" in the environment asks for c7, no value asks for "auto".
  for (const auto& [sessionId, lookup] : {Case{"c7", "GetSession c7"}, Case{std::nullopt, "GetSession auto"}}) {
    environment.set("XDG_SESSION_ID", sessionId);
    platform::testing::FakeLogin logind(bus->address(), false);
    start(bus->address());
    waitForSubscription();
    EXPECT_EQ(logind.lookups(), (std::vector<std::string>{"GetSessionByPID", lookup}));
    // Both passes share the vector; the "screenDidLock" left by the first would end the second's
    // wait at once.
    reports.clear();
    logind.setLockedHint(true);
    waitForReports(1);
    EXPECT_EQ(reports, std::vector<std::string>{"screenDidLock"}) << lookup;
    // Stops the source before the next pass replaces it and before this pass's fake goes.
    stop();
  }
}

TEST_F(PowerEventsSystemBusTest, ServicesThatLeaveTheBusAreHeardAgainWhenTheyComeBack) {
  std::optional<platform::testing::FakeLogin> logind(std::in_place, bus->address());
  std::optional<platform::testing::FakeUPower> upower(std::in_place, bus->address(), false);
  start(bus->address());
  waitForSubscription();
  waitForReports(1);  // the power source at start

  reports.clear();
  upower.reset();
  logind.reset();
  waitForReports(1);
  // Two services left, but only the power service's going is reported.
  EXPECT_EQ(reports, std::vector<std::string>{"power unknown"});

  reports.clear();
  logind.emplace(bus->address());
  // On battery this time, unlike at the start, so the report shows a newly read value.
  upower.emplace(bus->address(), true);
  waitForReports(1);
  EXPECT_EQ(reports, std::vector<std::string>{"power Battery Power"});
  // The new logind is asked for the session again before its signals count.
  runMainUntil([&] { return logind->lookups().size() == 1; });
  logind->prepareForSleep(true);
  logind->setLockedHint(true);
  // The battery report was not cleared, so it counts as the first of the three.
  waitForReports(3);
  EXPECT_EQ(reports, (std::vector<std::string>{"power Battery Power", "willSleep", "screenDidLock"}));
}

TEST_F(PowerEventsSystemBusTest, ALostOrMissingBusReportsNothingAndNeitherCrashesNorHangs) {
  {
    platform::testing::FakeLogin logind(bus->address());
    start(bus->address());
    waitForSubscription();
    bus.reset();  // the daemon stops, and the connection with it
  }
  platform::testing::drainMainActor(3);
  stop();

  start(platform::testing::PrivateSystemBus().deadAddress());
  platform::testing::drainMainActor(3);
  EXPECT_EQ(source->subscriptions(), 0u);
  stop();
  // Nothing clears the vector in this test, so this one check covers both the lost bus and the
  // missing one.
  EXPECT_TRUE(reports.empty());
}

TEST_F(PowerEventsSystemBusTest, ABusThatRestartsIsSubscribedToAgain) {
  platform::testing::RestartableSystemBus restartable;
  std::optional<platform::testing::FakeLogin> logind(std::in_place, restartable.address());
  start(restartable.address());
  waitForSubscription();

  logind.reset();
  restartable.stop();
  restartable.start();
  logind.emplace(restartable.address());
  waitForSubscription(2);  // the source opened the bus again by itself
  logind->prepareForSleep(true);
  logind->setLockedHint(true);
  waitForReports(2);
  // This test runs no fake power service, so no "power" entry is expected.
  EXPECT_EQ(reports, (std::vector<std::string>{"willSleep", "screenDidLock"}));
}
