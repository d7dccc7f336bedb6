/*
 * Checks, on a live X display, that the app's main menu appears in a window's GTK menu bar and
 * opens under a real pointer click. The test installs the built menu on the shared application,
 * shows a window, waits for its bar to be laid out, clicks the first title and compares the labels
 * that appear. The helpers read the GTK widgets themselves, so the comparison covers what is
 * displayed rather than the menu model. GTK and X work arrives through the main loop, so each step
 * waits with `turnUntil` before reading widgets.
 */
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkMainMenu.hpp"
#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTemplateApp/MainMenu.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::testing::turnUntil;

std::vector<GtkWidget*> childrenOf(GtkWidget* shell) {
  std::vector<GtkWidget*> found;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = list; child != nullptr; child = child->next) found.push_back(GTK_WIDGET(child->data));
  // Frees only the list nodes; the widgets still belong to `shell`, so the returned pointers are
  // borrowed.
  g_list_free(list);
  return found;
}

/// The labels of the items `shell` shows, separators left out.
std::vector<std::string> labelsOf(GtkWidget* shell) {
  std::vector<std::string> labels;
  for (GtkWidget* item : childrenOf(shell)) {
    // A separator is a menu item subclass too and passes the first test, so it needs its own.
    if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item) || !gtk_widget_get_visible(item)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    // An item without a label still counts, as "", since a string cannot be built from null.
    labels.emplace_back(label != nullptr ? label : "");
  }
  return labels;
}

/// Clicks the middle of `widget` through XTest, as the user does.
void clickOn(GtkWidget* widget) {
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &originX, &originY);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  Display* display = gdk_x11_get_default_xdisplay();
  // XTest takes root-window coordinates: window origin, plus the widget's offset in the window,
  // plus half its size. An origin of 100, an offset of 10 and a width of 80 give x = 150.
  XTestFakeMotionEvent(display, -1, originX + x + gtk_widget_get_allocated_width(widget) / 2,
                       originY + y + gtk_widget_get_allocated_height(widget) / 2, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Only sends the queued events; callers must run the main loop until the click takes effect.
  XFlush(display);
}

TEST(TemplateMainMenuOnGtk, TheApplicationMenuShowsTheAppsNameAndOnlyWhatMeansSomethingHere) {
  const tovel::MainMenu built = tovel::makeMainMenu();
  EXPECT_EQ(built.servicesMenu, nullptr);
  const auto previous = platform::Application::shared()->mainMenu();
  platform::Application::shared()->setMainMenu(built.menu);
  auto window = std::make_shared<platform::Window>(
      platform::CGRect(0, 0, 10, 10),
      platform::WindowStyleMask::titled | platform::WindowStyleMask::closable | platform::WindowStyleMask::resizable);
  window->setFrame(platform::CGRect(100, 300, 500, 240), true);
  window->orderFront();

  // What the window's menu bar shows.
  GtkWidget* bar = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    bar = platform::gtk::mainMenuBarFor(*window);
    if (bar == nullptr || !gtk_widget_get_mapped(bar)) return false;
    const auto titles = childrenOf(bar);
    // GTK gives a widget a 1x1 allocation until layout, and a click aimed by that would miss the
    // title's middle.
    return !titles.empty() && gtk_widget_get_allocated_width(titles.front()) > 1;
  }));
  const std::string name = pelmora::mainBundleDisplayName().value_or("Tovel App");
  // Stops the test before `front()` is called on an empty list.
  ASSERT_FALSE(labelsOf(bar).empty());
  EXPECT_EQ(labelsOf(bar).front(), name);

  // The menu the user opens under it.
  GtkWidget* title = childrenOf(bar).front();
  clickOn(title);
  GtkWidget* menu = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
    return menu != nullptr && gtk_widget_get_mapped(menu) && !labelsOf(menu).empty();
  }));
  // Compares the full list, so an extra, missing or reordered item fails.
  EXPECT_EQ(labelsOf(menu), (std::vector<std::string>{"About " + name, "Hide " + name, "Quit"}));
  // Closes the open menu, and with it its input grab, before the window goes away.
  gtk_menu_shell_cancel(GTK_MENU_SHELL(bar));

  window->close();
  platform::Application::shared()->setMainMenu(previous);
}

}  // namespace TOVEL_UNITY_ID
