/*
 * Exercises the screen methods through the registry against screens and a pointer that exist only
 * in memory. Each test sets the screen list, and where needed the main display or pointer
 * position, then calls a method by name and compares the JSON answer. Most of the expected numbers
 * rest on a change of coordinates: platform frames measure y upwards from the bottom of the main
 * display's screen, while answers measure it downwards from that screen's top. Screens and event
 * queue are installed globally, so the fixture puts them in place before a test and removes them
 * afterwards.
 */
#include "TovelRuntimeCore/Methods/Screen/ScreenMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::Screen;

// Frame and number are what the selection tests depend on; the rest keeps its defaults. Passing
// nullopt makes a screen without a display number, which the methods report as id 0.
std::shared_ptr<Screen> screenAt(CGRect frame, std::optional<platform::CGDirectDisplayID> number) {
  return std::make_shared<Screen>(Screen::Parameters{.frame = frame, .screenNumber = number});
}

/// A registry with the screen family over screens and a pointer the test sets.
class ScreenMethodsTest : public ::testing::Test {
 protected:
  ScreenMethodsTest() {
    platform::ScreenConfiguration::install(screens);
    platform::EventQueue::install(queue);
    registerScreenMethods(registry);
  }
  // The installed objects are process-wide, so they are taken out again to keep a later test from
  // seeing this one's screens or pointer.
  ~ScreenMethodsTest() override {
    platform::EventQueue::install(nullptr);
    platform::ScreenConfiguration::install(nullptr);
  }

  json::value call(const std::string& method, std::string_view params = "null") {
    return testing::callNativeMethodJSON(registry, method, params);
  }
  /// The "id" of the display a method answers, or its failure.
  json::value chosenId(const std::string& method, std::string_view params) {
    const json::value answer = call(method, params);
    if (!answer.is_object()) return answer;
    return answer.at("id");
  }

  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  std::shared_ptr<platform::HeadlessEventQueue> queue = std::make_shared<platform::HeadlessEventQueue>();
};

TEST_F(ScreenMethodsTest, BadParametersAreReportedBeforeAMissingScreenAndEveryNumberCounts) {
  // With no screens, a call whose parameters are accepted ends in "No screens available". That
  // separates the two checks: a parameter error here proves that the parameters were judged first.
  screens->setScreens({});
  const std::string point = "error: Invalid parameters: point with x and y is required";
  const std::string rect = "error: Invalid parameters: rect with x, y, width, height is required";
  const std::string none = "error: Invalid parameters: No screens available";
  // Integers, fractions, negative numbers and exponents all count as numbers, even 1e300 or a
  // width of -10; strings, booleans and null do not. The coordinates must sit inside "point" or
  // "rect", not at the top level. Without screens the primary display is an error, yet the list is
  // simply empty and the cursor is at the origin.
  testing::runNativeMethodSteps(
      registry, {
                    {"screen.getDisplayNearestPoint", "null", point},
                    {"screen.getDisplayNearestPoint", "{}", point},
                    {"screen.getDisplayNearestPoint", R"({"point": [1, 2]})", point},
                    {"screen.getDisplayNearestPoint", R"({"point": {"x": 1}})", point},
                    {"screen.getDisplayNearestPoint", R"({"point": {"x": "1", "y": 2}})", point},
                    {"screen.getDisplayNearestPoint", R"({"point": {"x": null, "y": 2}})", point},
                    {"screen.getDisplayNearestPoint", R"({"x": 1, "y": 2})", point},
                    {"screen.getDisplayNearestPoint", R"({"point": {"x": 1, "y": 2}})", none},
                    {"screen.getDisplayNearestPoint", R"({"point": {"x": -1.5, "y": 1e300}})", none},
                    {"screen.getDisplayMatching", "null", rect},
                    {"screen.getDisplayMatching", R"({"rect": {"x": 0, "y": 0, "width": 10}})", rect},
                    {"screen.getDisplayMatching", R"({"rect": {"x": 0, "y": 0, "width": true, "height": 1}})", rect},
                    {"screen.getDisplayMatching", R"({"rect": "0,0,10,10"})", rect},
                    {"screen.getDisplayMatching", R"({"rect": {"x": 0, "y": 0, "width": 10, "height": 10}})", none},
                    {"screen.getDisplayMatching", R"({"rect": {"x": 0.5, "y": 0, "width": -10, "height": 1}})", none},
                    {"screen.getPrimaryDisplay", "null", "error: Execution failed: No displays found"},
                    {"screen.getAllDisplays", "null", "[]"},
                    {"screen.getCursorScreenPoint", "null", R"({"x": 0, "y": 0})"},
                });
}

