/*
 * Sends pointer, button and key input to the X server through XTest and checks the events that
 * come out at the views of a real window. EventsWindow opens and focuses that window and waits
 * until its place on the root is settled; moveTo then turns client coordinates into root ones, and
 * RecordingView keeps what is delivered. Xlib buffers the requests, so a test flushes them and
 * runs turnUntil until the last expected event is there, and then compares. The file drop test
 * gets its input from a helper process instead.
 */
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkEvents.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/KeyCodes.hpp"
#include "Platform/Events/LocalEventMonitor.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::CGPoint;
using platform::CGRect;
using platform::Event;
using platform::EventType;
using platform::ModifierFlags;
using platform::Window;
using platform::testing::turnUntil;
namespace gtkb = platform::gtk;
namespace KeyCode = platform::KeyCode;

// GTK's own connection, so requests made here and those GTK makes reach the server in one order.
Display* xDisplay() { return gdk_x11_get_default_xdisplay(); }

/// A view that keeps every event it gets, and may run something on a press.
class RecordingView : public platform::View {
 public:
  using View::View;
  // In order of arrival. Tests clear it between steps, so that waits and counts do not see what an
  // earlier step left.
  std::vector<Event> events;
  // Runs inside mouseDown, after the press is recorded, so a loop started here holds up the
  // delivery of the press until it ends.
  std::function<void(const Event&)> onMouseDown;

  // Lets EventsWindow make this view the first responder, which is how the key events get here.
  bool acceptsFirstResponder() const override { return true; }
  bool acceptsFirstMouse(const Event*) override { return true; }
  void mouseDown(const Event& event) override {
    events.push_back(event);
    if (onMouseDown) onMouseDown(event);
  }
  void mouseUp(const Event& event) override { events.push_back(event); }
  void mouseDragged(const Event& event) override { events.push_back(event); }
  void rightMouseDown(const Event& event) override { events.push_back(event); }
  void rightMouseUp(const Event& event) override { events.push_back(event); }
  void mouseEntered(const Event& event) override { events.push_back(event); }
  void mouseExited(const Event& event) override { events.push_back(event); }
  void scrollWheel(const Event& event) override { events.push_back(event); }
  void keyDown(const Event& event) override { events.push_back(event); }
  void keyUp(const Event& event) override { events.push_back(event); }
  void flagsChanged(const Event& event) override { events.push_back(event); }

  /// The types of the events so far, for failure messages.
  std::string typeList() const {
    // Gives the numeric values of the types, each followed by a space.
    std::string list;
    for (const auto& event : events) list += std::to_string(static_cast<int>(event.type)) + " ";
    return list;
  }

  // Copies the matches in order of arrival, so front() is the earliest and back() the latest. The
  // result may be empty, and then neither may be called.
  std::vector<Event> ofType(EventType type) const {
    std::vector<Event> found;
    for (const auto& event : events) {
      if (event.type == type) found.push_back(event);
    }
    return found;
  }
};

/// A shown, focused, key window whose content view records its events.
struct EventsWindow {
  std::shared_ptr<Window> window;
  std::shared_ptr<RecordingView> content;
  /// The client area's top left on the root window.
  int rootX = 0;
  int rootY = 0;
  /// The client area's height.
  double height = 0;

