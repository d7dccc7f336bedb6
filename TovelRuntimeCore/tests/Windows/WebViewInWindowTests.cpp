/*
 * Feeds made-up mouse, scroll, gesture and key events to a headless web view and checks whether
 * the page, the backend or the menu gets them. makeView builds the view, and showInWindow places
 * it in a plain window or in a TestWindow, which hosts as a backend-created window does and
 * records the key equivalents offered to it. The tests then read the view's handled events, the
 * scripts run in the page, or the messages the backend received. Scroll events and window events
 * arrive on later turns, so those tests wait for them before comparing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "WebView/WebContentsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGPoint;
using platform::CGRect;
using platform::Event;
using platform::EventPhase;
using platform::EventType;

// The tests read handledEvents through the headless type, so the view is cast down from what
// WebView::make returns. The cast gives null if the platform built another kind of view.
std::shared_ptr<platform::HeadlessWebView> makeView(bool acceptsFirstMouse = true) {
  auto view = WebView::make(CGRect(0, 0, 400, 300), platform::WebViewConfiguration::make(), acceptsFirstMouse);
  return std::dynamic_pointer_cast<platform::HeadlessWebView>(view);
}

/// A window of the runtime showing `view`; a backend-created one when
/// `dynamic`, with the annotation popover taking the keys of `annotationKeys`.
class TestWindow : public WebViewWindow, public DynamicWindowHosting {
 public:
  TestWindow(WebViewIdentifier id, std::string annotationKeys)
      : WebViewWindow(CGRect(0, 0, 400, 300), id, WebLoading::make(id), nullptr),
        state_(id.rawValue()),
        annotationKeys_(std::move(annotationKeys)) {}

  DynamicWindowState& dynamicWindowState() override { return state_; }
  const DynamicWindowState& dynamicWindowState() const override { return state_; }
  std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate() const override { return nullptr; }
  // The qualified call picks the WebViewWindow version. An unqualified one would find this
  // override again and recurse.
  void executeWhenFinished(WebLoadingAction action) override { WebViewWindow::executeWhenFinished(std::move(action)); }
  platform::Window& hostWindow() override { return *this; }
  const platform::Window& hostWindow() const override { return *this; }
  WebHost& webHost() override { return *this; }

  bool handleAnnotationKeyEquivalent(const Event& event) override {
    // Recorded before the decision, so `offered` also lists the keys the popover turns down.
    offered.push_back("annotation " + event.charactersIgnoringModifiers);
    // A substring search: with "a" as the keys, event "a" is taken and "m" is refused. With the
    // default empty keys no event that carries a character is taken.
    return annotationKeys_.find(event.charactersIgnoringModifiers) != std::string::npos;
  }

  std::vector<std::string> offered;

 private:
  DynamicWindowState state_;
  std::string annotationKeys_;
};

std::shared_ptr<WebViewWindow> showInWindow(const std::shared_ptr<platform::WebView>& view, bool dynamic,
                                            const std::string& annotationKeys = "") {
  // Both kinds of window get the same id, which comes back as "windowId" in the window events.
  // `annotationKeys` has an effect on the dynamic kind alone.
  const auto id = WebViewIdentifier::custom("w1");
  std::shared_ptr<WebViewWindow> window =
      dynamic ? std::static_pointer_cast<WebViewWindow>(std::make_shared<TestWindow>(id, annotationKeys))
              : std::make_shared<WebViewWindow>(CGRect(0, 0, 400, 300), id, WebLoading::make(id), nullptr);
  window->setContentView(view);
  return window;
}

Event event(EventType type) {
  Event made;
  made.type = type;
  return made;
}

// Deltas are in points and the timestamp in seconds. Leaving both phases at `none` makes a
// phase-less event, as a plain mouse wheel sends; a set `momentum` marks the coasting after the
// fingers have lifted.
Event scroll(double dx, double dy, double timestamp, EventPhase phase = EventPhase::none,
             EventPhase momentum = EventPhase::none) {
  Event made = event(EventType::scrollWheel);
  made.scrollingDeltaX = dx;
  made.scrollingDeltaY = dy;
  made.timestamp = timestamp;
  made.phase = phase;
  made.momentumPhase = momentum;
  return made;
}

/// Records the menu actions it is sent.
class ActionRecorder : public platform::Responder {
 public:
  // Must match the action string of the menu item that targets this recorder, or the item would
  // have no one to perform it.
  bool respondsToAction(std::string_view action) const override { return action == "recordedAction:"; }
  void performAction(std::string_view action, const std::any&) override { performed.emplace_back(action); }
  std::vector<std::string> performed;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WebViewClass, FirstMouseReachesThePageOnlyOutsideDragRegions) {
  auto view = makeView();
  auto refusing = makeView(false);
  Event click = event(EventType::leftMouseDown);
  // Outside any window, and without an event, a first click goes through.
  EXPECT_TRUE(view->acceptsFirstMouse(&click));
  EXPECT_TRUE(view->acceptsFirstMouse(nullptr));
  EXPECT_FALSE(refusing->acceptsFirstMouse(nullptr));

  auto window = showInWindow(view, false);
  auto other = showInWindow(refusing, false);
  // Regions are measured from the top left, and the second one cuts a hole into the right end of
  // the first.
  const std::vector<DragRegionEntry> regions = {{CGRect(0, 0, 400, 40), DragRegionBehavior::drag},
                                                {CGRect(350, 0, 50, 40), DragRegionBehavior::noDrag}};
  window->setDragRegions(regions);
  other->setDragRegions(regions);
  struct Case {
    CGPoint location;  // window coordinates, origin bottom left
    bool reachesPage;
  };
  // In a 300-point-high window y 290 lies 10 points below the top, so {10, 290} is in the 40-point
  // bar and the click stays with the window. {360, 290} is in the bar too, but the later noDrag
  // region decides. {10, 100} is 200 points down, below the bar.
  for (const auto& c : {Case{{10, 290}, false}, Case{{360, 290}, true}, Case{{10, 100}, true}}) {
    click.locationInWindow = c.location;
    EXPECT_EQ(view->acceptsFirstMouse(&click), c.reachesPage) << c.location.x << "," << c.location.y;
    // A view made to refuse first clicks keeps refusing at points where the regions would let the
    // click through.
    EXPECT_FALSE(refusing->acceptsFirstMouse(&click));
  }
  // The point refused above is accepted once the regions are gone, which ties the refusal to the
  // regions and not to the window.
  window->setDragRegions({});
  click.locationInWindow = {10, 290};
  EXPECT_TRUE(view->acceptsFirstMouse(&click));
}

TEST(WebViewClass, HorizontalGesturesNotifyThePageOncePerGestureAndAlwaysScroll) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> directions;
  };
  // A horizontal delta of 2.0 is enough to report and 1.9 is not; equal deltas on both axes do not
  // count as horizontal. With phases, `began` opens a gesture, so the turn to -4 midway adds
  // nothing while the -3 that begins anew reports "left". Without phases the time gap decides: 10
  // to 10.1 is one gesture, 10.1 to 10.3 starts another. Momentum reports nothing, even at 50
  // points.
  const std::vector<Case> cases = {
      {"two points", {scroll(2.0, 0, 1)}, {"right"}},
      {"short", {scroll(-1.9, 0, 1)}, {}},
      {"diagonal", {scroll(3, 3, 1)}, {}},
      {"phased gesture, then a new one",
       {scroll(3, 0, 1, EventPhase::began), scroll(5, 0, 1.01, EventPhase::changed),
        scroll(-4, 0, 1.02, EventPhase::changed), scroll(-3, 0, 1.03, EventPhase::began)},
       {"right", "left"}},
      {"phase-less events 0.1 s and 0.2 s apart",
       {scroll(3, 0, 10), scroll(3, 0, 10.1), scroll(-3, 0, 10.3)},
       {"right", "left"}},
      {"momentum", {scroll(50, 0, 1, EventPhase::none, EventPhase::changed)}, {}},
  };
  auto& bridge = TovelIPCWebViewBridge::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = makeView();
    platform::HeadlessPageDriver page(view);
    auto window = showInWindow(view, false);
    // The bridge is shared by all cases, so the view is registered under a client before it
    // scrolls and released at the end of the round.
    ASSERT_TRUE(bridge.registerWebView(view, "gesture-client", "w1", std::nullopt, 0, page.mainFrame().securityOrigin));
    for (const auto& each : c.events) view->scrollWheel(each);
    // The engine takes each event on a later turn.
    EXPECT_TRUE(view->handledEvents().empty());
    // Waiting for the full count shows that scrolling goes on for events that report nothing, too.
    platform::testing::runMainUntil([&] { return view->handledEvents().size() == c.events.size(); });
    // The page calls may come after the scroll events are handled. The extra turns give a surplus
    // call time to appear, without which the cases expecting none could pass too early.
    platform::testing::drainMainActor(2);
    std::vector<std::string> directions;
    for (const auto& record : page.evaluations()) {
      // A page call carries its message as a string argument. Values that are not strings, or that
      // don't mention the gesture method, belong to other calls and are skipped.
      for (const auto& [name, value] : record.arguments) {
        const auto text = platform::cfCast<platform::CFString>(value);
        if (!text || text->string().find(WebView::horizontalScrollGestureMethod) == std::string::npos) continue;
        // The quotes are part of the search, so the JSON value "right" is matched and not the bare
        // word inside other text. A gesture message without it counts as "left".
        directions.push_back(text->string().find("\"right\"") != std::string::npos ? "right" : "left");
      }
    }
    EXPECT_EQ(directions, c.directions);
    bridge.releaseClients(*view);
  }

  // Outside a window of the runtime nothing is sent, and scrolling goes on.
  auto view = makeView();
  platform::HeadlessPageDriver page(view);
  // 5 points would be reported inside a window, as the first case above shows with 2.0, so the
  // empty list below comes from the missing window.
  view->scrollWheel(scroll(5, 0, 1));
  platform::testing::runMainUntil([&] { return view->handledEvents().size() == 1; });
  EXPECT_TRUE(page.evaluations().empty());
}

TEST(WebViewClass, SwipesAndRotationsOfBackendWindowsBecomeWindowEvents) {
  testing::WebContentsBackend backend;
  auto view = makeView();
  auto window = showInWindow(view, true);
  auto plainView = makeView();
  // This window has the id w1 as well, so an event wrongly sent for it would appear as an extra
  // row in the comparison below.
  auto plainWindow = showInWindow(plainView, false);
  // Five swipes lead to four swipe events. {1, 1} must supply a vertical direction, since apart
  // from it only {0, -1} has a vertical part, and both "up" and "down" are expected. {0.5, 0} and
  // {1, 0} point the same way, yet one event is expected from the two.
  const std::vector<std::pair<double, double>> swipes = {{1, 1}, {0.5, 0}, {-1, 0}, {0, -1}, {1, 0}};
  for (const auto& [dx, dy] : swipes) {
    Event swipe = event(EventType::swipe);
    swipe.scrollingDeltaX = dx;
    swipe.scrollingDeltaY = dy;
    view->swipeWithEvent(swipe);
    plainView->swipeWithEvent(swipe);
  }
  Event rotate = event(EventType::rotate);
  // 12.5 has an exact binary form, so widening it from float adds no stray digits and the JSON
  // text is 1.25E1.
  rotate.rotation = 12.5f;
  view->rotateWithEvent(rotate);
  plainView->rotateWithEvent(rotate);
  // The engine gets every gesture, reported or not.
  EXPECT_EQ(view->handledEvents().size(), swipes.size() + 1);
  EXPECT_EQ(plainView->handledEvents().size(), swipes.size() + 1);

  // Each event leaves from a task of its own: compared as a set.
  std::vector<std::string> events;
  // Four swipe events and one rotation are due.
  for (const auto& message : backend.waitForReceived(5)) events.push_back(testing::describeReceived(message));
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(window:event:rotate-gesture {"windowId":"w1","rotation":1.25E1})",
                        R"(window:event:swipe {"windowId":"w1","direction":"down"})",
                        R"(window:event:swipe {"windowId":"w1","direction":"left"})",
                        R"(window:event:swipe {"windowId":"w1","direction":"right"})",
                        R"(window:event:swipe {"windowId":"w1","direction":"up"})",
                    }));
}

TEST(WebViewClass, KeyEquivalentsGoToTheAnnotationPopoverThenTheMenuThenThePage) {
  auto recorder = std::make_shared<ActionRecorder>();
  auto menu = std::make_shared<platform::Menu>();
  auto item = std::make_shared<platform::MenuItem>("Record", "recordedAction:", "m");
  item->setTarget(recorder);
  menu->addItem(item);
  auto application = platform::Application::shared();
  // The main menu belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const auto savedMenu = application->mainMenu();

  struct Case {
    const char* key;
    bool ignoreMenu;
    bool hasMenu;
    std::vector<std::string> menuActions;
    std::size_t pageEvents;
  };
  // "a" is taken by the popover, "m" by the menu item. "m" goes on to the page when the view
  // ignores menu shortcuts or when there is no menu, and "x" does so because neither the popover
  // nor the menu knows it.
  for (const auto& c : {Case{"a", false, true, {}, 0}, Case{"m", false, true, {"recordedAction:"}, 0},
                        Case{"m", true, true, {}, 1}, Case{"m", false, false, {}, 1}, Case{"x", false, true, {}, 1}}) {
    SCOPED_TRACE(std::string(c.key) + (c.ignoreMenu ? " ignoring the menu" : "") + (c.hasMenu ? "" : " no menu"));
    application->setMainMenu(c.hasMenu ? menu : nullptr);
    recorder->performed.clear();
    auto view = makeView();
    // The static cast is valid because showInWindow builds a TestWindow when `dynamic` is true.
    auto window = std::static_pointer_cast<TestWindow>(showInWindow(view, true, "a"));
    WebView::of(*view)->setShouldIgnoreMenuShortcuts(c.ignoreMenu);
    Event key = event(EventType::keyDown);
    key.characters = key.charactersIgnoringModifiers = c.key;
    key.modifierFlags = platform::ModifierFlags::command;
    // The view reports the key as handled when the popover or the menu took it. When the page gets
    // the event the answer is false.
    EXPECT_EQ(view->performKeyEquivalent(key), c.pageEvents == 0);
    // The popover is asked exactly once in each case, including those where the key ends up in the
    // menu or the page.
    EXPECT_EQ(window->offered, std::vector<std::string>{std::string("annotation ") + c.key});
    EXPECT_EQ(recorder->performed, c.menuActions);
    EXPECT_EQ(view->handledEvents().size(), c.pageEvents);
  }
  application->setMainMenu(savedMenu);
}

}  // namespace tovel
