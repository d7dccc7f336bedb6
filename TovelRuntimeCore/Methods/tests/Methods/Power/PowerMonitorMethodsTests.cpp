/*
 * Tests the power monitor from a system change to the line a backend receives. The fixture puts an
 * event source under the shared observer, and `powerMonitor.startMonitoring` makes the observer
 * listen to it. One test drives a headless source and process-wide test values through a table of
 * changes and reads the events from a pipe. The other uses fake system services on a private bus
 * and a real Node backend. The observer, the source and the test values are shared by the whole
 * process, so the fixture resets the observer whenever the source changes and puts the values back
 * at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraMacOSUtils/System/SystemInfo.hpp"
#include "Platform/Power/PowerEvents.hpp"
#include "Platform/Power/ThermalState.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerMonitorMethods.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerMonitorNativeObserver.hpp"
#include "TovelTesting/FakePowerServices.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../EarlierEventsSent.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::power::PowerSourceType;
using platform::power::SystemPowerEvent;

/// A fresh power monitor for each test, over an event source the test
/// installs (headless on mains power unless it installs another).
class PowerMonitorTest : public ::testing::Test {
 protected:
  // The headless source is installed before any test starts monitoring, and its mains power is
  // therefore the source the monitor begins with: a later change to mains power alone is no event.
  PowerMonitorTest() {
    registerPowerMonitorMethods(registry);
    install(headless);
    onMain([this] { headless->setPowerSource(PowerSourceType::acPower); });
  }
  // The observer goes first, while the source it listens to is still installed, so that putting
  // the thermal state and the speed limit back reaches no monitor.
  ~PowerMonitorTest() override {
    onMain([] {
      PowerMonitorNativeObserver::resetSharedForTesting();
      platform::power::setProcessThermalStateForTesting(0);
    });
    platform::power::setCPUSpeedLimitForTesting(std::nullopt);
    platform::power::PowerEventSource::install(nullptr);
  }

  // An observer that has started belongs to the source it started with. Dropping it before the
  // swap makes the next `startMonitoring` begin afresh on the new source.
  void install(std::shared_ptr<platform::power::PowerEventSource> source) {
    onMain([] { PowerMonitorNativeObserver::resetSharedForTesting(); });
    platform::power::PowerEventSource::install(std::move(source));
  }
  // Takes a plain function and wraps it in a coroutine for the main actor. `testing::onMain`, used
  // in the tests below, takes a callable that answers an `Async`; inside a test the unqualified
  // name means this one.
  static void onMain(std::function<void()> work) {
    platform::testing::runOnMainActor([work = std::move(work)]() -> platform::Async<void> {
      work();
      co_return;
    });
  }
  // Passes a parameter the method doesn't know, which must not change its answer.
  json::value startMonitoring() {
    return testing::callNativeMethodJSON(registry, "powerMonitor.startMonitoring", R"({"ignored": 1})");
  }

  NativeMethodRegistry registry;
  std::shared_ptr<platform::power::HeadlessPowerEventSource> headless =
      std::make_shared<platform::power::HeadlessPowerEventSource>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The rows share one monitor and run in order, so a row's expected events depend on the rows
// before it, for the speed limit and the power source above all.
TEST_F(PowerMonitorTest, EachTriggerSendsItsEventWithDetailsOnlyForThermalStateAndSpeedLimit) {
  // Declared before the pipe backend is connected, so that events left by earlier tests don't turn
  // up among this test's lines.
  testing::EarlierEventsSent earlier;
  testing::PipeBackend backend;
  testing::onMain(
      [handle = backend.stdinHandle()]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
  // A second start registers nothing again: one sleep is one "suspend".
  EXPECT_EQ(startMonitoring(), json::parse(R"({"started": true})"));
  // Had the second start registered its handlers again, the first row would send "suspend" twice,
  // and the counts below would be off.
  EXPECT_EQ(startMonitoring(), json::parse(R"({"started": true})"));

  struct Row {
    std::function<void()> trigger;  // on the main actor
    // The "params" of the expected events; the envelope with the method name is added where they
    // are compared.
    std::vector<std::string> events;
  };
  // These helpers return the trigger instead of running it, because a row has to fire on the main
  // actor when its turn comes. The argument is captured by value, as the helper's call is over by
  // then.
  auto post = [this](SystemPowerEvent event) { return [this, event] { headless->post(event); }; };
  auto thermal = [](std::int64_t state) {
    return [state] { platform::power::setProcessThermalStateForTesting(state); };
  };
  auto limit = [](std::optional<std::int64_t> value) {
    return [value] { platform::power::setCPUSpeedLimitForTesting(value); };
  };
  auto power = [this](std::optional<PowerSourceType> type) { return [this, type] { headless->setPowerSource(type); }; };
  // The last rows also show what the monitor remembers. After the battery row an unknown source
  // sends nothing and leaves "battery" as the last known source, so the mains row that follows is
  // a change and sends "on-ac". For the limit, 80 followed by unknown counts as 80 to 100 and is
  // sent.
  const std::vector<Row> rows = {
      {post(SystemPowerEvent::willSleep), {R"({"eventName": "suspend"})"}},
      {post(SystemPowerEvent::didWake), {R"({"eventName": "resume"})"}},
      {post(SystemPowerEvent::willPowerOff), {R"({"eventName": "shutdown"})"}},
      {post(SystemPowerEvent::sessionDidBecomeActive), {R"({"eventName": "user-did-become-active"})"}},
      {post(SystemPowerEvent::sessionDidResignActive), {R"({"eventName": "user-did-resign-active"})"}},
      {post(SystemPowerEvent::screenDidLock), {R"({"eventName": "lock-screen"})"}},
      {post(SystemPowerEvent::screenDidUnlock), {R"({"eventName": "unlock-screen"})"}},
      // Every thermal notification is an event, the same state again too.
      // (Each handler reads the state when its task runs: one change a row.)
      {thermal(2), {R"({"eventName": "thermal-state-change", "details": {"state": "serious"}})"}},
      {thermal(2), {R"({"eventName": "thermal-state-change", "details": {"state": "serious"}})"}},
      {thermal(7), {R"({"eventName": "thermal-state-change", "details": {"state": "unknown"}})"}},
      {thermal(3), {R"({"eventName": "thermal-state-change", "details": {"state": "critical"}})"}},
      {thermal(1), {R"({"eventName": "thermal-state-change", "details": {"state": "fair"}})"}},
      {thermal(0), {R"({"eventName": "thermal-state-change", "details": {"state": "nominal"}})"}},
      // The speed limit only on a change; an unknown limit is 100.
      {limit(100), {}},
      {limit(80), {R"({"eventName": "speed-limit-change", "details": {"limit": 80}})"}},
      {limit(80), {}},
      {limit(std::nullopt), {R"({"eventName": "speed-limit-change", "details": {"limit": 100}})"}},
      // The power source only on a change of source: the one at start, an
      // unknown one and the same one again are none.
      {power(PowerSourceType::acPower), {}},
      {power(PowerSourceType::batteryPower), {R"({"eventName": "on-battery"})"}},
      {power(PowerSourceType::batteryPower), {}},
      {power(std::nullopt), {}},
      {power(PowerSourceType::acPower), {R"({"eventName": "on-ac"})"}},
  };
  // The number of lines checked so far; the lines of the current row start at this index.
  std::size_t seen = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    onMain(rows[index].trigger);
    // A row that sends nothing is checked by the rows after it.
    if (rows[index].events.empty()) platform::testing::drainMainActor(4);
    // The wait is for the total. For a row without events that total has already been reached, so
    // this returns what is there.
    const auto lines = backend.sink.waitForLines(seen + rows[index].events.size());
    // A stray line shows up here or in the comparison below. Example: 13 lines stand after the
    // thermal rows and the limit of 100 should add none; if it did, the next row would find that
    // line at index 13, where it expects the limit of 80.
    ASSERT_EQ(lines.size(), seen + rows[index].events.size()) << "row " << index;
    for (std::size_t event = 0; event < rows[index].events.size(); ++event) {
      EXPECT_EQ(json::parse(lines[seen + event]),
                json::parse(R"({"method": "notify:powerMonitor:event", "params": )" + rows[index].events[event] + "}"))
          << "row " << index;
    }
    // Moves past this row's lines, so that the next row compares its own.
    seen = lines.size();
  }
  // The last row has no row after it to reveal an extra event, so the main actor is drained once
  // more and the total is compared after the disconnect.
  platform::testing::drainMainActor(4);
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  EXPECT_EQ(backend.sink.lines().size(), seen);
}

// Goes through the real path: bus signals, the source that listens to them, the monitor and a Node
// process that logs what it receives. Afterwards the services vanish one by one.
TEST_F(PowerMonitorTest, ASleepOnTheSystemBusReachesARealNodeBackendAsSuspendAndALostBusStopsNothing) {
  // The bus and the services are optionals so that the test can end each of them at a chosen
  // moment, before the scope does.
  std::optional<platform::testing::PrivateSystemBus> bus(std::in_place);
  std::optional<platform::testing::FakeLogin> logind(std::in_place, bus->address());
  // UPower agrees with the machine's own power supplies at start, which the
  // monitor reads before UPower answers: no change to report then.
  const bool onBattery = pelmora::SystemInfo::isOnBatteryPower();
  std::optional<platform::testing::FakeUPower> upower(std::in_place, bus->address(), onBattery);
  const auto source = platform::power::makeSystemBusPowerEventSource(bus->address());
  // Replaces the headless source of the fixture and drops its observer, before monitoring starts.
  install(source);
  testing::EarlierEventsSent earlier;
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");

  ASSERT_EQ(startMonitoring(), json::parse(R"({"started": true})"));
  // A signal sent before the source has subscribed would be lost, as the bus keeps none for later
  // listeners.
  platform::testing::runMainUntil([&] { return source->subscriptions() >= 1; });
  logind->prepareForSleep(true);
  logind->setLockedHint(true);
  // Sleep and lock come from one service and the power source from another. Waiting for the first
  // two lines before UPower changes fixes the order of the three events.
  platform::testing::runMainUntil([&] { return node.logLines().size() >= 2; });
  // Flips whatever the machine reports, so this is a change on any host: on mains power
  // `onBattery` is false, the fake turns to true, and "on-battery" is expected.
  upower->setOnBattery(!onBattery);
  platform::testing::runMainUntil([&] { return node.logLines().size() >= 3; });
  std::vector<json::value> events;
  for (const auto& line : node.logLines()) {
    // The backend logs the method name, a space and the parameters as JSON; the prefix is cut off
    // and the rest parsed.
    ASSERT_TRUE(line.starts_with("notify:powerMonitor:event ")) << line;
    events.push_back(json::parse(line.substr(std::string_view("notify:powerMonitor:event ").size())));
  }
  EXPECT_EQ(events, (std::vector<json::value>{
                        json::parse(R"({"eventName": "suspend"})"), json::parse(R"({"eventName": "lock-screen"})"),
                        json::parse(onBattery ? R"({"eventName": "on-ac"})" : R"({"eventName": "on-battery"})")}));

  // logind, UPower and then the bus itself go away: the monitor stays.
  upower.reset();
  // The services go before the bus that carries them.
  logind.reset();
  bus.reset();
  // Monitoring was started before the bus was lost, and a further start still gives the ordinary
  // answer.
  EXPECT_EQ(startMonitoring(), json::parse(R"({"started": true})"));
  platform::testing::drainMainActor(3);
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  // Still the three events from before: losing the services and the bus is not reported as a
  // change of power.
  EXPECT_EQ(node.logLines().size(), 3u);
}

}  // namespace tovel