  // The waits build on each other: the window has to be mapped to take the focus, and focused
  // before keys reach its view. They report with EXPECT because gtest's fatal ASSERT macros cannot
  // be used in a constructor, so after a failed wait the test still goes on.
  explicit EventsWindow(CGRect frame = CGRect(100, 100, 300, 200)) {
    window = std::make_shared<Window>(frame, platform::WindowStyleMask::titled);
    content = std::make_shared<RecordingView>(CGRect(0, 0, frame.size.width, frame.size.height));
    window->setContentView(content);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(turnUntil([&] {
      // Looked up again on each turn, as the GTK window may not be there yet.
      GtkWindow* gtkWindow = gtkb::gtkWindowFor(*window);
      return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
    }));
    // The X server answers a focus request for a window that is not viewable with a BadMatch
    // error, hence the wait for mapping first.
    XSetInputFocus(xDisplay(), gtkb::xWindowFor(*window), RevertToParent, CurrentTime);
    EXPECT_TRUE(turnUntil([&] { return gtk_window_is_active(gtkb::gtkWindowFor(*window)) && window->isKeyWindow(); }));
    window->makeFirstResponder(content);
    // Where the X server has the client area once it is where the model's
    // frame says (the frame includes the title band), and GTK knows it too:
    // GTK places drags and drops by the position its last configure event
    // gave, which may lag behind the server's, and by the window's size.
    const auto wanted = gtkb::xRectForFrame(window->frame(), gtkb::primaryMonitorArea());
    EXPECT_TRUE(turnUntil(
        [&] {
          GtkWidget* gtkWindow = GTK_WIDGET(gtkb::gtkWindowFor(*window));
          GdkWindow* gdkWindow = gtk_widget_get_window(gtkWindow);
          XSync(xDisplay(), False);
          // Writes straight into the fields, so they end up holding the origin that met the
          // condition below, and moveTo adds to that one.
          gdk_window_get_origin(gdkWindow, &rootX, &rootY);
          int knownX = 0;
          int knownY = 0;
          gdk_window_get_position(gdkWindow, &knownX, &knownY);
          return rootX == wanted.x && rootY == wanted.y && gdk_window_get_height(gdkWindow) == wanted.height &&
                 knownX == rootX && knownY == rootY && gtk_widget_get_allocated_height(gtkWindow) == wanted.height;
        },
        std::chrono::seconds(60)));
    // Tests subtract a y measured down from the top from this to get the model's y, which goes up:
    // with the default 200, y 40 becomes 160.
    height = window->frame().size.height;
  }
  // Also runs when a failed ASSERT leaves the test early, so the window does not stay on screen
  // for the next test.
  ~EventsWindow() {
    if (window) window->close();
  }

  /// Moves the pointer to (`x`, `y`) of the client area (top left, y down).
  void moveTo(int x, int y) const { XTestFakeMotionEvent(xDisplay(), -1, rootX + x, rootY + y, CurrentTime); }
};

// Takes X's button numbers: 1 is left, 3 is right, and 4 and 5 are the wheel turned up and down.
// The request is just buffered, so the caller has to flush.
void button(unsigned number, bool down) { XTestFakeButtonEvent(xDisplay(), number, down ? True : False, CurrentTime); }

// The symbol serves to find the physical key, so XK_a alone types "a", and a capital needs Shift
// held as a key of its own.
void key(KeySym symbol, bool down) {
  XTestFakeKeyEvent(xDisplay(), XKeysymToKeycode(xDisplay(), symbol), down ? True : False, CurrentTime);
}

/// Presses `symbol` with `modifiers` held, and lets go of all.
void type(KeySym symbol, const std::vector<KeySym>& modifiers = {}) {
  for (KeySym modifier : modifiers) key(modifier, true);
  key(symbol, true);
  key(symbol, false);
  // Lets go in reverse order. Control and Shift with z gives: Control down, Shift down, z down, z
  // up, Shift up, Control up.
  for (auto at = modifiers.rbegin(); at != modifiers.rend(); ++at) key(*at, false);
  XFlush(xDisplay());
}

