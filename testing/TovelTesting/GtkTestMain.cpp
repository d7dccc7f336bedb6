// The main of the GTK test programs: chooses the GTK desktop backend (the
// wrapper testing/with-display gives a private X server and forces "gtk")
// before any test uses the main actor, then runs the tests, each with the
// pointer at rest.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include "Platform/Gtk/DesktopBackend.hpp"

namespace TOVEL_UNITY_ID {

/// Every test starts with the pointer at rest in the screen's bottom-right
/// corner, off the windows tests make. Without a window manager the X
/// server gives the keys to the window under the pointer while the focus is
/// the root's (where it goes back when a focused window closes), and GTK
/// counts that window as focused: a pointer an earlier test left over the
/// middle of the screen would hand a later test's windows the focus by
/// itself, and two of them under it would take it from each other without
/// end (each made key is raised under the pointer).
class PointerAtRest final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* xDisplay = GDK_DISPLAY_XDISPLAY(display);
    const int screen = DefaultScreen(xDisplay);
    XWarpPointer(xDisplay, None, RootWindow(xDisplay, screen), 0, 0, 0, 0, DisplayWidth(xDisplay, screen) - 1,
                 DisplayHeight(xDisplay, screen) - 1);
    XSync(xDisplay, False);
  }
};

}  // namespace TOVEL_UNITY_ID

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child runs this main again: it must choose as well.
  platform::gtk::chooseDesktopBackend();
  ::testing::UnitTest::GetInstance()->listeners().Append(new TOVEL_UNITY_ID::PointerAtRest);
  return RUN_ALL_TESTS();
}
