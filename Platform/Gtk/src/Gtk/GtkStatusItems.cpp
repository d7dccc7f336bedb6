#include "Gtk/GtkStatusItems.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"

namespace platform::gtk {
namespace {

constexpr const char* trayWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* trayIconFolderName = "tovel-tray";

const Logger& trayLog() {
  static const Logger logger("tovel.platform.gtk", "tray");
  return logger;
}

/// Tells `menu`'s delegate, while the menu lives, when the GTK menu shows
/// and goes (it maps when it pops up from the tray's icon).
void connectTrayMenuDelegate(GtkWidget* shown, const std::shared_ptr<Menu>& menu) {
  const auto connect = [&](const char* signal, void (*told)(Menu&)) {
    struct Told {
      std::weak_ptr<Menu> menu;
      void (*told)(Menu&);
    };
    g_signal_connect_data(
        shown, signal, G_CALLBACK(+[](GtkWidget*, gpointer data) {
          const auto* telling = static_cast<const Told*>(data);
          if (const auto living = telling->menu.lock()) telling->told(*living);
        }),
        new Told{menu, told}, [](gpointer data, GClosure*) { delete static_cast<Told*>(data); }, G_CONNECT_DEFAULT);
  };
  connect("map", [](Menu& opened) { opened.notifyWillOpen(); });
  connect("unmap", [](Menu& closed) { closed.notifyDidClose(); });
}

/// A GTK menu of `menu`'s visible items; choosing one sends its action
/// from a main-queue job of its own, as the model's menu would.
GtkWidget* buildTrayMenu(const std::shared_ptr<Menu>& menu) {
  menu->update();
  GtkWidget* shown = gtk_menu_new();
  connectTrayMenuDelegate(shown, menu);
  const auto& items = menu->items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    const auto& item = items[index];
    if (item->isHidden()) continue;
    GtkWidget* widget = nullptr;
    if (item->isSeparatorItem()) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item->title().c_str());
      gtk_widget_set_sensitive(widget, item->isEnabled());
      if (item->toolTip()) gtk_widget_set_tooltip_text(widget, item->toolTip()->c_str());
      if (item->submenu()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), buildTrayMenu(item->submenu()));
      } else {
        struct Choice {
          std::weak_ptr<Menu> menu;
          std::size_t index;
        };
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              const auto* choice = static_cast<const Choice*>(data);
              DispatchQueue::main().async([menu = choice->menu, index = choice->index] {
                auto chosen = menu.lock();
                if (chosen && index < chosen->items().size()) chosen->performActionForItemAtIndex(index);
              });
            }),
            new Choice{menu, index}, [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
            G_CONNECT_DEFAULT);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shown), widget);
  }
  gtk_widget_show_all(shown);
  return shown;
}

}  // namespace

/// An item's place in the tray.
struct GtkStatusBarBackend::Shown {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our reference
  std::filesystem::path icon;
  std::uint64_t iconGeneration = 0;
  bool dirty = true;
};

/// What the bus watch's callbacks need: the backend, while it lives.
struct GtkStatusBarBackend::Watch {
  std::weak_ptr<bool> alive;
  GtkStatusBarBackend* backend;
};

GtkStatusBarBackend::GtkStatusBarBackend() {
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, trayWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { trayPresence(data, true); },
      [](GDBusConnection*, const gchar*, gpointer data) { trayPresence(data, false); }, new Watch{alive_, this},
      [](gpointer data) { delete static_cast<Watch*>(data); });
}

void GtkStatusBarBackend::trayPresence(gpointer data, bool present) {
  const auto* watch = static_cast<const Watch*>(data);
  auto alive = watch->alive.lock();
  if (!alive || !*alive) return;
  auto* backend = watch->backend;
  backend->hasTray_ = present;
  for (auto& [item, shown] : backend->items_) shown->dirty = true;
  backend->scheduleSync();
}

GtkStatusBarBackend::~GtkStatusBarBackend() {
  *alive_ = false;
  g_bus_unwatch_name(watch_);
  for (auto& [item, shown] : items_) hide(*shown);
}

