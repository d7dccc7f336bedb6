// The screen family on the desktop: the displays the app reports are the X
// server's monitors as another client reads them (RandR), two of them side
// by side, and they follow the server when a display is unplugged and
// plugged in again.
//
// The suite's display keeps its one monitor: Xvfb has a single output, and
// two monitors there would change where the window manager places and
// maximises the other families' windows. These checks run a fixture app of
// their own on an X server of their own with two outputs
// (TovelTesting/PrivateXorgServer.hpp), which a user's desktop with two
// displays is to GTK.

#include <gtest/gtest.h>

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"
#include "TovelTesting/PrivateXorgServer.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
using platform::testing::PrivateXorgServer;
namespace json = boost::json;
using namespace std::chrono_literals;

using Rectangle = XConnection::Rectangle;

/// A display (a monitor): where it is on the screen, and its number (the RandR output
/// showing it).
struct Monitor {
  Rectangle bounds;
  std::uint64_t id = 0;
  bool operator==(const Monitor&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Monitor& display) {
  return out << display.id << " at " << display.bounds.x << ',' << display.bounds.y << ' ' << display.bounds.width
             << 'x' << display.bounds.height;
}

/// The active monitors the X server reports to `connection`, left to right;
/// the primary one in `primary`.
std::vector<Monitor> serverMonitors(const XConnection& connection, Monitor* primary = nullptr) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(connection.get(), connection.root(), True, &count);
  std::vector<Monitor> found;
  for (int index = 0; index < count; ++index) {
    const XRRMonitorInfo& monitor = monitors[index];
    found.push_back({{monitor.x, monitor.y, monitor.width, monitor.height},
                     monitor.noutput > 0 ? static_cast<std::uint64_t>(monitor.outputs[0]) : 0});
    if (primary != nullptr && monitor.primary) *primary = found.back();
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  std::sort(found.begin(), found.end(), [](const Monitor& a, const Monitor& b) { return a.bounds.x < b.bounds.x; });
  return found;
}

Monitor displayOf(const json::value& display) {
  const auto& bounds = display.at("bounds");
  const auto number = [](const json::value& value) { return static_cast<int>(value.to_number<double>()); };
  return {{number(bounds.at("x")), number(bounds.at("y")), number(bounds.at("width")), number(bounds.at("height"))},
          display.at("id").to_number<std::uint64_t>()};
}

/// The displays the page of `app` reads, left to right; none when it cannot.
std::vector<Monitor> reportedDisplays(FixtureApp& app) {
  const auto outcome = app.call("page", "screen.getAllDisplays");
  std::vector<Monitor> found;
  if (!outcome.result || !outcome.result->is_array()) return found;
  for (const auto& display : outcome.result->get_array()) found.push_back(displayOf(display));
  std::sort(found.begin(), found.end(), [](const Monitor& a, const Monitor& b) { return a.bounds.x < b.bounds.x; });
  return found;
}

/// The display the page of `app` answers `method` with.
Monitor reportedDisplay(FixtureApp& app, const std::string& method, json::value params = nullptr) {
  const auto outcome = app.call("page", method, std::move(params));
  EXPECT_TRUE(outcome.result && outcome.result->is_object()) << method << ": " << outcome.error.value_or("no answer");
  return outcome.result && outcome.result->is_object() ? displayOf(*outcome.result) : Monitor{};
}

TEST(Screen, TheDisplaysAreTheXServersMonitorsAndFollowThem) {
  // A 1024 x 768 display, the primary one, and an 800 x 600 one to its
  // right, top aligned: plugged in before the app starts.
  PrivateXorgServer server({{1024, 768}, {800, 600}}, {1824, 768});
  ASSERT_TRUE(server.showOutput(1, {800, 600}, 1024, 0));
  server.setPrimary(0);
  XConnection viewer(server.name().c_str());
  Monitor primary;
  const auto monitors = serverMonitors(viewer, &primary);
  ASSERT_EQ(monitors.size(), 2u) << "the X server has not two monitors";
  const Monitor& left = monitors[0];
  const Monitor& right = monitors[1];
  ASSERT_EQ(primary, left);

  FixtureApp screens(TOVEL_SOURCE_DIR, TOVEL_BINARY_DIR, {"DISPLAY=" + server.name()});
  ASSERT_TRUE(screens.ready()) << "the fixture's page never reported ready\n" << screens.output();
  EXPECT_EQ(reportedDisplays(screens), monitors);
  EXPECT_EQ(reportedDisplay(screens, "screen.getPrimaryDisplay"), primary);

  // The display nearest a point: the one holding it, else the closest,
  // also in the corner below the smaller display, where the nearest is not
  // the one whose column or row holds the point.
  struct Nearest {
    int x, y;
    const Monitor& display;
  };
  for (const Nearest& point : {Nearest{100, 100, left}, Nearest{1100, 100, right}, Nearest{3000, 300, right},
                               Nearest{-50, 700, left}, Nearest{1040, 750, left}, Nearest{1500, 700, right}}) {
    SCOPED_TRACE(std::to_string(point.x) + "," + std::to_string(point.y));
    EXPECT_EQ(reportedDisplay(screens, "screen.getDisplayNearestPoint",
                              json::object{{"point", json::object{{"x", point.x}, {"y", point.y}}}}),
              point.display);
  }
  // The display a rectangle overlaps most.
  const auto matching = [&](int x, int y, int width, int height) {
    return reportedDisplay(screens, "screen.getDisplayMatching",
                           json::object{{"rect", json::object{{"x", x}, {"y", y}, {"width", width}, {"height", height}}}});
  };
  EXPECT_EQ(matching(900, 100, 400, 100), right);
  EXPECT_EQ(matching(700, 100, 400, 100), left);

  // Unplugged, the right display goes; plugged in again lower down, it
  // comes back where the server has it.
  screens.clearEvents();
  ASSERT_TRUE(server.hideOutput(1));
  const auto one = serverMonitors(viewer);
  ASSERT_EQ(one, std::vector<Monitor>{left});
  std::vector<Monitor> reported;
  EXPECT_TRUE(eventually([&] { return (reported = reportedDisplays(screens)) == one; }))
      << "the app reports " << reported.size() << " displays";
  const auto sameId = [](std::uint64_t id) {
    return [id](const json::value& data) {
      const auto* object = data.if_object();
      return object != nullptr && object->contains("display") && displayOf(object->at("display")).id == id;
    };
  };
  EXPECT_TRUE(screens.waitForEvent("notify:screen:display-removed", sameId(right.id)))
      << "the backend never heard the display go";

  ASSERT_TRUE(server.showOutput(1, {800, 600}, 1024, 168));
  const auto again = serverMonitors(viewer);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].bounds, (Rectangle{1024, 168, 800, 600}));
  EXPECT_TRUE(eventually([&] { return (reported = reportedDisplays(screens)) == again; }))
      << "the app reports " << reported.size() << " displays";
  EXPECT_TRUE(screens.waitForEvent("notify:screen:display-added", sameId(right.id)))
      << "the backend never heard the display come";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