// Runs three stages on one window: keys with and without modifiers, modifiers alone, and a key
// held down.
TEST(GtkEvents, KeysBecomeTheModelsKeyCodesCharactersAndModifiers) {
  // No main menu takes a key equivalent away from the view.
  auto application = platform::Application::shared();
  const auto mainMenu = application->mainMenu();
  application->setMainMenu(nullptr);
  // Puts the menu back when the test ends, also through a failed ASSERT. It is declared before the
  // window and so destroyed after it: the menu returns once the window is closed.
  struct Restore {
    std::shared_ptr<platform::Application> application;
    std::shared_ptr<platform::Menu> menu;
    ~Restore() { application->setMainMenu(menu); }
  } restore{application, mainMenu};
  EventsWindow shown;
  struct Case {
    KeySym symbol;
    std::vector<KeySym> held;
    std::uint16_t keyCode;
    std::string characters;
    // Shift still counts here, so Shift with a gives "A" in both strings, while Control, Super and
    // Alt leave the plain letter.
    std::string ignoringModifiers;
    ModifierFlags flags;
  };
  // Control stands for the model's command, Super for its control and Alt for its option. The
  // arrows carry both function and numericPad, while F5 and forward delete carry function alone.
  const std::vector<Case> cases = {
      {XK_a, {}, KeyCode::a, "a", "a", ModifierFlags::none},
      {XK_a, {XK_Shift_L}, KeyCode::a, "A", "A", ModifierFlags::shift},
      {XK_q, {XK_Control_L}, KeyCode::q, "q", "q", ModifierFlags::command},
      {XK_c, {XK_Super_L}, KeyCode::c, "c", "c", ModifierFlags::control},
      {XK_x, {XK_Alt_L}, KeyCode::x, "x", "x", ModifierFlags::option},
      {XK_z, {XK_Control_L, XK_Shift_L}, KeyCode::z, "Z", "Z", ModifierFlags::command | ModifierFlags::shift},
      {XK_5, {}, KeyCode::five, "5", "5", ModifierFlags::none},
      {XK_slash, {}, KeyCode::slash, "/", "/", ModifierFlags::none},
      {XK_Return, {}, KeyCode::returnKey, "\r", "\r", ModifierFlags::none},
      {XK_Escape, {}, KeyCode::escape, "\x1b", "\x1b", ModifierFlags::none},
      {XK_Tab, {}, KeyCode::tab, "\t", "\t", ModifierFlags::none},
      {XK_BackSpace, {}, KeyCode::deleteKey, "\x7f", "\x7f", ModifierFlags::none},
      {XK_Delete, {}, KeyCode::forwardDelete, "\uF728", "\uF728", ModifierFlags::function},
      {XK_Up, {}, KeyCode::upArrow, "\uF700", "\uF700", ModifierFlags::function | ModifierFlags::numericPad},
      {XK_Left, {}, KeyCode::leftArrow, "\uF702", "\uF702", ModifierFlags::function | ModifierFlags::numericPad},
      {XK_F5, {}, KeyCode::f5, "\uF708", "\uF708", ModifierFlags::function},
      {XK_KP_Add, {}, KeyCode::keypadPlus, "+", "+", ModifierFlags::numericPad},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(XKeysymToString(test.symbol));
    // Without this the keyUp of the case before would end the wait below at once.
    shown.content->events.clear();
    type(test.symbol, test.held);
    // The keyUp follows the keyDown, so both are recorded by then. Held modifiers are let go after
    // it, and their flagsChanged events may arrive during the next case, which does not look at
    // that type.
    ASSERT_TRUE(turnUntil([&] { return !shown.content->ofType(EventType::keyUp).empty(); }));
    const auto downs = shown.content->ofType(EventType::keyDown);
    ASSERT_EQ(downs.size(), 1U);
    const Event& down = downs.front();
    EXPECT_EQ(down.keyCode, test.keyCode);
    EXPECT_EQ(down.characters, test.characters);
    EXPECT_EQ(down.charactersIgnoringModifiers, test.ignoringModifiers);
    // Compares the whole set, so a flag too many fails as well as one missing.
    EXPECT_EQ(down.modifierFlags, test.flags);
    EXPECT_FALSE(down.isARepeat);
    EXPECT_EQ(down.windowNumber, shown.window->windowNumber());
    EXPECT_GT(down.timestamp, 0);
    EXPECT_EQ(shown.content->ofType(EventType::keyUp).front().keyCode, test.keyCode);
  }

  // Modifier keys alone: the flags after each change, and the key's code.
  struct Modifier {
    KeySym symbol;
    std::uint16_t keyCode;
    ModifierFlags flag;
  };
  const std::vector<Modifier> modifiers = {
      {XK_Control_L, KeyCode::command, ModifierFlags::command},   {XK_Control_R, KeyCode::rightCommand, ModifierFlags::command},
      {XK_Super_L, KeyCode::control, ModifierFlags::control},     {XK_Super_R, KeyCode::rightControl, ModifierFlags::control},
      {XK_Alt_L, KeyCode::option, ModifierFlags::option},         {XK_Shift_L, KeyCode::shift, ModifierFlags::shift},
      {XK_Shift_R, KeyCode::rightShift, ModifierFlags::shift},
  };
  for (const auto& modifier : modifiers) {
    SCOPED_TRACE(XKeysymToString(modifier.symbol));
    if (XKeysymToKeycode(xDisplay(), modifier.symbol) == 0) continue;  // not on this server's keyboard
    shown.content->events.clear();
    key(modifier.symbol, true);
    key(modifier.symbol, false);
    XFlush(xDisplay());
    // One change for the press and one for the release. The first already includes the key's own
    // flag, and the second is back to none.
    ASSERT_TRUE(turnUntil([&] { return shown.content->ofType(EventType::flagsChanged).size() == 2; }));
    const auto changes = shown.content->ofType(EventType::flagsChanged);
    EXPECT_EQ(changes[0].keyCode, modifier.keyCode);
    EXPECT_EQ(changes[0].modifierFlags, modifier.flag);
    EXPECT_EQ(changes[1].modifierFlags, ModifierFlags::none);
    EXPECT_TRUE(shown.content->ofType(EventType::keyDown).empty());
  }

  // A key held down repeats (the X server's own key repeat).
  shown.content->events.clear();
  key(XK_b, true);
  XFlush(xDisplay());
  // The result is kept and checked after the key is let go. An ASSERT here would leave the test
  // with the key still down on the server, where it would go on repeating.
  const bool repeated = turnUntil([&] { return shown.content->ofType(EventType::keyDown).size() >= 2; });
  key(XK_b, false);
  XFlush(xDisplay());
  ASSERT_TRUE(repeated);
  ASSERT_TRUE(turnUntil([&] { return !shown.content->ofType(EventType::keyUp).empty(); }));
  const auto downs = shown.content->ofType(EventType::keyDown);
  EXPECT_FALSE(downs[0].isARepeat);
  EXPECT_TRUE(downs[1].isARepeat);
  // X's key repeat may report a release before each repeated press. The model has to show just the
  // real one at the end.
  EXPECT_EQ(shown.content->ofType(EventType::keyUp).size(), 1U);
}

