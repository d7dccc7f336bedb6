#pragma once
// Status items in the desktop's tray: each visible item of the status bar
// is a StatusNotifierItem of our own on the session bus, registered with
// the tray host's watcher (`org.kde.StatusNotifierWatcher`) while one is
// there. An item created before any watcher waits for one and registers
// when it appears (and again whenever a new one appears).
//
// Each item has a connection of its own to the session bus, under the name
// "org.kde.StatusNotifierItem-<pid>-<n>", with the item at
// /StatusNotifierItem (`org.kde.StatusNotifierItem`) and its menu at /MenuBar
// (`com.canonical.dbusmenu`, GtkDBusMenu.hpp, holding the item's menu while
// it has one, else empty). The item is published: "Id" (its autosave name,
// else the app's identifier and the item's number), "Category"
// "ApplicationStatus", "Status" "Active", "Title" (the button's title),
// "IconPixmap" (the button's image at its pixel size, ARGB32 in network
// byte order), "ToolTip" (no icon, the button's tool tip as the title) and
// "Menu"; a change sends "NewTitle", "NewIcon", "NewToolTip" or "NewStatus".
// A hidden item leaves the bus.
//
// The host's requests act on the item's button as the pointer would: at the
// middle of the button, "Activate" is a left click (press and release),
// "SecondaryActivate" a middle click, "ContextMenu" a right click (whatever
// the item shows for it opens, a popup at the point the host gives; the
// menu a click sets is published in the menu as long as it is open) and
// "Scroll" a scroll-wheel event. Other positions the host gives are not
// kept: the events happen at the button.
//
// Most hosts show the published menu themselves on a right click: they send
// `AboutToShow` (or `AboutToShowGroup`) on the menu's root and read what it
// holds. For an item with no menu of its own that is the right click: it is
// delivered as "ContextMenu" delivers it, and the menu the item shows for it
// is the one the host shows, with no popup of ours (the popup tracks until
// the host's choice, its "closed" or its next request for the root). The
// host's answer waits until the item has that menu, or until the click's
// own main-queue jobs ran and set none.
//
// Main thread only.

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Windowing/StatusBar.hpp"

namespace platform::gtk {

class GtkStatusBarBackend final : public StatusBarBackend {
 public:
  /// Follows the tray host's watcher on the session bus.
  GtkStatusBarBackend();
  ~GtkStatusBarBackend() override;
  GtkStatusBarBackend(const GtkStatusBarBackend&) = delete;
  GtkStatusBarBackend& operator=(const GtkStatusBarBackend&) = delete;

  void statusItemDidChange(StatusItem& item, StatusItemChange change) override;

  /// Whether a tray host's watcher is on the session bus.
  bool hasTray() const { return hasTray_; }
  /// Whether the watcher took `item`'s registration.
  bool isShown(const StatusItem& item) const;
  /// The bus name `item` is published under; none while it is not.
  std::optional<std::string> busName(const StatusItem& item) const;

 private:
  struct Shown;
  struct Watch;
  struct Reach;
  static void trayPresence(gpointer watch, bool present);
  static void itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer data);
  /// What a host's click asks of the menu the item shows for it.
  enum class MenuRequest { none, hostShows, popupAt };
  void scheduleSync();
  void menuDidChange(StatusItem& item, Shown& shown);
  /// Delivers a right click to `item`'s button for `request`.
  void rightClick(StatusItem& item, Shown& shown, MenuRequest request, GdkPoint at);
  void endRequest(Shown& shown);
  /// The host's `AboutToShow` on the root; true when its answer waits.
  bool hostWillShowMenu(StatusItem& item, Shown& shown);
  void sync(StatusItem& item, Shown& shown);
  bool publish(StatusItem& item, Shown& shown);
  void registerWithWatcher(Shown& shown);
  void hide(Shown& shown);

  guint watch_ = 0;
  bool hasTray_ = false;
  bool syncScheduled_ = false;
  std::uint64_t nextNumber_ = 0;
  std::map<StatusItem*, std::unique_ptr<Shown>> items_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// Installs the tray backend of the status bar.
void installGtkStatusItems();

}  // namespace platform::gtk
