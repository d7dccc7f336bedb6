#pragma once
// Menus as GTK widgets: a GtkMenuBar or GtkMenu built from a `Menu` model.
//
// A menu is built from the model each time it opens (after the model's
// `update`, so validation, titles and states are current): hidden items are
// left out, separators become separator items, items with a state become
// check items (on: ticked, mixed: inconsistent), disabled items are
// insensitive, submenus are built with their menu. Key equivalents are shown
// as accelerator labels (Command as Ctrl, Control as Super, Option as Alt)
// but no GTK accelerator is registered: the model matches key presses.
// Choosing an item runs the model's action for it once, on a later turn of
// the main actor (`Menu::performActionForItemAtIndex`, which checks again
// that the item can be chosen).
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace platform {
class Menu;
class MenuItem;
}  // namespace platform

namespace platform::gtk {

/// Where a menu bar finds its menu, each time it is built.
using MenuModelSource = std::function<std::shared_ptr<Menu>()>;

/// A new GtkMenuBar (floating) whose titles are the items of the menu that
/// `source` answers; each title's menu is built from the model when it
/// opens, the titles when the bar is mapped or `refreshMenuBar` is called.
GtkWidget* newMenuBar(MenuModelSource source);
/// A new menu bar for the application's main menu (its window's title band
/// holds it).
GtkWidget* newMainMenuBar();
/// Builds the bar's titles again from its model.
void refreshMenuBar(GtkWidget* bar);

/// A new GtkMenu (floating) built from `menu` now.
GtkWidget* newGtkMenu(const std::shared_ptr<Menu>& menu);

/// Told of the item chosen in a tracked popup, inside GTK's activation.
using MenuItemChosen = std::function<void(const std::shared_ptr<MenuItem>&)>;
/// As `newGtkMenu`, but choosing an item (in the menu or its submenus)
/// calls `chosen` at once instead of running the item's action.
GtkWidget* newGtkMenu(const std::shared_ptr<Menu>& menu, MenuItemChosen chosen);
/// The widget of `shell` (a menu built here) showing `item`, or null.
GtkWidget* menuItemWidget(GtkWidget* shell, const MenuItem& item);

/// Pops `menu` up with its top-left corner at (`x`, `y`) in `relativeTo`'s
/// window (GTK coordinates: logical pixels, y down) and returns the GtkMenu
/// shown; it is destroyed once it has closed, after `closed` (may be empty)
/// ran on the main actor. Without a window to show it in (`relativeTo`
/// null or not realized) it closes at once. `trigger`: the event that asked
/// for the menu when it is not GTK's current one (a click handled later).
GtkWidget* popUpMenu(const std::shared_ptr<Menu>& menu, GtkWidget* relativeTo, int x, int y,
                     std::function<void()> closed, const GdkEvent* trigger = nullptr);

/// The accelerator a menu item's key equivalent is shown with; false when it
/// has none GTK can show.
bool menuItemAccelerator(const MenuItem& item, guint& key, GdkModifierType& modifiers);

}  // namespace platform::gtk
