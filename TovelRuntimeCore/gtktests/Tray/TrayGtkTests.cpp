// The tray methods on GTK, seen from a tray host on the private session bus:
// the host's clicks and menu choices reach the backend as the tray's events.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Methods/Tray/TrayTesting.hpp"
#include "TovelTesting/FakeStatusNotifierHost.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::FakeStatusNotifierHost;
using platform::testing::turnUntil;
using testing::onMain;

/// The top left corners of the override-redirect windows mapped on the X
/// screen now (popup menus among them), as another X client sees them.
std::vector<std::pair<int, int>> mappedPopups() {
  gdk_display_sync(gdk_display_get_default());  // our own requests reached the server
  std::vector<std::pair<int, int>> found;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    ADD_FAILURE() << "no X display";
    return found;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned index = 0; index < count; ++index) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[index], &attributes) != 0 && attributes.override_redirect &&
          attributes.map_state == IsViewable) {
        found.emplace_back(attributes.x, attributes.y);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

class TrayOnGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    HostStoreMenu::installStoreIdentity(std::nullopt);
    onMain([handle = backend.stdinHandle()]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->connect(handle);
    });
  }
  void TearDown() override {
    onMain([]() -> platform::Async<void> {
      auto& manager = TrayManager::shared();
      while (!manager.trayItems.empty()) manager.destroyTray(manager.trayItems.begin()->first);
      co_return;
    });
    for (const auto& session : platform::MenuTrackingSession::active()) session->dismiss();
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
    HostStoreMenu::resetStoreIdentity();
  }

  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(testing::trayMethodRegistry(), method, params);
  }

  /// The next `count` messages the backend received, as "method" or, for
  /// the tray's events, their names; the params of each in `params`.
  std::vector<std::string> heard(std::size_t count, std::vector<json::object>* params = nullptr) {
    std::vector<std::string> names;
    const bool arrived = turnUntil([&] { return backend.sink.lines().size() >= seen + count; });
    EXPECT_TRUE(arrived) << "the backend heard " << backend.sink.lines().size() - seen << " of " << count;
    const auto lines = backend.sink.lines();
    for (; seen < lines.size() && names.size() < count; ++seen) {
      const json::object message = json::parse(lines[seen]).as_object();
      const auto& sent = message.at("params").as_object();
      names.emplace_back(message.at("method") == "notify:tray:event" ? sent.at("eventName").as_string()
                                                                     : message.at("method").as_string());
      if (params != nullptr) params->push_back(sent);
    }
    return names;
  }

  testing::PipeBackend backend;
  std::size_t seen = 0;
};

TEST_F(TrayOnGtk, TheTrayHostSeesTheTrayAndItsClicksAndMenuChoicesReachTheBackend) {
  FakeStatusNotifierHost host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  ASSERT_EQ(call("tray.setTitle", R"({"id": "t", "title": "Tray"})"), json::value(true));
  ASSERT_EQ(call("tray.setToolTip", R"({"id": "t", "toolTip": "Tip"})"), json::value(true));
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto item = host.registered[0];
  ASSERT_TRUE(turnUntil([&] { return host.text(item, "Title") == std::optional<std::string>("Tray"); }));

  // Left and middle clicks, as the tray host asks for them.
  ASSERT_TRUE(host.callItem(item, "Activate", g_variant_new("(ii)", 5, 5)));
  std::vector<json::object> params;
  EXPECT_EQ(heard(3, &params), (std::vector<std::string>{"mouse-down", "click", "mouse-up"}));
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1].at("trayId"), "t");
  EXPECT_TRUE(params[1].contains("bounds"));
  ASSERT_TRUE(host.callItem(item, "SecondaryActivate", g_variant_new("(ii)", 5, 5)));
  EXPECT_EQ(heard(3), (std::vector<std::string>{"mouse-down", "middle-click", "mouse-up"}));

  // A right click opens the tray's context menu; the host shows it and the
  // user chooses an item: its click, then the right click, reach the backend.
  ASSERT_EQ(call("tray.setContextMenu",
                 R"({"id": "t", "menu": [{"label": "Open", "commandId": 7}, {"type": "separator"},
                                          {"label": "Quit", "commandId": 9}]})"),
            json::value(true));
  ASSERT_TRUE(host.callItem(item, "ContextMenu", g_variant_new("(ii)", 5, 5)));
  std::optional<FakeStatusNotifierHost::MenuEntry> menu;
  ASSERT_TRUE(turnUntil([&] {
    menu = host.menu(item);
    return menu && menu->find("Open") != nullptr;
  }));
  ASSERT_TRUE(host.menuEvent(item, menu->find("Open")->id, "clicked"));
  params.clear();
  EXPECT_EQ(heard(2, &params), (std::vector<std::string>{"notify:tray:menuClick", "right-click"}));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], (json::object{{"trayId", "t"}, {"commandId", 7}}));
  // Closed, the menu leaves the host's view again.
  ASSERT_TRUE(turnUntil([&] {
    menu = host.layout(item);
    return menu && menu->children.empty();
  }));

  // The changes that came while it registered did not register it again.
  EXPECT_EQ(host.registered.size(), 1u);

  // Destroyed, the tray leaves the bus.
  const std::string name = item.service;
  ASSERT_EQ(call("tray.destroy", R"({"id": "t"})"), json::value(true));
  ASSERT_TRUE(turnUntil([&] { return !host.hasOwner(name); }));
}

