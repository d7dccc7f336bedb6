/*
 * Checks the methods that read and set a window's size, position, bounds, content area and size
 * limits. Pages measure y downwards from the top of the primary display, while window frames
 * measure it upwards from the bottom, so many expectations have the form 900 - y - height. A
 * fixture supplies one display and a window "w" with a fractional frame; tests call a method with
 * JSON text, then compare the reply or the frame. Other tests cover a second display, the recorded
 * normal frame and the identifier "main", which can stand for the calling page's window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/HeadlessScreens.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::OSLogType;
using testing::WindowMethodCase;

// Only the frame and the display number matter to these tests; the other parameters keep their
// defaults.
std::shared_ptr<platform::Screen> geometryScreen(CGRect frame, platform::CGDirectDisplayID number) {
  platform::Screen::Parameters parameters;
  parameters.frame = frame;
  parameters.screenNumber = number;
  return std::make_shared<platform::Screen>(parameters);
}

// Calls with no page behind it, so "main" can resolve only to a managed window or to the
// application's main window.
json::value geometryCall(const std::string& method, const std::string& params) {
  return testing::callWindowMethod(method, params);
}

/// Runs a window method as the page of `caller` calls it.
json::value geometryCallFrom(platform::Window* caller, const std::string& method, const std::string& params) {
  NativeMethodRegistry registry;
  registerWindowMethods(registry);
  // The parameters must be a JSON object here, since as_object throws on other values. The parsed
  // object stays alive in this function until the awaited call has finished, which lets the lambda
  // hold a reference to it.
  const json::object parsed = json::parse(params).as_object();
  return platform::testing::runOnMainActor([&registry, &parsed, caller, method]() -> platform::Async<json::value> {
    auto running = registry.execute(method, &parsed, caller);
    co_return co_await std::move(running);
  });
}

/// The primary display is 1440 by 900 at the origin; the window "w" has the
/// frame (100.6, 200.4, 800, 600), so its page origin is (100, 99).
class WindowGeometryMethodsTest : public ::testing::Test {
 protected:
  WindowGeometryMethodsTest() {
    // The display comes before the window because page positions are worked out from its height of
    // 900.
    sandbox.screens->setScreens({geometryScreen(CGRect(0, 0, 1440, 900), 1)});
    sandbox.screens->setMainDisplayID(1);
    window = sandbox.addWindow("w");
    // The fractions show how values are cut to whole points: x 100.6 reads as 100, and y is 900 -
    // 200.4 - 600 = 99.6, which reads as 99 and not 100.
    window->setFrame(CGRect(100.6, 200.4, 800, 600), true);
  }

  // Declared before the window, so it is destroyed after the fixture's own reference to the window
  // is released.
  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowGeometryMethodsTest, EveryMethodChecksItsParametersAndAnswersForPresentAndMissingWindows) {
  const std::string idText = "Invalid parameters: id is required";
  const std::string sizeText = "Invalid parameters: id, width, and height are required";
  const std::string pointText = "Invalid parameters: id, x, and y are required";
  const std::string rectText = "Invalid parameters: id, x, y, width, and height are required";
  const std::string success = R"({"success": true})";
  // The content figures below follow from a title bar 28 points high: the content is 600 - 28 =
  // 572 high and starts at page y 99 + 28 = 127. Both size limits read as zero until they are set.
  std::vector<WindowMethodCase> cases;

  // The getters on "w" as it is, before any setter runs.
  cases.insert(cases.end(), {
      {"window.getSize", R"({"id": "w"})", R"({"width": 800, "height": 600})"},
      {"window.getContentSize", R"({"id": "w"})", R"({"width": 800, "height": 572})"},
      {"window.getMinimumSize", R"({"id": "w"})", R"({"width": 0, "height": 0})"},
      {"window.getMaximumSize", R"({"id": "w"})", R"({"width": 0, "height": 0})"},
      {"window.getPosition", R"({"id": "w"})", R"({"x": 100, "y": 99})"},
      {"window.getBounds", R"({"id": "w"})", R"({"x": 100, "y": 99, "width": 800, "height": 600})"},
      {"window.getContentBounds", R"({"id": "w"})", R"({"x": 100, "y": 127, "width": 800, "height": 572})"},
      {"window.getNormalBounds", R"({"id": "w"})", R"({"x": 100, "y": 99, "width": 800, "height": 600})"},
  });

  // window.setBounds belongs here because its four numbers are optional: only a missing or wrongly
  // typed id makes it fail.
  const std::vector<std::string> idOnly = {"window.getSize",      "window.getContentSize",   "window.getMinimumSize",
                                           "window.getMaximumSize", "window.getPosition",     "window.center",
                                           "window.setBounds",     "window.getBounds",       "window.getContentBounds",
                                           "window.getNormalBounds"};
  for (const auto& method : idOnly) {
    cases.push_back({method, std::nullopt, "", idText});
    cases.push_back({method, "{}", "", idText});
    cases.push_back({method, R"({"id": 7})", "", idText});
    // A null id counts as missing, even when other parameters are present.
    cases.push_back({method, R"({"id": null, "x": 1})", "", idText});
  }
  for (const std::string method :
       {"window.setSize", "window.setContentSize", "window.setMinimumSize", "window.setMaximumSize"}) {
    // Width and height must be whole numbers that fit. Refused are a fraction, a string, a
    // boolean, 18446744073709551615 (one more than that is 2 to the 64th, too big for a signed
    // 64-bit integer) and 1e300.
    for (const std::string& params : {std::string(), std::string("{}"), std::string(R"({"width": 800, "height": 600})"),
                                     std::string(R"({"id": "w", "height": 600})"),
                                     std::string(R"({"id": "w", "width": 800.5, "height": 600})"),
                                     std::string(R"({"id": "w", "width": "800", "height": 600})"),
                                     std::string(R"({"id": "w", "width": 800, "height": 18446744073709551615})"),
                                     std::string(R"({"id": "w", "width": 800, "height": 1e300})"),
                                     std::string(R"({"id": "w", "width": true, "height": 600})")}) {
      // The empty string marks a call with no parameters at all, which is a different case from an
      // empty object.
      cases.push_back({method, params.empty() ? std::nullopt : std::optional(params), "", sizeText});
    }
  }
  // One bad coordinate refuses the whole call, so the good x in the second line is not applied by
  // itself.
  for (const std::string& params : {std::string(R"({"id": "w", "x": 1})"), std::string(R"({"id": "w", "x": 1, "y": 2.25})"),
                                   std::string(R"({"x": 1, "y": 2})"), std::string(R"({"id": "w", "x": [], "y": 2})")}) {
    cases.push_back({"window.setPosition", params, "", pointText});
  }
  cases.push_back({"window.setPosition", std::nullopt, "", pointText});
  // All four numbers are required here, unlike for window.setBounds, and the error text names them
  // together.
  for (const std::string& params : {std::string(R"({"id": "w", "x": 1, "y": 2, "width": 3})"),
                                   std::string(R"({"id": "w", "x": 1, "y": 2, "width": 3, "height": 4.5})"),
                                   std::string(R"({"x": 1, "y": 2, "width": 3, "height": 4})"),
                                   std::string(R"({"id": "w", "x": "1", "y": 2, "width": 3, "height": 4})")}) {
    cases.push_back({"window.setContentBounds", params, "", rectText});
  }
  cases.push_back({"window.setContentBounds", "{}", "", rectText});

  // A window that does not exist: setters succeed, getters answer zeros.
  cases.insert(cases.end(), {
      {"window.setSize", R"({"id": "nobody", "width": 800, "height": 600})", success},
      {"window.setContentSize", R"({"id": "nobody", "width": 800, "height": 600})", success},
      {"window.setMinimumSize", R"({"id": "nobody", "width": 800, "height": 600})", success},
      {"window.setMaximumSize", R"({"id": "nobody", "width": 800, "height": 600})", success},
      {"window.setPosition", R"({"id": "nobody", "x": 1, "y": 2})", success},
      {"window.center", R"({"id": "nobody"})", success},
      {"window.setBounds", R"({"id": "nobody", "x": 1})", success},
      {"window.setContentBounds", R"({"id": "nobody", "x": 1, "y": 2, "width": 3, "height": 4})", success},
      {"window.getSize", R"({"id": "nobody"})", R"({"width": 0, "height": 0})"},
      {"window.getContentSize", R"({"id": "nobody"})", R"({"width": 0, "height": 0})"},
      {"window.getMinimumSize", R"({"id": "nobody"})", R"({"width": 0, "height": 0})"},
      {"window.getMaximumSize", R"({"id": "nobody"})", R"({"width": 0, "height": 0})"},
      {"window.getPosition", R"({"id": "nobody"})", R"({"x": 0, "y": 0})"},
      {"window.getBounds", R"({"id": "nobody"})", R"({"x": 0, "y": 0, "width": 0, "height": 0})"},
      {"window.getContentBounds", R"({"id": "nobody"})", R"({"x": 0, "y": 0, "width": 0, "height": 0})"},
      {"window.getNormalBounds", R"({"id": "nobody"})", R"({"x": 0, "y": 0, "width": 0, "height": 0})"},
      // "main" without a managed "main" window, called by the backend while
      // the application has no main window.
      {"window.setSize", R"({"id": "main", "width": 800, "height": 600})", R"({"success": false})"},
      {"window.setMinimumSize", R"({"id": "main", "width": 800, "height": 600})", R"({"success": false})"},
      {"window.setMaximumSize", R"({"id": "main", "width": 800, "height": 600})", R"({"success": false})"},
      // The others know no "main".
      {"window.setContentSize", R"({"id": "main", "width": 800, "height": 600})", success},
      {"window.getSize", R"({"id": "main"})", R"({"width": 0, "height": 0})"},
  });

  // The setters on "w" (their effects have tests of their own).
  cases.insert(cases.end(), {
      {"window.setSize", R"({"id": "w", "width": 800, "height": 600, "animate": true})", success},
      {"window.setContentSize", R"({"id": "w", "width": 800, "height": 572})", success},
      {"window.setMinimumSize", R"({"id": "w", "width": 200, "height": 100})", success},
      {"window.setMaximumSize", R"({"id": "w", "width": 1200, "height": 1000})", success},
      {"window.setPosition", R"({"id": "w", "x": 100, "y": 99, "animate": "yes"})", success},
      {"window.center", R"({"id": "w"})", success},
      {"window.setBounds", R"({"id": "w"})", success},
      {"window.setContentBounds", R"({"id": "w", "x": 0, "y": 0, "width": 10, "height": 10})", success},
  });
  // The refused calls on "w" and the calls for unknown windows come between the getters and the
  // setters. The setters change the frame and the limits, so a getter case added after them has to
  // expect the new values.
  testing::expectWindowMethodCases(cases);
}

TEST_F(WindowGeometryMethodsTest, SettersKeepTheTopLeftCornerTheCallDoesNotMove) {
  // setSize keeps the top edge at page y 99: AppKit y = 900 - 99 - 600.
  geometryCall("window.setSize", R"({"id": "w", "width": 700, "height": 500})");
  // The new y is 301, although keeping the exact top edge would give 200.4 + 600 - 500 = 300.4.
  // The setter works from the whole page position (100, 99), so the fractions of the old frame are
  // gone afterwards.
  EXPECT_EQ(window->frame(), CGRect(100, 900 - 99 - 500, 700, 500));
  EXPECT_EQ(geometryCall("window.getPosition", R"({"id": "w"})"), json::parse(R"({"x": 100, "y": 99})"));

  geometryCall("window.setPosition", R"({"id": "w", "x": 10, "y": 20})");
  // The y is 900 - 20 - 500 = 380, and the size set before stays.
  EXPECT_EQ(window->frame(), CGRect(10, 900 - 20 - 500, 700, 500));

  // Only the width: x, y and height stay.
  geometryCall("window.setBounds", R"({"id": "w", "width": 300, "x": 10.5})");
  // x 10.5 is not whole, so it is passed over and the old 10 stays, while the width in the same
  // call is applied. window.setPosition refuses the whole call in such a case.
  EXPECT_EQ(window->frame(), CGRect(10, 900 - 20 - 500, 300, 500));
  // A negative side counts by its length, the top-left corner stays put.
  geometryCall("window.setBounds", R"({"id": "w", "x": 50, "height": -200})");
  // The height of -200 becomes 200 and page y stays 20, so the frame's y is 900 - 20 - 200 = 680.
  EXPECT_EQ(window->frame(), CGRect(50, 900 - 20 - 200, 300, 200));
  // With nothing but an id, each side falls back to its present value and the frame stays as it
  // was.
  geometryCall("window.setBounds", R"({"id": "w"})");
  EXPECT_EQ(window->frame(), CGRect(50, 900 - 20 - 200, 300, 200));

  // The content gets the size asked; the frame keeps its title bar, its
  // left edge and its top edge.
  geometryCall("window.setContentSize", R"({"id": "w", "width": 400, "height": 300})");
  // The 300 points of content and the title bar's 28 make 328, and y is 900 - 20 - 328 = 552.
  EXPECT_EQ(window->frame(), CGRect(50, 900 - 20 - 328, 400, 328));
  EXPECT_EQ(geometryCall("window.getContentSize", R"({"id": "w"})"), json::parse(R"({"width": 400, "height": 300})"));

  // A content rectangle 100 wide that starts 100 left of x.
  geometryCall("window.setContentBounds", R"({"id": "w", "x": 200, "y": 100, "width": -100, "height": 400})");
  // The left edge is 200 - 100 = 100. The content's lower edge, 900 - 100 - 400 = 400, is also the
  // frame's, because the title bar adds its 28 points at the top only.
  EXPECT_EQ(window->frame(), CGRect(100, 900 - 100 - 400, 100, 428));
  EXPECT_EQ(geometryCall("window.getContentBounds", R"({"id": "w"})"),
            json::parse(R"({"x": 100, "y": 100, "width": 100, "height": 400})"));
  // The frame starts 28 points above the content, so its page y is 100 - 28 = 72.
  EXPECT_EQ(geometryCall("window.getBounds", R"({"id": "w"})"),
            json::parse(R"({"x": 100, "y": 72, "width": 100, "height": 428})"));

  geometryCall("window.center", R"({"id": "w"})");
  // That is x 670. The vertical place is left unchecked; the size must not change.
  EXPECT_EQ(window->frame().origin.x, (1440 - 100) / 2.0);
  EXPECT_EQ(window->frame().size, (platform::CGSize{100, 428}));
}

TEST_F(WindowGeometryMethodsTest, PageCoordinatesFollowThePrimaryDisplayWhicheverScreenTheWindowIsOn) {
  // Display 1, which the fixture made the main one, is now second in the list, and the first is
  // 1024 high instead of 900. Using the wrong screen would therefore shift each y by 124.
  sandbox.screens->setScreens(
      {geometryScreen(CGRect(-1280, 0, 1280, 1024), 2), geometryScreen(CGRect(0, 0, 1440, 900), 1)});
  window->setFrame(CGRect(-1000.7, 300, 400, 300), true);
  // The window lies on the left display, yet y is 900 - 300 - 300 = 300. The x of -1000.7 is cut
  // towards zero to -1000; rounding down would give -1001.
  EXPECT_EQ(geometryCall("window.getPosition", R"({"id": "w"})"), json::parse(R"({"x": -1000, "y": 300})"));
  geometryCall("window.setPosition", R"({"id": "w", "x": -500, "y": -50})");
  // A negative page y puts the top edge above the primary display: 900 + 50 - 300 = 650.
  EXPECT_EQ(window->frame(), CGRect(-500, 900 + 50 - 300, 400, 300));
}

TEST_F(WindowGeometryMethodsTest, SizeLimitsGoToTheWindowAndReadBackAsWholePoints) {
  geometryCall("window.setMinimumSize", R"({"id": "w", "width": 320, "height": 240})");
  geometryCall("window.setMaximumSize", R"({"id": "w", "width": 1600, "height": 1200})");
  EXPECT_EQ(window->minSize(), (platform::CGSize{320, 240}));
  EXPECT_EQ(window->maxSize(), (platform::CGSize{1600, 1200}));
  EXPECT_EQ(geometryCall("window.getMinimumSize", R"({"id": "w"})"), json::parse(R"({"width": 320, "height": 240})"));
  EXPECT_EQ(geometryCall("window.getMaximumSize", R"({"id": "w"})"), json::parse(R"({"width": 1600, "height": 1200})"));
  // Set on the window directly because the method takes whole numbers only. On reading, 10.9 is
  // cut to 10.
  window->setMinSize({10.9, 0});
  EXPECT_EQ(geometryCall("window.getMinimumSize", R"({"id": "w"})"), json::parse(R"({"width": 10, "height": 0})"));
}

TEST_F(WindowGeometryMethodsTest, NormalBoundsAreTheRecordedFrameWhileTheWindowIsNotNormal) {
  auto& state = window->dynamicWindowState();
  // The window counts as maximized but has no recorded frame yet, so the answer falls back to the
  // present frame.
  state.isMaximizedState = true;
  EXPECT_EQ(geometryCall("window.getNormalBounds", R"({"id": "w"})"),
            json::parse(R"({"x": 100, "y": 99, "width": 800, "height": 600})"));
  // With no normal frame, the zoom's restore frame is used: page y is 900 - 100 - 400 = 400.
  state.pageWidthZoomRestoreFrame = CGRect(20, 100, 500, 400);
  EXPECT_EQ(geometryCall("window.getNormalBounds", R"({"id": "w"})"),
            json::parse(R"({"x": 20, "y": 400, "width": 500, "height": 400})"));
  // Now both frames are recorded and the normal frame wins: page y is 900 - 200 - 200 = 500.
  state.normalFrame = CGRect(10, 200, 300, 200);
  EXPECT_EQ(geometryCall("window.getNormalBounds", R"({"id": "w"})"),
            json::parse(R"({"x": 10, "y": 500, "width": 300, "height": 200})"));
  // Both recorded frames are still there, but once the window is normal again they are ignored and
  // the answer equals window.getBounds.
  state.isMaximizedState = false;
  EXPECT_EQ(geometryCall("window.getNormalBounds", R"({"id": "w"})"), geometryCall("window.getBounds", R"({"id": "w"})"));
}

TEST_F(WindowGeometryMethodsTest, MainStandsForTheCallingPagesWindowElseTheApplicationsMainWindow) {
  // A page's window that no one registered as "main".
  auto page = sandbox.addWindow("page");
  // The top edge is at 300 + 480 = 780, the figure the expected frames below are reckoned from.
  page->setFrame(CGRect(200, 300, 640, 480), true);
  // No window is managed under "main", so the identifier falls through to the window of the
  // calling page.
  EXPECT_EQ(geometryCallFrom(page.get(), "window.setSize", R"({"id": "main", "width": 800, "height": 600})"),
            json::parse(R"({"success": true})"));
  EXPECT_EQ(page->frame(), CGRect(200, 780 - 600, 800, 600));  // top-left corner kept
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "setSize for main window: 800x600"), 1u);
  geometryCallFrom(page.get(), "window.setMinimumSize", R"({"id": "main", "width": 300, "height": 200})");
  geometryCallFrom(page.get(), "window.setMaximumSize", R"({"id": "main", "width": 1000, "height": 900})");
  EXPECT_EQ(page->minSize(), (platform::CGSize{300, 200}));
  EXPECT_EQ(page->maxSize(), (platform::CGSize{1000, 900}));
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "setMinimumSize for main window: 300x200"), 1u);
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "setMaximumSize for main window: 1000x900"), 1u);

  // From the backend: nothing without a main window, then the main window.
  for (const std::string method : {"setSize", "setMinimumSize", "setMaximumSize"}) {
    // There is neither a calling page nor a main window at this point, so each of the three
    // setters answers false and logs one line under its own name.
    EXPECT_EQ(geometryCall("window." + method, R"({"id": "main", "width": 10, "height": 10})"),
              json::parse(R"({"success": false})"));
    EXPECT_EQ(sandbox.logs.count(OSLogType::default_, method + ": Could not find main window"), 1u) << method;
  }
  // Once the page's window is the application's main window, the same kind of call without a
  // caller reaches it.
  page->makeKeyAndOrderFront();
  page->makeMainWindow();
  geometryCall("window.setSize", R"({"id": "main", "width": 500, "height": 400})");
  EXPECT_EQ(page->frame(), CGRect(200, 780 - 400, 500, 400));

  // A managed window called "main" is itself, without the log line.
  auto managedMain = sandbox.addWindow("main");
  managedMain->setFrame(CGRect(0, 0, 100, 100), true);
  // The page is the caller again, but a managed window named "main" comes first: it takes the new
  // size and the page's window keeps its 500 by 400.
  geometryCallFrom(page.get(), "window.setSize", R"({"id": "main", "width": 200, "height": 50})");
  EXPECT_EQ(managedMain->frame().size, (platform::CGSize{200, 50}));
  EXPECT_EQ(page->frame().size, (platform::CGSize{500, 400}));
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "setSize for main window: 200x50"), 0u);
}

}  // namespace tovel