void GtkStatusBarBackend::statusItemDidChange(StatusItem& item, StatusItemChange change) {
  if (change == StatusItemChange::removed) {
    auto found = items_.find(&item);
    if (found == items_.end()) return;
    hide(*found->second);
    items_.erase(found);
    return;
  }
  auto& shown = items_[&item];
  if (!shown) {
    shown = std::make_unique<Shown>();
    shown->id = "tovel-" + std::to_string(::getpid()) + "-" + std::to_string(++nextNumber_);
  }
  shown->dirty = true;
  // Changes come in bursts (an item is made, then given an image, a title
  // and a menu): the tray hears of them once, from a job of its own.
  scheduleSync();
}

void GtkStatusBarBackend::scheduleSync() {
  if (syncScheduled_) return;
  syncScheduled_ = true;
  DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(alive_)] {
    auto living = alive.lock();
    if (!living || !*living) return;
    syncScheduled_ = false;
    for (auto& [item, shown] : items_) {
      if (shown->dirty) sync(*item, *shown);
    }
  });
}

void GtkStatusBarBackend::sync(StatusItem& item, Shown& shown) {
  shown.dirty = false;
  if (!hasTray_ || !item.isVisible() || !item.menu()) {
    hide(shown);
    return;
  }
  if (shown.indicator == nullptr) {
    shown.indicator = app_indicator_new(shown.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  const auto& button = *item.button();
  // The image, as a file of a new name each time: trays keep icons by name.
  std::filesystem::path iconFolder;
  std::filesystem::path icon;
  if (button.image()) {
    try {
      if (auto bitmap = button.image()->cgImage()) {
        const Data png = ImageRep(bitmap, button.image()->size()).representationUsingType(BitmapImageFileType::png);
        iconFolder = checkedPrivateRuntimeFolder(trayIconFolderName, "tray icon folder");
        icon = iconFolder / (shown.id + "-" + std::to_string(++shown.iconGeneration) + ".png");
        FileManager::writeAtomically(icon, png.bytes(), 0600);
      }
    } catch (const std::exception& error) {
      trayLog().log(OSLogType::error, std::string("A status item's image cannot be shown: ") + error.what());
      icon.clear();
    }
  }
  const std::string name = icon.empty() ? std::string() : icon.stem().string();
  if (!icon.empty()) app_indicator_set_icon_theme_path(shown.indicator, iconFolder.c_str());
  app_indicator_set_icon_full(shown.indicator, name.c_str(), button.title().c_str());
  if (!shown.icon.empty()) {
    std::error_code ignored;
    std::filesystem::remove(shown.icon, ignored);
  }
  shown.icon = icon;
  app_indicator_set_label(shown.indicator, button.title().c_str(), nullptr);
  const std::string& title = button.toolTip().empty() ? button.title() : button.toolTip();
  app_indicator_set_title(shown.indicator, title.c_str());

  GtkWidget* menu = buildTrayMenu(item.menu());
  g_object_ref_sink(menu);
  app_indicator_set_menu(shown.indicator, GTK_MENU(menu));
  if (shown.menu != nullptr) {
    gtk_widget_destroy(shown.menu);
    g_object_unref(shown.menu);
  }
  shown.menu = menu;
  app_indicator_set_status(shown.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void GtkStatusBarBackend::hide(Shown& shown) {
  if (shown.indicator != nullptr) {
    app_indicator_set_status(shown.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(shown.indicator);
    shown.indicator = nullptr;
  }
  if (shown.menu != nullptr) {
    gtk_widget_destroy(shown.menu);
    g_object_unref(shown.menu);
    shown.menu = nullptr;
  }
  if (!shown.icon.empty()) {
    std::error_code ignored;
    std::filesystem::remove(shown.icon, ignored);
    shown.icon.clear();
  }
}

bool GtkStatusBarBackend::isShown(const StatusItem& item) const {
  auto found = items_.find(const_cast<StatusItem*>(&item));
  return found != items_.end() && found->second->indicator != nullptr;
}

GtkMenu* GtkStatusBarBackend::shownMenu(const StatusItem& item) const {
  auto found = items_.find(const_cast<StatusItem*>(&item));
  if (found == items_.end() || found->second->indicator == nullptr) return nullptr;
  return GTK_MENU(found->second->menu);
}

void installGtkStatusItems() {
  StatusBarBackend::install(std::make_shared<GtkStatusBarBackend>());
}

}  // namespace platform::gtk
