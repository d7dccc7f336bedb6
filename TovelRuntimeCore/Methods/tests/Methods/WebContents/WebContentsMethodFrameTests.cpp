#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CFTypeRef;
using platform::CGPoint;
using platform::CGRect;

/// A view that performs the actions it is given and records each one.
class ActionView final : public platform::View {
 public:
  // The log is captured by reference and has to outlive the view, while the name and action are
  // copied into each handler because the loop variable is gone by the time an action runs. An
  // entry reads like "inner copy:".
  ActionView(std::vector<std::string> actions, std::vector<std::string>& log, std::string name)
      : platform::View(CGRect(0, 0, 50, 50)) {
    for (auto& action : actions) {
      addAction(action, [&log, name, action](const std::any&) { log.push_back(name + " " + action); });
    }
  }
};

/// A view that asks for the drag event while it handles a mouse event.
class DragSourceView final : public platform::View {
 public:
  DragSourceView() : platform::View(CGRect(0, 0, 400, 300)) {}
  // The request is made from inside the handler because that is when the application has a current
  // event; each handler overwrites seen with its result.
  void mouseDown(const platform::Event&) override { seen = dragMouseEvent(*window); }
  void mouseDragged(const platform::Event&) override { seen = dragMouseEvent(*window); }
  void rightMouseDown(const platform::Event&) override { seen = dragMouseEvent(*window); }
  // Not owned, since the window already holds this view as its content view. It must be set before
  // the first event is sent, as the handlers dereference it.
  platform::Window* window = nullptr;
  std::optional<platform::Event> seen;
};

// The double and 64-bit helpers stay apart so that a row decides which kind of number it feeds in;
// the JSON comparison tells 2 from 2.0.
CFTypeRef number(double value) { return platform::CFNumber::create(value); }
CFTypeRef integer(std::int64_t value) { return platform::CFNumber::create(value); }
CFTypeRef text(const std::string& value) { return platform::CFString::create(value); }
CFTypeRef date(double secondsSince1970) {
  return platform::CFDate::create(platform::Date::fromTimeIntervalSince1970(secondsSince1970));
}

class WebContentsFrameTest : public ::testing::Test {
 protected:
  WebContentsFrameTest() { tableWindow = sandbox.addWindow("w"); }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> tableWindow;
};

/// A window of the inspector's class; `named`: it has the key naming the
/// inspected view.
class FrameInspectorWindow final : public platform::Window {
 public:
  // Without the key the window still has the inspector's class name, which lets a test separate
  // the check of the class from the check of the inspected view.
  FrameInspectorWindow(std::shared_ptr<platform::WebView> inspected, bool named)
      : platform::Window(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled), inspected_(std::move(inspected)) {
    if (named) {
      declareProperty("inspectedWebView", [this]() -> platform::CFTypeRef {
        return platform::runtimeObjectValue(inspected_);
      });
    }
  }
  // The lookup has to recognize this class by its reported name, as the C++ type is local to the
  // tests.
  std::string_view className() const override { return "_WKInspectorWindow"; }

