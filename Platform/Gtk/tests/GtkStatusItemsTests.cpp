#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

// Another test of this unit may have brought X11's `Success` macro in.
#pragma push_macro("Success")
#undef Success
#include "Gtk/GtkStatusItems.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelTesting/FakeStatusNotifierHost.hpp"
#include "TovelTesting/GtkTesting.hpp"
#pragma pop_macro("Success")

namespace TOVEL_UNITY_ID {

using platform::gtk::GtkStatusBarBackend;
using platform::testing::FakeStatusNotifierHost;
using platform::testing::turnUntil;

/// A responder that records the actions it receives, and the events that
/// sent the button's action.
class Recorder : public platform::Responder {
 public:
  Recorder() {
    addAction("openWindow:", [this](const std::any&) { performed.push_back("openWindow:"); });
    addAction("pressed:", [this](const std::any&) {
      if (const auto& event = platform::Application::shared()->currentEvent()) pressed.push_back(event->type);
    });
  }
  std::vector<std::string> performed;
  std::vector<platform::EventType> pressed;
};

/// A 2 x 1 image: an opaque red pixel, then a half-transparent blue one.
platform::Image twoPixels() {
  return platform::Image(
      std::make_shared<const platform::CGImage>(2, 1, std::vector<std::uint8_t>{0xff, 0, 0, 0xff, 0, 0, 0xff, 0x80}),
      platform::CGSize(2, 1));
}

class GtkStatusItemsTest : public ::testing::Test {
 protected:
  GtkStatusItemsTest() { platform::StatusBarBackend::install(backend); }
  ~GtkStatusItemsTest() override { platform::gtk::installGtkStatusItems(); }

  std::shared_ptr<platform::StatusItem> newItem() {
    return platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::variableLength);
  }

  std::shared_ptr<GtkStatusBarBackend> backend = std::make_shared<GtkStatusBarBackend>();
};

TEST_F(GtkStatusItemsTest, AnItemWithoutAMenuShowsItsTitleIconAndToolTipToTheTrayHost) {
  FakeStatusNotifierHost host;
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(turnUntil([&] { return backend->hasTray(); }));
  auto item = newItem();
  item->button()->setTitle("Hello");
  item->button()->setImage(twoPixels());
  item->button()->setToolTip("Syncing");

  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto registered = host.registered[0];
  EXPECT_TRUE(registered.service.starts_with("org.kde.StatusNotifierItem-")) << registered.service;
  EXPECT_EQ(host.text(registered, "Title"), "Hello");
  EXPECT_EQ(host.text(registered, "Status"), "Active");
  EXPECT_EQ(host.text(registered, "Category"), "ApplicationStatus");
  EXPECT_FALSE(host.text(registered, "Id").value_or("").empty());
  EXPECT_EQ(host.text(registered, "Menu"), "/MenuBar");
  ASSERT_TRUE(turnUntil([&] { return backend->isShown(*item); }));

  // The icon: width, height and ARGB32 in network byte order.
  GVariant* icon = host.property(registered, "IconPixmap");
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(g_variant_n_children(icon), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(icon, 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(argb, argb + size),
            (std::vector<std::uint8_t>{0xff, 0xff, 0, 0, 0x80, 0, 0, 0xff}));
  g_variant_unref(bytes);
  g_variant_unref(icon);

  GVariant* tip = host.property(registered, "ToolTip");
  ASSERT_NE(tip, nullptr);
  const gchar* tipTitle = nullptr;
  g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tipTitle, nullptr);
  EXPECT_STREQ(tipTitle, "Syncing");
  g_variant_unref(tip);

  // Changes are announced, and read back new.
  const std::size_t before = host.signals.size();
  item->button()->setTitle("Bye");
  item->button()->setToolTip("Idle");
  item->button()->setImage(std::nullopt);
  ASSERT_TRUE(turnUntil([&] {
    return host.heard(registered, "NewTitle", before) && host.heard(registered, "NewToolTip", before) &&
           host.heard(registered, "NewIcon", before);
  }));
  EXPECT_EQ(host.text(registered, "Title"), "Bye");
  icon = host.property(registered, "IconPixmap");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(g_variant_n_children(icon), 0u);
  g_variant_unref(icon);

  // Hidden, the item leaves the bus.
  const std::string name = registered.service;
  item->setVisible(false);
  ASSERT_TRUE(turnUntil([&] { return !host.hasOwner(name); }));
  EXPECT_FALSE(backend->isShown(*item));
}