TEST(GtkEvents, AClickAndADragArriveInTheWindowsBaseCoordinates) {
  EventsWindow shown;  // 300 x 200
  shown.moveTo(50, 40);
  button(1, true);
  // Two moves are sent, but motion may be merged on its way, so the test asks for at least one
  // drag and checks the place of the last.
  shown.moveTo(60, 45);
  shown.moveTo(80, 70);
  button(1, false);
  XFlush(xDisplay());
  ASSERT_TRUE(turnUntil([&] { return !shown.content->ofType(EventType::leftMouseUp).empty(); }));
  std::vector<EventType> presses;
  for (const auto& event : shown.content->events) {
    // Crossings depend on where the pointer was before the test, so they are left out of the order
    // that is checked.
    if (event.type != EventType::mouseEntered && event.type != EventType::mouseExited) presses.push_back(event.type);
  }
  ASSERT_GE(presses.size(), 3U);
  EXPECT_EQ(presses.front(), EventType::leftMouseDown);
  EXPECT_EQ(presses.back(), EventType::leftMouseUp);
  const Event down = shown.content->ofType(EventType::leftMouseDown).front();
  // With a height of 200 this is (50, 160).
  EXPECT_EQ(down.locationInWindow, (CGPoint{50, shown.height - 40}));  // y up from the bottom
  EXPECT_EQ(down.clickCount, 1);
  // The model counts buttons from 0, so X's button 1 is 0 here, and X's button 3 is 1 further
  // down.
  EXPECT_EQ(down.buttonNumber, 0);
  const CGRect frame = shown.window->frame();
  // With the frame's origin at (100, 100) and a height of 200 this is (150, 260), also measured
  // upwards.
  EXPECT_EQ(down.locationOnScreen, (CGPoint{frame.origin.x + 50, frame.origin.y + shown.height - 40}));
  const auto drags = shown.content->ofType(EventType::leftMouseDragged);
  ASSERT_FALSE(drags.empty());
  EXPECT_EQ(drags.back().locationInWindow, (CGPoint{80, shown.height - 70}));
  const Event up = shown.content->ofType(EventType::leftMouseUp).front();
  EXPECT_EQ(up.locationInWindow, (CGPoint{80, shown.height - 70}));
  // The press, its drags and its release share one number, which ties them together as one
  // gesture.
  EXPECT_EQ(up.eventNumber, down.eventNumber);
  for (const auto& drag : drags) EXPECT_EQ(drag.eventNumber, down.eventNumber);
  EXPECT_LE(down.timestamp, up.timestamp);

  // A double click is counted; a right click is the right button's.
  shown.content->events.clear();
  // The pointer is still at (80, 70), where the drag ended. The earlier press was at (50, 40), too
  // far away to be the first half of a double click, so the count starts again at 1.
  button(1, true);
  button(1, false);
  button(1, true);
  button(1, false);
  button(3, true);
  button(3, false);
  XFlush(xDisplay());
  // The right button's release was sent last, so once it is here the left button's events have
  // arrived too.
  ASSERT_TRUE(turnUntil([&] { return !shown.content->ofType(EventType::rightMouseUp).empty(); }));
  const auto downs = shown.content->ofType(EventType::leftMouseDown);
  ASSERT_EQ(downs.size(), 2U);
  EXPECT_EQ(downs[0].clickCount, 1);
  EXPECT_EQ(downs[1].clickCount, 2);
  EXPECT_EQ(shown.content->ofType(EventType::leftMouseUp).back().clickCount, 2);
  const Event right = shown.content->ofType(EventType::rightMouseDown).front();
  EXPECT_EQ(right.buttonNumber, 1);
  EXPECT_EQ(right.locationInWindow, (CGPoint{80, shown.height - 70}));
}

