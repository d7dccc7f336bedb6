/*
 * Tests the menu bar that GTK windows carry in their title band, on a live X display: pointer and
 * key input goes through the XTest extension, and the main loop then turns until the widgets and
 * the menu model show what is expected. The fixture installs its own main menu on the shared
 * Application and puts the earlier one back at the end, so its tests can't run side by side in one
 * process. Items made with the fixture's `item` report to one ActionCounter, whose `performed`
 * list the assertions read. Actions run on a later turn, so a test waits for the first run and
 * then lets queued jobs finish, to see that there is no second.
 */
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkMainMenu.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Menu;
using platform::MenuItem;
using platform::ModifierFlags;
using platform::Window;
using platform::WindowStyleMask;
using platform::testing::turnUntil;
namespace gtkb = platform::gtk;

// The style that gives a window a bar. Tests add fullSizeContentView to it to get a window without
// one.
constexpr auto titledStyle = WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::resizable;

/// Counts the actions it performs.
class ActionCounter : public platform::Responder {
 public:
  // Each handler copies the pointer `action`, which points to a string literal and so outlives the
  // loop. It also keeps `this`, so a counter must stay where it was made and not be copied.
  ActionCounter() {
    for (const char* action : {"open:", "terminate:", "about:"}) {
      addAction(action, [this, action](const std::any&) { performed.emplace_back(action); });
    }
  }
  int count(const std::string& action) const {
    return static_cast<int>(std::count(performed.begin(), performed.end(), action));
  }
  // Action names in the order they ran, with repeats kept, so an action that runs twice shows as
  // two entries.
  std::vector<std::string> performed;
};

/// A native widget that fills its view.
class PlainWidgetView : public platform::NativeWidgetView {
 public:
  // A new GTK widget has a floating reference. Sinking it makes this view an owner, so the widget
  // stays valid outside any container until the destructor gives the reference back.
  explicit PlainWidgetView(CGRect frame) : NativeWidgetView(frame), widget_(g_object_ref_sink(gtk_drawing_area_new())) {}
  ~PlainWidgetView() override { g_object_unref(widget_); }
  platform::NativeWidgetHandle nativeWidget() const override { return {widget_}; }
  GtkWidget* widget() const { return widget_; }

 private:
  GtkWidget* widget_;
};

// GTK hands over the list but not the widgets in it: only the list is freed. The pointers hold
// only while the items stay in the shell, so fetch them again after the menu has changed.
std::vector<GtkWidget*> childrenOf(GtkWidget* shell) {
  std::vector<GtkWidget*> found;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = list; child != nullptr; child = child->next) found.push_back(GTK_WIDGET(child->data));
  g_list_free(list);
  return found;
}

// A null bar gives the same empty list as a bar without titles, so a test that needs a bar must
// check the pointer itself first.
std::vector<std::string> titlesOf(GtkWidget* bar) {
  std::vector<std::string> titles;
  if (bar == nullptr) return titles;
  for (GtkWidget* title : childrenOf(bar)) titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(title)));
  return titles;
}

// Gives the first item with this label, or null if there is none or the shell is null. That lets a
// test poll it while the menu is still being built. Children that aren't menu items, or have no
// label, are passed over.
GtkWidget* itemTitled(GtkWidget* shell, const std::string& label) {
  if (shell == nullptr) return nullptr;
  for (GtkWidget* item : childrenOf(shell)) {
    const char* text = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
    if (text != nullptr && label == text) return item;
  }
  return nullptr;
}

/// Where `widget`'s top-left corner is within its GtkWindow.
GdkRectangle placeInWindow(GtkWidget* widget) {
  // The zeros are replaced by the translated position of the widget's own corner. The allocation's
  // x and y would not do, as they are relative to the widget's GdkWindow, which need not be the
  // toplevel's.
  GdkRectangle rect{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &rect.x, &rect.y);
  return rect;
}