TEST_F(GtkStatusItemsTest, AnItemMadeBeforeTheTrayRegistersWhenItsWatcherAppears) {
  auto item = newItem();
  item->button()->setTitle("Early");
  // Let the queued jobs run: nothing goes on the bus without a watcher.
  bool ran = false;
  platform::DispatchQueue::main().async([&] { ran = true; });
  ASSERT_TRUE(turnUntil([&] { return ran; }));
  EXPECT_FALSE(backend->hasTray());
  EXPECT_FALSE(backend->busName(*item));

  {
    FakeStatusNotifierHost host;
    ASSERT_TRUE(host.waitForRegistrations(1));
    EXPECT_EQ(host.text(host.registered[0], "Title"), "Early");
  }
  // The tray host goes and another comes: the item registers again.
  ASSERT_TRUE(turnUntil([&] { return !backend->hasTray(); }));
  FakeStatusNotifierHost next;
  ASSERT_TRUE(next.waitForRegistrations(1));
  EXPECT_EQ(next.text(next.registered[0], "Title"), "Early");
}

TEST_F(GtkStatusItemsTest, TheHostsClicksReachTheButtonAsThePointersWould) {
  FakeStatusNotifierHost host;
  auto target = std::make_shared<Recorder>();
  auto item = newItem();
  item->button()->setTitle("Clicks");
  item->button()->setTarget(target);
  item->button()->setAction("pressed:");
  using platform::EventMask;
  item->button()->sendActionOn(EventMask::leftMouseDown | EventMask::leftMouseUp | EventMask::rightMouseDown |
                               EventMask::rightMouseUp | EventMask::otherMouseDown | EventMask::otherMouseUp);
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto registered = host.registered[0];

  using platform::EventType;
  struct Case {
    const char* method;
    std::vector<EventType> pressed;
  };
  const std::vector<Case> cases = {
      {"Activate", {EventType::leftMouseDown, EventType::leftMouseUp}},
      {"SecondaryActivate", {EventType::otherMouseDown, EventType::otherMouseUp}},
      {"ContextMenu", {EventType::rightMouseDown, EventType::rightMouseUp}},
  };
  for (const auto& each : cases) {
    target->pressed.clear();
    ASSERT_TRUE(host.callItem(registered, each.method, g_variant_new("(ii)", 10, 20))) << each.method;
    ASSERT_TRUE(turnUntil([&] { return target->pressed.size() >= 2; })) << each.method;
    EXPECT_EQ(target->pressed, each.pressed) << each.method;
  }
  EXPECT_TRUE(host.callItem(registered, "Scroll", g_variant_new("(is)", 3, "vertical")));
}

/// Writes down when a menu opens and closes.
class MenuWatch : public platform::MenuDelegate {
 public:
  void menuWillOpen(platform::Menu&) override { told.push_back("will open"); }
  void menuDidClose(platform::Menu&) override { told.push_back("did close"); }
  std::vector<std::string> told;
};

