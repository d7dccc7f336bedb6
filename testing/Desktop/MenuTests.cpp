// The menu family on the desktop: the application menu and a context menu,
// opened and chosen as a user would (XTest keys and clicks), heard by the
// backend and the page.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;

bool isCommand(const json::value& data, std::int64_t commandId) {
  return data.is_object() && data.as_object().contains("commandId") && data.at("commandId") == commandId;
}

/// GTK takes a button released within this long (on the X server's clock)
/// of the event that opened a menu as the end of the opening gesture, and
/// chooses nothing: the menu stays open.
constexpr unsigned gtkMenuOpeningMilliseconds = 500;

/// Closes, when the test ends however it ends, what it left open of the
/// app's menus (they hold the keyboard and the pointer, and would take the
/// next family's keys and clicks); fails the test when one stays.
class MenusClosedAtEnd {
 public:
  MenusClosedAtEnd() = default;
  MenusClosedAtEnd(const MenusClosedAtEnd&) = delete;
  MenusClosedAtEnd& operator=(const MenusClosedAtEnd&) = delete;
  ~MenusClosedAtEnd() { EXPECT_TRUE(x().closePopupMenusOf(app().pid())) << "a menu of the app stays open"; }
};

/// The pop-up menu of the app that shows and is none of `before`, once it shows.
std::optional<Window> waitForNewPopupMenu(const std::vector<Window>& before) {
  std::optional<Window> found;
  eventually([&] {
    for (const Window popup : x().popupMenusOf(app().pid())) {
      if (std::find(before.begin(), before.end(), popup) == before.end()) found = popup;
    }
    return found.has_value();
  });
  return found;
}

TEST(Menu, TheApplicationMenusItemReachesTheBackend) {
  const MenusClosedAtEnd closed;
  const json::array menu{json::object{
      {"label", "Fixture"}, {"submenu", json::array{json::object{{"label", "Do Thing"}, {"commandId", 41}}}}}};
  resultOf(app().call("backend", "menu.setApplicationMenu", json::object{{"menu", menu}}), "menu.setApplicationMenu");

  x().activate(mainWindow());
  ASSERT_TRUE(x().waitUntilActive(mainWindow())) << "the main window never had the focus";
  // F10 opens the main menu with its first menu; that menu is the pop-up
  // shown for the menu-bar item, its one item "Do Thing".
  x().pressChord("F10");
  const Time opened = x().serverTime();
  Window submenu = None;
  ASSERT_TRUE(eventually([&] {
    for (const Window popup : x().popupMenusOf(app().pid())) {
      const auto owner = x().transientFor(popup);
      if (owner && x().hasAtom(*owner, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_POPUP_MENU")) submenu = popup;
    }
    return submenu != None;
  })) << "F10 opened no menu";
  // The user's click comes after the key's opening gesture.
  ASSERT_TRUE(x().waitForServerTimePast(opened, gtkMenuOpeningMilliseconds));
  const auto item = x().clientGeometry(submenu);
  x().click(item.x + item.width / 2, item.y + item.height / 2);

  const auto click = app().waitForEvent("notify:menu:click", [](const json::value& data) { return isCommand(data, 41); });
  ASSERT_TRUE(click) << "the backend never heard the click";
  // A click, not the item's key equivalent.
  EXPECT_EQ(click->data.at("event"), (json::object{{"shiftKey", false},
                                                   {"ctrlKey", false},
                                                   {"altKey", false},
                                                   {"metaKey", false},
                                                   {"triggeredByAccelerator", false}}))
      << json::serialize(click->data);
  EXPECT_TRUE(eventually([&] { return x().popupMenusOf(app().pid()).empty(); })) << "the menu stayed open";
}

TEST(Menu, AContextMenuFromThePageAnswersTheChosenItem) {
  const MenusClosedAtEnd closed;
  const json::array items{json::object{{"label", "First"}, {"commandId", 51}},
                          json::object{{"label", "Second"}, {"commandId", 52}}};
  x().activate(mainWindow());
  ASSERT_TRUE(x().waitUntilActive(mainWindow()));
  const auto before = x().popupMenusOf(app().pid());
  const auto call = app().send(
      "page", "menu.popup", json::object{{"items", items}, {"x", 40}, {"y", 40}, {"coordinateSpace", "view"}});
  const auto popup = waitForNewPopupMenu(before);
  ASSERT_TRUE(popup) << "no menu popped up";
  // At the point asked for, in the window's client area.
  const auto at = x().clientGeometry(*popup);
  const auto client = x().clientGeometry(mainWindow());
  EXPECT_NEAR(at.x, client.x + 40, 2);
  EXPECT_NEAR(at.y, client.y + 40, 2);

  x().pressChord("Down");
  x().pressChord("Down");
  x().pressChord("Return");
  const auto answer = resultOf(app().outcome(call), "menu.popup");
  EXPECT_TRUE(isCommand(answer, 52)) << json::serialize(answer);
  EXPECT_TRUE(eventually([&] { return x().popupMenusOf(app().pid()).empty(); })) << "the menu stayed open";

  // Dismissed with Escape: no item.
  const auto shown = x().popupMenusOf(app().pid());
  const auto dismissed = app().send("page", "menu.popup", json::object{{"items", items}});
  ASSERT_TRUE(waitForNewPopupMenu(shown)) << "no menu popped up";
  x().pressChord("Escape");
  EXPECT_EQ(resultOf(app().outcome(dismissed), "menu.popup"), json::object{});
  EXPECT_TRUE(eventually([&] { return x().popupMenusOf(app().pid()).empty(); })) << "the menu stayed open";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
