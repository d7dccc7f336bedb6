#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::testing::turnUntil;
namespace gtkb = platform::gtk;

/// A plain image of `width` by `height` pixels.
platform::Image solidImage(std::size_t width, std::size_t height) {
  auto bitmap = std::make_shared<platform::CGImage>(width, height, std::vector<std::uint8_t>(width * height * 4, 200));
  return platform::Image(std::move(bitmap), platform::CGSize(static_cast<double>(width), static_cast<double>(height)));
}

/// The sizes of the icons the window manager reads for `window`
/// (_NET_WM_ICON: width, height, then the pixels, for each icon); empty
/// without the property.
std::vector<std::pair<long, long>> windowIconSizes(::Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  std::vector<std::pair<long, long>> sizes;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                         &remaining, &data) != Success) {
    return sizes;
  }
  const auto* values = reinterpret_cast<const long*>(data);
  for (unsigned long at = 0; data != nullptr && at + 2 <= count;) {
    const long width = values[at];
    const long height = values[at + 1];
    sizes.emplace_back(width, height);
    at += 2 + static_cast<unsigned long>(width * height);
  }
  if (data != nullptr) XFree(data);
  return sizes;
}

TEST(GtkApplicationIcon, TheIconImageIsEveryWindowsIconUntilItIsCleared) {
  auto application = platform::Application::shared();
  auto window = std::make_shared<platform::Window>(platform::CGRect(60, 60, 200, 100),
                                                   platform::WindowStyleMask::titled);
  window->orderFront();
  ASSERT_TRUE(turnUntil([&] { return gtkb::xWindowFor(*window) != 0; }));
  const ::Window xid = gtkb::xWindowFor(*window);

  application->setApplicationIconImage(solidImage(24, 16));
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 24);
  EXPECT_EQ(gdk_pixbuf_get_height(GDK_PIXBUF(icons->data)), 16);
  g_list_free(icons);
  // A window already shown takes it too.
  EXPECT_TRUE(turnUntil([&] { return windowIconSizes(xid) == std::vector<std::pair<long, long>>{{24, 16}}; }));

  // Cleared: no icon of the program's own (the test program has no bundle icon).
  application->setApplicationIconImage(std::nullopt);
  EXPECT_EQ(gtk_window_get_default_icon_list(), nullptr);
  EXPECT_TRUE(turnUntil([&] { return windowIconSizes(xid).empty(); }));
  window->close();
}

}  // namespace TOVEL_UNITY_ID