TEST_F(GtkStatusItemsTest, TheMenuIsPublishedForTheHostAndItsClickPerformsTheItem) {
  FakeStatusNotifierHost host;
  auto target = std::make_shared<Recorder>();
  auto item = newItem();
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto registered = host.registered[0];
  // No menu: an empty root.
  auto empty = host.menu(registered);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->children.empty());
  EXPECT_EQ(empty->property("children-display"), "submenu");

  auto menu = std::make_shared<platform::Menu>();
  menu->setAutoenablesItems(false);
  auto open = std::make_shared<platform::MenuItem>("Open_Window", "openWindow:");
  open->setTarget(target);
  menu->addItem(open);
  menu->addItem(platform::MenuItem::separatorItem());
  auto off = std::make_shared<platform::MenuItem>("Off");
  off->setEnabled(false);
  menu->addItem(off);
  auto checked = std::make_shared<platform::MenuItem>("Checked");
  checked->setState(platform::ControlStateValue::on);
  menu->addItem(checked);
  auto hidden = std::make_shared<platform::MenuItem>("Hidden");
  hidden->setHidden(true);
  menu->addItem(hidden);
  auto more = std::make_shared<platform::MenuItem>("More");
  auto submenu = std::make_shared<platform::Menu>();
  auto deep = std::make_shared<platform::MenuItem>("Deep", "openWindow:");
  deep->setTarget(target);
  submenu->addItem(deep);
  more->setSubmenu(submenu);
  menu->addItem(more);
  auto watch = std::make_shared<MenuWatch>();
  menu->setDelegate(watch);

  const std::size_t before = host.signals.size();
  item->setMenu(menu);
  ASSERT_TRUE(turnUntil([&] { return host.heard(registered, "LayoutUpdated", before); }));
  const auto root = host.menu(registered);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->children.size(), 6u);
  const auto& entries = root->children;
  EXPECT_EQ(entries[0].property("label"), "Open__Window");
  EXPECT_EQ(entries[1].property("type"), "separator");
  EXPECT_EQ(entries[2].property("enabled"), "false");
  EXPECT_EQ(entries[3].property("toggle-type"), "checkmark");
  EXPECT_EQ(entries[3].property("toggle-state"), "1");
  EXPECT_EQ(entries[4].property("visible"), "false");
  EXPECT_EQ(entries[5].property("children-display"), "submenu");
  ASSERT_EQ(entries[5].children.size(), 1u);
  EXPECT_EQ(entries[5].children[0].property("label"), "Deep");
  EXPECT_EQ(entries[0].property("enabled"), "");  // written only when false

  // The host shows the menu and the user clicks items, one in the submenu.
  ASSERT_TRUE(host.menuEvent(registered, 0, "opened"));
  ASSERT_TRUE(host.menuEvent(registered, entries[0].id, "clicked"));
  ASSERT_TRUE(host.menuEvent(registered, entries[5].children[0].id, "clicked"));
  ASSERT_TRUE(host.menuEvent(registered, 0, "closed"));
  ASSERT_TRUE(turnUntil([&] { return target->performed.size() == 2; }));
  EXPECT_EQ(watch->told, (std::vector<std::string>{"will open", "did close"}));

  // An item's own change is announced as its properties; ids stay.
  const std::size_t changed = host.signals.size();
  checked->setState(platform::ControlStateValue::off);
  checked->setTitle("Unchecked");
  std::uint32_t revision = 0;
  const auto again = host.menu(registered, &revision);
  ASSERT_TRUE(again);
  EXPECT_TRUE(host.heard(registered, "ItemsPropertiesUpdated", changed));
  EXPECT_EQ(again->children[3].id, entries[3].id);
  EXPECT_EQ(again->children[3].property("label"), "Unchecked");
  EXPECT_EQ(again->children[3].property("toggle-type"), "");
  item.reset();
}

