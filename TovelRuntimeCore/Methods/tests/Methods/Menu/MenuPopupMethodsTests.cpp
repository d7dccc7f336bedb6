/*
 * Checks menu.popup and menu.closePopup from their JSON parameters to their JSON answer. The popup
 * helper runs the method in a task of its own, a script queued beforehand decides how the menu's
 * tracking ends, and the main run loop turns until the task finishes. A script that holds keeps
 * the menu open, so a test can look at the live session and then end it by closing the popup,
 * choosing an item or closing the window. The last test sends the call through a node backend
 * instead, which finds the method by name in the shared registry.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuPopupMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuMethods.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "Windows/ManagedTestWindows.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGPoint;
using platform::CGRect;
using platform::Event;
using platform::MenuTrackingScript;
using platform::MenuTrackingSession;
using platform::ModifierFlags;

/// Keeps the actions that reach it along the responder chain, and the
/// mouse-ups a web view inside it passes on.
class PopupContentView : public platform::View {
 public:
  explicit PopupContentView(CGRect frame) : View(frame) {
    // The name is kept so a test can see that choosing the Copy role arrived at this view.
    addAction("copy:", [this](const std::any&) { actions.push_back("copy:"); });
  }
  // webWindow makes this view the first responder, and it has to accept that for the copy action
  // to find it.
  bool acceptsFirstResponder() const override { return true; }
  void rightMouseUp(const Event& event) override { mouseUps.push_back(event); }
  std::vector<std::string> actions;
  std::vector<Event> mouseUps;
};

// Overwrites just the modifiers of the script's standard click; command then shows up as metaKey
// in the answer and option as altKey.
Event popupClick(ModifierFlags flags) {
  Event event = MenuTrackingScript::clickEvent();
  event.modifierFlags = flags;
  return event;
}

// Installs a headless queue and application for the length of one test and ends the menus that the
// test left open.
class MenuPopupMethodsTest : public testing::ManagedWindowsTest {
 protected:
  MenuPopupMethodsTest() {
    // Members with default initialisers exist before this body runs, so both objects are ready to
    // install.
    platform::EventQueue::install(queue);
    platform::Application::install(application);
  }
  ~MenuPopupMethodsTest() override {
    // A test that stops early can leave a held menu open, which would upset the exact counts in
    // waitForOpenPopups later. It is dismissed while the queue and application are still
    // installed.
    for (const auto& session : MenuTrackingSession::active()) session->dismiss();
    // The script is shared by the whole program, so an unused step could answer a popup of a later
    // test.
    MenuTrackingScript::clear();
    platform::EventQueue::install(nullptr);
    platform::Application::install(nullptr);
  }

  /// Calls "menu.popup" with `params` (JSON text; none when empty) from
  /// `window`'s page; the task answers the result, or the error's text.
  platform::Task<std::string> popup(std::string params, platform::Window* window = nullptr) {
    // The window is captured as a bare pointer, so the caller must keep it alive until the task
    // has finished.
    return platform::Task<std::string>([params, window]() -> platform::Async<std::string> {
      std::optional<json::object> parsed;
      // Empty text leads to a null parameter pointer, a different case from "{}", which is an
      // object without items.
      if (!params.empty()) parsed = json::parse(params).as_object();
      // The method and the parsed parameters live in the coroutine's frame, so they stay valid
      // while the call is suspended.
      MenuPopupMethod method("menu.popup");
      try {
        auto call = method.execute(parsed ? &*parsed : nullptr, window);
        // Awaited inside the try block, so an error raised after a suspension is caught as well as
        // one raised at once.
        json::value result = co_await std::move(call);
        co_return json::serialize(result);
      } catch (const NativeMethodError& error) {
        co_return std::string(error.what());
      }
    });
  }

  // True when the method answers exactly JSON true. Parameters and window are both null, so
  // nothing tells it which menu to close.
  static bool closePopup() {
    auto closing = platform::Task<bool>([]() -> platform::Async<bool> {
      MenuClosePopupMethod method("menu.closePopup");
      auto call = method.execute(nullptr, nullptr);
      json::value result = co_await std::move(call);
      co_return result == json::value(true);
    });
    return platform::MainRunLoop::waitFor(closing);
  }

  static void waitForOpenPopups(std::size_t count) {
    // The platform's sessions and the manager's list must both reach the count before a test
    // inspects or closes a menu. A failing ASSERT_TRUE leaves just this helper, not the calling
    // test.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([count] {
      return MenuTrackingSession::active().size() == count &&
             ApplicationMenuManager::shared()->openPopupMenus.size() == count;
    }));
  }

  /// A shown key window whose content holds a web view.
  std::shared_ptr<testing::TestWindow> webWindow(const std::string& id) {
    auto window = add(id, true, CGRect(100, 100, 600, 400));
    content = std::make_shared<PopupContentView>(CGRect(0, 0, 600, 400));
    webView = platform::HeadlessWebKit().makeWebView();
    webView->setFrame(CGRect(0, 0, 600, 400));
    content->addSubview(webView);
    window->setContentView(content);
    window->makeKeyAndOrderFront();
    // The role's action travels from the first responder, so that has to be the recording view.
    window->makeFirstResponder(content);
    return window;
  }

  // Top-level indexes are 0 for Open, 1 for More and 2 for Copy; Deep does not count among them.
  // Copy has both a role and a command id, and the role wins: choosing it answers no id.
  static constexpr const char* items =
      R"([{"label":"Open","commandId":3},
          {"label":"More","submenu":[{"label":"Deep","commandId":11}]},
          {"label":"Copy","role":"copy","commandId":5}])";

  std::shared_ptr<platform::HeadlessEventQueue> queue = std::make_shared<platform::HeadlessEventQueue>();
  std::shared_ptr<platform::HeadlessApplication> application = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<PopupContentView> content;
  std::shared_ptr<platform::HeadlessWebView> webView;
};

TEST_F(MenuPopupMethodsTest, ThePopupAnswersTheItemChosenOrNothing) {
  webWindow("main");
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string params;
    std::string answer;
  };
  const std::string withItems = std::string(R"({"items":)") + items + "}";
  // Answers are compared as text, so the order of the keys counts too. The case with 1e300 shows
  // that numbers far outside the integer range neither fail the call nor keep the click from being
  // answered.
  const std::vector<Case> cases = {
      {"a click with Command held", [] { MenuTrackingScript::choose({"Open"}, popupClick(ModifierFlags::command)); },
       withItems,
       R"({"commandId":3,"event":{"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":true,"triggeredByAccelerator":false}})"},
      {"an item of a submenu", [] { MenuTrackingScript::choose({"More", "Deep"}, popupClick(ModifierFlags::shift)); },
       withItems,
       R"({"commandId":11,"event":{"shiftKey":true,"ctrlKey":false,"altKey":false,"metaKey":false,"triggeredByAccelerator":false}})"},
      {"a standard role", [] { MenuTrackingScript::choose({"Copy"}); }, withItems, "{}"},
      {"dismissed", [] { MenuTrackingScript::dismiss(); }, withItems, "{}"},
      {"unanswered", [] {}, withItems, "{}"},
      {"an empty menu", [] {}, R"({"items":[]})", "{}"},
      {"huge numbers", [] { MenuTrackingScript::choose({"Open"}); },
       std::string(R"({"x":1e300,"y":-1e300,"minWidth":1e300,"positioningItem":1e300,"items":)") + items + "}",
       R"({"commandId":3,"event":{"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":false,"triggeredByAccelerator":false}})"},
      {"a point in view terms", [] { MenuTrackingScript::choose({"Open"}); },
       std::string(R"({"x":100,"y":0,"coordinateSpace":"view","minWidth":240,"items":)") + items + "}",
       R"({"commandId":3,"event":{"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":false,"triggeredByAccelerator":false}})"},
  };
  for (const auto& c : cases) {
    // Queued before the popup starts, because tracking takes its outcome from the script.
    c.script();
    auto call = popup(c.params);
    EXPECT_EQ(platform::MainRunLoop::waitFor(call), c.answer) << c.name;
    // Nothing of the popup is left.
    EXPECT_TRUE(ApplicationMenuManager::shared()->popupClickHandlers.empty()) << c.name;
    EXPECT_TRUE(ApplicationMenuManager::shared()->openPopupMenus.empty()) << c.name;
  }
  // The role's action went along the responder chain.
  EXPECT_EQ(content->actions, std::vector<std::string>{"copy:"});
}

TEST_F(MenuPopupMethodsTest, ItemsMustBeAnArrayOfTemplates) {
  // In order: a string, an element that is no object, null, a missing key, and no parameters at
  // all. They share one message.
  for (const std::string params : {R"({"items":"x"})", R"({"items":[1]})", R"({"items":null})", "{}", ""}) {
    auto call = popup(params);
    EXPECT_EQ(platform::MainRunLoop::waitFor(call), "Invalid parameters: items array is required") << params;
  }
}

TEST_F(MenuPopupMethodsTest, OnlyAnIndexAmongTheItemsPositionsThePopup) {
  struct Case {
    const char* positioning;
    std::optional<std::string> item;
  };
  // Fractions are cut off, so 1.7 becomes index 1, More. With three top-level items 5 lies past
  // the end, and the string "1" is not read as a number. A value that does not fit is ignored and
  // the popup still opens.
  const std::vector<Case> cases = {{"1.7", "More"}, {"0", "Open"}, {"5", std::nullopt},
                                   {"-1", std::nullopt}, {"1e300", std::nullopt}, {"-1e300", std::nullopt},
                                   {"\"1\"", std::nullopt}};
  for (const auto& c : cases) {
    MenuTrackingScript::hold();
    auto call = popup(std::string(R"({"positioningItem":)") + c.positioning + R"(,"items":)" + items + "}");
    waitForOpenPopups(1);
    const auto positioning = MenuTrackingSession::active()[0]->positioningItem();
    if (c.item) {
      ASSERT_NE(positioning, nullptr) << c.positioning;
      EXPECT_EQ(positioning->title(), *c.item) << c.positioning;
    } else {
      EXPECT_EQ(positioning, nullptr) << c.positioning;
    }
    // Ends this case's popup, so that the next round's wait for exactly one cannot be met by an
    // old menu.
    EXPECT_TRUE(closePopup());
    EXPECT_EQ(platform::MainRunLoop::waitFor(call), "{}");
  }
}

TEST_F(MenuPopupMethodsTest, ClosePopupClosesTheNewestOfTwoAndAlwaysAnswersTrue) {
  EXPECT_TRUE(closePopup());  // nothing open
  MenuTrackingScript::hold();
  MenuTrackingScript::hold();
  auto first = popup(std::string(R"({"items":)") + items + "}");
  // The second call starts after the first menu is open, which settles which of the two is the
  // newest.
  waitForOpenPopups(1);
  auto second = popup(std::string(R"({"items":)") + items + "}");
  waitForOpenPopups(2);
  EXPECT_TRUE(closePopup());
  EXPECT_EQ(platform::MainRunLoop::waitFor(second), "{}");
  EXPECT_FALSE(first.state()->isFinished());
  // The older one still takes its own clicks.
  MenuTrackingSession::active()[0]->choose(MenuTrackingSession::active()[0]->menu()->items()[0], popupClick(ModifierFlags::none));
  EXPECT_EQ(platform::MainRunLoop::waitFor(first),
            R"({"commandId":3,"event":{"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":false,"triggeredByAccelerator":false}})");
}

TEST_F(MenuPopupMethodsTest, AWindowClosedWhileItsPopupTracksClosesThePopup) {
  auto window = webWindow("main");
  MenuTrackingScript::hold();
  // No window is passed by the caller, so the popup is tied to its window through windowId alone.
  auto call = popup(std::string(R"({"windowId":"main","items":)") + items + "}");
  waitForOpenPopups(1);
  // The script holds the menu and the test does not call closePopup, so the answer below depends
  // on the window's closing.
  window->close();
  EXPECT_EQ(platform::MainRunLoop::waitFor(call), "{}");
  EXPECT_TRUE(ApplicationMenuManager::shared()->openPopupMenus.empty());
}

TEST_F(MenuPopupMethodsTest, AButtonHeldAtOpeningIsReleasedInTheWebViewAfterTracking) {
  auto window = webWindow("main");
  // Bit 1 stands for the right button, as the rightMouseUp expected below shows.
  queue->setPressedMouseButtons(0b10);  // a right click in the page opened it
  MenuTrackingScript::hold();
  auto call = popup(std::string(R"({"items":)") + items + "}", window.get());
  waitForOpenPopups(1);
  // Released before the menu closes, since no mouse-up is delivered while a button is still held.
  queue->setPressedMouseButtons(0);
  EXPECT_TRUE(closePopup());
  EXPECT_EQ(platform::MainRunLoop::waitFor(call), "{}");
  ASSERT_EQ(content->mouseUps.size(), 1u);
  EXPECT_EQ(content->mouseUps[0].type, platform::EventType::rightMouseUp);

  // Opened with no button held: nothing is delivered.
  MenuTrackingScript::dismiss();
  auto plain = popup(std::string(R"({"items":)") + items + "}", window.get());
  EXPECT_EQ(platform::MainRunLoop::waitFor(plain), "{}");
  // Still the one mouse-up from the first popup.
  EXPECT_EQ(content->mouseUps.size(), 1u);
}

/// The backend's side: a real node backend calls "menu.popup" and gets the
/// chosen command id.
class MenuPopupNodeTest : public ::testing::Test {
 protected:
  // The backend's call is resolved by name in the shared registry, whereas the tests above create
  // the method object themselves.
  MenuPopupNodeTest() {
    testing::onMain([]() -> platform::Async<void> {
      registerMenuMethods(NativeMethodRegistry::shared());
      co_return;
    });
  }
  ~MenuPopupNodeTest() override { MenuTrackingScript::clear(); }

  void command(std::string method, std::string params) {
    // Copying the client gives the coroutine its own reference, so it needs no pointer to the
    // fixture.
    auto target = client;
    testing::onMain([target, method, params]() -> platform::Async<void> {
      co_await target->sendEventData(method, params);
    });
  }

  json::object nativeAnswer(const std::string& id) { return testing::backendNativeAnswer(bridge, id); }

  testing::BridgeCapture bridge;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("popup-test");
};

TEST_F(MenuPopupNodeTest, TheBackendGetsTheChosenCommandId) {
  testing::NodeBackend backend(client);
  // Queued before the command is sent. The item is picked by its label, Save, and the answer must
  // carry that item's id, 7, with altKey set by the option modifier.
  MenuTrackingScript::choose({"Save"}, popupClick(ModifierFlags::option));
  command("cmd:nativeCall",
          R"({"id":"popup-1","name":"menu.popup","params":{"items":[{"label":"Open","commandId":1},{"label":"Save","commandId":7}]}})");
  const json::object answer = nativeAnswer("popup-1");
  EXPECT_EQ(json::serialize(answer.at("result")),
            R"({"commandId":7,"event":{"shiftKey":false,"ctrlKey":false,"altKey":true,"metaKey":false,"triggeredByAccelerator":false}})");

  // A number in place of the array: the refusal has to come back as the answer to popup-2.
  command("cmd:nativeCall", R"({"id":"popup-2","name":"menu.popup","params":{"items":7}})");
  const json::object refused = nativeAnswer("popup-2");
  // Searches the whole answer, so the test does not depend on which field carries the message.
  EXPECT_NE(json::serialize(refused).find("Invalid parameters: items array is required"), std::string::npos)
      << json::serialize(refused);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