/// Whether `widget` is on screen with its place given (GTK gives it at the
/// next frame after mapping).
bool isPlaced(GtkWidget* widget) {
  // A GTK widget starts out with a width of 1 before it is given its place, hence the test for
  // more than 1. Null counts as not placed, so a failed lookup can be passed straight in.
  return widget != nullptr && gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) > 1;
}

/// Moves the pointer to the middle of `widget` and clicks there, as the user
/// does, `pause` milliseconds after the last input (the X server waits).
void clickOn(GtkWidget* widget, unsigned long pause = CurrentTime) {
  // XTest wants a position on the screen, so the window's origin is added to the widget's place in
  // it. With an origin of (50, 40) and a 60 by 28 widget at (10, 0), the pointer goes to (90, 54).
  // The widget must be placed before the call.
  GdkWindow* toplevel = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(toplevel, &originX, &originY);
  const GdkRectangle rect = placeInWindow(widget);
  Display* display = gdk_x11_get_default_xdisplay();
  // Screen -1 is the one the pointer is on. The motion has to come first, because button events
  // carry no position and act where the pointer is.
  XTestFakeMotionEvent(display, -1, originX + rect.x + rect.width / 2, originY + rect.y + rect.height / 2, CurrentTime);
  // The last argument is a delay in milliseconds, not a time stamp: the server holds the press
  // back that long. CurrentTime is 0 and so means no delay.
  XTestFakeButtonEvent(display, 1, True, pause);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// XTest sends key codes, so the symbol is looked up in the server's keyboard map. The key goes to
// whichever window has the X focus, so call `focus` first.
void pressKey(KeySym symbol) {
  Display* display = gdk_x11_get_default_xdisplay();
  const KeyCode code = XKeysymToKeycode(display, symbol);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

/// Lets the jobs queued so far run.
void runQueuedJobs() {
  // The marker job goes in behind those already queued, so they have had their turn once it has
  // run. Tests use this to show that something did not happen, where there is no condition to wait
  // for.
  bool ran = false;
  platform::DispatchQueue::main().async([&] { ran = true; });
  ASSERT_TRUE(turnUntil([&] { return ran; }));
}

// Holds a main menu with two titles: "Tovel", with About, a separator and Quit on "q", and "File",
// with Open on "o". Members with initialisers are made before the constructor's body runs, so
// `target` is there when the items are given it.
class GtkMainMenuTest : public ::testing::Test {
 protected:
  // The earlier menu is read here, before the body replaces it.
  GtkMainMenuTest() : previous_(platform::Application::shared()->mainMenu()) {
    auto app = std::make_shared<Menu>("Tovel");
    app->addItem(item("About Tovel", "about:"));
    app->addItem(MenuItem::separatorItem());
    app->addItem(item("Quit Tovel", "terminate:", "q"));
    auto file = std::make_shared<Menu>("File");
    file->addItem(item("Open", "open:", "o"));
    mainMenu->addItem(holding("Tovel", app));
    mainMenu->addItem(holding("File", file));
    platform::Application::shared()->setMainMenu(mainMenu);
  }
  // Closes the windows while the test's menu is still installed, then puts the earlier menu back.
  // A test may have closed its window itself, so close() is then called on it a second time.
  ~GtkMainMenuTest() override {
    for (const auto& window : windows) window->close();
    platform::Application::shared()->setMainMenu(previous_);
  }

  std::shared_ptr<MenuItem> item(std::string title, std::string action, std::string key = {}) {
    auto made = std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(key));
    made->setTarget(target);
    return made;
  }
  // Makes an item whose use is its submenu; in the bar it becomes a title. The item's title and
  // the menu's are separate, which the case with an empty item title relies on.
  static std::shared_ptr<MenuItem> holding(std::string title, std::shared_ptr<Menu> submenu) {
    auto made = std::make_shared<MenuItem>(std::move(title));
    made->setSubmenu(std::move(submenu));
    return made;
  }

  // The window gets its real size from setFrame, and the placement checks count on its 400 by 200.
  // It returns once GTK has mapped the window; a timeout is recorded as a failure but the window
  // is still returned.
  std::shared_ptr<Window> shownWindow(WindowStyleMask style) {
    auto window = std::make_shared<Window>(CGRect(0, 0, 10, 10), style);
    window->setFrame(CGRect(100, 300, 400, 200), true);
    window->orderFront();
    // Kept here so that the destructor closes it even when an ASSERT ends the test early.
    windows.push_back(window);
    EXPECT_TRUE(turnUntil([&] {
      GtkWindow* gtkWindow = gtkb::gtkWindowFor(*window);
      return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
    }));
    return window;
  }

  /// Gives `window` the focus, so that it is the key window and gets the keys.
  static void focus(const Window& window) {
    // Waits for both sides to agree, the model's key window and GTK's active window. A fake key
    // sent before the focus has moved would go to another window. The window must have its
    // GtkWindow already, as it does after shownWindow.
    gtkb::presentNow(gtkb::gtkWindowFor(window));
    EXPECT_TRUE(turnUntil([&] { return window.isKeyWindow() && gtk_window_is_active(gtkb::gtkWindowFor(window)); }));
  }

  std::shared_ptr<ActionCounter> target = std::make_shared<ActionCounter>();
  std::shared_ptr<Menu> mainMenu = std::make_shared<Menu>("Main");
  std::vector<std::shared_ptr<Window>> windows;

 private:
  std::shared_ptr<Menu> previous_;
};

// Goes through the styles one by one, then changes the style of the titled window while it is
// shown.
TEST_F(GtkMainMenuTest, TitledWindowsShowTheMainMenuInTheirTitleBandOthersNone) {
  struct Case {
    const char* name;
    WindowStyleMask style;
    bool bar;
  };
  const Case cases[] = {
      {"titled", titledStyle, true},
      {"full-size content", titledStyle | WindowStyleMask::fullSizeContentView, false},
      {"borderless", WindowStyleMask::borderless, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = shownWindow(c.style);
    auto content = std::make_shared<platform::View>(CGRect(0, 0, 10, 10));
    window->setContentView(content);
    // The frame is read after setContentView, so the child takes the bounds its parent has in the
    // window at that point.
    auto native = std::make_shared<PlainWidgetView>(content->bounds());
    content->addSubview(native);
    GtkWidget* bar = gtkb::mainMenuBarFor(*window);
    // The content view's widget lies below the band, as the model lays it out.
    const int band = c.bar ? 28 : 0;
    // The window is 200 high. With a bar the child must start at y 28 and be 172 high; without one
    // it starts at 0 and has all 200.
    EXPECT_TRUE(turnUntil([&] {
      const GdkRectangle place = placeInWindow(native->widget());
      return gtk_widget_get_mapped(native->widget()) && place.y == band && place.height == 200 - band;
    }));
    if (!c.bar) {
      EXPECT_EQ(bar, nullptr);
      continue;
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(turnUntil([&] {
      const GdkRectangle place = placeInWindow(bar);
      return gtk_widget_get_mapped(bar) && place.x == 0 && place.y == 0 && place.width == 400 && place.height == 28;
    })) << placeInWindow(bar).width << "x" << placeInWindow(bar).height;
    EXPECT_EQ(titlesOf(bar), (std::vector<std::string>{"Tovel", "File"}));

    // The style decides, also later: full-size content takes the bar away.
    window->setStyleMask(titledStyle | WindowStyleMask::fullSizeContentView);
    // Asked without turning the loop, so setStyleMask itself has to remove the bar, and below make
    // one again. `bar` is not used from here on, as its widget may be gone.
    EXPECT_EQ(gtkb::mainMenuBarFor(*window), nullptr);
    window->setStyleMask(titledStyle);
    EXPECT_NE(gtkb::mainMenuBarFor(*window), nullptr);
  }
}

TEST_F(GtkMainMenuTest, AClickOnAnItemInTheBarRunsItsActionOnceOnALaterTurn) {
  auto window = shownWindow(titledStyle);
  GtkWidget* bar = gtkb::mainMenuBarFor(*window);
  ASSERT_NE(bar, nullptr);
  // The title is looked up anew at each poll and must have its place before the click, since
  // clickOn works out its target from the allocation.
  ASSERT_TRUE(turnUntil([&] { return isPlaced(itemTitled(bar, "File")); }));
  GtkWidget* title = itemTitled(bar, "File");
  clickOn(title);
  EXPECT_TRUE(turnUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) == title; }));
  GtkWidget* file = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
  // The submenu is a window of its own, which GTK maps and lays out after the title's click, so
  // the item needs a wait of its own.
  ASSERT_TRUE(turnUntil([&] { return isPlaced(itemTitled(file, "Open")); }));
  GtkWidget* open = itemTitled(file, "Open");
  // A moment later, as people click: GTK takes a release within half a
  // second of a menu's opening for the end of the click that opened it.
  clickOn(open, 600);
  EXPECT_TRUE(turnUntil([&] { return target->count("open:") > 0; }));
  // The wait above ends with the first run. Letting the queue empty gives a second "open:" the
  // chance to show up in the exact comparison below.
  runQueuedJobs();
  EXPECT_EQ(target->performed, std::vector<std::string>{"open:"});
  EXPECT_TRUE(turnUntil([&] { return !gtk_widget_get_mapped(file); }));
}