/// Does what an app does that shows a menu only for a right click: the
/// click gives the item `menu`, pops it up, and takes it back once the popup
/// ended.
class RightClickMenus : public platform::Responder {
 public:
  explicit RightClickMenus(std::shared_ptr<platform::StatusItem> item) : item_(std::move(item)) {
    addAction("rightClicked:", [this](const std::any&) {
      ++rightClicks;
      item_->setMenu(menu);
      platform::Task<void>(
          [item = item_, menu = menu, ended = ended]() -> platform::Async<void> {
            auto popup = menu->popUp(nullptr, platform::CGPoint{}, nullptr);
            co_await std::move(popup);
            ++*ended;
            item->setMenu(nullptr);
          },
          platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    });
    menu->setAutoenablesItems(false);
    menu->addItem(std::make_shared<platform::MenuItem>("Open"));
  }
  std::shared_ptr<platform::Menu> menu = std::make_shared<platform::Menu>();
  int rightClicks = 0;
  /// The popups that ended.
  std::shared_ptr<int> ended = std::make_shared<int>(0);

 private:
  std::shared_ptr<platform::StatusItem> item_;
};

TEST_F(GtkStatusItemsTest, TheHostsRequestForTheRootIsItsRightClickAndEndsItsLastShowing) {
  FakeStatusNotifierHost host;
  auto item = newItem();
  auto clicks = std::make_shared<RightClickMenus>(item);
  item->button()->setTarget(clicks);
  item->button()->setAction("rightClicked:");
  item->button()->sendActionOn(platform::EventMask::rightMouseDown);
  ASSERT_TRUE(host.waitForRegistrations(1));
  const auto registered = host.registered[0];
  const auto shows = [&](const char* label) {
    const auto menu = host.layout(registered);
    return menu && menu->find(label) != nullptr;
  };

  // A group naming the root (and an id the menu lacks) is the right click;
  // its answer waits for the click's menu, whose root the host reads again.
  EXPECT_EQ(host.aboutToShowGroup(registered, {0, 999}),
            (FakeStatusNotifierHost::GroupAnswer{{0}, {999}}));
  EXPECT_EQ(clicks->rightClicks, 1);
  EXPECT_TRUE(shows("Open"));
  ASSERT_TRUE(host.menuEvent(registered, 0, "opened"));

  // The host never says "closed": asked for the root again, its last
  // showing ended, and this request is a right click of its own (the click
  // gave the same menu back, so the host's copy of it still holds).
  EXPECT_TRUE(host.aboutToShow(registered));
  EXPECT_EQ(*clicks->ended, 1);
  EXPECT_EQ(clicks->rightClicks, 2);
  EXPECT_TRUE(shows("Open"));
  // Re-read within the showing, the layout ends nothing; a group without
  // the root clicks nothing.
  const auto open = host.layout(registered)->find("Open")->id;
  EXPECT_EQ(host.aboutToShowGroup(registered, {open}), (FakeStatusNotifierHost::GroupAnswer{{}, {}}));
  EXPECT_EQ(clicks->rightClicks, 2);
  EXPECT_EQ(*clicks->ended, 1);

  // The same for a group naming the root again; "closed" then ends it.
  const auto again = host.aboutToShowGroup(registered, {0});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->idErrors.empty());
  EXPECT_EQ(*clicks->ended, 2);
  EXPECT_EQ(clicks->rightClicks, 3);
  ASSERT_TRUE(host.menuEvent(registered, 0, "closed"));
  ASSERT_TRUE(turnUntil([&] { return *clicks->ended == 3 && !shows("Open"); }));
  EXPECT_EQ(clicks->rightClicks, 3);
  item.reset();
}

TEST_F(GtkStatusItemsTest, TheDoubleClickIntervalIsTheDesktopsSetting) {
  GtkSettings* settings = gtk_settings_get_default();
  gint saved = 0;
  g_object_get(settings, "gtk-double-click-time", &saved, nullptr);
  g_object_set(settings, "gtk-double-click-time", 321, nullptr);
  EXPECT_DOUBLE_EQ(platform::Event::doubleClickInterval(), 0.321);
  g_object_set(settings, "gtk-double-click-time", saved, nullptr);
}

}  // namespace TOVEL_UNITY_ID