 private:
  std::shared_ptr<platform::WebView> inspected_;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Covers the strict table lookup, the wider web-host lookup and resolveWebView, which reads the id
// from parameters and throws where the web-host lookup returns an empty result.
TEST_F(WebContentsFrameTest, TheTwoLookupsFindTheirWindowsAndNameWhatIsMissing) {
  // A hosting window outside the backend's table, named "main", and one
  // named like a table entry.
  auto mainWindow = WebViewWindow::make(WebViewIdentifier::main(), WebViewWindowOptions{});
  auto shadow = WebViewWindow::make(WebViewIdentifier::custom("w"), WebViewWindowOptions{});

  platform::testing::runOnMainActor([&]() -> platform::Async<void> {
    EXPECT_EQ(windowTableTarget("w").window, tableWindow);
    EXPECT_EQ(windowTableTarget("w").webView, tableWindow->webView());
    // "main" does exist as a window but is not in the table, "W" shows that case counts, and the
    // empty id is looked up like any other and named in the failure.
    for (const std::string id : {"main", "nobody", "W", ""}) {
      try {
        windowTableTarget(id);
        // Reached just when the lookup did not throw, which is itself the failure.
        ADD_FAILURE() << id;
      } catch (const NativeMethodError& error) {
        EXPECT_EQ(error.localizedDescription(), "Execution failed: Window not found: " + id);
      }
    }

    // The web-host lookup: the caller first, then the table, then the list.
    EXPECT_EQ(findWebHostWindow("main", nullptr)->window, mainWindow);
    EXPECT_EQ(findWebHostWindow("w", nullptr)->window, tableWindow);
    // The caller wins when its own identifier matches. With shadow as caller "w" means shadow;
    // with the main window as caller, one line down, the identifier differs and the table entry is
    // found.
    EXPECT_EQ(findWebHostWindow("w", shadow.get())->window, shadow);
    EXPECT_EQ(findWebHostWindow("w", mainWindow.get())->window, tableWindow);
    EXPECT_EQ(findWebHostWindow("main", mainWindow.get())->webView, mainWindow->webView());
    EXPECT_FALSE(findWebHostWindow("nobody", mainWindow.get()));

    const json::object params{{"id", "main"}};
    EXPECT_EQ(resolveWebView(&params, nullptr).window, mainWindow);
    // A missing parameter object and an id of the wrong type are both invalid parameters; a
    // well-formed id that matches nothing is an execution failure that names it.
    for (const auto& [given, failure] : std::vector<std::pair<std::optional<json::object>, std::string>>{
             {std::nullopt, "Invalid parameters: id is required"},
             {json::object{{"id", 7}}, "Invalid parameters: id is required"},
             {json::object{{"id", "gone"}}, "Execution failed: WebContents not found: gone"}}) {
      try {
        resolveWebView(given ? &*given : nullptr, nullptr);
        ADD_FAILURE() << failure;
      } catch (const NativeMethodError& error) {
        EXPECT_EQ(error.localizedDescription(), failure);
      }
    }
    co_return;
  });
  // These two windows were made outside the sandbox's table, so the test closes them itself.
  mainWindow->close();
  shadow->close();
}

// Pins the envelope given to script results, including the values JSON has no form for.
TEST_F(WebContentsFrameTest, ScriptResultsBecomeJSONAndOtherValuesOneLocaleFreeText) {
  const auto array = [](std::vector<CFTypeRef> values) -> CFTypeRef { return platform::CFArray::create(std::move(values)); };
  struct Case {
    CFTypeRef value;
    json::value envelope;
  };
  // The key order matters here: the dictionary ends up as text, and the expected text lists "when"
  // before "n", as they were set. 86400.5 seconds is one day and a half second, hence
  // 1970-01-02T00:00:00.500Z.
  auto dictionary = platform::CFDictionary::create();
  dictionary->set(text("when"), date(86400.5));
  dictionary->set(text("n"), integer(1));
  // A null pointer means undefined and gets a marker object, while kCFNull is a real null value.
  // Whatever JSON can hold passes through as it is. A lone date becomes bare ISO text, but a date
  // inside an array or dictionary turns the whole container into one string of JSON text, and NaN
  // becomes "nan".
  const std::vector<Case> cases = {
      {nullptr, json::parse(R"({"__tovelNativeUndefined": true})")},
      {platform::kCFNull(), json::parse(R"({"value": null})")},
      {integer(2), json::parse(R"({"value": 2})")},
      {number(0.5), json::parse(R"({"value": 0.5})")},
      {platform::kCFBooleanTrue(), json::parse(R"({"value": true})")},
      {text("ü \"q\""), json::parse(R"({"value": "ü \"q\""})")},
      {array({integer(1), text("a"), platform::kCFNull()}), json::parse(R"({"value": [1, "a", null]})")},
      {date(0), json::parse(R"({"value": "1970-01-01T00:00:00.000Z"})")},
      {date(-1.25), json::parse(R"({"value": "1969-12-31T23:59:58.750Z"})")},
      {array({integer(1), date(0)}), json::parse(R"({"value": "[1,\"1970-01-01T00:00:00.000Z\"]"})")},
      {dictionary, json::parse(R"({"value": "{\"when\":\"1970-01-02T00:00:00.500Z\",\"n\":1}"})")},
      {number(std::numeric_limits<double>::quiet_NaN()), json::parse(R"({"value": "nan"})")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(platform::CFCopyDescription(row.value));
    EXPECT_EQ(scriptResultEnvelope(row.value), row.envelope);
  }
  // No value at all is null inside an envelope's caller.
  EXPECT_EQ(jsonSafeScriptValue(nullptr), json::value(nullptr));
}

// The user's code must enter the wrapper as data, so that nothing in it can close the literal and
// run as part of the wrapper.
TEST_F(WebContentsFrameTest, TheWrapperSplicesCodeOnlyAsOneStringLiteral) {
  // Gathers the characters that could break out of a literal or a template: a quote, a newline,
  // backticks with a substitution, a backslash, a closing script tag and a non-ASCII letter.
  const std::string code = "\"; throw 1; //\n`${x}` \\ </script> ü";
  const std::string body = wrappedJavaScriptBody(code);
  EXPECT_NE(body.find("const __tovelCode = " + javaScriptStringLiteral(code) + ";"), std::string::npos) << body;
  // The code's own quote is escaped: it cannot end the literal.
  EXPECT_EQ(body.find("\"; throw 1;"), body.find(javaScriptStringLiteral(code)) + 2);
  // A raw newline would end a JavaScript string literal, so it must not survive into the body.
  EXPECT_EQ(body.find("\n`${x}`"), std::string::npos);
  // The template's placeholder has to be replaced completely.
  EXPECT_EQ(body.find("__tovelCodeLiteral__"), std::string::npos);
  EXPECT_EQ(executeJavaScriptWorld(), platform::ContentWorld::world("tovel-execute-javascript"));
}

TEST_F(WebContentsFrameTest, RectanglesAndEditingCommandsReadOnlyExactInput) {
  // The origin may be negative or fractional, but width and height must be greater than zero. A
  // missing field, a numeric string or a boolean voids the whole rectangle; nothing is filled in
  // or converted.
  const std::vector<std::pair<std::string, std::optional<CGRect>>> rects = {
      {R"({"x": 1, "y": 2, "width": 3, "height": 4})", CGRect(1, 2, 3, 4)},
      {R"({"x": -10.5, "y": 0.25, "width": 0.5, "height": 1e6})", CGRect(-10.5, 0.25, 0.5, 1e6)},
      {R"({"x": 1, "y": 2, "width": 0, "height": 4})", std::nullopt},
      {R"({"x": 1, "y": 2, "width": 3, "height": -4})", std::nullopt},
      {R"({"x": 1, "y": 2, "width": 3, "height": "4"})", std::nullopt},
      {R"({"y": 2, "width": 3, "height": 4})", std::nullopt},
      {R"({"x": true, "y": 2, "width": 3, "height": 4})", std::nullopt},
  };
  for (const auto& [params, expected] : rects) {
    const json::object parsed = json::parse(params).as_object();
    EXPECT_EQ(rectFromParameters(&parsed), expected) << params;
  }
  EXPECT_EQ(rectFromParameters(nullptr), std::nullopt);

  // Command names match exactly and by case, and a selector such as "copy:" is not itself a
  // command. Two names differ from their selectors in more than the colon: centerSelection and
  // pasteAndMatchStyle.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> commands = {
      {"undo", "undo:"},
      {"redo", "redo:"},
      {"cut", "cut:"},
      {"copy", "copy:"},
      {"centerSelection", "centerSelectionInVisibleArea:"},
      {"paste", "paste:"},
      {"pasteAndMatchStyle", "pasteAsPlainText:"},
      {"delete", "delete:"},
      {"selectAll", "selectAll:"},
      {"Copy", std::nullopt},
      {"copy:", std::nullopt},
      {"", std::nullopt},
      {"selectall", std::nullopt},
  };
  for (const auto& [command, selector] : commands) EXPECT_EQ(editingCommandSelector(command), selector) << command;
}

// Traces who receives an editing action, depending on where the first responder sits relative to
// the web view.
TEST_F(WebContentsFrameTest, EditingSelectorsWalkTheResponderChainFromTheWebView) {
  std::vector<std::string> log;
  platform::testing::runOnMainActor([&]() -> platform::Async<void> {
    const std::string center = "centerSelectionInVisibleArea:";
    const std::string define = "showDefinitionForSelection:";
    auto window = std::make_shared<platform::Window>(CGRect(0, 0, 400, 300), platform::WindowStyleMask::titled);
    // The content view holds the web view and the sibling, and the web view holds inner. Center is
    // answered by content alone and define by sibling alone, so the log tells which chain was
    // walked.
    auto content = std::make_shared<ActionView>(std::vector<std::string>{center}, log, "content");
    window->setContentView(content);
    auto webView = platform::HeadlessWebView::make(CGRect(0, 0, 300, 200), platform::WebViewConfiguration::make());
    content->addSubview(webView);
    auto inner = std::make_shared<ActionView>(std::vector<std::string>{"copy:"}, log, "inner");
    webView->addSubview(inner);
    auto sibling = std::make_shared<ActionView>(std::vector<std::string>{"copy:", "paste:", define}, log, "sibling");
    content->addSubview(sibling);

    // A responder inside the web view takes it where it is.
    window->makeFirstResponder(inner);
    EXPECT_TRUE(performEditingSelector("copy:", *webView));
    // Focus stays on inner: a responder within the web view that answers keeps its place.
    EXPECT_EQ(window->firstResponder(), inner);
    // A responder elsewhere gives way to the web view, which performs its
    // editing actions itself and passes others on to its superviews; a
    // sibling that answers is never asked.
    window->makeFirstResponder(sibling);
    EXPECT_TRUE(performEditingSelector("paste:", *webView));
    // The web view records this action itself. Sibling answers "paste:" too and had the focus, yet
    // the final log holds no paste entry from it.
    EXPECT_EQ(webView->performedEditingActions(), std::vector<std::string>{"paste:"});
    EXPECT_EQ(window->firstResponder(), webView);
    window->makeFirstResponder(sibling);
    EXPECT_TRUE(performEditingSelector(center, *webView));
    EXPECT_EQ(window->firstResponder(), webView);
    window->makeFirstResponder(sibling);
    // Just the sibling answers this one and it is not on the web view's chain, so the call reports
    // false. The focus has already moved to the web view by then and is not given back.
    EXPECT_FALSE(performEditingSelector(define, *webView));
    EXPECT_EQ(window->firstResponder(), webView);
    // Inside the web view, but not answering: the web view's own chain.
    window->makeFirstResponder(inner);
    EXPECT_TRUE(performEditingSelector(center, *webView));

    // A web view in no window: the application sends the action to the key
    // window's responders.
    auto loose = platform::HeadlessWebView::make(CGRect(0, 0, 10, 10), platform::WebViewConfiguration::make());
    // The fallback depends on both steps: the window must be key for the application to consult
    // it, and sibling must be its first responder to answer the define action.
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(sibling);
    EXPECT_TRUE(performEditingSelector(define, *loose));
    EXPECT_FALSE(performEditingSelector("pasteFont:", *loose));
    window->close();
    co_return;
  });
  EXPECT_EQ(log, (std::vector<std::string>{"inner copy:", "content centerSelectionInVisibleArea:",
                                           "content centerSelectionInVisibleArea:",
                                           "sibling showDefinitionForSelection:"}));
}

// Covers both sources of a drag event: the left mouse event being dispatched, and a mouse-down
// made from the pointer's position.
TEST_F(WebContentsFrameTest, ADragStartsFromTheEventAtHandOrOneMadeAtThePointer) {
  auto queue = std::make_shared<platform::HeadlessEventQueue>();
  // Replaces the shared event queue so the test can place the pointer; the last line of the test
  // takes it out again so later tests do not inherit it.
  platform::EventQueue::install(queue);
  platform::testing::runOnMainActor([&]() -> platform::Async<void> {
    auto window = std::make_shared<platform::Window>(CGRect(100, 100, 400, 300), platform::WindowStyleMask::titled);
    auto source = std::make_shared<DragSourceView>();
    source->window = window.get();
    window->setContentView(source);
    window->makeKeyAndOrderFront();
    const CGRect frame = window->frame();

    // The mouse-down or drag being dispatched to the window is the one.
    for (const auto type : {platform::EventType::leftMouseDown, platform::EventType::leftMouseDragged}) {
      platform::Event event;
      event.type = type;
      event.locationInWindow = CGPoint{12, 34};
      event.windowNumber = window->windowNumber();
      // Event number 77 and click count 2 serve as marks, since a made event carries 0 and 1;
      // seeing them proves that the dispatched event itself was returned.
      event.eventNumber = 77;
      event.clickCount = 2;
      // Cleared so that the mouse-down's result cannot pass for the drag's.
      source->seen.reset();
      platform::Application::shared()->sendEvent(event);
      if (!source->seen) {
        ADD_FAILURE() << "no event for type " << static_cast<int>(type);
        continue;
      }
      EXPECT_EQ(source->seen->eventNumber, 77);
      EXPECT_EQ(source->seen->clickCount, 2);
    }
    // Any other event, or none at all, gives a made mouse-down.
    platform::Event right;
    right.type = platform::EventType::rightMouseDown;
    right.windowNumber = window->windowNumber();
    right.eventNumber = 78;
    right.locationInWindow = CGPoint{5, 5};
    // The pointer has to be placed before sending, because the handler makes its event during the
    // dispatch. The expected point is then 40, 30 from the pointer, not the right click's own 5,
    // 5.
    queue->setMouseLocation(CGPoint{frame.origin.x + 40, frame.origin.y + 30});
    platform::Application::shared()->sendEvent(right);
    // With the dispatch over there is no current event, so the direct calls below cover the case
    // of none at all.
    EXPECT_TRUE(platform::Application::shared()->currentEvent() == std::nullopt);
    if (source->seen) {
      EXPECT_EQ(source->seen->type, platform::EventType::leftMouseDown);
      EXPECT_EQ(source->seen->eventNumber, 0);
      EXPECT_EQ(source->seen->locationInWindow, (CGPoint{40, 30}));
    } else {
      ADD_FAILURE() << "the right mouse-down did not arrive";
    }

    const double before = platform::ProcessInfo::systemUptime();
    // Screen points paired with the expected window points, which are held within the window: 50
    // left of and 5 below the origin gives 0, 0, and 5000 past it gives the far corner 400, 300.
    const std::vector<std::pair<CGPoint, CGPoint>> pointers = {
        {{frame.origin.x + 40, frame.origin.y + 30}, {40, 30}},
        {{frame.origin.x - 50, frame.origin.y - 5}, {0, 0}},
        {{frame.origin.x + 5000, frame.origin.y + 5000}, {400, 300}},
    };
    for (const auto& [pointer, expected] : pointers) {
      queue->setMouseLocation(pointer);
      const auto made = dragMouseEvent(*window);
      if (!made) {
        ADD_FAILURE() << "no event at " << pointer.x << ", " << pointer.y;
        continue;
      }
      EXPECT_EQ(made->type, platform::EventType::leftMouseDown);
      EXPECT_EQ(made->locationInWindow, expected);
      // The position on screen stays the real pointer even where the window point was clamped.
      EXPECT_EQ(made->locationOnScreen, pointer);
      EXPECT_EQ(made->windowNumber, window->windowNumber());
      EXPECT_EQ(made->eventNumber, 0);
      EXPECT_EQ(made->clickCount, 1);
      EXPECT_EQ(made->pressure, 1.0f);
      EXPECT_EQ(made->modifierFlags, platform::ModifierFlags::none);
      EXPECT_GE(made->timestamp, before);
    }
    window->close();
    co_return;
  });
  platform::EventQueue::install(nullptr);
}

// First checks the search on a given list of windows, then on the application's own windows with
// the engine's inspector.
TEST_F(WebContentsFrameTest, TheInspectorWindowIsTheOneOfItsClassThatInspectsThatVeryView) {
  platform::testing::runOnMainActor([&]() -> platform::Async<void> {
    auto webView = platform::HeadlessWebView::make(CGRect(0, 0, 10, 10), platform::WebViewConfiguration::make());
    auto other = platform::HeadlessWebView::make(CGRect(0, 0, 10, 10), platform::WebViewConfiguration::make());
    // 0: a plain window; 1: an inspector of another view; 2: a window of
    // the class without the key; 3: the one; 4: a later one of the same view.
    std::vector<std::shared_ptr<platform::Window>> windows{
        std::make_shared<platform::Window>(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled),
        std::make_shared<FrameInspectorWindow>(other, true), std::make_shared<FrameInspectorWindow>(webView, false),
        std::make_shared<FrameInspectorWindow>(webView, true), std::make_shared<FrameInspectorWindow>(webView, true)};
    // Index 4 matches as well, so the first match in list order wins; index 2 is passed over for
    // lack of the key that names its view.
    EXPECT_EQ(inspectorWindow(*webView, windows), windows[3]);
    EXPECT_EQ(inspectorWindow(*other, windows), windows[1]);
    EXPECT_EQ(inspectorWindow(*webView, std::span(windows).first(3)), nullptr);
    for (auto& window : windows) window->close();
    windows.clear();

    // The engine's own inspector window, among the application's windows.
    auto inspector = std::any_cast<std::shared_ptr<platform::RuntimeObject>>(webView->perform("_inspector"));
    // Having the inspector object is not enough: until it is shown and detached, the search finds
    // no window.
    EXPECT_EQ(inspectorWindow(*webView), nullptr);
    inspector->perform("show");
    inspector->perform("detach");
    {
      // The inner scope drops this reference before the inspector is closed, so the test does not
      // itself keep the window alive for the last check.
      const auto shown = inspectorWindow(*webView);
      EXPECT_NE(shown, nullptr);
      EXPECT_EQ(shown ? shown->className() : "", "_WKInspectorWindow");
    }
    inspector->perform("close");
    EXPECT_EQ(inspectorWindow(*webView), nullptr);
    co_return;
  });
}

}  // namespace tovel
