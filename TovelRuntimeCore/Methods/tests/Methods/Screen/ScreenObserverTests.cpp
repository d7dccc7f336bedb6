/*
 * Tests how changes to the screens become display events, first as a pure comparison and then end
 * to end. The comparison takes an old and a new list of display records and yields added displays,
 * removed displays and changed metrics. The end-to-end tests change an in-memory screen
 * configuration, let the shared observer compare it with the records it stored, and read the
 * resulting notifications from the log of a real node backend. Because that observer outlives each
 * test, the fixture stores a fresh baseline first, and each step waits for its events before the
 * next change.
 */
#include "TovelRuntimeCore/Methods/Screen/ScreenObserver.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/HeadlessScreens.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::Screen;

/// A display record with the metrics the observer compares (the work area
/// its own, whatever the bounds).
ScreenDisplayInfo displayRecord(std::int64_t id, ScreenDisplayRectangle bounds, double scale = 1,
                                std::int64_t rotation = 0) {
  ScreenDisplayInfo display;
  display.id = id;
  display.bounds = bounds;
  display.workArea = {0, 25, 100, 100};
  display.scaleFactor = scale;
  display.rotation = rotation;
  return display;
}

// Writes each display as "id:label", in list order, so an unlabelled display 2 reads "2:". The
// order is part of what the tests compare.
std::vector<std::string> idsOf(const std::vector<ScreenDisplayInfo>& displays) {
  std::vector<std::string> ids;
  for (const auto& display : displays) ids.push_back(std::to_string(display.id) + ":" + display.label);
  return ids;
}

// Writes a change as "id:label:metric,metric,". An empty label leaves two colons side by side, as
// in "1::bounds,workArea,", and the metrics stay in the order in which they were reported.
std::vector<std::string> metricsOf(const std::vector<ScreenDisplayMetricsChange>& changes) {
  std::vector<std::string> described;
  for (const auto& change : changes) {
    std::string text = std::to_string(change.display.id) + ":" + change.display.label + ":";
    for (const auto& metric : change.changedMetrics) text += metric + ",";
    described.push_back(text);
  }
  return described;
}

