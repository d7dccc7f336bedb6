#include "TovelRuntimeCore/Methods/System/ShareSheetMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Menus/SharingServicePicker.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/System/SystemMethods.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGPoint;
using platform::CGRect;
using platform::SharingServicePicker;
using platform::WindowStyleMask;

constexpr const char* noWindowLine = "ShowShareSheet: No key or main window found";

/// A call and the rectangle the picker must point at.
struct AnchorCase {
  std::string params;
  CGRect expected;
};

class ShareSheetTest : public ::testing::Test {
 protected:
  ShareSheetTest() {
    registerSystemMethods(registry);
    platform::EventQueue::install(queue);
    closePicker();
  }
  ~ShareSheetTest() override {
    closePicker();
    for (const auto& window : made) window->orderOut();
    platform::EventQueue::install(nullptr);
  }

  static void closePicker() {
    if (auto picker = SharingServicePicker::shown()) picker->dismiss();
  }

  /// The answer to "system.share" with `params` (JSON text) from `caller`.
  json::value share(const std::string& params, platform::Window* caller) {
    closePicker();
    return testing::callNativeMethodJSON(registry, "system.share", params, caller);
  }

  /// Where the picker points after a call that must show it.
  CGRect anchorOf(const std::string& params, platform::Window* caller) {
    const json::value answer = share(params, caller);
    EXPECT_EQ(answer, json::value(true)) << params;
    const auto picker = SharingServicePicker::shown();
    return picker ? picker->positioningRect() : CGRect(-1, -1, -1, -1);
  }

  void expectAnchors(const std::vector<AnchorCase>& cases, platform::Window* caller) {
    for (const auto& row : cases) {
      const CGRect anchor = anchorOf(row.params, caller);
      EXPECT_EQ(anchor, row.expected) << row.params << " gave (" << anchor.origin.x << ", " << anchor.origin.y
                                      << ", " << anchor.size.width << ", " << anchor.size.height << ")";
    }
  }

  /// A window of the backend's kind whose web view is 800 by 600 points,
  /// its frame `frame` (no title bar: the content is the whole frame).
  std::shared_ptr<DynamicWindow> webWindow(const std::string& id, CGRect frame = CGRect(100, 200, 800, 600)) {
    auto window = sandbox.addWindow(id, WindowStyleMask::resizable, frame);
    made.push_back(window);
    EXPECT_EQ(window->webView()->bounds(), CGRect(0, 0, 800, 600));
    return window;
  }

  /// A plain window (no web host) showing `content`.
  std::shared_ptr<platform::Window> plainWindow(std::shared_ptr<platform::View> content,
                                                CGRect frame = CGRect(100, 200, 800, 600)) {
    auto window = std::make_shared<platform::Window>(frame, WindowStyleMask::resizable);
    window->setContentView(content);
    made.push_back(window);
    return window;
  }

  /// How many debug records read exactly `text`.
  std::size_t debugLines(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& record : sandbox.logs.records()) {
      count += record.type == platform::OSLogType::debug && record.text == text;
    }
    return count;
  }

  testing::WindowTestSandbox sandbox;
  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessEventQueue> queue = std::make_shared<platform::HeadlessEventQueue>();
  std::vector<std::shared_ptr<platform::Window>> made;
};

TEST_F(ShareSheetTest, TheTextIsRequiredAndNothingIsShownWithoutIt) {
  EXPECT_TRUE(std::dynamic_pointer_cast<ShowShareSheetMethod>(registry.methods.at("system.share")));
  auto window = webWindow("w");
  for (const char* params : {"null", "{}", R"({"text": 5})", R"({"text": null})", R"({"text": ["a"]})",
                             R"({"x": 1, "y": 2})"}) {
    EXPECT_EQ(share(params, window.get()), json::value("error: Invalid parameters: text string is required")) << params;
    EXPECT_EQ(SharingServicePicker::shown(), nullptr) << params;
  }
  // The empty text is a text.
  EXPECT_EQ(share(R"({"text": ""})", window.get()), json::value(true));
}