TEST_F(GtkMainMenuTest, TheBarFollowsChangesOfTheMainMenu) {
  auto window = shownWindow(titledStyle);
  GtkWidget* bar = gtkb::mainMenuBarFor(*window);
  ASSERT_NE(bar, nullptr);
  auto edit = holding("Edit", std::make_shared<Menu>("Edit"));
  mainMenu->addItem(edit);
  // Model changes reach the bar through the loop, so each one is polled for. The same `bar` widget
  // is read throughout; only its titles change.
  EXPECT_TRUE(turnUntil([&] { return titlesOf(bar) == std::vector<std::string>{"Tovel", "File", "Edit"}; }));
  // Index 1 is "File". The new title and the hiding are made in one turn and must both show:
  // "Edit" drops out, which leaves two titles.
  mainMenu->items()[1]->setTitle("Files");
  edit->setHidden(true);
  EXPECT_TRUE(turnUntil([&] { return titlesOf(bar) == std::vector<std::string>{"Tovel", "Files"}; }));
  // A title without text shows its menu's.
  auto other = std::make_shared<Menu>("Other");
  other->addItem(holding("", std::make_shared<Menu>("View")));
  platform::Application::shared()->setMainMenu(other);
  EXPECT_TRUE(turnUntil([&] { return titlesOf(bar) == std::vector<std::string>{"View"}; }));
  // Without a main menu the bar stays in its window but has no titles.
  platform::Application::shared()->setMainMenu(nullptr);
  EXPECT_TRUE(turnUntil([&] { return titlesOf(bar).empty(); }));
  // A window shown later starts with the menu as it is then.
  platform::Application::shared()->setMainMenu(mainMenu);
  auto later = shownWindow(titledStyle);
  // "Edit" is still hidden in the model, so the new bar leaves it out as well.
  EXPECT_EQ(titlesOf(gtkb::mainMenuBarFor(*later)), (std::vector<std::string>{"Tovel", "Files"}));
}

