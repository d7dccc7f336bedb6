/*
 * Checks that a model window and its GTK and X11 window stay in agreement, in both directions.
 * Towards the screen, a test changes the model and waits until the X server or GTK reports the
 * matching geometry, hints or pixels. Towards the model, it sends raw X requests in the role of
 * the user or window manager, then reads the model's frame and the delegate's counts. The model
 * measures y upwards from the bottom of the primary monitor and X11 downwards from the top, so
 * expected positions are computed from that monitor's height. Requests are flushed or synced
 * before a wait, since Xlib may otherwise hold them back.
 */
#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::CGSize;
using platform::Window;
using platform::WindowStyleMask;
using platform::testing::turnUntil;
namespace gtkb = platform::gtk;

constexpr auto standardStyle =
    WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::resizable | WindowStyleMask::miniaturizable;

// The value stays empty until the sheet's completion handler runs, which keeps "not answered"
// apart from any answer.
struct ModalResponseHolder {
  std::optional<platform::ModalResponse> value;
};

// Records what the window tells its delegate. Tests attach it after the window is shown, so the
// first frame and the first showing are not in the counts.
class CountingDelegate : public platform::WindowDelegate {
 public:
  // The answer given to a close request; it starts as a refusal, and a test turns it to true to
  // let the window go.
  bool shouldClose = false;
  int closeQuestions = 0;
  int moves = 0;
  // Counts `windowWillMove`, which the tests expect for a user's move but not for a frame set by
  // the program; `moves` counts completed moves from `windowDidMove`.
  int userMoves = 0;
  int resizes = 0;
  int occlusionChanges = 0;
  bool windowShouldClose(Window&) override {
    ++closeQuestions;
    return shouldClose;
  }
  void windowWillMove(Window&) override { ++userMoves; }
  void windowDidMove(Window&) override { ++moves; }
  void windowDidResize(Window&) override { ++resizes; }
  void windowDidChangeOcclusionState(Window&) override { ++occlusionChanges; }
};

/// Where GDK says the client area of `window` is, in root coordinates.
gtkb::XRect readBack(const Window& window) {
  GtkWindow* gtkWindow = gtkb::gtkWindowFor(window);
  // A closed window has no GTK window, so a wait on its geometry gets a default rectangle instead
  // of a null dereference.
  if (gtkWindow == nullptr) return {};
  Display* display = gdk_x11_get_default_xdisplay();
  // Waits until the server has handled what was sent so far, so the answers below include it.
  XSync(display, False);
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(gtkWindow));
  gtkb::XRect rect;
  // The position is asked for in root coordinates because the attributes' own x and y are relative
  // to the parent window, which may be a window manager's frame. The size comes from the
  // attributes.
  gdk_window_get_origin(gdkWindow, &rect.x, &rect.y);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, GDK_WINDOW_XID(gdkWindow), &attributes);
  rect.width = attributes.width;
  rect.height = attributes.height;
  return rect;
}