TEST_F(ScreenMethodsTest, ADisplayIsDescribedFromTheTopLeftOfTheMainDisplaysScreen) {
  // The main display is the second screen; the other lies left of it and above.
  const auto side = std::make_shared<Screen>(Screen::Parameters{
      .frame = CGRect(-1920, 900, 1920, 1080),
      .visibleFrame = CGRect(-1920, 900, 1920, 1050),
      .backingScaleFactor = 1,
      .screenNumber = 7,
      .localizedName = "DELL U2720Q",
      .bitsPerPixel = 30,
      .bitsPerSample = 10,
      .maximumFramesPerSecond = 75,
      .rotation = 180,
  });
  // The work area reaches from 60 to 875, so its page y is 900 - 875 = 25. The rotation of 90.7 is
  // cut to 90 before it is reported.
  const auto laptop = std::make_shared<Screen>(Screen::Parameters{
      .frame = CGRect(0, 0, 1440, 900),
      .visibleFrame = CGRect(0, 60, 1440, 815),
      .backingScaleFactor = 2,
      .screenNumber = 3,
      .localizedName = "Built-in Display",
      .colorSpaceName = "Color LCD",
      .maximumFramesPerSecond = 120,
      .rotation = 90.7,
      .builtIn = true,
  });
  // The main display is deliberately second, so taking the first screen as primary or as the
  // origin of the coordinates would show up in the numbers.
  screens->setScreens({side, laptop});
  screens->setMainDisplayID(3);
  screens->setForceToGray(true);

  // Boost.JSON does not hold an integer equal to a floating-point number, so writing 2.0 for the
  // scale and whole numbers for the rectangles also fixes the number type of each field. Color
  // depth 24 and 8 bits per component are the defaults, as the screen sets neither.
  EXPECT_EQ(call("screen.getPrimaryDisplay"), json::parse(R"({
      "id": 3, "label": "Built-in Display", "accelerometerSupport": "unknown",
      "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900},
      "workArea": {"x": 0, "y": 25, "width": 1440, "height": 815},
      "size": {"width": 1440, "height": 900}, "workAreaSize": {"width": 1440, "height": 815},
      "scaleFactor": 2.0, "rotation": 90, "internal": true, "detected": true,
      "maximumCursorSize": {"width": 0, "height": 0}, "monochrome": true, "nativeOrigin": {"x": 0, "y": 0},
      "colorDepth": 24, "colorSpace": "Color LCD", "depthPerComponent": 8, "displayFrequency": 120,
      "touchSupport": "unknown"})"));

  const json::value all = call("screen.getAllDisplays");
  ASSERT_EQ(all.as_array().size(), 2u);
  // The list keeps the order of the screens, so the side display comes first although the other
  // one is the main display.
  const json::object& other = all.as_array()[0].as_object();
  EXPECT_EQ(other.at("id"), 7);
  EXPECT_EQ(other.at("bounds"), json::parse(R"({"x": -1920, "y": -1080, "width": 1920, "height": 1080})"));
  EXPECT_EQ(other.at("workArea"), json::parse(R"({"x": -1920, "y": -1050, "width": 1920, "height": 1050})"));
  EXPECT_EQ(other.at("workAreaSize"), json::parse(R"({"width": 1920, "height": 1050})"));
  EXPECT_EQ(other.at("scaleFactor"), 1.0);
  EXPECT_EQ(other.at("rotation"), 180);
  EXPECT_EQ(other.at("internal"), false);
  // This screen was given no color space name, and "Unknown" stands in for it.
  EXPECT_EQ(other.at("colorSpace"), "Unknown");
  EXPECT_EQ(other.at("colorDepth"), 30);
  EXPECT_EQ(other.at("depthPerComponent"), 10);
  EXPECT_EQ(other.at("monochrome"), true);
  EXPECT_EQ(all.as_array()[1], call("screen.getPrimaryDisplay"));
  // Grayscale is one setting for all screens and is read on each call, so switching it off shows
  // at once without setting the screens again.
  screens->setForceToGray(false);
  EXPECT_EQ(call("screen.getPrimaryDisplay").at("monochrome"), false);
}

