/*
 * Checks how the desktop backend is chosen and what the GTK one does on a real X display. The
 * choice rules run from a table with a fake GTK start, while the death tests change the
 * environment and let a child process choose afresh. The other tests need a run in which GTK was
 * chosen: they turn the main loop until an effect shows, and check pixels and hot keys as the X
 * server has them, the hot keys through a second connection. The environment is put back after
 * each child, because later tests in the process read it too.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/KeyCodes.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/HotKeys/HotKeys.hpp"
#include "TovelTesting/GtkTesting.hpp"

// Xlib's extensions last: their macros clash with names of ours.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace TOVEL_UNITY_ID {

using platform::gtk::decideDesktopBackend;
using platform::gtk::DesktopBackendKind;

// One row: the first three values after the name are the inputs, the last three the expected
// outcome. `variable` keeps unset (nullopt) apart from set but empty, though both let the display
// decide.
struct ChoiceCase {
  const char* name;
  std::optional<std::string_view> variable;
  bool hasDisplay;
  bool gtkStarts;
  DesktopBackendKind kind;
  bool tried;         // whether GTK was asked to start
  bool fails;         // the process must stop
};

// The "gtk, no display" row shows that a forced backend is tried even without a display: one try,
// then headless together with an error. An unknown name gives an error with no try at all.
TEST(DesktopBackendChoice, FollowsTheVariableThenTheDisplay) {
  const ChoiceCase cases[] = {
      {"unset, no display", std::nullopt, false, true, DesktopBackendKind::headless, false, false},
      {"unset, display, GTK starts", std::nullopt, true, true, DesktopBackendKind::gtk, true, false},
      {"unset, display, GTK fails", std::nullopt, true, false, DesktopBackendKind::headless, true, false},
      {"empty, display", std::string_view(""), true, true, DesktopBackendKind::gtk, true, false},
      {"headless, display", std::string_view("headless"), true, true, DesktopBackendKind::headless, false, false},
      {"gtk, display", std::string_view("gtk"), true, true, DesktopBackendKind::gtk, true, false},
      {"gtk, no display", std::string_view("gtk"), false, false, DesktopBackendKind::headless, true, true},
      {"gtk, display, GTK fails", std::string_view("gtk"), true, false, DesktopBackendKind::headless, true, true},
      {"unknown name", std::string_view("qt"), true, true, DesktopBackendKind::headless, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0;
    // The callback stands in for starting GTK, so failures can be played through without touching
    // the real library, and counting its calls shows whether a start was attempted.
    const auto decision = decideDesktopBackend(c.variable, c.hasDisplay, [&] {
      ++tries;
      return c.gtkStarts;
    });
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(tries, c.tried ? 1 : 0);
    EXPECT_EQ(decision.error.has_value(), c.fails);
    // Either way the decision must explain itself: by the error if there is one, else by the
    // reason.
    EXPECT_FALSE((decision.error ? *decision.error : decision.reason).empty());
  }
}

TEST(DesktopBackendChoice, AForcedGtkWithoutADisplayStopsWithAClearError) {
  // This style starts the test binary again for the child instead of only forking, so the child
  // goes through startup with the changed environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the program's main again, whose choice meets this display.
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":32767", 1);
  // The abort is reached only if startup did not stop the child. It would print no such message,
  // so the match then fails although the child died.
  EXPECT_DEATH(std::abort(), "TOVEL_DESKTOP_BACKEND is \"gtk\", but GTK cannot start");
  ::setenv("DISPLAY", display.c_str(), 1);
}

TEST(GtkDesktopBackend, RunsTheMainActorOnGtksContextInTheCLocale) {
  EXPECT_EQ(platform::gtk::chooseDesktopBackend(), DesktopBackendKind::gtk);
  EXPECT_EQ(platform::gtk::currentDesktopBackend(), DesktopBackendKind::gtk);
  // The tests run with a German locale in the environment; GTK must not
  // have adopted it.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  // A second check through formatting itself: with a German decimal comma the text would be "1,5".
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
  // A main-queue job runs when GTK's context turns.
  bool ran = false;
  platform::DispatchQueue::main().async([&] { ran = true; });
  EXPECT_TRUE(platform::testing::turnUntil([&] { return ran; }));
}

TEST(GtkTesting, CapturesWhatAWindowShows) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: #ff8000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so this one can go at once.
  g_object_unref(css);
  gtk_widget_show_all(window);
  const auto xid = [&] { return GDK_WINDOW_XID(gtk_widget_get_window(window)); };
  std::optional<platform::testing::XWindowCapture> capture;
  // Size and painting reach the server some time after the show call, so the capture is repeated
  // until it fits. The point (60, 40) is the middle of the 120 x 80 window, and 0xff8000 is the
  // colour from the style sheet.
  EXPECT_TRUE(platform::testing::turnUntil([&] {
    capture = platform::testing::captureXWindow(xid());
    return capture && capture->width == 120 && capture->at(60, 40) == 0xff8000;
  }));
  gtk_widget_destroy(window);
}

/// A second client of the display: another application asking for the
/// same key, and the user at the keyboard.
class HotKeyRival {
 public:
  // The connection must be its own: X refuses a key grab only when a different client holds it, so
  // asking over GTK's connection would prove nothing. Check connected() before calling the other
  // methods, which use the display unchecked.
  HotKeyRival() : display_(XOpenDisplay(nullptr)) {}
  ~HotKeyRival() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  HotKeyRival(const HotKeyRival&) = delete;
  HotKeyRival& operator=(const HotKeyRival&) = delete;

  bool connected() const { return display_ != nullptr; }

  /// Grabs Ctrl+Shift+`key` on the root window (and lets it go): whether
  /// the server let it, that is whether no other client holds it.
  bool canGrab(KeySym key) {
    refused = false;
    // Xlib's default handler would end the process on BadAccess. The handler is a plain function
    // pointer and cannot capture, which is why `refused` is static; it also serves the whole
    // process, so the previous one is put back below.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
      if (error->error_code == BadAccess) refused = true;
      return 0;
    });
    const KeyCode code = XKeysymToKeycode(display_, key);
    XGrabKey(display_, code, ControlMask | ShiftMask, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    // XGrabKey returns before the server has judged it. The sync waits for the verdict, so a
    // refusal has set `refused` by the time it is read.
    XSync(display_, False);
    // The probe must not keep the key, or it would block later grabs. After a refused grab this
    // releases nothing, since a client can only undo its own grabs.
    XUngrabKey(display_, code, ControlMask | ShiftMask, DefaultRootWindow(display_));
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !refused;
  }

  /// Types Ctrl+Shift+`key` through XTest.
  void typeChord(KeySym key) {
    // The modifiers go down before the key, because a grab on Ctrl+Shift matches only if they are
    // held at that moment. They are released at the end, or they would stay down for whatever the
    // display receives next.
    const KeySym held[] = {XK_Control_L, XK_Shift_L};
    for (KeySym symbol : held) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
    for (KeySym symbol : held) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), False, 0);
    XSync(display_, False);
  }

 private:
  static inline bool refused = false;
  Display* display_;
};

// Command on the model's side is expected to be Ctrl on X: the rival probes and types Ctrl+Shift
// for keys registered with this value.
constexpr std::uint32_t commandShift = platform::HotKeyModifiers::command | platform::HotKeyModifiers::shift;

// Follows one id through the whole path: 41 is registered with F7, the rival types the chord on
// its own connection, and the handler must get 41 back exactly once.
TEST(GtkDesktopBackend, HotKeysAreGrabsOnTheDisplay) {
  const auto hotKeys = platform::HotKeys::current();
  std::vector<std::uint32_t> pressed;
  ASSERT_EQ(hotKeys->installHandler([&](std::uint32_t id) {
    pressed.push_back(id);
    return platform::HotKeyStatus::noErr;
  }),
            platform::HotKeyStatus::noErr);
  const auto registered = hotKeys->registerHotKey(platform::KeyCode::f7, commandShift, 41);
  ASSERT_TRUE(registered.ref) << registered.status;

  HotKeyRival rival;
  ASSERT_TRUE(rival.connected());
  EXPECT_FALSE(rival.canGrab(XK_F7)) << "the key is not held on the display";
  rival.typeChord(XK_F7);
  EXPECT_TRUE(platform::testing::turnUntil([&] { return !pressed.empty(); })) << "the chord never arrived";
  EXPECT_EQ(pressed, std::vector<std::uint32_t>{41});

  EXPECT_EQ(hotKeys->unregisterHotKey(*registered.ref), platform::HotKeyStatus::noErr);
  // No loop turn lies between the two calls, so unregistering has to get the release to the server
  // by itself.
  EXPECT_TRUE(rival.canGrab(XK_F7));
}

TEST(DesktopBackendChoice, AHeadlessRunWithADisplayGrabsNoHotKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the program's main again, which chooses headless here
  // although DISPLAY names the test's X server.
  const std::string forced = std::getenv(platform::gtk::desktopBackendVariable);
  ::setenv(platform::gtk::desktopBackendVariable, "headless", 1);
  // The exit code names the step that failed: 3 the backend is not headless, 4 the registration
  // gave no ref, 5 no X connection, 6 the key is held. Code 0 thus means that registering
  // succeeded and yet left F8 free on the display.
  EXPECT_EXIT(
      {
        if (platform::gtk::currentDesktopBackend() != DesktopBackendKind::headless) std::_Exit(3);
        const auto hotKeys = platform::HotKeys::current();
        hotKeys->installHandler([](std::uint32_t) { return platform::HotKeyStatus::noErr; });
        const auto registered = hotKeys->registerHotKey(platform::KeyCode::f8, commandShift, 1);
        if (!registered.ref) std::_Exit(4);
        HotKeyRival rival;
        if (!rival.connected()) std::_Exit(5);
        std::_Exit(rival.canGrab(XK_F8) ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
  ::setenv(platform::gtk::desktopBackendVariable, forced.c_str(), 1);
}

}  // namespace TOVEL_UNITY_ID