// The wheel events are read from the content view's list, the order of crossing and scrolling from
// a monitor that sees events on their way through the application.
TEST(GtkEvents, TheWheelScrollsTheFirstResponderAndCrossingIsTold) {
  EventsWindow shown;
  // Crossing reaches the application (the views under the pointer get it
  // only while the pointer is over them).
  std::vector<EventType> crossings;
  auto monitor = platform::addLocalMonitorForEvents(
      platform::EventMask::mouseEntered | platform::EventMask::mouseExited | platform::EventMask::scrollWheel,
      [&](const Event& event) -> std::optional<Event> {
        // Keeps this window's events and folds a run of one type into a single entry, so the two
        // wheel turns count as one scrollWheel.
        if (event.windowNumber == shown.window->windowNumber() &&
            (crossings.empty() || crossings.back() != event.type)) {
          crossings.push_back(event.type);
        }
        // Handed back unchanged, so that the scrolling still reaches the content view, whose list
        // the wait below reads.
        return event;
      });
  shown.moveTo(500, 500);  // outside first
  shown.moveTo(30, 60);
  button(4, true);  // the wheel turned up: the content moves down
  button(4, false);
  button(5, true);
  button(5, false);
  // 20 pixels left of the client area, so the pointer leaves the window.
  shown.moveTo(-20, 60);
  XFlush(xDisplay());
  const bool arrived = turnUntil([&] {
    return shown.content->ofType(EventType::scrollWheel).size() >= 2 && !crossings.empty() &&
           crossings.back() == EventType::mouseExited;
  });
  // Comes before the ASSERT, which may leave the test: the monitor refers to this function's
  // locals and must not outlive them.
  platform::removeMonitor(monitor);
  ASSERT_TRUE(arrived) << shown.content->typeList();
  const auto scrolls = shown.content->ofType(EventType::scrollWheel);
  EXPECT_GT(scrolls.front().scrollingDeltaY, 0);
  EXPECT_LT(scrolls.back().scrollingDeltaY, 0);
  EXPECT_EQ(scrolls.front().scrollingDeltaX, 0);
  EXPECT_EQ(scrolls.front().locationInWindow, (CGPoint{30, shown.height - 60}));
  // The pointer came in before the scrolling and went out after it.
  const std::vector<EventType> expected{EventType::mouseEntered, EventType::scrollWheel, EventType::mouseExited};
  ASSERT_GE(crossings.size(), 3U);
  // Just the last three are compared, since the pointer may have crossed the window before it was
  // first moved outside. The expected order is in, scroll, out.
  EXPECT_EQ(std::vector<EventType>(crossings.end() - 3, crossings.end()), expected);
}