bool isViewable(const Window& window) {
  const unsigned long xid = gtkb::xWindowFor(window);
  if (xid == 0) return false;
  // `IsViewable` is stricter than mapped: the ancestors must be mapped too. A window without an X
  // id counts as not viewable.
  XWindowAttributes attributes{};
  return XGetWindowAttributes(gdk_x11_get_default_xdisplay(), xid, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Begins with a small placeholder frame and sets the real one before showing, so the frame under
// test goes through `setFrame`. It uses `EXPECT_TRUE` because the `ASSERT_` macros cannot be used
// in a function that returns a value.
std::shared_ptr<Window> shownWindow(CGRect frame, WindowStyleMask style = standardStyle) {
  auto window = std::make_shared<Window>(CGRect(0, 0, 10, 10), style);
  window->setFrame(frame, true);
  window->orderFront();
  EXPECT_TRUE(turnUntil([&] { return isViewable(*window); }));
  return window;
}

TEST(GtkWindows, TheClientAreaIsTheModelsFrameWithYFlipped) {
  const GdkRectangle primary = gtkb::primaryMonitorArea();
  ASSERT_GT(primary.height, 0);
  auto window = shownWindow(CGRect(100, 200, 300, 150));
  // Flips the bottom edge into a top edge: on a monitor 1080 high, y 200 and height 150 give 1080
  // - 200 - 150 = 730.
  const auto expected = [&](int x, int y, int width, int height) {
    return gtkb::XRect{x, primary.height - y - height, width, height};
  };
  EXPECT_TRUE(turnUntil([&] { return readBack(*window) == expected(100, 200, 300, 150); }))
      << readBack(*window).x << "," << readBack(*window).y;
  // A later frame, and the X11 id as the window's native handle.
  window->setFrame(CGRect(40, 60, 420, 240), true);
  EXPECT_TRUE(turnUntil([&] { return readBack(*window) == expected(40, 60, 420, 240); }));
  EXPECT_NE(gtkb::xWindowFor(*window), 0UL);
  EXPECT_EQ(platform::WindowBackend::current()->nativeWindowHandle(*window), gtkb::xWindowFor(*window));
  // Our own requests are no user moves.
  EXPECT_EQ(window->frame(), CGRect(40, 60, 420, 240));
  window->close();
  EXPECT_EQ(gtkb::gtkWindowFor(*window), nullptr);
}

TEST(GtkWindows, FramesBeyondWhatX11TakesAreClampedAndNeverToldBack) {
  // A fixed monitor, so the table's numbers do not depend on the display the tests run on.
  const GdkRectangle primary{0, 0, 1600, 1200};
  struct Case {
    const char* name;
    CGRect frame;
    gtkb::XRect rect;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The flip uses the height as given, before it is clamped: zero size gives y 1200 - 20 - 0 =
  // 1180, though the height then becomes 1. The huge frame gives 1200 + 1e9 - 1e9 = 1200, while
  // its x and sizes stop at 32767. A position that is not a number becomes 0 and such a size
  // becomes 1; the height's also spoils y, which depends on it.
  const Case cases[] = {
      {"ordinary", CGRect(10, 20, 30, 40), {10, 1140, 30, 40}},
      {"zero size", CGRect(10, 20, 0, 0), {10, 1180, 1, 1}},
      {"huge", CGRect(1e9, -1e9, 1e9, 1e9), {32767, 1200, 32767, 32767}},
      {"infinite", CGRect(-inf, 0, inf, 10), {-32767, 1190, 32767, 10}},
      {"not a number", CGRect(std::nan(""), 5, 10, std::nan("")), {0, 0, 10, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rect = gtkb::xRectForFrame(c.frame, primary);
    EXPECT_EQ(rect, c.rect) << rect.x << " " << rect.y << " " << rect.width << " " << rect.height;
  }
  // On screen: a zero size shows as 1 x 1 and a huge frame as the largest
  // X11 takes; neither comes back to the model as a user's change.
  auto delegate = std::make_shared<CountingDelegate>();
  auto window = shownWindow(CGRect(10, 20, 0, 0));
  window->setDelegate(delegate);
  // X11 has no windows of zero size, so 1 x 1 is the smallest that can appear.
  EXPECT_TRUE(turnUntil([&] { return readBack(*window).width == 1 && readBack(*window).height == 1; }));
  window->setFrame(CGRect(0, 0, 1e9, 1e9), true);
  EXPECT_TRUE(turnUntil([&] { return readBack(*window).width == 32767; }));
  window->setFrame(CGRect(50, 50, 200, 100), true);
  EXPECT_TRUE(turnUntil([&] { return readBack(*window).width == 200; }));
  // The two `setFrame` calls above each change the origin, from (10, 20) to (0, 0) to (50, 50). A
  // third move would mean that a clamped size had come back as a change.
  EXPECT_EQ(delegate->moves, 2);
  EXPECT_EQ(window->frame(), CGRect(50, 50, 200, 100));
  window->close();
}

TEST(GtkWindows, AUserMoveAndAUserResizeAreToldOnceEach) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto window = shownWindow(CGRect(100, 100, 300, 200));
  window->setDelegate(delegate);
  const GdkRectangle primary = gtkb::primaryMonitorArea();
  Display* display = gdk_x11_get_default_xdisplay();
  const unsigned long xid = gtkb::xWindowFor(*window);
  // The user (here: another X client's request) moves the window.
  XMoveWindow(display, xid, 150, primary.height - 120 - 200);
  XFlush(display);
  EXPECT_TRUE(turnUntil([&] { return delegate->userMoves == 1; }));
  EXPECT_EQ(window->frame(), CGRect(150, 120, 300, 200));
  // ...then resizes it, keeping its top-left corner (which moves the
  // model's bottom-left origin, but is no move by the user).
  XResizeWindow(display, xid, 350, 260);
  XFlush(display);
  // The live resize has to be seen running and then ending without another request from the test.
  // The counts are checked after it ends, so a second report at the end would show.
  EXPECT_TRUE(turnUntil([&] { return delegate->resizes == 1 && window->inLiveResize(); }));
  EXPECT_TRUE(turnUntil([&] { return !window->inLiveResize(); }));
  // The top edge stays at 120 + 200 = 320, so with the new height the origin drops to 320 - 260 =
  // 60.
  EXPECT_EQ(window->frame(), CGRect(150, 60, 350, 260));
  EXPECT_EQ(delegate->userMoves, 1);
  EXPECT_EQ(delegate->resizes, 1);
  EXPECT_EQ(readBack(*window), (gtkb::XRect{150, primary.height - 320, 350, 260}));
  window->close();
}

// A move the X server took before a later frame of the model's is no
// user's move: the model's frame, asked for after it, stands.
TEST(GtkWindows, AMoveBeforeTheModelsLaterFrameIsNotTheUsers) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto window = shownWindow(CGRect(100, 100, 300, 200));
  window->setDelegate(delegate);
  const GdkRectangle primary = gtkb::primaryMonitorArea();
  Display* display = gdk_x11_get_default_xdisplay();
  // Another client moves the window; before its ConfigureNotify is read,
  // the model asks for a frame of its own.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XMoveWindow(other, gtkb::xWindowFor(*window), 400, 300);
  // Makes sure the server has carried out the move before the model's request is sent; otherwise
  // the two connections could be served in either order.
  XSync(other, False);
  XCloseDisplay(other);
  window->setFrame(CGRect(60, 80, 320, 220), true);
  XFlush(display);
  const gtkb::XRect wanted{60, primary.height - 80 - 220, 320, 220};
  // Stays false once it is false, so a frame that changes for a moment and then returns is still
  // noticed.
  bool modelKeptItsFrame = true;
  EXPECT_TRUE(turnUntil([&] {
    modelKeptItsFrame = modelKeptItsFrame && window->frame() == CGRect(60, 80, 320, 220);
    return readBack(*window) == wanted;
  }));
  // Every event the server sent so far is in, and what it set off ran.
  XSync(display, False);
  // Runs pending work without blocking and stops when nothing was dispatched. The limit keeps a
  // steady stream of events from holding the test here for ever.
  for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE) != FALSE; ++turn) {
  }
  EXPECT_TRUE(modelKeptItsFrame && window->frame() == CGRect(60, 80, 320, 220));
  EXPECT_EQ(delegate->userMoves, 0);
  EXPECT_EQ(delegate->resizes, 1);  // the model's own
  EXPECT_EQ(readBack(*window), wanted);
  window->close();
}

TEST(GtkWindows, AMoveTheModelRefusesGoesBackWhenItEnds) {
  auto window = shownWindow(CGRect(100, 100, 300, 200));
  window->setMovable(false);
  const GdkRectangle primary = gtkb::primaryMonitorArea();
  const gtkb::XRect where = readBack(*window);
  Display* display = gdk_x11_get_default_xdisplay();
  XMoveWindow(display, gtkb::xWindowFor(*window), 400, 400);
  XFlush(display);
  // First shows that the move really reached the screen; without this wait the next one could pass
  // before anything had happened.
  EXPECT_TRUE(turnUntil([&] { return readBack(*window).x == 400; }));
  EXPECT_TRUE(turnUntil([&] { return readBack(*window) == where; }));
  EXPECT_EQ(window->frame(), CGRect(100, 100, 300, 200));
  // The model's top edge is at 100 + 200 = 300, measured from the bottom of the monitor.
  EXPECT_EQ(where.y, primary.height - 300);
  window->close();
}

TEST(GtkWindows, TheCloseButtonAsksTheDelegate) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto window = shownWindow(CGRect(100, 100, 200, 100));
  window->setDelegate(delegate);
  // What a window manager sends when the user presses the close button.
  const auto pressClose = [&] {
    Display* display = gdk_x11_get_default_xdisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gtkb::xWindowFor(*window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
  };
  pressClose();
  EXPECT_TRUE(turnUntil([&] { return delegate->closeQuestions == 1; }));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(isViewable(*window));
  // The first press was refused and left the window on screen; from here the same message must
  // close it.
  delegate->shouldClose = true;
  pressClose();
  EXPECT_TRUE(turnUntil([&] { return delegate->closeQuestions == 2; }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(gtkb::gtkWindowFor(*window), nullptr);
}

TEST(GtkWindows, AnIconifiedWindowIsNotVisibleOnScreen) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto window = shownWindow(CGRect(100, 100, 200, 100));
  window->setDelegate(delegate);
  // Starting from visible makes the later count exact: one change for the unmap and one for the
  // map.
  ASSERT_NE(window->occlusionState() & platform::NSWindowOcclusionStateVisible, 0U);
  // With no window manager running, an unmap the program did not ask for is
  // how X11 iconifies a window.
  Display* display = gdk_x11_get_default_xdisplay();
  XUnmapWindow(display, gtkb::xWindowFor(*window));
  XFlush(display);
  EXPECT_TRUE(turnUntil([&] { return (window->occlusionState() & platform::NSWindowOcclusionStateVisible) == 0; }));
  XMapWindow(display, gtkb::xWindowFor(*window));
  XFlush(display);
  EXPECT_TRUE(turnUntil([&] { return (window->occlusionState() & platform::NSWindowOcclusionStateVisible) != 0; }));
  EXPECT_EQ(delegate->occlusionChanges, 2);
  window->close();
}

}  // namespace TOVEL_UNITY_ID

namespace TOVEL_UNITY_ID {

// Tries the fallbacks in turn: the primary monitor by index, the first monitor, a root area that
// is not empty, then the last known area. An index of -1 stands for no primary.
TEST(GtkWindows, ThePrimaryAreaSurvivesEveryMonitorGoing) {
  const GdkRectangle left{0, 0, 800, 600};
  const GdkRectangle right{800, 0, 1024, 768};
  // Unlike both monitors and the root area, so a result equal to it can come from the last
  // fallback alone.
  const GdkRectangle last{5, 5, 50, 50};
  struct Case {
    const char* name;
    std::vector<GdkRectangle> monitors;
    int primary;
    std::optional<GdkRectangle> root;
    GdkRectangle expected;
  };
  const Case cases[] = {
      {"the primary", {left, right}, 1, GdkRectangle{0, 0, 1824, 768}, right},
      {"no primary: the first", {left, right}, -1, GdkRectangle{0, 0, 1824, 768}, left},
      {"every monitor gone: the root", {}, -1, GdkRectangle{0, 0, 1824, 768}, GdkRectangle{0, 0, 1824, 768}},
      {"nothing at all: the last known", {}, -1, std::nullopt, last},
      {"an empty root: the last known", {}, -1, GdkRectangle{0, 0, 0, 0}, last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GdkRectangle area = gtkb::primaryAreaAmong(c.monitors, c.primary, c.root, last);
    // `GdkRectangle` is a plain C struct without an equality operator, hence the comparison by
    // field.
    EXPECT_TRUE(area.x == c.expected.x && area.y == c.expected.y && area.width == c.expected.width &&
                area.height == c.expected.height);
  }
}

TEST(GtkWindows, ASheetWhoseParentClosesGoesWithIt) {
  auto parent = shownWindow(CGRect(100, 100, 400, 300));
  auto sheet = std::make_shared<Window>(CGRect(0, 0, 200, 100), WindowStyleMask::titled);
  ModalResponseHolder response;
  // The handler holds `response` by reference, so the holder must still exist when the sheet is
  // answered.
  ASSERT_TRUE(parent->beginSheet(sheet, [&](platform::ModalResponse answer) { response.value = answer; }));
  sheet->orderFront();
  ASSERT_TRUE(turnUntil([&] { return isViewable(*sheet); }));
  GtkWindow* gtkSheet = gtkb::gtkWindowFor(*sheet);
  EXPECT_EQ(gtk_window_get_transient_for(gtkSheet), gtkb::gtkWindowFor(*parent));
  EXPECT_TRUE(gtk_window_get_modal(gtkSheet));
  parent->close();
  EXPECT_TRUE(turnUntil([&] { return !isViewable(*sheet); }));
  // An empty optional is unequal to any response, so this also proves that the handler ran.
  EXPECT_EQ(response.value, platform::NSModalResponseAbort);
  // Shown again, the former sheet is a window of its own.
  sheet->orderFront();
  ASSERT_TRUE(turnUntil([&] { return isViewable(*sheet); }));
  // The GTK window is asked for again because the pointer taken before the parent closed may no
  // longer belong to this sheet.
  EXPECT_EQ(gtk_window_get_transient_for(gtkb::gtkWindowFor(*sheet)), nullptr);
  EXPECT_FALSE(gtk_window_get_modal(gtkb::gtkWindowFor(*sheet)));
  sheet->close();
}

}  // namespace TOVEL_UNITY_ID

namespace TOVEL_UNITY_ID {

TEST(GtkWindows, TheWindowShowsItsBackgroundColour) {
  auto window = std::make_shared<Window>(CGRect(0, 0, 10, 10), WindowStyleMask::titled);
  window->setBackgroundColor(platform::Color::sRGB(1, 0, 0, 1));
  window->setFrame(CGRect(100, 100, 120, 80), true);
  window->orderFront();
  std::optional<platform::testing::XWindowCapture> capture;
  EXPECT_TRUE(turnUntil([&] {
    capture = platform::testing::captureXWindow(gtkb::xWindowFor(*window));
    // The width is checked first so that (60, 40), the centre of the 120 x 80 window, is not read
    // while the window still has its initial size.
    return capture && capture->width == 120 && capture->at(60, 40) == 0xff0000;
  }));
  window->close();
  // A window that is not opaque gets a visual with an alpha channel.
  auto clear = std::make_shared<Window>(CGRect(0, 0, 50, 50), WindowStyleMask::borderless);
  // Set before the window is shown, as GTK needs the visual chosen before the widget is realized.
  // The depth of 32 expected below is 24 bits of colour and 8 of alpha.
  clear->setOpaque(false);
  clear->setBackgroundColor(platform::Color::sRGB(0, 0, 0, 0));
  clear->orderFront();
  ASSERT_NE(gtkb::gtkWindowFor(*clear), nullptr);
  EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(gtkb::gtkWindowFor(*clear)))), 32);
  EXPECT_FALSE(gtk_window_get_decorated(gtkb::gtkWindowFor(*clear)));
  clear->close();
}

}  // namespace TOVEL_UNITY_ID

