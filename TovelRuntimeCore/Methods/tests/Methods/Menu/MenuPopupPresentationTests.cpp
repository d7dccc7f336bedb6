/*
 * Checks the decisions around a popup by calling the functions for them directly, with no menu
 * being tracked. They settle which window it belongs to, which item it is positioned on, where it
 * appears, and which mouse-ups the web view is given afterwards. The fixture's headless queue
 * supplies the mouse location, pressed buttons and modifiers, so a test sets these before the
 * call. Cases that fall back with a warning are checked through the captured log.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuPopupPresentation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"
#include "Windows/ManagedTestWindows.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGPoint;
using platform::CGRect;
using platform::Event;
using platform::EventType;
using testing::recordText;

/// A view that keeps the mouse-ups that reach it (from a web view inside it).
class MouseUpRecorder : public platform::View {
 public:
  using View::View;
  // Left and right releases go into one list, so their order can be checked as well.
  void mouseUp(const Event& event) override { events.push_back(event); }
  void rightMouseUp(const Event& event) override { events.push_back(event); }
  std::vector<Event> events;
};

class MenuPopupPresentationTest : public testing::ManagedWindowsTest {
 protected:
  // The functions under test read the mouse through the installed queue; the destructor takes it
  // out again so that later tests do not see this one's state.
  MenuPopupPresentationTest() { platform::EventQueue::install(queue); }
  ~MenuPopupPresentationTest() override { platform::EventQueue::install(nullptr); }

  /// A shown window whose content holds a web view (in a container) below
  /// a plain view.
  std::shared_ptr<testing::TestWindow> webWindow(const std::string& id) {
    // The window's origin is away from the screen's, so mixing up window and screen coordinates
    // would show in the numbers.
    auto window = add(id, true, CGRect(100, 100, 600, 400));
    content = std::make_shared<MouseUpRecorder>(CGRect(0, 0, 600, 400));
    auto container = std::make_shared<platform::View>(CGRect(0, 0, 600, 400));
    webView = platform::HeadlessWebKit().makeWebView();
    webView->setFrame(CGRect(0, 0, 600, 400));
    // Added first, so a search for the web view has to get past a childless sibling and then go
    // down one level into the container.
    content->addSubview(std::make_shared<platform::View>(CGRect(0, 0, 10, 10)));
    container->addSubview(webView);
    content->addSubview(container);
    window->setContentView(content);
    return window;
  }

  std::shared_ptr<platform::HeadlessEventQueue> queue = std::make_shared<platform::HeadlessEventQueue>();
  std::shared_ptr<MouseUpRecorder> content;
  std::shared_ptr<platform::HeadlessWebView> webView;
};

TEST_F(MenuPopupPresentationTest, TheWindowIsTheNamedOneElseTheCallers) {
  auto named = add("main");
  auto caller = add("caller");
  const json::object byName{{"windowId", "main"}};
  const json::object unknown{{"windowId", "gone"}};
  // A windowId of the wrong type counts as none given: the caller's window is used without a
  // warning.
  const json::object mistyped{{"windowId", 5}};
  EXPECT_EQ(resolveMenuWindow(&byName, caller), named);
  EXPECT_EQ(resolveMenuWindow(&mistyped, caller), caller);
  EXPECT_EQ(resolveMenuWindow(nullptr, caller), caller);
  EXPECT_EQ(resolveMenuWindow(nullptr, nullptr), nullptr);
  // Must come before the call with the unknown id, since that is the one expected to write this
  // warning.
  EXPECT_TRUE(recordText(logs, "Could not find menu target window").empty());
  EXPECT_EQ(resolveMenuWindow(&unknown, caller), caller);
  EXPECT_NE(recordText(logs, "Could not find menu target window").find("gone"), std::string::npos);
}

TEST_F(MenuPopupPresentationTest, OnlyAnIndexAmongTheItemsPositionsTheMenu) {
  platform::Menu menu;
  for (const char* title : {"a", "b", "c"}) menu.addItem(std::make_shared<platform::MenuItem>(title));
  // Leaving the index out is normal and logs nothing, unlike an index out of range.
  EXPECT_EQ(menuItemToPosition(menu, std::nullopt), nullptr);
  EXPECT_EQ(menuItemToPosition(menu, 0), menu.items()[0]);
  EXPECT_EQ(menuItemToPosition(menu, 2), menu.items()[2]);
  EXPECT_TRUE(recordText(logs, "MenuPopup: ignoring invalid positioningItem").empty());
  // With three items the valid indexes are 0 to 2, so 3 is the first one past the end. The 64-bit
  // limits guard against an index being narrowed or wrapped into the valid range.
  for (const std::int64_t index : {std::int64_t{5}, std::int64_t{3}, std::int64_t{-1}, INT64_MAX, INT64_MIN}) {
    EXPECT_EQ(menuItemToPosition(menu, index), nullptr) << index;
  }
  std::size_t warnings = 0;
  // The comparison adds 1 for each matching record, giving one warning for each of the five
  // refused indexes.
  for (const auto& text : logs.texts()) warnings += text.find("MenuPopup: ignoring invalid positioningItem") != std::string::npos;
  EXPECT_EQ(warnings, 5u);
  const std::string warning = recordText(logs, "MenuPopup: ignoring invalid positioningItem");
  // 5 is the first index refused above, and the warning names it along with the number of items.
  EXPECT_NE(warning.find("positioningItem: 5"), std::string::npos) << warning;
  EXPECT_NE(warning.find("itemCount: 3"), std::string::npos) << warning;
}

TEST_F(MenuPopupPresentationTest, PointsBecomeTheMenusPlace) {
  auto window = webWindow("main");
  const CGRect screen = referenceScreenFrame(window.get());
  queue->setMouseLocation(CGPoint{33, 44});

  // No point: at the mouse, in no view.
  auto atMouse = menuPopupPlacement(std::nullopt, "view", window, std::nullopt);
  EXPECT_EQ(atMouse.location, (CGPoint{33, 44}));
  EXPECT_EQ(atMouse.view, nullptr);

  // Screen terms (any space but "view"): y 0 is the top of the reference screen.
  for (const char* space : {"screen", "window", "View"}) {
    // The comparison with "view" is exact: "View" with a capital is treated as screen terms.
    auto onScreen = menuPopupPlacement(CGPoint{100, 0}, space, window, 1);
    // Screen y grows upwards while the caller's y grows downwards, so y 0 lands on maxY; x is
    // counted from the screen's left edge.
    EXPECT_EQ(onScreen.location, (CGPoint{screen.minX() + 100, screen.maxY()})) << space;
    EXPECT_EQ(onScreen.view, nullptr) << space;
  }

  // View terms over a web view: web views are flipped, y 0 stays the top.
  auto overWebView = menuPopupPlacement(CGPoint{100, 0}, "view", window, std::nullopt);
  // The placement names the web view nested in the container, not the window's content view.
  EXPECT_EQ(overWebView.view, webView);
  EXPECT_EQ(overWebView.location, (CGPoint{100, 0}));

  // A content view without a web view (not flipped): y 0 is its top too.
  auto plain = add("plain", true, CGRect(0, 0, 300, 200));
  plain->setContentView(std::make_shared<platform::View>(CGRect(0, 0, 300, 200)));
  auto overPlain = menuPopupPlacement(CGPoint{100, 0}, "view", plain, std::nullopt);
  EXPECT_EQ(overPlain.view, plain->contentView());
  // This view's y starts at the bottom, so the caller's y is taken from the height: 200 - 0 = 200.
  EXPECT_EQ(overPlain.location, (CGPoint{100, 200}));
}

TEST_F(MenuPopupPresentationTest, ViewTermsWithoutAWindowFallBackToTheMouse) {
  queue->setMouseLocation(CGPoint{5, 6});
  // A point was given, but without a window there is no view to measure it in, so the point is
  // dropped and a warning logged.
  auto placement = menuPopupPlacement(CGPoint{100, 0}, "view", nullptr, std::nullopt);
  EXPECT_EQ(placement.location, (CGPoint{5, 6}));
  EXPECT_EQ(placement.view, nullptr);
  EXPECT_FALSE(recordText(logs, "MenuPopup: no window available for view coordinates").empty());
}

TEST_F(MenuPopupPresentationTest, TheFirstWebViewIsFoundDepthFirst) {
  webWindow("main");
  EXPECT_EQ(firstWebView(content), webView);
  // The starting view itself counts, so a web view passed in is its own answer.
  EXPECT_EQ(firstWebView(webView), webView);
  EXPECT_EQ(firstWebView(std::make_shared<platform::View>(CGRect(0, 0, 1, 1))), nullptr);
  EXPECT_EQ(firstWebView(nullptr), nullptr);
}

TEST_F(MenuPopupPresentationTest, TheWebViewGetsTheMouseUpsItMissedOnceNoButtonIsHeld) {
  auto window = webWindow("main");
  // The queue holds screen coordinates. Converting from (40, 50) in the window lets the events
  // below prove that the location is converted back.
  queue->setMouseLocation(window->convertPointToScreen(CGPoint{40, 50}));
  queue->setModifierFlags(platform::ModifierFlags::shift);

  deliverBalancingMouseUpToWebView(0, window);  // nothing was held
  queue->setPressedMouseButtons(0b10);
  // The first argument is what was held at opening, the queue tells what is held now. A release is
  // made up only once the queue reports no button.
  deliverBalancingMouseUpToWebView(0b10, window);  // a button is still held
  EXPECT_TRUE(content->events.empty());

  queue->setPressedMouseButtons(0);
  // Both bits are set, so two events are due: bit 0 gives the left release, then bit 1 the right
  // one.
  deliverBalancingMouseUpToWebView(0b11, window);
  ASSERT_EQ(content->events.size(), 2u);
  EXPECT_EQ(content->events[0].type, EventType::leftMouseUp);
  EXPECT_EQ(content->events[1].type, EventType::rightMouseUp);
  // The location and modifiers come from the queue at the time of delivery, and the number from
  // the target window.
  for (const auto& event : content->events) {
    EXPECT_EQ(event.locationInWindow, (CGPoint{40, 50}));
    EXPECT_EQ(event.windowNumber, window->windowNumber());
    EXPECT_EQ(event.modifierFlags, platform::ModifierFlags::shift);
    EXPECT_EQ(event.clickCount, 1);
  }
  // Without any window nothing happens.
  deliverBalancingMouseUpToWebView(0b01, nullptr);
  EXPECT_EQ(content->events.size(), 2u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