/// A native widget that counts the presses GTK gives it; its view lets the
/// widget have a press only while `passOn` holds.
class CountingWidgetView : public platform::NativeWidgetView {
 public:
  explicit CountingWidgetView(CGRect frame) : NativeWidgetView(frame), widget_(gtk_drawing_area_new()) {
    // A new widget has a floating reference. Sinking it makes the reference this view's own, and
    // the destructor gives it back.
    g_object_ref_sink(widget_);
    // A drawing area does not ask for button events by itself, and without them the handler below
    // would not be called.
    gtk_widget_add_events(widget_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. It can
    // capture nothing, so the view comes in as the signal's data.
    g_signal_connect(widget_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++static_cast<CountingWidgetView*>(data)->widgetPresses;
                       return TRUE;
                     }),
                     this);
  }
  ~CountingWidgetView() override { g_object_unref(widget_); }
  platform::NativeWidgetHandle nativeWidget() const override { return {widget_}; }
  bool acceptsFirstMouse(const Event*) override { return true; }
  void mouseDown(const Event& event) override {
    ++modelPresses;
    // The call to the base method is what lets the widget have the press. The press is counted for
    // the model either way.
    if (passOn) NativeWidgetView::mouseDown(event);
  }

  bool passOn = false;
  int modelPresses = 0;
  int widgetPresses = 0;

 private:
  GtkWidget* widget_;
};

// Presses three times: on the widget with passOn off, on it with passOn on, and beside it.
TEST(GtkEvents, ANativeWidgetGetsAPressOnlyWhenItsViewsOwnMethodRan) {
  EventsWindow shown;
  auto native = std::make_shared<CountingWidgetView>(CGRect(100, 50, 100, 100));
  shown.content->addSubview(native);
  ASSERT_TRUE(turnUntil([&] {
    auto* widget = static_cast<GtkWidget*>(native->nativeWidget().pointer);
    // Mapping alone may come before the layout, so the width is awaited too; until then a press
    // could miss the widget.
    return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) == 100;
  }));
  // The frame covers y 50 to 150 from the bottom of a 200 high area, which is also 50 to 150 from
  // the top, so (150, 100) is inside either way.
  shown.moveTo(150, 100);  // the widget's middle
  button(1, true);
  button(1, false);
  XFlush(xDisplay());
  // The model saw the press first and kept it: the widget does not see it.
  ASSERT_TRUE(turnUntil([&] { return native->modelPresses == 1; }));
  EXPECT_EQ(native->widgetPresses, 0);
  native->passOn = true;
  // Away from the first press, so the two do not make a double click, for which GDK would send the
  // widget an extra press event.
  shown.moveTo(160, 110);
  button(1, true);
  button(1, false);
  XFlush(xDisplay());
  ASSERT_TRUE(turnUntil([&] { return native->modelPresses == 2; }));
  EXPECT_EQ(native->widgetPresses, 1);
  // A press beside the widget is the content view's and never the widget's.
  shown.moveTo(20, 120);
  button(1, true);
  button(1, false);
  XFlush(xDisplay());
  ASSERT_TRUE(turnUntil([&] { return shown.content->ofType(EventType::leftMouseDown).size() == 1; }));
  EXPECT_EQ(native->widgetPresses, 1);
}

