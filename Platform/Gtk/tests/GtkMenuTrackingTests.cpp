/*
 * Tests menus popped up on GTK, where popUp is an asynchronous call that gives true when an item
 * is chosen and false when the menu is dismissed. `open` starts that call as a task on the main
 * actor, `shownMenu` turns the loop until its GtkMenu is on screen, and `answer` collects the
 * result. In between, a test acts on the menu through GTK, fake X input, the window or the
 * tracking session. Sessions and scripts are reached through static calls and not owned by the
 * fixture, so its destructor clears up both.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Another test of this unit may have brought X11's `Success` macro in.
#pragma push_macro("Success")
#undef Success
#include "Gtk/GtkMenuTracking.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"
#pragma pop_macro("Success")

// X11 last: its macros (Success, None, ...) clash with names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace TOVEL_UNITY_ID {

using platform::CGPoint;
using platform::CGRect;
using platform::Event;
using platform::Menu;
using platform::MenuItem;
using platform::MenuTrackingScript;
using platform::MenuTrackingSession;
using platform::ModifierFlags;
using platform::Task;
using platform::Window;
using platform::testing::turnUntil;
namespace gtkb = platform::gtk;

// Records the title of each picked item, and a copy of the event that was current while the action
// ran.
class PopupTarget : public platform::Responder {
 public:
  PopupTarget() {
    addAction("pick:", [this](const std::any& sender) {
      // The sender must hold exactly a shared_ptr to MenuItem; any_cast throws on any other type,
      // even a related one.
      picked.push_back(std::any_cast<std::shared_ptr<MenuItem>>(sender)->title());
      if (const auto& event = platform::Application::shared()->currentEvent()) events.push_back(*event);
    });
  }
  std::vector<std::string> picked;
  // Shorter than `picked` when an action ran with no current event, so the two lists need not
  // match index by index.
  std::vector<Event> events;
};

// Offers a menu of "Alpha", "Beta" and "Gamma", at indexes 0 to 2, which share one action and one
// target. The title in `picked` tells them apart.
class GtkMenuTrackingTest : public ::testing::Test {
 protected:
  GtkMenuTrackingTest() {
    for (const char* title : {"Alpha", "Beta", "Gamma"}) {
      auto item = std::make_shared<MenuItem>(title, "pick:");
      item->setTarget(target);
      menu->addItem(item);
    }
    menu->setAutoenablesItems(false);
  }
  // Ends popups that a failed test has left open, then drops any script so that it can't answer
  // the next test's popup. `window` is null in tests that never call showWindow.
  ~GtkMenuTrackingTest() override {
    for (const auto& session : MenuTrackingSession::active()) session->dismiss();
    MenuTrackingScript::clear();
    if (window) window->close();
  }

  /// A shown window whose content view is `content`.
  void showWindow() {
    window = std::make_shared<Window>(CGRect(100, 100, 300, 200), platform::WindowStyleMask::titled);
    window->setContentView(content);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(turnUntil([&] {
      GtkWindow* gtkWindow = gtkb::gtkWindowFor(*window);
      return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
    }));
  }

  // Starts a popup without waiting for it. The menu shows only as the loop turns, so follow this
  // with shownMenu or, for a scripted popup, with `answer`.
  Task<bool> open(CGPoint at, std::shared_ptr<platform::View> view, std::shared_ptr<MenuItem> positioning = nullptr) {
    // The lambda captures this copy and not `this`, so the task itself keeps the menu alive, as it
    // does the view and the positioning item.
    auto popup = menu;
    return Task<bool>(
        [popup, positioning, at, view]() -> platform::Async<bool> {
          auto call = popup->popUp(positioning, at, view);
          co_return co_await std::move(call);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  /// The GtkMenu of the one popup tracking, once it is on screen.
  GtkWidget* shownMenu() {
    // Asks for exactly one session, so an earlier popup must have been answered before the next is
    // opened. After a timeout the result can be null, which callers check before they use it.
    GtkWidget* shell = nullptr;
    EXPECT_TRUE(turnUntil([&] {
      const auto sessions = MenuTrackingSession::active();
      shell = sessions.size() == 1 ? gtkb::gtkMenuFor(*sessions[0]) : nullptr;
      return shell != nullptr && gtk_widget_get_mapped(shell);
    }));
    return shell;
  }

  static bool answer(const Task<bool>& popup) {
    // Lets the loop run until the task has finished, and so records a popup that never ends as a
    // failure, before waitFor takes the result.
    EXPECT_TRUE(turnUntil([&] { return popup.state()->isFinished(); }));
    return platform::MainRunLoop::waitFor(popup);
  }

  // The children come in menu order, so items(shell)[1] is "Beta". Only the list is freed; the
  // widgets belong to the menu.
  static std::vector<GtkWidget*> items(GtkWidget* shell) {
    std::vector<GtkWidget*> found;
    GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* child = list; child != nullptr; child = child->next) found.push_back(GTK_WIDGET(child->data));
    g_list_free(list);
    return found;
  }

  std::shared_ptr<PopupTarget> target = std::make_shared<PopupTarget>();
  std::shared_ptr<Menu> menu = std::make_shared<Menu>("popup");
  std::shared_ptr<platform::View> content = std::make_shared<platform::View>(CGRect(0, 0, 300, 200));
  std::shared_ptr<Window> window;
};

TEST_F(GtkMenuTrackingTest, AnItemTheUserActivatesIsChosenAndThePopupGoes) {
  showWindow();
  menu->setMinimumWidth(260);
  auto popup = open(CGPoint{20, 30}, content, menu->items()[1]);
  GtkWidget* shell = shownMenu();
  ASSERT_NE(shell, nullptr);
  // Top left at the view's point, the positioning item selected, at least as wide as asked.
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(shell)), &x, &y);
  // Takes the view's point to the window's coordinates, as the null view stands for, and from
  // there to the screen.
  const CGPoint screen = window->convertPointToScreen(content->convertPointTo(CGPoint{20, 30}, nullptr));
  const GdkRectangle primary = gtkb::primaryMonitorArea();
  EXPECT_NEAR(x, primary.x + screen.x, 2);
  // The model counts y up from the bottom of the primary monitor, X counts down from the top. On a
  // monitor 1080 high at y 0, a model y of 700 is expected at 380.
  EXPECT_NEAR(y, primary.y + primary.height - screen.y, 2);
  EXPECT_EQ(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(shell)), items(shell)[1]);
  EXPECT_GE(gtk_widget_get_allocated_width(shell), 260);

  // The extra reference keeps the widget valid after the popup has let go of it, so that it can
  // still be asked whether it is mapped.
  g_object_ref(shell);
  // TRUE makes GTK close the menu along with activating the item, as a user's choice does.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell), items(shell)[2], TRUE);
  EXPECT_TRUE(answer(popup));
  EXPECT_EQ(target->picked, std::vector<std::string>{"Gamma"});
  EXPECT_TRUE(turnUntil([&] { return !gtk_widget_get_mapped(shell); }));
  g_object_unref(shell);
}

TEST_F(GtkMenuTrackingTest, EscapeACancelOrTheWindowClosingDismissThePopup) {
  showWindow();
  // The user presses Escape.
  auto escaped = open(CGPoint{10, 10}, nullptr);
  ASSERT_NE(shownMenu(), nullptr);
  Display* display = gdk_x11_get_default_xdisplay();
  const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
  // An open GTK menu grabs the keyboard, so the key reaches it without the test moving the focus.
  XTestFakeKeyEvent(display, escape, True, CurrentTime);
  XTestFakeKeyEvent(display, escape, False, CurrentTime);
  XSync(display, False);
  EXPECT_FALSE(answer(escaped));

  auto cancelled = open(CGPoint{10, 10}, content);
  GtkWidget* shell = g_object_ref(shownMenu());
  // Cancels from the model's side, with no input from the user. The call must give false and the
  // GtkMenu must leave the screen.
  menu->cancelTracking();
  EXPECT_FALSE(answer(cancelled));
  EXPECT_TRUE(turnUntil([&] { return !gtk_widget_get_mapped(shell); }));
  g_object_unref(shell);

  auto closing = open(CGPoint{10, 10}, content);
  ASSERT_NE(shownMenu(), nullptr);
  // The popup belongs to a view in this window. Closing the window has to answer the call as well,
  // or the task would wait for ever.
  window->close();
  EXPECT_FALSE(answer(closing));
  EXPECT_TRUE(target->picked.empty());
}

TEST_F(GtkMenuTrackingTest, AClickChoosesWithTheClicksButtonAndKeys) {
  auto popup = open(CGPoint{200, 200}, nullptr);
  GtkWidget* shell = shownMenu();
  ASSERT_NE(shell, nullptr);
  GtkWidget* beta = items(shell)[1];
  GtkAllocation area{};
  gtk_widget_get_allocation(beta, &area);
  int x = 0;
  int y = 0;
  // The item's allocation is relative to this GdkWindow, so the two are added. With an origin of
  // (200, 200) and an item 100 by 26 at (0, 30), the pointer goes to (250, 243).
  gdk_window_get_origin(gtk_widget_get_window(beta), &x, &y);
  Display* display = gdk_x11_get_default_xdisplay();
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  XTestFakeMotionEvent(display, -1, x + area.x + area.width / 2, y + area.y + area.height / 2, CurrentTime);
  XSync(display, False);
  // Waits until GTK has seen the motion and selected the item, so that the click falls on "Beta".
  ASSERT_TRUE(turnUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(shell)) == beta; }));
  // Control is held from before the press until after the release, because the event the action
  // sees is the release.
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(answer(popup));
  EXPECT_EQ(target->picked, std::vector<std::string>{"Beta"});
  ASSERT_EQ(target->events.size(), 1u);
  EXPECT_EQ(target->events[0].type, platform::EventType::leftMouseUp);
  // X's Control key is the model's command modifier. The comparison is exact, so no other modifier
  // may be reported.
  EXPECT_EQ(target->events[0].modifierFlags, ModifierFlags::command);
}

TEST_F(GtkMenuTrackingTest, AScriptAnswersAShownPopupWhereverItsPoint) {
  // Points far off any screen are shown on one.
  const double huge = 1e300;
  // A double holds 1e300 but no integer pixel position does, so such a point has to be brought
  // into range before it is converted. Both signs are tried on both axes.
  for (const CGPoint at : {CGPoint{50, 50}, CGPoint{huge, -huge}, CGPoint{-huge, huge}}) {
    MenuTrackingScript::hold();
    auto popup = open(at, nullptr);
    GtkWidget* shell = shownMenu();
    ASSERT_NE(shell, nullptr);
    // With the script on hold, the test answers through the session itself. Index 0 exists, as
    // shownMenu waited for exactly one session.
    MenuTrackingSession::active()[0]->choose(menu->items()[1], MenuTrackingScript::clickEvent());
    EXPECT_TRUE(answer(popup));
  }
  MenuTrackingScript::choose({"Beta"});
  auto scripted = open(CGPoint{50, 50}, nullptr);
  EXPECT_TRUE(answer(scripted));
  // Three rounds of the loop and the scripted popup make four.
  EXPECT_EQ(target->picked, std::vector<std::string>(4, "Beta"));
}

TEST_F(GtkMenuTrackingTest, HeldButtonsAndModifierKeysAreTheServers) {
  Display* display = gdk_x11_get_default_xdisplay();
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XSync(display, False);
  // X numbers the right button 3, while the model's mask has it as the second bit, 0b10. Control
  // reads as command here too.
  EXPECT_TRUE(turnUntil([] {
    return Event::pressedMouseButtons() == 0b10 && contains(Event::currentModifierFlags(), ModifierFlags::command);
  }));
  // Both are let go again and checked, since the server would otherwise report them as held in
  // later tests.
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(turnUntil(
      [] { return Event::pressedMouseButtons() == 0 && Event::currentModifierFlags() == ModifierFlags::none; }));
}

}  // namespace TOVEL_UNITY_ID