TEST_F(ShareSheetTest, ThePickerSharesTheTextFromTheCallersWebViewElseTheKeyElseTheMainWindow) {
  const auto application = platform::Application::shared();
  ASSERT_EQ(application->keyWindow(), nullptr);
  ASSERT_EQ(application->mainWindow(), nullptr);

  // No window at all: false, and the line says so.
  EXPECT_EQ(share(R"({"text": "hi"})", nullptr), json::value(false));
  EXPECT_EQ(SharingServicePicker::shown(), nullptr);
  EXPECT_EQ(debugLines(noWindowLine), 1u);

  auto main = webWindow("main");
  auto key = webWindow("key");
  auto caller = webWindow("caller");
  main->makeKeyAndOrderFront();
  main->resignKey();
  ASSERT_TRUE(main->isMainWindow());
  ASSERT_EQ(application->keyWindow(), nullptr);
  const auto shownIn = [this](platform::Window* from) -> std::shared_ptr<platform::View> {
    if (share(R"({"text": "héllo 👍🏽"})", from) != json::value(true)) return nullptr;
    const auto picker = SharingServicePicker::shown();
    EXPECT_EQ(picker->items(), (std::vector<platform::SharingItem>{std::string("héllo 👍🏽")}));
    EXPECT_EQ(picker->preferredEdge(), platform::RectEdge::maxY);
    return picker->positioningView();
  };
  EXPECT_EQ(shownIn(nullptr), main->webView()) << "no key window: the main one";
  key->orderFront();
  key->makeKeyWindow();
  ASSERT_TRUE(main->isMainWindow());
  EXPECT_EQ(shownIn(nullptr), key->webView()) << "the key window before the main one";
  EXPECT_EQ(shownIn(caller.get()), caller->webView()) << "the caller before both";
  EXPECT_EQ(debugLines(noWindowLine), 1u);
  EXPECT_EQ(debugLines("ShowShareSheet: screenX=nil, screenY=nil, anchorRect=nil, text length=7"), 3u);

  // A calling window without a content view: false, with the same line.
  auto bare = plainWindow(nullptr);
  EXPECT_EQ(share(R"({"text": "hi"})", bare.get()), json::value(false));
  EXPECT_EQ(debugLines(noWindowLine), 2u);
}

TEST_F(ShareSheetTest, APageRectangleIsAtLeastOneByOneAndLiesInTheWebView) {
  auto window = webWindow("w");
  queue->setMouseLocation(CGPoint{150, 700});  // view point (50, 100)
  const std::vector<AnchorCase> cases = {
      {R"({"text": "t", "anchorRect": {"x": 10, "y": 20, "width": 0, "height": 0}})", CGRect(10, 20, 1, 1)},
      {R"({"text": "t", "anchorRect": {"x": 10.5, "y": 20.25, "width": -5, "height": 0.5}})", CGRect(10.5, 20.25, 1, 1)},
      {R"({"text": "t", "anchorRect": {"x": 900, "y": 20, "width": 50, "height": 10}})", CGRect(750, 20, 50, 10)},
      {R"({"text": "t", "anchorRect": {"x": -30, "y": 700, "width": 50, "height": 10}})", CGRect(0, 590, 50, 10)},
      {R"({"text": "t", "anchorRect": {"x": 10, "y": 20, "width": 2000, "height": 900}})", CGRect(0, 0, 800, 600)},
      // The rectangle beats a point.
      {R"({"text": "t", "x": 400, "y": 500, "anchorRect": {"x": 10, "y": 20, "width": 30, "height": 40}})",
       CGRect(10, 20, 30, 40)},
      // A member missing or of another type drops the whole rectangle: the
      // point decides, else the mouse.
      {R"({"text": "t", "x": 200, "y": 300, "anchorRect": {"x": 10, "y": 20, "width": "30", "height": 40}})",
       CGRect(100, 20, 1, 1)},
      {R"({"text": "t", "anchorRect": {"x": 10, "y": 20, "width": 30}})", CGRect(50, 100, 1, 1)},
      {R"({"text": "t", "anchorRect": {"x": 10, "y": true, "width": 30, "height": 40}})", CGRect(50, 100, 1, 1)},
      {R"({"text": "t", "anchorRect": [10, 20, 30, 40]})", CGRect(50, 100, 1, 1)},
      {R"({"text": "t", "anchorRect": "10,20,30,40"})", CGRect(50, 100, 1, 1)},
      // Numbers far out of range.
      {R"({"text": "t", "anchorRect": {"x": 1e308, "y": 1e308, "width": 1e308, "height": 1e308}})",
       CGRect(0, 0, 800, 600)},
      {R"({"text": "t", "anchorRect": {"x": -1e999, "y": 1e999, "width": 1e999, "height": -1e999}})",
       CGRect(0, 599, 800, 1)},
  };
  expectAnchors(cases, window.get());
  EXPECT_EQ(SharingServicePicker::shown()->positioningView(), window->webView());
}