// The loop runs inside the view's mouseDown and pulls drags and the release from the queue itself,
// while a key typed in the middle of the drag has to wait.
TEST(GtkEvents, ATrackingLoopTakesWhatItWaitsForAndLeavesTheRestQueued) {
  EventsWindow shown;
  std::vector<Event> tracked;
  std::size_t keysBeforeLoopEnded = 0;
  // A drag of the window's content, as a window-dragging loop would do it.
  shown.content->onMouseDown = [&](const Event&) {
    const auto mask = platform::EventMask::leftMouseDragged | platform::EventMask::leftMouseUp;
    while (true) {
      // The date sets no practical limit, so it is the release that ends this loop.
      auto next = shown.window->nextEvent(mask, platform::Date::distantFuture(), platform::NSEventTrackingRunLoopMode, true);
      if (!next) break;
      tracked.push_back(*next);
      if (next->type == EventType::leftMouseUp) break;
    }
    // Counted while mouseDown is still running: a key delivered during the loop would show up
    // here.
    keysBeforeLoopEnded = shown.content->ofType(EventType::keyDown).size();
  };
  shown.moveTo(10, 60);  // below the title band
  button(1, true);
  shown.moveTo(20, 65);
  type(XK_k);
  shown.moveTo(40, 80);
  button(1, false);
  XFlush(xDisplay());
  // The key is delivered after the loop, so its keyUp also tells that the loop has ended and that
  // tracked is complete.
  ASSERT_TRUE(turnUntil([&] { return !shown.content->ofType(EventType::keyUp).empty(); }));
  ASSERT_GE(tracked.size(), 2U);
  EXPECT_EQ(tracked.back().type, EventType::leftMouseUp);
  EXPECT_EQ(tracked.back().locationInWindow, (CGPoint{40, shown.height - 80}));
  EXPECT_EQ(tracked.front().type, EventType::leftMouseDragged);
  // The key typed during the loop waited for it, then came in order.
  EXPECT_EQ(keysBeforeLoopEnded, 0U);
  EXPECT_EQ(shown.content->ofType(EventType::keyDown).front().charactersIgnoringModifiers, "k");
  EXPECT_TRUE(shown.content->ofType(EventType::leftMouseUp).empty());  // the loop took it

  // A loop that waits for something that does not come ends at its limit,
  // and leaves what it passed over queued.
  auto queue = platform::EventQueue::shared();
  Event posted;
  posted.type = EventType::keyDown;
  posted.windowNumber = shown.window->windowNumber();
  queue->postEvent(posted, false);
  // The posted key does not match the mask, so this waits out its 0.05 seconds and returns
  // nothing.
  const auto none = shown.window->nextEvent(platform::EventMask::leftMouseUp, platform::Date::now().addingTimeInterval(0.05),
                                            platform::NSEventTrackingRunLoopMode, true);
  EXPECT_FALSE(none);
  // A date in the past asks for what is queued already, without waiting. It finds the key that the
  // wait above passed over.
  EXPECT_TRUE(queue->nextEvent(platform::EventMask::keyDown, platform::Date::distantPast(), platform::NSDefaultRunLoopMode,
                               false));
}

// The helper process drags one file URI to a point over the view, and both ends are checked: what
// the view read and what the helper printed.
TEST(GtkEvents, AFileDraggedFromAnotherProgramReachesTheViewsDrop) {
  class DropView : public RecordingView {
   public:
    using RecordingView::RecordingView;
    std::vector<std::string> entered;
    std::vector<std::string> dropped;
    platform::DragOperation draggingEntered(const platform::DraggingInfo& info) override {
      // Reads the URLs while the drag is still over the view, so the data has to be there before
      // the drop.
      for (const auto& url : info.draggingPasteboard()->readFileURLs()) entered.push_back(url.absoluteString());
      return platform::DragOperation::copy;
    }
    bool performDragOperation(const platform::DraggingInfo& info) override {
      for (const auto& url : info.draggingPasteboard()->readFileURLs()) dropped.push_back(url.absoluteString());
      location = info.draggingLocation();
      return true;
    }
    CGPoint location;
  };
  EventsWindow shown;
  // Covers the left half of the 300 wide content, so the drop point (40, 50) is inside it.
  auto target = std::make_shared<DropView>(CGRect(0, 0, 150, 200));
  target->registerForDraggedTypes({platform::pasteboardTypeFileURL});
  shown.content->addSubview(target);
  const std::string uri = "file:///tmp/dropped%20file.txt";
  // Named strings, because argv holds pointers into them and they have to live until the process
  // is started.
  const std::string xid = std::to_string(gtkb::xWindowFor(*shown.window));
  // The helper is another X client and knows nothing of our client area, so it gets root
  // coordinates.
  const std::string x = std::to_string(shown.rootX + 40);
  const std::string y = std::to_string(shown.rootY + 50);
  const gchar* argv[] = {TOVEL_XDND_DROP_SOURCE, xid.c_str(), x.c_str(), y.c_str(), uri.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* source = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  ASSERT_NE(source, nullptr) << (error != nullptr ? error->message : "");
  // This process has to answer the drag while the helper runs, so the wait for the output must
  // keep GTK's loop turning.
  const auto output = platform::testing::subprocessOutput(source, std::chrono::seconds(40));
  g_object_unref(source);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "finished accepted\n");
  // One entry, with %20 still escaped, shows that the URL came through unchanged and was dropped
  // once.
  ASSERT_EQ(target->dropped, std::vector<std::string>{uri});
  EXPECT_EQ(target->entered, std::vector<std::string>{uri});
  // The drop was 50 down from the top of a 200 high window, so y is 150.
  EXPECT_EQ(target->location, (CGPoint{40, shown.height - 50}));
}

}  // namespace TOVEL_UNITY_ID