TEST_F(ScreenMethodsTest, RotationAndBuiltInNeedADisplayNumberAndOnlyQuarterTurnsCount) {
  struct Case {
    std::optional<platform::CGDirectDisplayID> number;
    double rotation;
    std::int64_t id;
    std::int64_t reported;
    bool internal;
  };
  // Every case claims to be built in. Without a display number the id is 0 and neither the 90
  // degrees nor the built-in flag is reported. With a number, 270 passes through, while 45, 360
  // and -90 all become 0.
  for (const Case& c : {Case{std::nullopt, 90, 0, 0, false}, Case{4, 45, 4, 0, true}, Case{4, 270, 4, 270, true},
                        Case{4, 360, 4, 0, true}, Case{4, -90, 4, 0, true}}) {
    screens->setScreens({std::make_shared<Screen>(Screen::Parameters{
        .frame = CGRect(0, 0, 800, 600), .screenNumber = c.number, .rotation = c.rotation, .builtIn = true})});
    const json::value display = call("screen.getAllDisplays").as_array().at(0);
    EXPECT_EQ(display.at("id"), c.id) << c.rotation;
    EXPECT_EQ(display.at("rotation"), c.reported) << c.rotation;
    EXPECT_EQ(display.at("internal"), c.internal) << c.rotation;
  }
}

TEST_F(ScreenMethodsTest, ThePrimaryDisplayShowsTheMainDisplayElseItIsTheFirstScreen) {
  screens->setScreens({screenAt(CGRect(0, 0, 800, 600), std::nullopt), screenAt(CGRect(800, 0, 800, 600), 5),
                       screenAt(CGRect(1600, 0, 800, 600), 6)});
  screens->setMainDisplayID(6);
  EXPECT_EQ(chosenId("screen.getPrimaryDisplay", "null"), 6);
  // No screen has number 9, so the first screen is used. It has no number of its own, hence the id
  // 0.
  screens->setMainDisplayID(9);
  EXPECT_EQ(chosenId("screen.getPrimaryDisplay", "null"), 0);
  // The main display numbered 0 is not the screen without a number.
  screens->setScreens({screenAt(CGRect(0, 0, 800, 600), 5), screenAt(CGRect(800, 0, 800, 600), std::nullopt)});
  screens->setMainDisplayID(0);
  EXPECT_EQ(chosenId("screen.getPrimaryDisplay", "null"), 5);
}

TEST_F(ScreenMethodsTest, APointBelongsToTheScreenHoldingItElseToTheNearest) {
  // Reference (main display 1): (0, 0, 1000, 800). Screen 2 to its right,
  // screen 3 on top of it; page y is measured down from y 800.
  screens->setScreens({screenAt(CGRect(1000, 0, 1000, 800), 2), screenAt(CGRect(0, 800, 1000, 500), 3),
                       screenAt(CGRect(0, 0, 1000, 800), 1)});
  struct Case {
    const char* point;
    std::int64_t id;
  };
  // A point at page y -100 lies at platform y 900. For x 1100 that is 100 above screen 2 and 100
  // to the right of screen 3, a tie that the earlier in the list wins. At 1e300 the screens' own
  // offsets vanish in rounding, so all distances are equal and again the first in the list is
  // chosen.
  for (const Case& c : {
           Case{R"({"x": 10, "y": 10})", 1},
           Case{R"({"x": 999.5, "y": 10})", 1},
           Case{R"({"x": 1000, "y": 10})", 2},        // the shared side edge: the right-hand screen
           Case{R"({"x": 10, "y": 0})", 3},           // the shared top edge: the upper screen
           Case{R"({"x": 10, "y": 0.5})", 1},
           Case{R"({"x": 1500, "y": -200})", 2},      // above screen 2, nearest to it
           Case{R"({"x": -300, "y": 100})", 1},
           Case{R"({"x": 1000, "y": -100})", 3},      // on screen 3's right edge: no distance
           Case{R"({"x": 1100, "y": -100})", 2},      // as near to 2 as to 3: the earlier
           Case{R"({"x": 1e300, "y": -1e300})", 2},
       }) {
    EXPECT_EQ(chosenId("screen.getDisplayNearestPoint", std::string(R"({"point": )") + c.point + "}"), c.id)
        << c.point;
  }
  // Edges decide whatever the order of the list.
  screens->setScreens({screenAt(CGRect(0, 0, 1000, 800), 1), screenAt(CGRect(0, 800, 1000, 500), 3),
                       screenAt(CGRect(1000, 0, 1000, 800), 2)});
  EXPECT_EQ(chosenId("screen.getDisplayNearestPoint", R"({"point": {"x": 1000, "y": 10}})"), 2);
  EXPECT_EQ(chosenId("screen.getDisplayNearestPoint", R"({"point": {"x": 10, "y": 0}})"), 3);
  // The same tie as above, but screen 3 now comes before screen 2.
  EXPECT_EQ(chosenId("screen.getDisplayNearestPoint", R"({"point": {"x": 1100, "y": -100}})"), 3);
}

