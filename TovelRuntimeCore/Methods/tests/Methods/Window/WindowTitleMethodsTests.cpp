/*
 * Calls the window methods for titles, sheet offset, web view focus, file preview, background
 * colour and opacity with JSON text, and checks replies, window state and the title event. The
 * fixture gives each test a window "w", and colours are read back through the getter method, so
 * setter and getter are tested together. A table test covers parameters and missing windows for
 * all of these methods; the later tests follow one subject each in depth. The last test swaps the
 * process's application object and has to take its replacement out again at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsTestSupport.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using namespace std::chrono_literals;
using platform::CGRect;
using testing::WindowMethodCase;

json::value titleCall(const std::string& method, const std::string& params) {
  return testing::callWindowMethod(method, params);
}

class WindowTitleMethodsTest : public ::testing::Test {
 protected:
  WindowTitleMethodsTest() { window = sandbox.addWindow("w"); }

  // Reads the colour through the method, not from the window, so the result is #RRGGBB without
  // alpha: after "#80FF0000" it gives "#FF0000". A reply without a "color" string throws and fails
  // the test.
  std::string colorOf(const std::string& id) {
    return std::string(titleCall("window.getBackgroundColor", R"({"id": ")" + id + R"("})").at("color").as_string());
  }

  // Declared before `window`, so the sandbox is ready when the constructor body adds "w", and the
  // fixture's reference to the window is dropped before the sandbox is destroyed.
  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowTitleMethodsTest, EveryMethodChecksItsParametersAndAnswersForPresentAndMissingWindows) {
  const std::string idText = "Invalid parameters: id is required";
  const std::string success = R"({"success": true})";
  // 0.5 * 255 is 127.5 and the fraction is cut off, which is why the first colour row expects 7F
  // and not 80 for green.
  window->setBackgroundColor(platform::Color::sRGB(1, 0.5, 0, 1));
  window->setAlphaValue(0.75);
  // The rows run in order on the same "w", so a getter sees what the rows above it have set: the
  // title is "w" in the first row and "Notes" after the setter. Keep each setter ahead of its
  // getter when adding rows. For a missing window setters and actions answer success, and getters
  // answer a default: empty title, white, opacity 1.
  std::vector<WindowMethodCase> cases = {
      // Getters on "w" as it is.
      {"window.getTitle", R"({"id": "w"})", R"({"title": "w"})"},
      {"window.getBackgroundColor", R"({"id": "w"})", R"({"color": "#FF7F00"})"},
      {"window.getOpacity", R"({"id": "w"})", R"({"opacity": 0.75})"},
      // A window that does not exist.
      {"window.setTitle", R"({"id": "nobody", "title": "T"})", success},
      {"window.getTitle", R"({"id": "nobody"})", R"({"title": ""})"},
      {"window.setAccessibleTitle", R"({"id": "nobody", "title": "T"})", success},
      {"window.getAccessibleTitle", R"({"id": "nobody"})", R"({"title": ""})"},
      {"window.setSheetOffset", R"({"id": "nobody", "offsetY": 4})", success},
      {"window.previewFile", R"({"id": "nobody", "path": "/tmp/none.txt"})", success},
      {"window.closeFilePreview", R"({"id": "nobody"})", success},
      {"window.focusOnWebView", R"({"id": "nobody"})", success},
      {"window.blurWebView", R"({"id": "nobody"})", success},
      {"window.setBackgroundColor", R"({"id": "nobody", "color": "#fff"})", success},
      {"window.getBackgroundColor", R"({"id": "nobody"})", R"({"color": "#FFFFFF"})"},
      {"window.setOpacity", R"({"id": "nobody", "opacity": 0.5})", success},
      {"window.getOpacity", R"({"id": "nobody"})", R"({"opacity": 1.0})"},
      // "main" is no special identifier here.
      {"window.getTitle", R"({"id": "main"})", R"({"title": ""})"},
      // Setters and actions on "w".
      {"window.setTitle", R"({"id": "w", "title": "Notes", "emitEvent": false})", success},
      {"window.getTitle", R"({"id": "w"})", R"({"title": "Notes"})"},
      {"window.setAccessibleTitle", R"({"id": "w", "title": "Reader"})", success},
      {"window.getAccessibleTitle", R"({"id": "w"})", R"({"title": "Reader"})"},
      {"window.setSheetOffset", R"({"id": "w", "offsetY": 4, "offsetX": 2.5})", success},
      {"window.closeFilePreview", R"({"id": "w"})", success},
      {"window.focusOnWebView", R"({"id": "w"})", success},
      {"window.blurWebView", R"({"id": "w"})", success},
      {"window.setBackgroundColor", R"({"id": "w", "color": "#80FF0000"})", success},
      {"window.getBackgroundColor", R"({"id": "w"})", R"({"color": "#FF0000"})"},
      {"window.setOpacity", R"({"id": "w", "opacity": 0.25})", success},
      {"window.getOpacity", R"({"id": "w"})", R"({"opacity": 0.25})"},
  };
  const std::vector<std::string> idOnly = {"window.getTitle",        "window.getAccessibleTitle",
                                           "window.closeFilePreview", "window.focusOnWebView",
                                           "window.blurWebView",      "window.getBackgroundColor",
                                           "window.getOpacity"};
  for (const auto& method : idOnly) {
    // No parameters, no id, an id of the wrong type and an id under another key all end in the
    // same text.
    for (const auto& params : std::vector<std::optional<std::string>>{
             std::nullopt, "{}", R"({"id": 3})", R"({"id": ["w"]})", R"({"window": "w"})"}) {
      cases.push_back({method, params, "", idText});
    }
  }
  struct Required {
    std::string method;
    std::string text;
    std::vector<std::string> params;
  };
  // Types are not converted: "40" and "0.5" are strings, `true` is no opacity, and 16777215 is no
  // colour. `previewFile` also refuses a relative path such as "notes.txt", with the text used for
  // a missing one.
  const std::vector<Required> required = {
      {"window.setTitle", "id and title are required",
       {"{}", R"({"id": "w"})", R"({"title": "T"})", R"({"id": "w", "title": 5})", R"({"id": 1, "title": "T"})"}},
      {"window.setAccessibleTitle", "id and title are required",
       {"{}", R"({"id": "w"})", R"({"title": "T"})", R"({"id": "w", "title": null})"}},
      {"window.setSheetOffset", "id and offsetY are required",
       {"{}", R"({"id": "w"})", R"({"id": "w", "offsetX": 3})", R"({"id": "w", "offsetY": "40"})",
        R"({"offsetY": 40})"}},
      {"window.previewFile", "id and path are required",
       {"{}", R"({"id": "w"})", R"({"path": "/tmp/a"})", R"({"id": "w", "path": 1})", R"({"id": "w", "path": ""})",
        R"({"id": "w", "path": "notes.txt"})"}},
      {"window.setBackgroundColor", "id and color are required",
       {"{}", R"({"id": "w"})", R"({"color": "#fff"})", R"({"id": "w", "color": 16777215})"}},
      {"window.setOpacity", "id and opacity are required",
       {"{}", R"({"id": "w"})", R"({"opacity": 1})", R"({"id": "w", "opacity": "0.5"})",
        R"({"id": "w", "opacity": true})"}},
  };
  for (const auto& row : required) {
    // The call without any parameters is added here for each method, so the rows above need not
    // list it.
    cases.push_back({row.method, std::nullopt, "", "Invalid parameters: " + row.text});
    for (const auto& params : row.params) cases.push_back({row.method, params, "", "Invalid parameters: " + row.text});
  }
  testing::expectWindowMethodCases(cases);
}

TEST_F(WindowTitleMethodsTest, ColourStringsReadEveryFormAndLeaveTheColourAloneOtherwise) {
  // White space at both ends is trimmed, "#" is dropped wherever it stands, and letter case does
  // not matter: "#ff#8000" is read as ff8000.
  for (const std::string color : {"ff8000", "#ff8000", "##ff8000", "  #FF8000\n", "#ff#8000", "\t#fF8000 "}) {
    // Back to blue before each round; otherwise the orange left by the round before would hide a
    // string that was not understood.
    window->setBackgroundColor(platform::Color::sRGB(0, 0, 1, 1));
    // Serialised rather than pasted together, because some of these strings hold a tab or a
    // newline that JSON text must escape.
    titleCall("window.setBackgroundColor", json::serialize(json::object{{"id", "w"}, {"color", color}}));
    EXPECT_EQ(colorOf("w"), "#FF8000") << json::serialize(json::string(color));
  }
  // These leave 5, 7, 9 or 10 characters, none at all, or characters that are not hex digits.
  // "0xff8000" is eight long like an AARRGGBB colour, but its "x" rules it out. In each case the
  // blue set before must survive.
  for (const std::string color : {"#ff800", "0xff8000", "", "#", "ff 8000", "#ggg", "#fff80000f", "#ff8000ff00"}) {
    window->setBackgroundColor(platform::Color::sRGB(0, 0, 1, 1));
    titleCall("window.setBackgroundColor", json::serialize(json::object{{"id", "w"}, {"color", color}}));
    EXPECT_EQ(colorOf("w"), "#0000FF") << json::serialize(json::string(color));
  }

  // Three digits RGB, four ARGB, eight AARRGGBB: the alpha comes first.
  titleCall("window.setBackgroundColor", R"({"id": "w", "color": "f80"})");
  EXPECT_EQ(colorOf("w"), "#FF8800");
  // Alpha 8, red f, green 0, blue 0. The doubled alpha is 0x88, and 136 / 255 equals the 8 / 15
  // expected below.
  titleCall("window.setBackgroundColor", R"({"id": "w", "color": "#8f00"})");
  auto components = window->backgroundColor().components();
  ASSERT_EQ(components.size(), 4u);
  EXPECT_DOUBLE_EQ(components[0], 1);
  EXPECT_DOUBLE_EQ(components[1], 0);
  EXPECT_DOUBLE_EQ(components[2], 0);
  EXPECT_DOUBLE_EQ(window->backgroundColor().alphaComponent(), 8.0 / 15);
  titleCall("window.setBackgroundColor", R"({"id": "w", "color": "#80FF0000"})");
  // 0x80 is 128, so this alpha is slightly above one half.
  EXPECT_DOUBLE_EQ(window->backgroundColor().alphaComponent(), 128.0 / 255);
  EXPECT_EQ(colorOf("w"), "#FF0000");

  // A half component is written 7F; a colour without sRGB form reads white.
  window->setBackgroundColor(platform::Color::sRGB(0.5, 1, 0.0625, 1));
  // 0.0625 * 255 is 15.94, which is written 0F because the fraction is cut off; rounding would
  // give 10.
  EXPECT_EQ(colorOf("w"), "#7FFF0F");
  window->setBackgroundColor(platform::Color::pattern("stripes"));
  EXPECT_EQ(colorOf("w"), "#FFFFFF");
}

TEST_F(WindowTitleMethodsTest, OpacityIsHeldBetweenZeroAndOne) {
  // The left side is pasted into the JSON unquoted, so the method gets the number as written,
  // whole numbers and values near the limit of a double included. Values outside the range move to
  // the nearer end: 1.5 becomes 1 and -0.2 becomes 0.
  for (const auto& [given, kept] : std::vector<std::pair<std::string, double>>{
           {"1.5", 1}, {"-0.2", 0}, {"0.4", 0.4}, {"1e308", 1}, {"-1e308", 0}, {"0", 0}, {"1", 1}}) {
    titleCall("window.setOpacity", R"({"id": "w", "opacity": )" + given + "}");
    // Compared exactly: 0.4 must come back as the same double, so the value may not pass through a
    // narrower type on its way.
    EXPECT_EQ(window->alphaValue(), kept) << given;
    EXPECT_EQ(titleCall("window.getOpacity", R"({"id": "w"})"), (json::object{{"opacity", kept}})) << given;
  }
}

TEST_F(WindowTitleMethodsTest, TitlesChangeAndTheEventGoesOutUnlessTurnedOff) {
  // Connected once earlier tests' window events have gone to their own backends.
  testing::WindowEventsBackend backend;
  titleCall("window.setTitle", R"({"id": "w", "title": "Quiet", "emitEvent": false})");
  EXPECT_EQ(window->title(), "Quiet");
  // A mistyped flag counts as absent: the event goes out.
  titleCall("window.setTitle", R"({"id": "w", "title": "Loud", "emitEvent": "no"})");
  EXPECT_EQ(window->title(), "Loud");
  titleCall("window.setTitle", R"({"id": "nobody", "title": "Lost"})");
  // Waits for a single message. An event for "Quiet" would have been sent before the one for
  // "Loud" and would turn up first, failing the comparison below.
  const auto received = backend.waitForReceived(1);
  std::vector<std::string> events;
  for (const auto& message : received) events.push_back(testing::describeReceived(message));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(window:event:page-title-updated {"windowId":"w","title":"Loud","explicitSet":true})"}));

  titleCall("window.setAccessibleTitle", R"({"id": "w", "title": "Reader"})");
  EXPECT_EQ(titleCall("window.getAccessibleTitle", R"({"id": "w"})"), json::parse(R"({"title": "Reader"})"));
  // Cleared: no accessibility title is left to report (assistive apps read
  // the plain title again).
  titleCall("window.setAccessibleTitle", R"({"id": "w", "title": ""})");
  EXPECT_EQ(titleCall("window.getAccessibleTitle", R"({"id": "w"})"), json::parse(R"({"title": ""})"));
  // After clearing, the two reads differ: the method reports no title of its own, while the
  // window's accessor falls back to the plain title "Loud" set earlier.
  EXPECT_EQ(window->accessibilityTitle(), "Loud");
}

TEST_F(WindowTitleMethodsTest, SheetsOpenAtTheOffsetBelowTheTopOfTheContent) {
  // The offset is stored in the window's state and takes effect when the delegate is asked to
  // place a sheet, so this test needs a window that has a delegate.
  auto delegated = testing::makeDelegatedTestWindow("d");
  auto sheet = std::make_shared<platform::Window>(CGRect(0, 0, 300, 200), platform::WindowStyleMask::titled);
  const double contentHeight = delegated.window->contentView()->frame().size.height;
  // An origin that matches none of the expected results, which shows that the proposed position is
  // replaced while the 300 by 200 size is kept.
  const CGRect proposed(17, 23, 300, 200);

  titleCall("window.setSheetOffset", R"({"id": "d", "offsetY": 40})");
  EXPECT_EQ(delegated.window->dynamicWindowState().sheetOffsetX, 0);
  // y grows upwards, so the offset is subtracted from the content height: with content 600 high
  // and an offset of 40, the sheet is placed at y 560.
  EXPECT_EQ(delegated.delegate->windowWillPositionSheet(*delegated.window, *sheet, proposed),
            CGRect(0, contentHeight - 40, 300, 200));
  // A negative offsetX is kept as it is, fractions count, and the extra "animate" key does no
  // harm.
  titleCall("window.setSheetOffset", R"({"id": "d", "offsetY": 12.5, "offsetX": -8, "animate": true})");
  EXPECT_EQ(delegated.delegate->windowWillPositionSheet(*delegated.window, *sheet, proposed),
            CGRect(-8, contentHeight - 12.5, 300, 200));
  // A mistyped offsetX is the default.
  titleCall("window.setSheetOffset", R"({"id": "d", "offsetY": 0, "offsetX": "8"})");
  // The call before stored -8, so 0 shows that a mistyped offsetX resets the value and does not
  // keep the old one.
  EXPECT_EQ(delegated.window->dynamicWindowState().sheetOffsetX, 0);
}

TEST_F(WindowTitleMethodsTest, FocusMovesIntoAndOutOfTheWebView) {
  const auto webView = window->webViewController()->webView();
  titleCall("window.focusOnWebView", R"({"id": "w"})");
  EXPECT_EQ(window->firstResponder(), webView);
  titleCall("window.blurWebView", R"({"id": "w"})");
  // Blurring hands the focus to the content view; the window is not left without a first
  // responder.
  EXPECT_EQ(window->firstResponder(), std::static_pointer_cast<platform::Responder>(window->contentView()));
}

TEST_F(WindowTitleMethodsTest, APreviewBelongsToItsWindowAndAFailedOneChangesNothing) {
  // A real second window, so that closing the preview from "other" below tests ownership and not a
  // missing window.
  sandbox.addWindow("other");
  const auto file = sandbox.root / "notes.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the method looks at it.
  std::ofstream(file) << "notes";
  const std::string params = json::serialize(json::object{{"id", "w"}, {"path", file.string()}});
  EXPECT_EQ(titleCall("window.previewFile", params), json::parse(R"({"success": true})"));
  auto& manager = DynamicWindowManager::shared();
  EXPECT_EQ(manager.activeFilePreviewWindowId, "w");
  // A window that does not own the preview cannot close it, so the record still names "w".
  titleCall("window.closeFilePreview", R"({"id": "other"})");
  EXPECT_EQ(manager.activeFilePreviewWindowId, "w");
  titleCall("window.closeFilePreview", R"({"id": "w"})");
  EXPECT_FALSE(manager.activeFilePreviewWindowId);

  // An application that does not come to the front: the panel's error is
  // the method's, and the preview record keeps its old value.
  manager.activeFilePreviewWindowId = "other";
  auto application = std::make_shared<platform::HeadlessApplication>();
  application->setActivation(platform::HeadlessApplication::Activation::refused);
  platform::Application::install(application);
  platform::Workspace::shared().activate(nullptr);  // no application is active
  // Made before the method starts, so that its timeout waits on this clock and the test need not
  // wait in real time.
  platform::ManualClock clock;
  NativeMethodRegistry registry;
  registerWindowMethods(registry);
  const json::object parsed = json::parse(params).as_object();
  // The task borrows `registry` and `parsed` by reference. Both are declared before it, and the
  // test waits for its result before they go out of scope.
  auto preview = platform::Task<std::string>(
      [&registry, &parsed]() -> platform::Async<std::string> {
        try {
          auto running = registry.execute("window.previewFile", &parsed, nullptr);
          co_await std::move(running);
        } catch (const pelmora::TimeoutError&) {
          co_return "timeout";
        }
        co_return "shown";
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // Time may move only once the method is asleep on the clock. Advancing sooner would pass the
  // deadline by before there was a sleeper to wake.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  EXPECT_EQ(platform::MainRunLoop::waitFor(preview), "timeout");
  EXPECT_EQ(manager.activeFilePreviewWindowId, "other");
  // Takes the refusing application out again; it is installed for the whole process and would
  // otherwise reach later tests.
  platform::Application::install(nullptr);
}

}  // namespace tovel
