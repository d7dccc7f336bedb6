#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "Gtk/GtkScreens.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"
// Xlib last: its macros must not meet our headers.
#include "TovelTesting/GtkTesting.hpp"
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::gtk::GtkScreenConfiguration;
using platform::gtk::MonitorDescription;

std::optional<platform::CGDirectDisplayID> screenNumberOf(const platform::Screen& screen) {
  const auto& description = screen.deviceDescription();
  auto found = description.find(platform::NSScreenNumber);
  if (found == description.end()) return std::nullopt;
  auto number = platform::cfCast<platform::CFNumber>(found->second);
  if (!number) return std::nullopt;
  return number->unsignedIntValue();
}

MonitorDescription monitorAt(GdkRectangle geometry, bool primary = false, int scale = 1,
                             std::optional<platform::CGDirectDisplayID> output = std::nullopt) {
  return MonitorDescription{geometry, geometry, scale, output, primary};
}

class GtkScreensTest : public ::testing::Test {
 protected:
  GtkScreensTest() {
    platform::ScreenConfiguration::install(configuration);
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::NotificationName(platform::NSApplicationDidChangeScreenParametersNotification), {},
        [this](const platform::Notification&) { ++changes; });
  }
  ~GtkScreensTest() override {
    platform::NotificationCenter::defaultCenter()->removeObserver(token_);
    platform::gtk::installGtkScreens();
  }

  std::shared_ptr<GtkScreenConfiguration> configuration =
      std::make_shared<GtkScreenConfiguration>(gdk_display_get_default());
  int changes = 0;

 private:
  platform::NotificationObserverToken token_;
};

TEST_F(GtkScreensTest, TheDisplaysMonitorsAreTheScreens) {
  Display* display = gdk_x11_get_default_xdisplay();
  const Window root = DefaultRootWindow(display);
  const auto screens = configuration->screens();
  ASSERT_EQ(screens.size(), 1U);
  EXPECT_EQ(screens[0]->frame(), CGRect(0, 0, 1600, 1200));
  EXPECT_EQ(screens[0]->visibleFrame(), CGRect(0, 0, 1600, 1200));
  EXPECT_EQ(screens[0]->backingScaleFactor(), 1);
  // The screen number is the RandR output showing the monitor.
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  EXPECT_EQ(screenNumberOf(*screens[0]), static_cast<platform::CGDirectDisplayID>(resources->outputs[0]));
  EXPECT_EQ(configuration->mainDisplayID(), static_cast<platform::CGDirectDisplayID>(resources->outputs[0]));
  XRRFreeScreenResources(resources);
  EXPECT_EQ(configuration->mainScreen(), screens[0]);

  // The output switched off and the screen made smaller: GDK keeps one
  // monitor of the screen's size, shown by no output.
  const auto number = configuration->mainDisplayID();
  resources = XRRGetScreenResources(display, root);
  const RRCrtc crtc = resources->crtcs[0];
  XRRCrtcInfo* shown = XRRGetCrtcInfo(display, resources, crtc);
  ASSERT_NE(shown, nullptr);
  const int widthMM = DisplayWidthMM(display, DefaultScreen(display));
  const int heightMM = DisplayHeightMM(display, DefaultScreen(display));
  XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRSetScreenSize(display, root, 1024, 768, widthMM, heightMM);
  XSync(display, False);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return configuration->screens()[0]->frame().size.width == 1024; }));
  const auto smaller = configuration->screens();
  ASSERT_EQ(smaller.size(), 1U);
  EXPECT_EQ(smaller[0]->frame(), CGRect(0, 0, 1024, 768));
  EXPECT_FALSE(screenNumberOf(*smaller[0]).has_value());
  EXPECT_EQ(configuration->mainDisplayID(), number);  // the last one known
  EXPECT_GE(changes, 1);

  // Back as it was: the screen and its number return.
  changes = 0;
  XRRSetScreenSize(display, root, 1600, 1200, widthMM, heightMM);
  XRRSetCrtcConfig(display, resources, crtc, CurrentTime, shown->x, shown->y, shown->mode, shown->rotation,
                   shown->outputs, shown->noutput);
  XSync(display, False);
  XRRFreeCrtcInfo(shown);
  XRRFreeScreenResources(resources);
  ASSERT_TRUE(platform::testing::turnUntil([&] {
    const auto now = configuration->screens();
    return now[0]->frame() == CGRect(0, 0, 1600, 1200) && screenNumberOf(*now[0]) == number;
  }));
  EXPECT_GE(changes, 1);
}