TEST_F(ScreenMethodsTest, ARectangleMatchesTheScreenItOverlapsMostElseTheFirst) {
  screens->setScreens({screenAt(CGRect(0, 0, 1000, 800), 1), screenAt(CGRect(1000, 0, 1000, 800), 2)});
  struct Case {
    const char* rect;
    std::int64_t id;
  };
  // The overlapping area decides. A width of 300 from x 900 covers 100 x 100 on screen 1 and 200 x
  // 100 on screen 2, so 2 wins; a width of 200 covers 10000 on both. Negative sizes are turned
  // round first: 1200 with width -300 means 900 to 1200. The last rectangle only touches the
  // corner at the origin, which is no overlap.
  for (const Case& c : {
           Case{R"({"x": 900, "y": 0, "width": 300, "height": 100})", 2},
           Case{R"({"x": 900, "y": 0, "width": 200, "height": 100})", 1},   // a tie: the earlier
           Case{R"({"x": 1200, "y": 0, "width": -300, "height": 100})", 2}, // (900, 0, 300, 100)
           Case{R"({"x": 1000, "y": 0, "width": -300, "height": 100})", 1},
           Case{R"({"x": 1500, "y": 100, "width": 10, "height": -50})", 2},
           Case{R"({"x": 5000, "y": 0, "width": 10, "height": 10})", 1},    // no overlap: the first
           Case{R"({"x": 1500, "y": 10, "width": 0, "height": 0})", 1},     // no area: the first
           Case{R"({"x": 1500, "y": 10, "width": 1e308, "height": 100})", 2},
           Case{R"({"x": -1e308, "y": -1e308, "width": 1e308, "height": 1e308})", 1},
       }) {
    EXPECT_EQ(chosenId("screen.getDisplayMatching", std::string(R"({"rect": )") + c.rect + "}"), c.id) << c.rect;
  }
}

TEST_F(ScreenMethodsTest, TheCursorIsGivenFromTheTopLeftOfTheMainDisplaysScreenTruncated) {
  screens->setScreens({screenAt(CGRect(-500, 0, 500, 400), 4), screenAt(CGRect(0, 0, 1000, 800), 1)});
  // The main screen is 800 high, so y is 800 - 199.5 = 600.5, cut to 600. The first screen's
  // height of 400 would have given 200.
  queue->setMouseLocation({100.9, 199.5});
  EXPECT_EQ(call("screen.getCursorScreenPoint"), json::parse(R"({"x": 100, "y": 600})"));
  // Cutting goes towards zero, not down: -0.5 becomes 0, and 800 - 900.25 = -100.25 becomes -100
  // where rounding down would give -101.
  queue->setMouseLocation({-0.5, 900.25});
  EXPECT_EQ(call("screen.getCursorScreenPoint"), json::parse(R"({"x": 0, "y": -100})"));
}

TEST_F(ScreenMethodsTest, TheFamilyRegistersTheFiveMethods) {
  // Looks at the registered objects themselves: the cast yields null, and the expectation fails,
  // when a name leads to a method of another class.
  const auto* methods = &registry.methods;
  EXPECT_TRUE(std::dynamic_pointer_cast<ScreenGetCursorScreenPointMethod>(methods->at("screen.getCursorScreenPoint")));
  EXPECT_TRUE(std::dynamic_pointer_cast<ScreenGetPrimaryDisplayMethod>(methods->at("screen.getPrimaryDisplay")));
  EXPECT_TRUE(std::dynamic_pointer_cast<ScreenGetAllDisplaysMethod>(methods->at("screen.getAllDisplays")));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<ScreenGetDisplayNearestPointMethod>(methods->at("screen.getDisplayNearestPoint")));
  EXPECT_TRUE(std::dynamic_pointer_cast<ScreenGetDisplayMatchingMethod>(methods->at("screen.getDisplayMatching")));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