TEST_F(ShareSheetTest, AnUnflippedViewCountsThePagesYFromItsTop) {
  // A window that hosts no web view of the runtime: its content's first web
  // view, depth first, else the content view itself (not flipped).
  auto nested = std::make_shared<platform::View>(CGRect(0, 0, 800, 600));
  auto container = std::make_shared<platform::View>(CGRect(0, 0, 800, 600));
  auto webView = platform::HeadlessWebKit().makeWebView();
  webView->setFrame(CGRect(0, 0, 800, 600));
  nested->addSubview(std::make_shared<platform::View>(CGRect(0, 0, 10, 10)));
  container->addSubview(webView);
  nested->addSubview(container);
  auto withWebView = plainWindow(nested);
  auto plainContent = std::make_shared<platform::View>(CGRect(0, 0, 800, 600));
  auto plain = plainWindow(plainContent);

  const std::string rect = R"({"text": "t", "anchorRect": {"x": 10, "y": 20, "width": 30, "height": 40}})";
  const std::string point = R"({"text": "t", "x": 200, "y": 300})";  // window point (100, 580)
  EXPECT_EQ(anchorOf(rect, withWebView.get()), CGRect(10, 20, 30, 40));
  EXPECT_EQ(SharingServicePicker::shown()->positioningView(), webView);
  EXPECT_EQ(anchorOf(point, withWebView.get()), CGRect(100, 20, 1, 1));
  EXPECT_EQ(anchorOf(rect, plain.get()), CGRect(10, 540, 30, 40));
  EXPECT_EQ(SharingServicePicker::shown()->positioningView(), plainContent);
  EXPECT_EQ(anchorOf(point, plain.get()), CGRect(100, 580, 1, 1));
  const std::string low = R"({"text": "t", "anchorRect": {"x": 0, "y": 590, "width": 10, "height": 50}})";
  EXPECT_EQ(anchorOf(low, plain.get()), CGRect(0, 0, 10, 50));
  // -inf and +inf: the flip gives no number at all; the rectangle still
  // lies in the view.
  const std::string unbounded = R"({"text": "t", "anchorRect": {"x": 0, "y": -1e999, "width": 10, "height": 1e999}})";
  EXPECT_EQ(anchorOf(unbounded, plain.get()), CGRect(0, 0, 10, 600));
}