TEST(ScreenDisplayDiff, DisplaysAreMatchedByNumberAndOnlyGeometryScaleAndRotationCount) {
  const ScreenDisplayRectangle home{0, 0, 1000, 800};
  const ScreenDisplayRectangle moved{-200, 0, 1000, 800};
  const ScreenDisplayInfo one = displayRecord(1, home);
  const ScreenDisplayInfo two = displayRecord(2, {1000, 0, 800, 600});

  auto lessRoom = one;
  lessRoom.workArea.height = 760;
  auto boundsAndRoom = displayRecord(1, moved);
  boundsAndRoom.workArea.y = 50;
  auto everything = displayRecord(1, moved, 2, 90);
  everything.workArea.y = 50;
  // Alters a range of fields that are not geometry, scale or rotation. Such a difference must give
  // no event at all, not even one with an empty list of metrics.
  auto looksOnly = one;
  looksOnly.label = "renamed";
  looksOnly.colorSpace = "Display P3";
  looksOnly.colorDepth = 30;
  looksOnly.displayFrequency = 120;
  looksOnly.isInternal = true;
  looksOnly.monochrome = true;
  // Same geometry under another number: displays are recognized by id alone, so this must count as
  // one removal and one addition, not as a change.
  auto renumbered = one;
  renumbered.id = 5;

  struct Case {
    const char* name;
    std::vector<ScreenDisplayInfo> old;
    std::vector<ScreenDisplayInfo> now;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> metrics;
  };
  // Additions follow the order of the new list and removals that of the old one, as the "from
  // none" and "to none" rows show with display 2 before 1. Metrics are named in a fixed order:
  // bounds, workArea, scaleFactor, rotation.
  const std::vector<Case> cases = {
      {"a second display and less room on the first", {one}, {lessRoom, two}, {"2:"}, {}, {"1::workArea,"}},
      {"a display unplugged", {one, two}, {one}, {}, {"2:"}, {}},
      {"bounds and work area", {one}, {boundsAndRoom}, {}, {}, {"1::bounds,workArea,"}},
      {"scale alone", {one}, {displayRecord(1, home, 2)}, {}, {}, {"1::scaleFactor,"}},
      {"bounds and rotation", {one}, {displayRecord(1, moved, 1, 90)}, {}, {}, {"1::bounds,rotation,"}},
      {"all four", {one}, {everything}, {}, {}, {"1::bounds,workArea,scaleFactor,rotation,"}},
      {"a new number is a new display", {one}, {renumbered}, {"5:"}, {"1:"}, {}},
      {"name, colour space and the rest", {one}, {looksOnly}, {}, {}, {}},
      {"nothing", {one, two}, {one, two}, {}, {}, {}},
      {"from none", {}, {two, one}, {"2:", "1:"}, {}, {}},
      {"to none", {two, one}, {}, {}, {"2:", "1:"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenDisplayChanges changes = diffScreenDisplays(c.old, c.now);
    EXPECT_EQ(idsOf(changes.added), c.added);
    EXPECT_EQ(idsOf(changes.removed), c.removed);
    EXPECT_EQ(metricsOf(changes.metricsChanged), c.metrics);
  }
  // The metrics change carries the new record.
  EXPECT_EQ(diffScreenDisplays({one}, {lessRoom}).metricsChanged.at(0).display, lessRoom);
}

TEST(ScreenDisplayDiff, OfTwoRecordsWithOneNumberTheLaterCounts) {
  // Screens without a display number are all number 0.
  auto first = displayRecord(0, {0, 0, 800, 600});
  first.label = "first";
  auto second = displayRecord(0, {800, 0, 800, 600});
  second.label = "second";
  auto movedSecond = second;
  movedSecond.bounds.x = 900;
  movedSecond.label = "moved";

  // Neither is added or removed while an old 0 exists; each new 0 is
  // compared with the last old one.
  ScreenDisplayChanges changes = diffScreenDisplays({first, second}, {first, movedSecond});
  EXPECT_TRUE(changes.added.empty());
  EXPECT_TRUE(changes.removed.empty());
  EXPECT_EQ(metricsOf(changes.metricsChanged), (std::vector<std::string>{"0:first:bounds,", "0:moved:bounds,"}));
  // Only `first` is reported, since the new `second` equals the old record. It is not an addition
  // either, because number 0 was already known.
  changes = diffScreenDisplays({second}, {first, second});
  EXPECT_TRUE(changes.added.empty());
  EXPECT_EQ(metricsOf(changes.metricsChanged), (std::vector<std::string>{"0:first:bounds,"}));
  // Several added and removed at once: every addition, then every removal.
  changes = diffScreenDisplays({first, displayRecord(3, {0, 0, 10, 10}), displayRecord(4, {0, 0, 10, 10})},
                               {displayRecord(6, {0, 0, 10, 10}), second, displayRecord(5, {0, 0, 10, 10})});
  EXPECT_EQ(idsOf(changes.added), (std::vector<std::string>{"6:", "5:"}));
  EXPECT_EQ(idsOf(changes.removed), (std::vector<std::string>{"3:", "4:"}));
  EXPECT_EQ(metricsOf(changes.metricsChanged), (std::vector<std::string>{"0:second:bounds,"}));
}

/// The display events a real node backend heard: name and params.
std::vector<std::pair<std::string, json::object>> displayEvents(const testing::NodeBackend& node) {
  std::vector<std::pair<std::string, json::object>> events;
  for (const auto& line : node.logLines()) {
    if (!line.starts_with("notify:screen:")) continue;
    const auto space = line.find(' ');
    events.emplace_back(line.substr(0, space), json::parse(line.substr(space + 1)).as_object());
  }
  return events;
}

class ScreenObserverTest : public ::testing::Test {
 protected:
  ScreenObserverTest() {
    screens->setScreens({laptop(CGRect(0, 0, 1440, 900), "Built-in Display")});
    platform::ScreenConfiguration::install(screens);
    // Runs on the main actor and waits until the baseline is stored. Without it, the first change
    // in a test would be compared with the screens of whichever test ran before.
    testing::onMain([]() -> platform::Async<void> {
      // The observer outlives the tests: it starts from this test's screens.
      ScreenObserver::shared().storeDisplays(currentScreenDisplays());
      co_return;
    });
  }
  ~ScreenObserverTest() override { platform::ScreenConfiguration::install(nullptr); }

  // Frame, scale, number and built-in flag stay fixed, so two calls can differ only in work area
  // and name, and a test knows exactly which metrics may be reported.
  static std::shared_ptr<Screen> laptop(CGRect visible, std::string name) {
    return std::make_shared<Screen>(Screen::Parameters{.frame = CGRect(0, 0, 1440, 900),
                                                       .visibleFrame = visible,
                                                       .backingScaleFactor = 2,
                                                       .screenNumber = 1,
                                                       .localizedName = std::move(name),
                                                       .builtIn = true});
  }

  std::shared_ptr<platform::HeadlessScreenConfiguration> screens =
      std::make_shared<platform::HeadlessScreenConfiguration>();
};

TEST_F(ScreenObserverTest, TheBackendHearsEachChangeOfTheScreensInOrder) {
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  // No visible frame is given, and the work area is expected to equal the bounds. It is taller
  // than the main screen, which puts its top at 900 - 1080 = -180.
  const auto monitor = std::make_shared<Screen>(Screen::Parameters{
      .frame = CGRect(1440, 0, 1920, 1080), .screenNumber = 2, .localizedName = "DELL U2720Q", .rotation = 90});

  // A monitor plugged in, and the laptop's work area shrinks with it.
  screens->setScreens({laptop(CGRect(0, 0, 1440, 875), "Built-in Display"), monitor});
  // Waiting until both events have arrived keeps this change apart from the next one. The
  // conditions use >= so that an extra event does not hang the wait; the exact count is checked at
  // the end.
  testing::runMainUntil([&] { return displayEvents(node).size() >= 2; });
  // Unplugged again, the laptop renamed on the way: only the removal counts.
  screens->setScreens({laptop(CGRect(0, 0, 1440, 875), "Renamed")});
  testing::runMainUntil([&] { return displayEvents(node).size() >= 3; });
  // The laptop rotated and moved: one event with both.
  screens->setScreens({std::make_shared<Screen>(Screen::Parameters{
      .frame = CGRect(0, 0, 900, 1440), .backingScaleFactor = 2, .screenNumber = 1, .rotation = 270})});
  testing::runMainUntil([&] { return displayEvents(node).size() >= 4; });
  // The connection is closed before the log is read for the last time, so the count below is taken
  // after the exchange has ended.
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });

  const auto events = displayEvents(node);
  // An ASSERT, because the lines below index the four events and would read past the end if there
  // were fewer.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "notify:screen:display-added");
  // The event has passed through the backend as JSON text, where the scale of 1 is written without
  // a fraction. It is therefore an integer here, unlike in the answers of the screen methods.
  EXPECT_EQ(events[0].second, json::parse(R"({"display": {
      "id": 2, "label": "DELL U2720Q", "accelerometerSupport": "unknown",
      "bounds": {"x": 1440, "y": -180, "width": 1920, "height": 1080},
      "workArea": {"x": 1440, "y": -180, "width": 1920, "height": 1080},
      "size": {"width": 1920, "height": 1080}, "workAreaSize": {"width": 1920, "height": 1080},
      "scaleFactor": 1, "rotation": 90, "internal": false, "detected": true,
      "maximumCursorSize": {"width": 0, "height": 0}, "monochrome": false, "nativeOrigin": {"x": 0, "y": 0},
      "colorDepth": 24, "colorSpace": "Unknown", "depthPerComponent": 8, "displayFrequency": 60,
      "touchSupport": "unknown"}})"));
  EXPECT_EQ(events[1].first, "notify:screen:display-metrics-changed");
  EXPECT_EQ(events[1].second.at("changedMetrics"), json::parse(R"(["workArea"])"));
  const json::object& laptopNow = events[1].second.at("display").as_object();
  // The visible frame ends at 875 of 900, which leaves 25 above it: a work area beginning at y 25
  // with the full 875 below.
  EXPECT_EQ(laptopNow.at("workArea"), json::parse(R"({"x": 0, "y": 25, "width": 1440, "height": 875})"));
  EXPECT_EQ(laptopNow.at("internal"), true);
  // to_number converts from whichever number type the parsed JSON holds, so the check does not
  // depend on how the backend wrote the 2.
  EXPECT_EQ(laptopNow.at("scaleFactor").to_number<double>(), 2);
  EXPECT_EQ(events[2].first, "notify:screen:display-removed");
  EXPECT_EQ(events[2].second.at("display"), events[0].second.at("display"));  // the last known record
  EXPECT_EQ(events[3].first, "notify:screen:display-metrics-changed");
  EXPECT_EQ(events[3].second.at("changedMetrics"), json::parse(R"(["bounds", "workArea", "rotation"])"));
  // The rotated laptop is itself the reference for the coordinates, so with its new height of 1440
  // the top is 1440 - 1440 = 0.
  EXPECT_EQ(events[3].second.at("display").at("bounds"),
            json::parse(R"({"x": 0, "y": 0, "width": 900, "height": 1440})"));
  EXPECT_EQ(events[3].second.at("display").at("label"), "");
}

TEST_F(ScreenObserverTest, WithNoScreenLeftEveryDisplayIsRemovedAndNothingBreaks) {
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  screens->setScreens({});
  // The removal must be heard before the screen returns. Otherwise the observer could compare the
  // old screens with identical new ones and find nothing to report.
  testing::runMainUntil([&] { return !displayEvents(node).empty(); });
  // Back again: the same display number is added anew.
  screens->setScreens({laptop(CGRect(0, 0, 1440, 900), "Built-in Display")});
  testing::runMainUntil([&] { return displayEvents(node).size() >= 2; });
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  const auto events = displayEvents(node);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "notify:screen:display-removed");
  EXPECT_EQ(events[0].second.at("display").at("id"), 1);
  EXPECT_EQ(events[1].first, "notify:screen:display-added");
  EXPECT_EQ(events[1].second.at("display").at("label"), "Built-in Display");
  // After the round trip the observer's stored records must match the current screens, since the
  // next change is compared with them. They are read on the main actor, as they were stored.
  EXPECT_TRUE(testing::onMain([]() -> platform::Async<bool> {
    co_return ScreenObserver::shared().displays() == currentScreenDisplays();
  }));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
