#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Gtk/GtkSound.hpp"
#include "Platform/Sound/Sound.hpp"
// Xlib last: its macros must not meet our headers.
#include "TovelTesting/GtkTesting.hpp"
#include <X11/XKBlib.h>

namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

/// Another client of the display that hears its bell through XKB's bell
/// notifications, as a desktop's bell handler would.
class BellListener {
 public:
  BellListener() {
    display_ = XOpenDisplay(std::getenv("DISPLAY"));
    if (display_ == nullptr) return;
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &eventBase_, &error, &major, &minor) == False) return;
    listening_ = XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask) != False;
    XSync(display_, False);
  }
  ~BellListener() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  BellListener(const BellListener&) = delete;
  BellListener& operator=(const BellListener&) = delete;

  bool listening() const { return listening_; }

  /// The bells heard so far (GLib's default context turning meanwhile),
  /// once `count` were heard or the limit passed.
  int waitForBells(int count, std::chrono::milliseconds limit = 20s) {
    platform::testing::turnUntil(
        [&] {
          read();
          return bells_ >= count;
        },
        limit);
    return bells_;
  }

 private:
  void read() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == eventBase_ && reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbBellNotify) ++bells_;
    }
  }

  Display* display_ = nullptr;
  int eventBase_ = 0;
  bool listening_ = false;
  int bells_ = 0;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The alert beep rings the display's bell, heard by another X client; a beep
// from another thread rings it as well, on the main loop's turn.
TEST(GtkSound, TheBeepRingsTheDisplaysBell) {
  ASSERT_NE(std::dynamic_pointer_cast<platform::gtk::GtkSoundSystem>(platform::SoundSystem::current()), nullptr);
  BellListener listener;
  ASSERT_TRUE(listener.listening());

  platform::NSBeep();
  EXPECT_EQ(listener.waitForBells(1), 1);

  std::thread([] { platform::NSBeep(); }).join();
  EXPECT_EQ(listener.waitForBells(2), 2);
}