namespace TOVEL_UNITY_ID {

TEST(GtkWindows, AWindowTheModelReleasesLeavesTheScreen) {
  auto window = shownWindow(CGRect(100, 100, 200, 100));
  // Kept by value because the window object is gone when the server is asked about it.
  const unsigned long xid = gtkb::xWindowFor(*window);
  window.reset();
  Display* display = gdk_x11_get_default_xdisplay();
  EXPECT_TRUE(turnUntil([&] {
    XWindowAttributes attributes{};
    // Asking about a destroyed window raises an X error, which GDK would otherwise treat as fatal.
    // With the trap, the failed request simply means that the window no longer exists.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    const bool exists = XGetWindowAttributes(display, xid, &attributes) != 0 && attributes.map_state == IsViewable;
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return !exists;
  }));
}

}  // namespace TOVEL_UNITY_ID

namespace TOVEL_UNITY_ID {

/// The window manager functions the window offers (the Motif hints' field).
std::optional<long> motifFunctions(unsigned long xid) {
  // Answers nothing when the property is absent or too short to hold the functions field. The sync
  // first lets hints already sent reach the server.
  Display* display = gdk_x11_get_default_xdisplay();
  XSync(display, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  // Reads up to five 32-bit items. A missing property still returns `Success`, so the data pointer
  // and the count are tested too; the count must be at least 2 for index 1 to be readable.
  if (XGetWindowProperty(display, xid, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr || count < 2) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Xlib hands out 32-bit items as an array of longs, even where a long has 64 bits. The value is
  // copied before the buffer is freed.
  const long functions = reinterpret_cast<long*>(data)[1];
  XFree(data);
  return functions;
}

TEST(GtkWindows, StyleAndStatesFollowTheModel) {
  auto parent = shownWindow(CGRect(100, 100, 400, 300));
  auto window = shownWindow(CGRect(150, 150, 200, 100));
  GtkWindow* gtkWindow = gtkb::gtkWindowFor(*window);
  const unsigned long xid = gtkb::xWindowFor(*window);
  window->setTitle("Grüße");
  EXPECT_STREQ(gtk_window_get_title(gtkWindow), "Grüße");
  window->setAlphaValue(0.5);
  EXPECT_NEAR(gtk_widget_get_opacity(GTK_WIDGET(gtkWindow)), 0.5, 0.01);  // kept in 8 bits
  window->setStyleMask(WindowStyleMask::borderless);
  EXPECT_FALSE(gtk_window_get_decorated(gtkWindow));
  EXPECT_FALSE(gtk_window_get_deletable(gtkWindow));
  window->setStyleMask(standardStyle);
  EXPECT_TRUE(gtk_window_get_decorated(gtkWindow));
  EXPECT_TRUE(gtk_window_get_deletable(gtkWindow));
  // Movability and resizability are the window manager's functions.
  constexpr long allFunctions = 1L << 0;
  constexpr long moveFunction = 1L << 2;
  window->setMovable(false);
  auto functions = motifFunctions(xid);
  ASSERT_TRUE(functions.has_value());
  EXPECT_TRUE((*functions & allFunctions) != 0 && (*functions & moveFunction) != 0);  // "all but move"
  window->setMovable(true);
  // A window without the hints counts as movable, since nothing takes the function away.
  EXPECT_EQ(motifFunctions(xid).value_or(0) & moveFunction, 0);
  // Size limits are the size hints (GTK sends them with its next layout).
  window->setMinSize(platform::CGSize{120, 80});
  window->setMaxSize(platform::CGSize{600, 500});
  // Declared outside the wait so that a failure prints the last limits the server returned.
  XSizeHints hints{};
  Display* display = gdk_x11_get_default_xdisplay();
  EXPECT_TRUE(turnUntil([&] {
    long supplied = 0;
    XSync(display, False);
    return XGetWMNormalHints(display, xid, &hints, &supplied) != 0 && hints.min_width == 120 &&
           hints.min_height == 80 && hints.max_width == 600 && hints.max_height == 500;
  })) << hints.min_width << " " << hints.min_height << " " << hints.max_width << " " << hints.max_height;
  // A child window is transient for its parent.
  parent->addChildWindow(window, platform::WindowOrderingMode::above);
  EXPECT_EQ(gtk_window_get_transient_for(gtkWindow), gtkb::gtkWindowFor(*parent));
  parent->removeChildWindow(window);
  EXPECT_EQ(gtk_window_get_transient_for(gtkWindow), nullptr);
  // Made key by the active program, it gets the focus.
  auto application = platform::Application::shared();
  // The program is made active before a window is made key, because the focus checked below
  // depends on both.
  application->activateIgnoringOtherApps(true);
  ASSERT_TRUE(turnUntil([&] { return application->isActive(); }));
  window->makeKeyAndOrderFront();
  EXPECT_TRUE(turnUntil([&] { return gtk_window_is_active(gtkWindow) != FALSE; }));
  // Passing the focus back shows that it follows the key window, not just the window shown last.
  parent->makeKeyAndOrderFront();
  EXPECT_TRUE(turnUntil([&] { return gtk_window_is_active(gtkb::gtkWindowFor(*parent)) != FALSE; }));
  window->close();
  parent->close();
}

}  // namespace TOVEL_UNITY_ID
