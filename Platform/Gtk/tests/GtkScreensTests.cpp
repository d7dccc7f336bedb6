/*
 * Checks how the monitors of an X display become the platform's screens: their frames, numbers,
 * names, colour spaces and the notification that they changed. Some tests hand made-up monitor
 * descriptions, EDID blocks or ICC profiles straight to the parsing and conversion functions. The
 * fixture's tests work on a GtkScreenConfiguration bound to the running display, and two of them
 * also alter the X server through RandR requests or root window properties. That server outlives a
 * single test, so what a test changes there it puts back before it ends. News from the server
 * arrives through the main loop, so those tests turn it until the expected state shows.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Gtk/GtkScreens.hpp"
#include "Gtk/GtkScreensX11.hpp"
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

// Yields nothing both when the description lacks the screen number and when its value is not a
// CFNumber, so a caller can't tell the two apart.
std::optional<platform::CGDirectDisplayID> screenNumberOf(const platform::Screen& screen) {
  const auto& description = screen.deviceDescription();
  auto found = description.find(platform::NSScreenNumber);
  if (found == description.end()) return std::nullopt;
  auto number = platform::cfCast<platform::CFNumber>(found->second);
  if (!number) return std::nullopt;
  return number->unsignedIntValue();
}

// The work area starts out equal to the geometry, so the visible frame matches the frame unless a
// test overwrites `workarea` afterwards.
MonitorDescription monitorAt(GdkRectangle geometry, bool primary = false, int scale = 1,
                             std::optional<platform::CGDirectDisplayID> output = std::nullopt) {
  return MonitorDescription{
      .geometry = geometry, .workarea = geometry, .scaleFactor = scale, .output = output, .primary = primary};
}

// Makes its own configuration the installed one and counts the screen change notifications in
// `changes`. Tests that need an exact count rely on it starting at zero for each test, as gtest
// builds a fresh fixture every time.
class GtkScreensTest : public ::testing::Test {
 protected:
  GtkScreensTest() {
    // Installed before the observer is added, so a notification posted by the installation itself
    // would not be counted.
    platform::ScreenConfiguration::install(configuration);
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::NotificationName(platform::NSApplicationDidChangeScreenParametersNotification), {},
        [this](const platform::Notification&) { ++changes; });
  }
  // The observer captures `this`, so it is removed before the regular GTK screens are installed
  // again and before the fixture's members go away.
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

// Expects a display with one 1600 x 1200 monitor shown by a RandR output. It switches that output
// off, shrinks the screen, and then restores both.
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
  // Kept until the end of the test: position, mode, rotation and outputs are needed to switch the
  // same CRTC on again.
  XRRCrtcInfo* shown = XRRGetCrtcInfo(display, resources, crtc);
  ASSERT_NE(shown, nullptr);
  // XRRSetScreenSize takes a physical size along with the pixels; passing the same millimetres
  // both times leaves that part unchanged.
  const int widthMM = DisplayWidthMM(display, DefaultScreen(display));
  const int heightMM = DisplayHeightMM(display, DefaultScreen(display));
  // RandR refuses a screen size that does not contain an active CRTC, so the 1600 x 1200 one is
  // switched off before the screen shrinks to 1024 x 768.
  XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRSetScreenSize(display, root, 1024, 768, widthMM, heightMM);
  XSync(display, False);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return configuration->screens()[0]->frame().size.width == 1024; }));
  const auto smaller = configuration->screens();
  ASSERT_EQ(smaller.size(), 1U);
  EXPECT_EQ(smaller[0]->frame(), CGRect(0, 0, 1024, 768));
  // With no output behind the monitor there is no screen number, although the screen itself
  // remains.
  EXPECT_FALSE(screenNumberOf(*smaller[0]).has_value());
  EXPECT_EQ(configuration->mainDisplayID(), number);  // the last one known
  EXPECT_GE(changes, 1);

  // Back as it was: the screen and its number return.
  changes = 0;
  // The reverse order of the shrinking: the screen must be large enough again before the CRTC can
  // show its old mode.
  XRRSetScreenSize(display, root, 1600, 1200, widthMM, heightMM);
  XRRSetCrtcConfig(display, resources, crtc, CurrentTime, shown->x, shown->y, shown->mode, shown->rotation,
                   shown->outputs, shown->noutput);
  XSync(display, False);
  XRRFreeCrtcInfo(shown);
  XRRFreeScreenResources(resources);
  // Waits for the size and the number together, since two separate requests bring them back and
  // the size alone may be seen first.
  ASSERT_TRUE(platform::testing::turnUntil([&] {
    const auto now = configuration->screens();
    return now[0]->frame() == CGRect(0, 0, 1600, 1200) && screenNumberOf(*now[0]) == number;
  }));
  // A lower bound, because resizing and switching on may be reported as one change or as several.
  EXPECT_GE(changes, 1);
}

TEST_F(GtkScreensTest, AChangedWorkAreaIsReadAgain) {
  // GDK answers the work area only under a window manager; the monitors
  // here come from the test, the news of the change from the root window.
  MonitorDescription monitor{
      .geometry = {0, 0, 1600, 1200}, .workarea = {0, 0, 1600, 1200}, .scaleFactor = 1, .output = 9, .primary = true};
  // The lambda holds `monitor` by reference, so the work area assigned after construction is what
  // a later reading returns.
  auto own = std::make_shared<GtkScreenConfiguration>(gdk_display_get_default(), [&] {
    return std::vector<MonitorDescription>{monitor};
  });
  platform::ScreenConfiguration::install(own);
  monitor.workarea = {0, 40, 1600, 1160};
  Display* display = gdk_x11_get_default_xdisplay();
  const Atom workarea = XInternAtom(display, "_NET_WORKAREA", False);
  // Xlib expects format 32 data as an array of `long`, even where a `long` has 64 bits; an array
  // of 32-bit integers would be misread.
  const long area[4] = {0, 40, 1600, 1160};
  XChangeProperty(display, DefaultRootWindow(display), workarea, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XFlush(display);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return changes >= 1; }));
  // The 40 pixels are taken from the top. Screens count y from the bottom, so the visible frame
  // starts at 1200 - (40 + 1160) = 0 and is 1160 high.
  EXPECT_EQ(own->screens()[0]->visibleFrame(), CGRect(0, 0, 1600, 1160));
  // Deleting the property cleans the root window and is itself a property change, while the
  // monitor description stays the same.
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
  // The work area leaves out 30 pixels at the top: 30 + 1050 reaches the monitor's lower edge at
  // 1080, so the visible frame below keeps y = 0 and loses height.
  auto primary = monitorAt({1000, 0, 1920, 1080}, true, 1, 42);
  primary.workarea = {1000, 30, 1920, 1050};
  const auto empty = monitorAt({5000, 0, 0, 0});
  // The primary is passed last yet must come out first, and the monitor without area must be
  // dropped.
  const auto screens = platform::gtk::screensOfMonitors({other, empty, primary});
  ASSERT_EQ(screens.size(), 2U);
  EXPECT_EQ(screens[0]->frame(), CGRect(0, 0, 1920, 1080));
  EXPECT_EQ(screens[0]->visibleFrame(), CGRect(0, 0, 1920, 1050));
  EXPECT_EQ(screenNumberOf(*screens[0]), 42U);
  // Relative to the primary's left edge, x is 0 - 1000 = -1000. Its bottom edge is at 1080 and the
  // other monitor's at 200 + 800 = 1000, so y is 1080 - 1000 = 80.
  EXPECT_EQ(screens[1]->frame(), CGRect(-1000, 80, 1000, 800));
  EXPECT_EQ(screens[1]->visibleFrame(), screens[1]->frame());
  // The scale is reported beside the frame and does not divide it: the monitor 1000 wide keeps a
  // frame 1000 wide.
  EXPECT_EQ(screens[1]->backingScaleFactor(), 2);
  EXPECT_EQ(screenNumberOf(*screens[1]), 77U);
  // Without a primary monitor the first one is the origin; without area none counts.
  EXPECT_EQ(platform::gtk::screensOfMonitors({other})[0]->frame(), CGRect(0, 0, 1000, 800));
  EXPECT_TRUE(platform::gtk::screensOfMonitors({empty}).empty());
  EXPECT_TRUE(platform::gtk::screensOfMonitors({}).empty());
}

TEST(GtkScreens, WhatAMonitorTellsOfItselfCarriesOverToItsScreen) {
  auto monitor = monitorAt({0, 0, 1920, 1080}, true, 1, 42);
  monitor.name = "DELL U2720Q";
  monitor.rotation = 90;
  monitor.builtIn = true;
  monitor.bitsPerPixel = 30;
  monitor.bitsPerSample = 10;
  struct Rate {
    int millihertz;
    int framesPerSecond;
  };
  // Millihertz are rounded to the nearest whole rate: 59950 gives 60, while 74499 lies just under
  // the half and gives 74. An unknown rate of 0 falls back to 60.
  for (const Rate rate : {Rate{59950, 60}, Rate{143856, 144}, Rate{60000, 60}, Rate{74499, 74}, Rate{0, 60}}) {
    monitor.refreshRate = rate.millihertz;
    const auto screen = platform::gtk::screensOfMonitors({monitor}).at(0);
    EXPECT_EQ(screen->maximumFramesPerSecond(), rate.framesPerSecond) << rate.millihertz;
    EXPECT_EQ(screen->localizedName(), "DELL U2720Q");
    EXPECT_EQ(screen->rotation(), 90);
    EXPECT_TRUE(screen->isBuiltin());
    EXPECT_EQ(screen->bitsPerPixel(), 30);
    EXPECT_EQ(screen->bitsPerSample(), 10);
    EXPECT_FALSE(screen->colorSpaceName().has_value());
  }
  for (const char* connector : {"eDP-1", "eDP1", "LVDS-1", "DSI-1"}) {
    EXPECT_TRUE(platform::gtk::isBuiltInConnector(connector)) << connector;
  }
  // The match is case-sensitive, so "edp-1" fails, and "DP-1" must not pass for being the tail of
  // "eDP-1".
  for (const char* connector : {"DP-1", "HDMI-A-1", "VGA-1", "screen", "", "edp-1"}) {
    EXPECT_FALSE(platform::gtk::isBuiltInConnector(connector)) << connector;
  }
}

/// An EDID base block whose descriptor `slot` is a display descriptor of
/// `tag` holding `text`.
std::vector<unsigned char> edidBlock(int slot, unsigned char tag, std::string_view text) {
  // The block's header bytes stay zero, so a name reader that insisted on a valid header would
  // fail these tests.
  std::vector<unsigned char> block(128, 0);
  const std::size_t at = 54 + static_cast<std::size_t>(slot) * 18;
  // The other descriptors are timings (a nonzero first byte).
  for (std::size_t i = 0; i < 4; ++i) block[54 + i * 18] = 0x01;
  // Clears the timing mark set by the loop above. A zero first byte makes this a display
  // descriptor, with its tag at byte 3 and its text from byte 5.
  block[at] = 0;
  block[at + 3] = tag;
  // The text field has 13 bytes. A shorter text is padded with spaces and ended by a newline,
  // "SERIAL123" at its tenth byte; a text of 13 fills the field and has no terminator.
  for (std::size_t i = 0; i < 13; ++i) block[at + 5 + i] = i < text.size() ? text[i] : ' ';
  if (text.size() < 13) block[at + 5 + text.size()] = '\n';
  return block;
}

TEST(GtkScreens, TheMonitorNameIsTheEdidsNameDescriptor) {
  auto block = edidBlock(1, 0xFC, "DELL U2720Q");
  EXPECT_EQ(platform::gtk::edidMonitorName(block.data(), block.size()), "DELL U2720Q");
  block = edidBlock(3, 0xFC, "LONGNAME13CHR");
  EXPECT_EQ(platform::gtk::edidMonitorName(block.data(), block.size()), "LONGNAME13CHR");
  block = edidBlock(2, 0xFF, "SERIAL123");  // a serial number, no name
  EXPECT_EQ(platform::gtk::edidMonitorName(block.data(), block.size()), "");
  block = edidBlock(3, 0xFC, "CUT SHORT");
  // Slot 3 begins at 54 + 3 * 18 = 108, past the 100 bytes passed here, so no name may be read
  // from it.
  EXPECT_EQ(platform::gtk::edidMonitorName(block.data(), 100), "");
  // The literal is split because B is a hex digit and would otherwise become part of the \x01
  // escape.
  block = edidBlock(0, 0xFC, "A\x01" "B\x7f" " C");  // only printable text
  EXPECT_EQ(platform::gtk::edidMonitorName(block.data(), block.size()), "AB C");
}

/// An ICC profile holding one "desc" tag of `type` with `body` after its
/// eight-byte type header.
std::string iccProfile(std::string_view type, const std::string& body) {
  const auto be32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  // The header takes 128 bytes and carries its "acsp" signature at byte 36.
  std::string profile(128, '\0');
  profile.replace(36, 4, "acsp");
  const std::string tag = std::string(type) + std::string(4, '\0') + body;
  // The tag table is a count of 4 bytes and one entry of 12, so the tag's data starts at 128 + 4 +
  // 12 = 144, the offset written here.
  profile += be32(1) + "desc" + be32(144) + be32(static_cast<std::uint32_t>(tag.size()));
  return profile + tag;
}

TEST(GtkScreens, TheColourSpaceIsNamedByTheOutputsIccProfile) {
  using platform::gtk::iccProfileDescription;
  const auto be32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  // Version 2: the ASCII length with its NUL, then the text.
  const std::string v2 = be32(18) + std::string("sRGB IEC61966-2.1", 18);
  EXPECT_EQ(iccProfileDescription(iccProfile("desc", v2)), "sRGB IEC61966-2.1");
  // Version 4: one record (en-US) of UTF-16BE text at byte 28 of the tag.
  const std::string text("\0D\0i\0s\0p\0l\0a\0y\0 \0P\0" "3\0 \x21\x22", 24);  // "Display P3 ™"
  // The text's offset counts from the tag's start: 8 bytes of type header plus five fields of 4
  // make 28. Its length is in bytes, 24 for 12 UTF-16 units.
  const std::string v4 = be32(1) + be32(12) + "enUS" + be32(static_cast<std::uint32_t>(text.size())) + be32(28) + text;
  EXPECT_EQ(iccProfileDescription(iccProfile("mluc", v4)), "Display P3 \u2122");
  // Not a profile, a text longer than its tag, no description, an empty one.
  EXPECT_EQ(iccProfileDescription(std::string(200, 'x')), std::nullopt);
  // The length claims 500 bytes where five follow, so the reader must check it against the tag's
  // size.
  EXPECT_EQ(iccProfileDescription(iccProfile("desc", be32(500) + "short")), std::nullopt);
  EXPECT_EQ(iccProfileDescription(iccProfile("text", "anything")), std::nullopt);
  // A length of 1 covers just the NUL; the empty text counts as no description rather than as an
  // empty name.
  EXPECT_EQ(iccProfileDescription(iccProfile("desc", be32(1) + std::string(1, '\0'))), std::nullopt);
  // Cut at byte 140, the profile ends inside its tag entry, which runs from 132 to 144.
  EXPECT_EQ(iccProfileDescription(iccProfile("desc", v2).substr(0, 140)), std::nullopt);
  EXPECT_EQ(iccProfileDescription(""), std::nullopt);

  auto monitor = monitorAt({0, 0, 800, 600}, true);
  monitor.colorSpaceName = "Display P3";
  EXPECT_EQ(platform::gtk::screensOfMonitors({monitor}).at(0)->colorSpaceName(), "Display P3");
}

TEST_F(GtkScreensTest, TheServersMonitorIsDescribedFromGdkAndRandr) {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  auto monitors = platform::gtk::describeMonitors(gdkDisplay);
  ASSERT_EQ(monitors.size(), 1U);
  ASSERT_TRUE(monitors[0].output.has_value());
  // A TrueColor server: 24 bits, 8 per sample, nothing in gray.
  EXPECT_EQ(monitors[0].bitsPerPixel, 24);
  EXPECT_EQ(monitors[0].bitsPerSample, 8);
  EXPECT_FALSE(configuration->usesForceToGray());
  EXPECT_FALSE(platform::CGDisplayUsesForceToGray());
  EXPECT_EQ(monitors[0].rotation, 0);
  EXPECT_FALSE(monitors[0].builtIn);
  EXPECT_EQ(monitors[0].colorSpaceName, std::nullopt);
  // Kept to check at the end that the name GDK gives returns once the EDID is gone.
  const std::string gdkName = monitors[0].name;

  // The monitor's EDID names it, a colour manager's profile its colour space.
  Display* display = gdk_x11_get_default_xdisplay();
  const Atom edid = XInternAtom(display, "EDID", False);
  const Atom icc = XInternAtom(display, "_ICC_PROFILE", False);
  const auto block = edidBlock(1, 0xFC, "Tovel Panel");
  // The length 12 counts the 11 letters and the NUL. The string's size of 16 takes in the
  // literal's own terminator after the 4 length bytes.
  const std::string profile = iccProfile("desc", std::string("\0\0\0\x0c" "Tovel Space", 16));
  XRRChangeOutputProperty(display, *monitors[0].output, edid, XA_INTEGER, 8, PropModeReplace, block.data(),
                          static_cast<int>(block.size()));
  XRRChangeOutputProperty(display, *monitors[0].output, icc, XA_CARDINAL, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(profile.data()), static_cast<int>(profile.size()));
  // Makes sure the server has handled both properties before the monitors are described again.
  XSync(display, False);
  monitors = platform::gtk::describeMonitors(gdkDisplay);
  // Removed before the expectations below, so that the output is clean for later tests even if one
  // of them fails.
  XRRDeleteOutputProperty(display, *monitors[0].output, edid);
  XRRDeleteOutputProperty(display, *monitors[0].output, icc);
  XSync(display, False);
  EXPECT_EQ(monitors[0].name, "Tovel Panel");
  EXPECT_EQ(monitors[0].colorSpaceName, "Tovel Space");
  configuration->update(monitors);
  // Read straight after update(), so the notification must have been posted before that call
  // returned.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(configuration->screens()[0]->localizedName(), "Tovel Panel");
  EXPECT_EQ(configuration->screens()[0]->colorSpaceName(), "Tovel Space");
  EXPECT_EQ(platform::gtk::describeMonitors(gdkDisplay)[0].name, gdkName);
}

TEST_F(GtkScreensTest, TheMainScreenHoldsTheKeyWindowAndNoMonitorLeavesNone) {
  const auto display = configuration->mainDisplayID();
  // Numbers 5 and 6 are made up and belong to no real output; update() takes the descriptions as
  // given.
  configuration->update({monitorAt({0, 0, 1000, 800}, true, 1, 5), monitorAt({1000, 0, 1000, 800}, false, 1, 6)});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(configuration->mainDisplayID(), 5U);
  const auto screens = configuration->screens();
  ASSERT_EQ(screens.size(), 2U);
  // While no window is key, the main screen is the primary's.
  EXPECT_EQ(configuration->mainScreen(), screens[0]);

  // From x = 1200 to 1500 the window lies wholly on the second screen, which spans 1000 to 2000.
  auto window = std::make_shared<platform::Window>(CGRect(1200, 100, 300, 200), platform::WindowStyleMask::titled);
  window->setFrame(CGRect(1200, 100, 300, 200), false);
  window->makeKeyAndOrderFront();
  // Without the key window the next check would say nothing about it, so the test stops here if
  // the window did not become key.
  ASSERT_EQ(platform::WindowSystem::shared().keyWindow(), window);
  EXPECT_EQ(configuration->mainScreen(), screens[1]);
  window->close();

  // The same monitors again change nothing.
  configuration->update({monitorAt({0, 0, 1000, 800}, true, 1, 5), monitorAt({1000, 0, 1000, 800}, false, 1, 6)});
  EXPECT_EQ(changes, 1);
  // The lists hold pointers, so equality means that the very same Screen objects were kept, not
  // merely equal ones.
  EXPECT_EQ(configuration->screens(), screens);

  // Every monitor gone: no screen, no main screen, the main display kept.
  configuration->update({});
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(configuration->screens().empty());
  EXPECT_EQ(configuration->mainScreen(), nullptr);
  // The number outlives its monitor: 5 was the last main display known, just as after an output is
  // switched off.
  EXPECT_EQ(configuration->mainDisplayID(), 5U);
  EXPECT_EQ(platform::Screen::main(), nullptr);
  EXPECT_NE(display, 0U);
}

}  // namespace TOVEL_UNITY_ID
