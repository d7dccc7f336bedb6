#pragma once
// Status items in the desktop's tray: each item of the status bar that has
// a menu shows as a StatusNotifierItem through libayatana-appindicator3,
// while a tray host (org.kde.StatusNotifierWatcher) is on the session bus.
// Without one, or without a menu (a tray item opens its menu on a click;
// it has nothing else to offer), the items keep their state only. The
// item's image goes to the tray as a PNG file in the private runtime folder
// "tovel-tray",
// its title as the label, its tool tip (else its title) as the title; the
// menu is built again from the model at each change of the item. Main
// thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Platform/Windowing/StatusBar.hpp"

namespace platform::gtk {

class GtkStatusBarBackend final : public StatusBarBackend {
 public:
  /// Follows the tray host on the session bus. Icons go to the private
  /// runtime folder "tovel-tray".
  GtkStatusBarBackend();
  ~GtkStatusBarBackend() override;
  GtkStatusBarBackend(const GtkStatusBarBackend&) = delete;
  GtkStatusBarBackend& operator=(const GtkStatusBarBackend&) = delete;

  void statusItemDidChange(StatusItem& item, StatusItemChange change) override;

  /// Whether a tray host is on the session bus.
  bool hasTray() const { return hasTray_; }
  /// Whether `item` shows in the tray now.
  bool isShown(const StatusItem& item) const;
  /// The menu `item` shows in the tray; null when it does not show.
  GtkMenu* shownMenu(const StatusItem& item) const;

 private:
  struct Shown;
  struct Watch;
  static void trayPresence(gpointer watch, bool present);
  void scheduleSync();
  void sync(StatusItem& item, Shown& shown);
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
