// The power family on the desktop: the login manager's PrepareForSleep on
// the (private) system bus arrives at the backend as the power monitor's
// events.

#include <gtest/gtest.h>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using namespace std::chrono_literals;

bool isPowerEvent(const json::value& data, const char* name) {
  const auto* object = data.if_object();
  const auto* event = object != nullptr ? object->if_contains("eventName") : nullptr;
  return event != nullptr && event->is_string() && event->get_string() == name;
}

TEST(Power, TheLoginManagersSleepAndWakeArriveAsEvents) {
  resultOf(app().call("backend", "powerMonitor.startMonitoring"), "startMonitoring");
  // The monitor subscribes on its own thread: the signal is sent again
  // until it is heard (each one a sleep of its own to the app).
  std::optional<platform::testing::desktop::FixtureEvent> suspended;
  EXPECT_TRUE(platform::testing::eventually([&] {
    services().login.prepareForSleep(true);
    suspended = app().waitForEvent("notify:powerMonitor:event",
                                   [](const json::value& data) { return isPowerEvent(data, "suspend"); }, 1s);
    return suspended.has_value();
  })) << "the backend never heard the sleep";
  services().login.prepareForSleep(false);
  EXPECT_TRUE(app().waitForEvent("notify:powerMonitor:event",
                                 [](const json::value& data) { return isPowerEvent(data, "resume"); }))
      << "the backend never heard the wake";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