TEST_F(GtkScreensTest, AChangedWorkAreaIsReadAgain) {
  // GDK answers the work area only under a window manager; the monitors
  // here come from the test, the news of the change from the root window.
  MonitorDescription monitor{{0, 0, 1600, 1200}, {0, 0, 1600, 1200}, 1, 9, true};
  auto own = std::make_shared<GtkScreenConfiguration>(gdk_display_get_default(), [&] {
    return std::vector<MonitorDescription>{monitor};
  });
  platform::ScreenConfiguration::install(own);
  monitor.workarea = {0, 40, 1600, 1160};
  Display* display = gdk_x11_get_default_xdisplay();
  const Atom workarea = XInternAtom(display, "_NET_WORKAREA", False);
  const long area[4] = {0, 40, 1600, 1160};
  XChangeProperty(display, DefaultRootWindow(display), workarea, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XFlush(display);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return changes >= 1; }));
  EXPECT_EQ(own->screens()[0]->visibleFrame(), CGRect(0, 0, 1600, 1160));
  XDeleteProperty(display, DefaultRootWindow(display), workarea);
  XFlush(display);
  // Read again, the same monitors are no change.
  ASSERT_TRUE(platform::testing::turnUntil([&] {
    XSync(display, False);
    return !own->screens().empty();
  }));
  EXPECT_EQ(changes, 1);
}

TEST(GtkScreens, MonitorsBecomeScreensFromThePrimarysBottomLeftCorner) {
  // GDK lists the primary second; the other stands to its left, lower down.
  auto other = monitorAt({0, 200, 1000, 800}, false, 2, 77);
  other.workarea = {0, 0, 5000, 5000};  // beyond the monitor: cut to it
  auto primary = monitorAt({1000, 0, 1920, 1080}, true, 1, 42);
  primary.workarea = {1000, 30, 1920, 1050};
  const auto empty = monitorAt({5000, 0, 0, 0});
  const auto screens = platform::gtk::screensOfMonitors({other, empty, primary});
  ASSERT_EQ(screens.size(), 2U);
  EXPECT_EQ(screens[0]->frame(), CGRect(0, 0, 1920, 1080));
  EXPECT_EQ(screens[0]->visibleFrame(), CGRect(0, 0, 1920, 1050));
  EXPECT_EQ(screenNumberOf(*screens[0]), 42U);
  EXPECT_EQ(screens[1]->frame(), CGRect(-1000, 80, 1000, 800));
  EXPECT_EQ(screens[1]->visibleFrame(), screens[1]->frame());
  EXPECT_EQ(screens[1]->backingScaleFactor(), 2);
  EXPECT_EQ(screenNumberOf(*screens[1]), 77U);
  // Without a primary monitor the first one is the origin; without area none counts.
  EXPECT_EQ(platform::gtk::screensOfMonitors({other})[0]->frame(), CGRect(0, 0, 1000, 800));
  EXPECT_TRUE(platform::gtk::screensOfMonitors({empty}).empty());
  EXPECT_TRUE(platform::gtk::screensOfMonitors({}).empty());
}

TEST_F(GtkScreensTest, TheMainScreenHoldsTheKeyWindowAndNoMonitorLeavesNone) {
  const auto display = configuration->mainDisplayID();
  configuration->update({monitorAt({0, 0, 1000, 800}, true, 1, 5), monitorAt({1000, 0, 1000, 800}, false, 1, 6)});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(configuration->mainDisplayID(), 5U);
  const auto screens = configuration->screens();
  ASSERT_EQ(screens.size(), 2U);
  EXPECT_EQ(configuration->mainScreen(), screens[0]);

  auto window = std::make_shared<platform::Window>(CGRect(1200, 100, 300, 200), platform::WindowStyleMask::titled);
  window->setFrame(CGRect(1200, 100, 300, 200), false);
  window->makeKeyAndOrderFront();
  ASSERT_EQ(platform::WindowSystem::shared().keyWindow(), window);
  EXPECT_EQ(configuration->mainScreen(), screens[1]);
  window->close();

  // The same monitors again change nothing.
  configuration->update({monitorAt({0, 0, 1000, 800}, true, 1, 5), monitorAt({1000, 0, 1000, 800}, false, 1, 6)});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(configuration->screens(), screens);

  // Every monitor gone: no screen, no main screen, the main display kept.
  configuration->update({});
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(configuration->screens().empty());
  EXPECT_EQ(configuration->mainScreen(), nullptr);
  EXPECT_EQ(configuration->mainDisplayID(), 5U);
  EXPECT_EQ(platform::Screen::main(), nullptr);
  EXPECT_NE(display, 0U);
}

}  // namespace TOVEL_UNITY_ID