TEST_F(GtkMainMenuTest, TheMenuBarKeyOpensTheBarOrPopsTheMainMenuUpWhereThereIsNone) {
  // With a bar: its first menu opens, built from the model.
  auto titled = shownWindow(titledStyle);
  focus(*titled);
  GtkWidget* bar = gtkb::mainMenuBarFor(*titled);
  ASSERT_NE(bar, nullptr);
  pressKey(XK_F10);
  // F10 is GTK's usual key for the menu bar. A selected item in the bar shows that the key arrived
  // and the menu opened.
  ASSERT_TRUE(turnUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) != nullptr; }));
  GtkWidget* first = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar));
  EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(first))), "Tovel");
  EXPECT_NE(itemTitled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(first)), "Quit Tovel"), nullptr);
  // Where there is a bar, the key must not pop up the main menu as well.
  EXPECT_EQ(gtkb::poppedUpMainMenu(), nullptr);
  // An open GTK menu grabs the keyboard, so it has to be closed before the second window can get
  // its F10.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
  EXPECT_TRUE(turnUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) == nullptr; }));

  // Without one: the main menu pops up at the window's top left.
  auto fullSize = shownWindow(titledStyle | WindowStyleMask::fullSizeContentView);
  focus(*fullSize);
  pressKey(XK_F10);
  ASSERT_TRUE(turnUntil([] { return gtkb::poppedUpMainMenu() != nullptr && gtk_widget_get_mapped(gtkb::poppedUpMainMenu()); }));
  GtkWidget* popUp = gtkb::poppedUpMainMenu();
  EXPECT_NE(itemTitled(popUp, "Tovel"), nullptr);
  EXPECT_NE(itemTitled(popUp, "File"), nullptr);
  int x = 0;
  int y = 0;
  int windowX = 0;
  int windowY = 0;
  // Both origins are screen positions, so the comparison holds wherever the window manager has put
  // the window. The menu may be up to 8 pixels off either way.
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(popUp)), &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtkb::gtkWindowFor(*fullSize))), &windowX, &windowY);
  EXPECT_NEAR(x, windowX, 8);
  EXPECT_NEAR(y, windowY, 8);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(popUp));
  // The pointer goes back to null once the menu has closed, so `popUp` must not be used after
  // this.
  EXPECT_TRUE(turnUntil([] { return gtkb::poppedUpMainMenu() == nullptr; }));
  EXPECT_TRUE(target->performed.empty());
}

