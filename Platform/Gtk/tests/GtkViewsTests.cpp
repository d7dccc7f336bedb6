/*
 * Drives views through real GTK windows and judges them mostly by the pixels the X server holds. A
 * test builds a window and a view tree, orders the window front, then lets `turnUntil` run the
 * main loop while a capture is compared with the expected colours. That wait matters because a
 * change to the model reaches the screen some turns later. The native widget view and the coloured
 * layer views give each stacking level its own colour, so one pixel tells which level is on top.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Gtk/GtkViews.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Views/Layer.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Views/VisualEffectView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::View;
using platform::Window;
using platform::testing::turnUntil;
namespace gtkb = platform::gtk;

// Written as 0xRRGGBB, the form in which a capture's `at` is compared.
constexpr std::uint32_t green = 0x00ff00;
constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t blue = 0x0000ff;

/// A native widget that paints itself green.
class GreenWidgetView : public platform::NativeWidgetView {
 public:
  // A new GTK widget has a floating reference; sinking it makes the view an owner. Without that
  // the first container would take the reference, and removal from it could destroy the widget
  // while `widget_` still points to it.
  explicit GreenWidgetView(CGRect frame) : NativeWidgetView(frame), widget_(gtk_drawing_area_new()) {
    g_object_ref_sink(widget_);
    // The lambda captures nothing, so the unary plus can turn it into the plain function pointer
    // that `G_CALLBACK` casts. Returning TRUE ends the draw emission here.
    g_signal_connect(widget_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cairo, gpointer) -> gboolean {
                       cairo_set_source_rgb(cairo, 0, 1, 0);
                       cairo_paint(cairo);
                       return TRUE;
                     }),
                     nullptr);
  }
  // Balances the sink in the constructor; a container holding the widget has its own reference.
  ~GreenWidgetView() override { g_object_unref(widget_); }
  platform::NativeWidgetHandle nativeWidget() const override { return {widget_}; }
  GtkWidget* widget() const { return widget_; }

 private:
  GtkWidget* widget_;
};

// The layer is asked for before `layer()` is dereferenced, so keep these two steps in this order.
std::shared_ptr<View> colouredView(CGRect frame, double r, double g, double b) {
  auto view = std::make_shared<View>(frame);
  view->setWantsLayer(true);
  view->layer()->setBackgroundColor(platform::Color::sRGB(r, g, b, 1));
  return view;
}

TEST(GtkViews, NativeWidgetsFillTheirViewsAndViewsAfterThemShowAbove) {
  auto window = std::make_shared<Window>(CGRect(100, 100, 200, 150), platform::WindowStyleMask::borderless);
  window->setBackgroundColor(platform::Color::sRGB(1, 1, 1, 1));
  auto content = std::make_shared<View>(CGRect(0, 0, 200, 150));
  window->setContentView(content);
  // Beneath the widget (before it in tree order): covered by it.
  content->addSubview(colouredView(CGRect(0, 0, 200, 150), 0, 0, 1));
  auto native = std::make_shared<GreenWidgetView>(CGRect(0, 0, 200, 150));
  content->addSubview(native);
  window->orderFront();
  std::optional<platform::testing::XWindowCapture> capture;
  // Takes a new capture at each turn and succeeds once all the points match in the same one. The
  // size is compared first, so a window still at another size is not sampled at coordinates
  // outside it.
  const auto shows = [&](std::initializer_list<std::tuple<int, int, std::uint32_t>> points) {
    return turnUntil([&] {
      capture = platform::testing::captureXWindow(gtkb::xWindowFor(*window));
      if (!capture || capture->width != 200 || capture->height != 150) return false;
      for (const auto& [x, y, colour] : points) {
        if (capture->at(x, y) != colour) return false;
      }
      return true;
    });
  };
  // The widget fills the window.
  EXPECT_TRUE(shows({{0, 0, green}, {199, 0, green}, {0, 149, green}, {199, 149, green}, {100, 75, green}}));
  // A view after it shows above it (y up in the model: 20 from the bottom).
  content->addSubview(colouredView(CGRect(20, 20, 40, 30), 1, 0, 0));
  // Captures count y from the top: in a height of 150 the view covers x 20 to 59 and y 150 - 20 -
  // 30 = 100 to 129. So (59, 129) is its last pixel, while (10, 140) lies outside and stays green.
  EXPECT_TRUE(shows({{30, 110, red}, {59, 129, red}, {100, 75, green}, {10, 140, green}}));
  // Hidden, the widget shows what is beneath it; moved, it follows its view.
  native->setHidden(true);
  EXPECT_TRUE(shows({{100, 75, blue}, {30, 110, red}}));
  EXPECT_FALSE(gtk_widget_get_visible(native->widget()));
  native->setHidden(false);
  native->setFrame(CGRect(100, 0, 100, 150));
  // The widget now covers x 100 to 199, so x 50 shows the blue layer again and x 150 is green.
  EXPECT_TRUE(shows({{50, 75, blue}, {150, 75, green}, {30, 110, red}}));
  // A hidden ancestor hides it too.
  content->setHidden(true);
  EXPECT_TRUE(turnUntil([&] { return !gtk_widget_get_visible(native->widget()); }));
  content->setHidden(false);
  // Closing the window gives the widget back to its view, unharmed.
  window->close();
  // `native` is still in scope and holds its reference, so the widget can be examined after its
  // window has closed.
  EXPECT_EQ(gtk_widget_get_parent(native->widget()), nullptr);
  EXPECT_TRUE(GTK_IS_WIDGET(native->widget()));
}

TEST(GtkViews, AMaterialViewShowsTheThemesWindowBackgroundOpaque) {
  // What a translucent page over a material shows: the desktop blurs
  // nothing, so the material is the theme's window background, opaque
  // whatever the window's own colour (clear windows show black on X).
  auto window = std::make_shared<Window>(CGRect(100, 100, 120, 90), platform::WindowStyleMask::borderless);
  // Red with no alpha: if this colour reached the screen in place of the material, the pixels
  // would differ from the theme's.
  window->setBackgroundColor(platform::Color::sRGB(1, 0, 0, 0));
  auto content = std::make_shared<View>(CGRect(0, 0, 120, 90));
  window->setContentView(content);
  content->addSubview(std::make_shared<platform::VisualEffectView>(CGRect(0, 0, 120, 90)));
  window->orderFront();

  // This window is never shown; it lends its style context for the colour lookup and is destroyed
  // once `themed` is filled.
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA themed{};
  ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(probe), "theme_bg_color", &themed));
  gtk_widget_destroy(probe);
  // Rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128, where plain truncation would give
  // 127.
  const auto channel = [](double value) { return static_cast<std::uint32_t>(value * 255 + 0.5); };
  const std::uint32_t expected = channel(themed.red) << 16 | channel(themed.green) << 8 | channel(themed.blue);

  // Kept outside the lambda so that a failure can print the last pixel captured.
  std::optional<platform::testing::XWindowCapture> capture;
  EXPECT_TRUE(turnUntil([&] {
    capture = platform::testing::captureXWindow(gtkb::xWindowFor(*window));
    return capture && capture->width == 120 && capture->at(60, 45) == expected && capture->at(0, 0) == expected;
  })) << std::hex << (capture ? capture->at(60, 45) : 0u) << " expected " << expected;
  window->close();
}

TEST(GtkViews, ManyChangesMakeOneLayoutPassPerFrame) {
  auto window = std::make_shared<Window>(CGRect(100, 100, 200, 150), platform::WindowStyleMask::borderless);
  auto native = std::make_shared<GreenWidgetView>(CGRect(0, 0, 200, 150));
  window->setContentView(native);
  window->orderFront();
  // The baseline is read after the widget is mapped, so layout done before that is not counted
  // against the changes below.
  ASSERT_TRUE(turnUntil([&] { return gtk_widget_get_mapped(native->widget()); }));
  const unsigned before = gtkb::viewLayoutPasses(*window);
  // The main loop does not turn between these calls, so 50 frames pile up before it can run again.
  // The last has x 49, which is what the wait looks for.
  for (int step = 0; step < 50; ++step) native->setFrame(CGRect(step, 0, 100, 100));
  GtkAllocation allocation{};
  EXPECT_TRUE(turnUntil([&] {
    gtk_widget_get_allocation(native->widget(), &allocation);
    return allocation.x == 49 && allocation.width == 100;
  }));
  // Three passes leave room for layout that GTK or the window asks for itself; a pass for each
  // change would come to about 50.
  EXPECT_LE(gtkb::viewLayoutPasses(*window) - before, 3U);
  window->close();
}

}  // namespace TOVEL_UNITY_ID
