// The menu family on the desktop: the application menu and a context menu,
// opened and chosen as a user would (XTest keys and clicks), heard by the
// backend and the page.

#include <gtest/gtest.h>

#include <string>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;

bool isCommand(const json::value& data, std::int64_t commandId) {
  return data.is_object() && data.as_object().contains("commandId") && data.at("commandId") == commandId;
}

TEST(Menu, TheApplicationMenusItemReachesTheBackend) {
  const json::array menu{json::object{
      {"label", "Fixture"}, {"submenu", json::array{json::object{{"label", "Do Thing"}, {"commandId", 41}}}}}};
  resultOf(app().call("backend", "menu.setApplicationMenu", json::object{{"menu", menu}}), "menu.setApplicationMenu");

  x().activate(mainWindow());
  ASSERT_TRUE(x().waitUntilActive(mainWindow())) << "the main window never had the focus";
  // F10 opens the main menu with its first menu; that menu is the pop-up
  // shown for the menu-bar item, its one item "Do Thing".
  x().pressChord("F10");
  Window submenu = None;
  ASSERT_TRUE(eventually([&] {
    for (const Window popup : x().popupMenusOf(app().pid())) {
      const auto owner = x().transientFor(popup);
      if (owner && x().hasAtom(*owner, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_POPUP_MENU")) submenu = popup;
    }
    return submenu != None;
  })) << "F10 opened no menu";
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
  const json::array items{json::object{{"label", "First"}, {"commandId", 51}},
                          json::object{{"label", "Second"}, {"commandId", 52}}};
  x().activate(mainWindow());
  ASSERT_TRUE(x().waitUntilActive(mainWindow()));
  const auto call = app().send(
      "page", "menu.popup", json::object{{"items", items}, {"x", 40}, {"y", 40}, {"coordinateSpace", "view"}});
  ASSERT_TRUE(eventually([&] { return !x().popupMenusOf(app().pid()).empty(); })) << "no menu popped up";
  const Window popup = x().popupMenusOf(app().pid()).back();
  // At the point asked for, in the window's client area.
  const auto at = x().clientGeometry(popup);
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
  const auto dismissed = app().send("page", "menu.popup", json::object{{"items", items}});
  ASSERT_TRUE(eventually([&] { return !x().popupMenusOf(app().pid()).empty(); })) << "no menu popped up";
  x().pressChord("Escape");
  EXPECT_EQ(resultOf(app().outcome(dismissed), "menu.popup"), json::object{});
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