TEST_F(ShareSheetTest, TheClickedPointIsReadAgainstEachScreenInTurn) {
  // The window sits on the second screen, lower than the first.
  auto first = std::make_shared<platform::Screen>(CGRect(0, 0, 1920, 1080));
  auto second = std::make_shared<platform::Screen>(CGRect(1920, 0, 1280, 800));
  sandbox.screens->setScreens({first, second});
  auto window = webWindow("w", CGRect(2000, 100, 800, 600));
  ASSERT_EQ(window->screen(), second);
  // Readings: from the second screen's corner (x + 1920, 800 − y), as a
  // desktop x (x, 800 − y), from the desktop's top (x, 1080 − y); the first
  // screen adds nothing new. A screen point (sx, sy) is (sx − 2000, 700 − sy)
  // in the web view.
  expectAnchors(
      {
          {R"({"text": "t", "x": 100, "y": 300})", CGRect(20, 200, 1, 1)},    // the screen's corner
          {R"({"text": "t", "x": 2100, "y": 300})", CGRect(100, 200, 1, 1)},  // a desktop x
          {R"({"text": "t", "x": 2100, "y": 800})", CGRect(100, 420, 1, 1)},  // y from the desktop's top
          // Within 8 points of the view counts, moved into it; beyond, the
          // first reading, moved into the view.
          {R"({"text": "t", "x": 2100, "y": 985})", CGRect(100, 600, 1, 1)},
          {R"({"text": "t", "x": 2100, "y": 988})", CGRect(800, 600, 1, 1)},
          {R"({"text": "t", "x": 5000, "y": 300})", CGRect(800, 200, 1, 1)},
          {R"({"text": "t", "x": 1e308, "y": -1e308})", CGRect(800, 0, 1, 1)},
          {R"({"text": "t", "x": -1e999, "y": 1e999})", CGRect(0, 600, 1, 1)},
      },
      window.get());

  // With the window on the first screen, the second one's corner comes last.
  window->setFrame(CGRect(100, 200, 800, 600), true);
  ASSERT_EQ(window->screen(), first);
  // (x, 1080 − y) and (x + 1920, 800 − y): in the web view (x − 100, y − 280)
  // and (x + 1820, y − 0).
  expectAnchors({{R"({"text": "t", "x": -1800, "y": 300})", CGRect(20, 300, 1, 1)}}, window.get());
}

TEST_F(ShareSheetTest, WithoutAPointTheMouseDecidesElseTheCentre) {
  auto window = webWindow("w");
  queue->setMouseLocation(CGPoint{150, 700});  // view point (50, 100)
  expectAnchors(
      {
          {R"({"text": "t"})", CGRect(50, 100, 1, 1)},
          {R"({"text": "t", "x": 300})", CGRect(50, 100, 1, 1)},
          {R"({"text": "t", "x": "200", "y": "300"})", CGRect(50, 100, 1, 1)},
          {R"({"text": "t", "x": true, "y": null})", CGRect(50, 100, 1, 1)},
          // A point outside the window: the first reading, moved into the view.
          {R"({"text": "t", "x": 1500, "y": 50})", CGRect(800, 0, 1, 1)},
      },
      window.get());
  queue->setMouseLocation(CGPoint{95, 805});  // (-5, -5): within 8 points
  expectAnchors({{R"({"text": "t"})", CGRect(0, 0, 1, 1)}}, window.get());
  queue->setMouseLocation(CGPoint{1500, 100});  // outside
  expectAnchors({{R"({"text": "t"})", CGRect(400, 300, 1, 1)}}, window.get());
}

TEST_F(ShareSheetTest, TheLineNamesWhatThePageGave) {
  auto window = webWindow("w");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"text": "abc", "x": 12, "y": 0.5})", "ShowShareSheet: screenX=12.0, screenY=0.5, anchorRect=nil, text length=3"},
      {R"({"text": "", "x": 1e308, "y": "7"})", "ShowShareSheet: screenX=1e+308, screenY=nil, anchorRect=nil, text length=0"},
      {R"({"text": "e\u0301", "anchorRect": {"x": 10, "y": 20, "width": 0, "height": 2.5}})",
       "ShowShareSheet: screenX=nil, screenY=nil, anchorRect=JavaScriptAnchorRect(x: 10.0, y: 20.0, width: 1.0, "
       "height: 2.5), text length=1"},
  };
  for (const auto& [params, line] : cases) {
    share(params, window.get());
    EXPECT_EQ(debugLines(line), 1u) << params;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