TEST_F(TrayOnGtk, AHostShowingTheMenuItselfGetsTheContextMenuOnItsRightClickAndNoPopupOfOursOpens) {
  FakeStatusNotifierHost host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  ASSERT_EQ(call("tray.setContextMenu",
                 R"({"id": "t", "menu": [{"label": "Open", "commandId": 7}, {"type": "separator"},
                                          {"label": "Quit", "commandId": 9}]})"),
            json::value(true));
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto item = host.registered[0];
  const std::size_t popupsBefore = mappedPopups().size();

  // The host's right click: it asks before it shows the menu, and hears back
  // once the tray's context menu is there; the host alone shows it.
  EXPECT_EQ(host.aboutToShow(item), std::optional<bool>(true));
  auto menu = host.layout(item);
  ASSERT_TRUE(menu);
  ASSERT_NE(menu->find("Open"), nullptr);
  ASSERT_NE(menu->find("Quit"), nullptr);
  ASSERT_TRUE(host.menuEvent(item, 0, "opened"));
  EXPECT_EQ(mappedPopups().size(), popupsBefore);

  // The user chooses from it: the choice, then the right click, reach the
  // backend, and the menu empties again.
  ASSERT_TRUE(host.menuEvent(item, menu->find("Open")->id, "clicked"));
  ASSERT_TRUE(host.menuEvent(item, 0, "closed"));
  std::vector<json::object> params;
  EXPECT_EQ(heard(2, &params), (std::vector<std::string>{"notify:tray:menuClick", "right-click"}));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], (json::object{{"trayId", "t"}, {"commandId", 7}}));
  EXPECT_TRUE(turnUntil([&] {
    menu = host.layout(item);
    return menu && menu->children.empty();
  }));

  // Shown again and closed with no choice: the right click alone.
  EXPECT_EQ(host.aboutToShow(item), std::optional<bool>(true));
  menu = host.layout(item);
  ASSERT_TRUE(menu);
  EXPECT_NE(menu->find("Quit"), nullptr);
  EXPECT_EQ(mappedPopups().size(), popupsBefore);
  ASSERT_TRUE(host.menuEvent(item, 0, "closed"));
  EXPECT_EQ(heard(1), (std::vector<std::string>{"right-click"}));
  EXPECT_TRUE(turnUntil([&] {
    menu = host.layout(item);
    return menu && menu->children.empty();
  }));

  // A host that leaves the menu to the item gets a popup of ours, at the
  // point it gives.
  ASSERT_TRUE(host.callItem(item, "ContextMenu", g_variant_new("(ii)", 230, 170)));
  std::vector<std::pair<int, int>> popups;
  ASSERT_TRUE(turnUntil([&] {
    popups = mappedPopups();
    return popups.size() > popupsBefore;
  }));
  EXPECT_TRUE(std::any_of(popups.begin(), popups.end(), [](const auto& at) {
    return std::abs(at.first - 230) <= 4 && std::abs(at.second - 170) <= 4;
  })) << "no popup at the host's point";
  menu = host.layout(item);
  ASSERT_TRUE(menu && menu->find("Quit") != nullptr);
  ASSERT_TRUE(host.menuEvent(item, menu->find("Quit")->id, "clicked"));
  params.clear();
  EXPECT_EQ(heard(2, &params), (std::vector<std::string>{"notify:tray:menuClick", "right-click"}));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], (json::object{{"trayId", "t"}, {"commandId", 9}}));
  EXPECT_TRUE(turnUntil([&] { return mappedPopups().size() == popupsBefore; }));
}

TEST_F(TrayOnGtk, AHostThatNeverSaysClosedGetsTheContextMenuAgainOnItsNextRightClick) {
  FakeStatusNotifierHost host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  ASSERT_EQ(call("tray.setContextMenu", R"({"id": "t", "menu": [{"label": "Open", "commandId": 7}]})"),
            json::value(true));
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto item = host.registered[0];

  EXPECT_EQ(host.aboutToShow(item), std::optional<bool>(true));
  ASSERT_TRUE(host.menuEvent(item, 0, "opened"));
  // The user dismissed the host's menu, and the host said nothing. Its next
  // right click ends that showing (whose right click reaches the backend)
  // and shows the context menu again, whose choice reaches the backend too.
  ASSERT_TRUE(host.aboutToShow(item));
  EXPECT_EQ(heard(1), (std::vector<std::string>{"right-click"}));
  const auto menu = host.layout(item);
  ASSERT_TRUE(menu && menu->find("Open") != nullptr);
  ASSERT_TRUE(host.menuEvent(item, menu->find("Open")->id, "clicked"));
  std::vector<json::object> params;
  EXPECT_EQ(heard(2, &params), (std::vector<std::string>{"notify:tray:menuClick", "right-click"}));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], (json::object{{"trayId", "t"}, {"commandId", 7}}));
}

TEST_F(TrayOnGtk, AHostShowingTheMenuOfATrayWithoutOneFindsItEmptyAndTheRightClickReachesTheBackend) {
  FakeStatusNotifierHost host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto item = host.registered[0];

  EXPECT_EQ(host.aboutToShow(item), std::optional<bool>(false));
  const auto menu = host.layout(item);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->children.empty());
  EXPECT_EQ(heard(1), (std::vector<std::string>{"right-click"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
