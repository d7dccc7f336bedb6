#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Gtk/GtkStatusItems.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::gtk::GtkStatusBarBackend;

constexpr const char* fakeWatcherInterface = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

/// A tray host's watcher on the private session bus, on a connection of its own.
class FakeWatcher {
 public:
  FakeWatcher() {
    EXPECT_TRUE(service_.ready());
  }

  /// The items registered so far: the sender's bus name and the object path it gave.
  struct Registered {
    std::string sender;
    std::string service;
  };
  std::vector<Registered> registered;

  /// A property of a registered item, read over the bus; none when it
  /// cannot be read. The item answers from this process's main loop, which
  /// turns meanwhile.
  std::optional<std::string> itemProperty(const Registered& item, const char* name) {
    const std::string path = item.service.starts_with("/") ? item.service : "/StatusNotifierItem";
    struct Answer {
      bool done = false;
      GVariant* reply = nullptr;
    } answer;
    g_dbus_connection_call(
        service_.connection(), item.sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          a->done = true;
        },
        &answer);
    if (!platform::testing::turnUntil([&] { return answer.done; }) || answer.reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(answer.reply, "(v)", &value);
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(answer.reply);
    return text;
  }

 private:
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* watcher = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      watcher->registered.push_back({sender, service});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer) {
    const std::string_view which = name;
    if (which == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (which == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusInterfaceVTable table_{call, property, nullptr, {}};
  platform::testing::FakeBusService service_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                             fakeWatcherInterface, table_, this};
};

/// A responder that records the actions it receives.
class Recorder : public platform::Responder {
 public:
  Recorder() {
    addAction("openWindow:", [this](const std::any&) { performed.push_back("openWindow:"); });
  }
  std::vector<std::string> performed;
};

std::shared_ptr<platform::Menu> trayMenu(const std::shared_ptr<Recorder>& target) {
  auto menu = std::make_shared<platform::Menu>();
  auto open = std::make_shared<platform::MenuItem>("Open Window", "openWindow:");
  open->setTarget(target);
  menu->addItem(open);
  menu->addItem(platform::MenuItem::separatorItem());
  menu->addItem(std::make_shared<platform::MenuItem>("Inert"));
  return menu;
}

/// Activates the item of `menu` labelled `label`; false when there is none.
bool activate(GtkMenu* menu, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  bool found = false;
  for (GList* each = children; each != nullptr && !found; each = each->next) {
    if (!GTK_IS_MENU_ITEM(each->data)) continue;
    const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(each->data));
    if (text != nullptr && label == text) {
      gtk_menu_item_activate(GTK_MENU_ITEM(each->data));
      found = true;
    }
  }
  g_list_free(children);
  return found;
}

class GtkStatusItemsTest : public ::testing::Test {
 protected:
  GtkStatusItemsTest() { platform::StatusBarBackend::install(backend); }
  ~GtkStatusItemsTest() override { platform::gtk::installGtkStatusItems(); }

  std::shared_ptr<GtkStatusBarBackend> backend = std::make_shared<GtkStatusBarBackend>();
};

TEST_F(GtkStatusItemsTest, AnItemWithAMenuRegistersWithTheTraysWatcher) {
  FakeWatcher watcher;
  ASSERT_TRUE(platform::testing::turnUntil([&] { return backend->hasTray(); }));
  auto target = std::make_shared<Recorder>();
  auto item = platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::variableLength);
  item->button()->setTitle("Hello");
  // Without a menu the item keeps its state only.
  auto bare = platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::squareLength);
  item->setMenu(trayMenu(target));

  ASSERT_TRUE(platform::testing::turnUntil([&] { return watcher.registered.size() == 1; }));
  EXPECT_TRUE(backend->isShown(*item));
  EXPECT_FALSE(backend->isShown(*bare));
  EXPECT_EQ(watcher.itemProperty(watcher.registered[0], "Status"), "Active");
  EXPECT_EQ(watcher.itemProperty(watcher.registered[0], "Title"), "Hello");

  // Choosing an item of the tray's menu sends its action.
  GtkMenu* menu = backend->shownMenu(*item);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(activate(menu, "Open Window"));
  ASSERT_TRUE(platform::testing::turnUntil([&] { return target->performed.size() == 1; }));

  // Hidden, the item leaves the tray; released, it is forgotten.
  item->setVisible(false);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !backend->isShown(*item); }));
  item.reset();
  bare.reset();
}

TEST_F(GtkStatusItemsTest, WithoutATrayItemsKeepTheirStateOnly) {
  auto item = platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::variableLength);
  item->setMenu(trayMenu(std::make_shared<Recorder>()));
  // Let the queued jobs run: nothing shows.
  bool ran = false;
  platform::DispatchQueue::main().async([&] { ran = true; });
  ASSERT_TRUE(platform::testing::turnUntil([&] { return ran; }));
  EXPECT_FALSE(backend->hasTray());
  EXPECT_FALSE(backend->isShown(*item));
}

/// Writes down when a menu opens and closes.
class MenuWatch : public platform::MenuDelegate {
 public:
  void menuWillOpen(platform::Menu&) override { told.push_back("will open"); }
  void menuDidClose(platform::Menu&) override { told.push_back("did close"); }
  std::vector<std::string> told;
};

TEST_F(GtkStatusItemsTest, TheToolTipsReachTheTrayAndItsMenuTellsItsDelegateWhenItShowsAndGoes) {
  FakeWatcher watcher;
  ASSERT_TRUE(platform::testing::turnUntil([&] { return backend->hasTray(); }));
  auto item = platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::variableLength);
  auto menu = trayMenu(std::make_shared<Recorder>());
  menu->items()[0]->setToolTip("Opens the main window");
  auto watch = std::make_shared<MenuWatch>();
  menu->setDelegate(watch);
  item->setMenu(menu);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return watcher.registered.size() == 1; }));
  item->button()->setToolTip("Syncing");
  ASSERT_TRUE(platform::testing::turnUntil(
      [&] { return watcher.itemProperty(watcher.registered[0], "Title") == std::optional<std::string>("Syncing"); }));

  GtkMenu* shown = backend->shownMenu(*item);
  ASSERT_NE(shown, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(shown));
  gchar* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(children->data));
  EXPECT_STREQ(tip, "Opens the main window");
  g_free(tip);
  g_list_free(children);

  // Popped up from a window, as the tray's icon would.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return gtk_widget_get_mapped(window) != 0; }));
  gtk_menu_popup_at_widget(shown, window, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return watch->told.size() == 1; }));
  gtk_menu_popdown(shown);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return watch->told.size() == 2; }));
  EXPECT_EQ(watch->told, (std::vector<std::string>{"will open", "did close"}));
  gtk_widget_destroy(window);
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
