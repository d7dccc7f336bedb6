// The tray family on the desktop: the tray host on the session bus sees the
// item with its title, tool tip, icon and menu, and its click and a menu
// choice reach the backend as the tray's events.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "DesktopSuite.hpp"
#include "TovelTesting/FakeStatusNotifierHost.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::FakeStatusNotifierHost;
using platform::testing::turnUntil;
namespace json = boost::json;
using namespace std::chrono_literals;

/// A PNG data URL of a `size`-pixel square of one colour (0xRRGGBB).
std::string squarePNG(int size, std::uint32_t colour) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, (colour << 8) | 0xFF);
  gchar* bytes = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &length, "png", nullptr, nullptr);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes), length);
  std::string url = std::string("data:image/png;base64,") + encoded;
  g_free(encoded);
  g_free(bytes);
  g_object_unref(pixbuf);
  return url;
}

/// The tray event `name` ("click", ...) of tray `id`, once it comes.
bool heardTrayEvent(const std::string& id, const std::string& name) {
  return app()
      .waitForEvent("notify:tray:event",
                    [&](const json::value& data) {
                      const auto* object = data.if_object();
                      return object != nullptr && object->if_contains("eventName") != nullptr &&
                             object->at("eventName") == name.c_str() && object->if_contains("trayId") != nullptr &&
                             object->at("trayId") == id.c_str();
                    })
      .has_value();
}

TEST(Tray, TheTrayHostSeesTheItemAndItsClickAndMenuReachTheBackend) {
  FakeStatusNotifierHost host;
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(resultOf(app().call("backend", "tray.create", json::object{{"id", "desk"}, {"image", squarePNG(22, 0xFF0000)}}),
                     "create")
                .at("success"),
            json::value(true));
  resultOf(app().call("backend", "tray.setTitle", json::object{{"id", "desk"}, {"title", "Fixture tray"}}), "setTitle");
  resultOf(app().call("backend", "tray.setToolTip", json::object{{"id", "desk"}, {"toolTip", "The fixture"}}),
           "setToolTip");

  // The item, as the host shows it.
  ASSERT_TRUE(host.waitForRegistrations(1)) << "no item registered with the tray host";
  const auto item = host.registered.front();
  EXPECT_TRUE(turnUntil([&] { return host.text(item, "Title") == std::optional<std::string>("Fixture tray"); }));
  GVariant* tip = host.property(item, "ToolTip");
  ASSERT_NE(tip, nullptr);
  const gchar* tipTitle = nullptr;
  g_variant_get_child(tip, 2, "&s", &tipTitle);
  EXPECT_STREQ(tipTitle, "The fixture");
  g_variant_unref(tip);
  GVariant* icons = host.property(item, "IconPixmap");
  ASSERT_NE(icons, nullptr);
  ASSERT_GE(g_variant_n_children(icons), 1u);
  gint32 width = 0, height = 0;
  GVariant* pixels = nullptr;
  g_variant_get_child(icons, 0, "(ii@ay)", &width, &height, &pixels);
  EXPECT_GT(width, 0);
  gsize length = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(pixels, &length, 1));
  ASSERT_EQ(length, static_cast<gsize>(width) * height * 4);
  // ARGB in network order: an opaque red pixel in the middle.
  const std::size_t middle = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
  EXPECT_EQ((std::vector<int>{argb[middle], argb[middle + 1], argb[middle + 2], argb[middle + 3]}),
            (std::vector<int>{0xFF, 0xFF, 0x00, 0x00}));
  g_variant_unref(pixels);
  g_variant_unref(icons);

  // A left click on the item.
  app().clearEvents();
  ASSERT_TRUE(host.callItem(item, "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(heardTrayEvent("desk", "click")) << "the backend never heard the click";

  // The user opens the item's menu and chooses Open in it.
  resultOf(app().call("backend", "tray.setContextMenu",
                      json::object{{"id", "desk"},
                                   {"menu", json::array{json::object{{"label", "Open"}, {"commandId", 21}},
                                                        json::object{{"label", "Quit"}, {"commandId", 22}}}}}),
           "setContextMenu");
  const auto menu = host.menu(item);
  ASSERT_TRUE(menu);
  ASSERT_NE(menu->find("Open"), nullptr);
  EXPECT_NE(menu->find("Quit"), nullptr);
  ASSERT_TRUE(host.menuEvent(item, menu->find("Open")->id, "clicked"));
  const auto chosen = app().waitForEvent("notify:tray:menuClick");
  ASSERT_TRUE(chosen) << "the backend never heard the menu choice";
  EXPECT_EQ(chosen->data, (json::object{{"trayId", "desk"}, {"commandId", 21}}));

  const std::string name = item.busName();
  resultOf(app().call("backend", "tray.destroy", json::object{{"id", "desk"}}), "destroy");
  EXPECT_TRUE(turnUntil([&] { return !host.hasOwner(name); })) << "the item stayed on the bus";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