TEST_F(GtkMainMenuTest, CommandQReachesQuitFromTheKeyWindowAndTheBarShowsCtrlQ) {
  auto window = shownWindow(titledStyle);
  focus(*window);
  // This event is made by hand and given straight to the Application, so neither X nor GTK takes
  // part. The window number ties it to the key window.
  platform::Event press;
  press.type = platform::EventType::keyDown;
  press.characters = "\x11";
  press.charactersIgnoringModifiers = "q";
  press.modifierFlags = ModifierFlags::command;
  press.windowNumber = window->windowNumber();
  platform::Application::shared()->sendEvent(press);
  runQueuedJobs();
  EXPECT_EQ(target->performed, std::vector<std::string>{"terminate:"});

  GtkWidget* bar = gtkb::mainMenuBarFor(*window);
  ASSERT_NE(bar, nullptr);
  // The user opens the application's menu (the first) with the menu-bar key.
  pressKey(XK_F10);
  ASSERT_TRUE(turnUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) != nullptr; }));
  GtkWidget* app = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar));
  // The submenu is filled from the model when it opens, so the item is looked up only after the
  // title has been selected.
  GtkWidget* quit = itemTitled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(app)), "Quit Tovel");
  ASSERT_NE(quit, nullptr);
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(quit))), &key, &modifiers);
  // Gives the text for the key and modifiers in a new string, which the caller frees with g_free.
  gchar* shown = gtk_accelerator_get_label(key, modifiers);
  EXPECT_STREQ(shown, "Ctrl+Q");
  g_free(shown);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
}

// Here the key press takes the whole way from the X server, and it must reach the action exactly
// once in both kinds of window.
TEST_F(GtkMainMenuTest, ARealCtrlQPressReachesQuitOnceWithAndWithoutABar) {
  for (const auto style : {titledStyle, titledStyle | WindowStyleMask::fullSizeContentView}) {
    auto window = shownWindow(style);
    focus(*window);
    // Both rounds share one counter, so the first round's entry is cleared before the second.
    target->performed.clear();
    Display* display = gdk_x11_get_default_xdisplay();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display, XK_q);
    // Control goes down before q and comes up after it, so the q press carries the modifier. A key
    // left down would stay down on the server for the tests that follow.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, q, True, CurrentTime);
    XTestFakeKeyEvent(display, q, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(turnUntil([&] { return target->count("terminate:") > 0; }));
    runQueuedJobs();
    EXPECT_EQ(target->performed, std::vector<std::string>{"terminate:"});
    window->close();
  }
}

}  // namespace TOVEL_UNITY_ID
