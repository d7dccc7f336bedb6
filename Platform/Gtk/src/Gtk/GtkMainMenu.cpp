#include "Gtk/GtkMainMenu.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkMenus.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuObserver.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

constexpr const char* mainMenuBarKey = "tovel-main-menu-bar";
constexpr const char* mainMenuTitlesKey = "tovel-main-menu-titles";
constexpr const char* mainMenuKeysKey = "tovel-main-menu-keys";
constexpr const char* mainMenuPlacedKey = "tovel-main-menu-placed";

/// One title of a bar: the item it opens and the text it shows.
struct MainMenuTitle {
  std::weak_ptr<MenuItem> item;
  std::string text;
};
using MainMenuTitles = std::vector<MainMenuTitle>;

/// The bars alive, in any window.
std::vector<GtkWidget*>& mainMenuBars() {
  static auto* bars = new std::vector<GtkWidget*>;  // GTK's widgets outlive static destruction
  return *bars;
}

GtkWidget* mainMenuPopUp = nullptr;
guint mainMenuRefreshSource = 0;

/// The titles a bar shows for the main menu as it is now (as `refreshMenuBar`
/// builds them).
MainMenuTitles mainMenuTitlesNow() {
  MainMenuTitles titles;
  const auto menu = Application::shared()->mainMenu();
  if (!menu) return titles;
  for (const auto& item : menu->items()) {
    if (item->isHidden() || !item->submenu()) continue;
    titles.push_back({item, item->title().empty() ? item->submenu()->title() : item->title()});
  }
  return titles;
}

bool mainMenuSameTitles(const MainMenuTitles& shown, const MainMenuTitles& now) {
  return std::equal(shown.begin(), shown.end(), now.begin(), now.end(), [](const auto& a, const auto& b) {
    const auto item = a.item.lock();
    return item && item == b.item.lock() && a.text == b.text;
  });
}

void mainMenuRebuild(GtkWidget* bar) {
  refreshMenuBar(bar);
  g_object_set_data_full(G_OBJECT(bar), mainMenuTitlesKey, new MainMenuTitles(mainMenuTitlesNow()),
                         [](gpointer data) { delete static_cast<MainMenuTitles*>(data); });
}

/// Rebuilds the titles of each bar that shows others than the model's,
/// unless one of its menus is open (it is then rebuilt when that closes).
gboolean mainMenuRefreshBars(gpointer) {
  mainMenuRefreshSource = 0;
  if (displayLost()) return G_SOURCE_REMOVE;
  const MainMenuTitles now = mainMenuTitlesNow();
  for (GtkWidget* bar : std::vector<GtkWidget*>(mainMenuBars())) {
    if (gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) != nullptr) continue;
    const auto* shown = static_cast<MainMenuTitles*>(g_object_get_data(G_OBJECT(bar), mainMenuTitlesKey));
    if (shown != nullptr && mainMenuSameTitles(*shown, now)) continue;
    mainMenuRebuild(bar);
  }
  return G_SOURCE_REMOVE;
}

/// One look at the bars after the changes of this turn.
void mainMenuScheduleRefresh() {
  if (mainMenuRefreshSource != 0 || mainMenuBars().empty()) return;
  mainMenuRefreshSource = g_idle_add(mainMenuRefreshBars, nullptr);
}

class GtkMainMenuObserver final : public MenuObserver {
 public:
  void menuDidChange(Menu&) override { mainMenuScheduleRefresh(); }
  void menuItemDidChange(MenuItem&) override { mainMenuScheduleRefresh(); }
  void mainMenuDidChange() override { mainMenuScheduleRefresh(); }
};

/// Whether the window's style gives it a title band, by the model's own rule.
bool mainMenuHasTitleBand(const Window& window) {
  const CGRect frame(0, 0, 100, 100);
  return Window::contentRectForFrameRect(frame, window.styleMask()).size.height < frame.size.height;
}

GtkWidget* mainMenuBarOf(GtkWidget* content) {
  return content != nullptr ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(content), mainMenuBarKey))
                            : nullptr;
}

/// The bar lies over the top of the container, as wide as it, as high as
/// the band.
gboolean mainMenuPlaceBar(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer) {
  if (child != mainMenuBarOf(GTK_WIDGET(overlay))) return FALSE;
  gtk_widget_get_preferred_size(child, nullptr, nullptr);
  allocation->x = 0;
  allocation->y = 0;
  allocation->width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
  allocation->height = static_cast<int>(Window::titleBarHeight);
  return TRUE;
}

void mainMenuBarDestroyed(GtkWidget* bar, gpointer content) {
  std::erase(mainMenuBars(), bar);
  if (mainMenuBarOf(GTK_WIDGET(content)) == bar) g_object_set_data(G_OBJECT(content), mainMenuBarKey, nullptr);
}

void mainMenuAddBar(GtkWidget* content) {
  GtkWidget* bar = newMainMenuBar();
  g_object_set_data(G_OBJECT(content), mainMenuBarKey, bar);
  mainMenuBars().push_back(bar);
  mainMenuRebuild(bar);
  g_signal_connect(bar, "destroy", G_CALLBACK(mainMenuBarDestroyed), content);
  // Changes that came while a menu was open show once it closes.
  g_signal_connect(bar, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer) { mainMenuScheduleRefresh(); }),
                   nullptr);
  if (g_object_get_data(G_OBJECT(content), mainMenuPlacedKey) == nullptr) {
    g_object_set_data(G_OBJECT(content), mainMenuPlacedKey, GINT_TO_POINTER(1));
    g_signal_connect(content, "get-child-position", G_CALLBACK(mainMenuPlaceBar), nullptr);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(content), bar);
  gtk_widget_show(bar);
}

/// Whether the key press is the desktop's menu-bar key, as GTK's menu bars
/// compare it.
bool mainMenuIsMenuBarKey(GtkWidget* widget, guint keyval, GdkModifierType state) {
  gchar* accelerator = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-menu-bar-accel", &accelerator, nullptr);
  guint key = 0;
  GdkModifierType modifiers{};
  if (accelerator != nullptr && *accelerator != '\0') gtk_accelerator_parse(accelerator, &key, &modifiers);
  g_free(accelerator);
  const GdkModifierType mask = gtk_accelerator_get_default_mod_mask();
  return key != 0 && keyval == key && (state & mask) == (modifiers & mask);
}

GtkWidget* mainMenuFirstTitle(GtkWidget* bar) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* first = nullptr;
  for (GList* child = children; child != nullptr && first == nullptr; child = child->next) {
    auto* widget = static_cast<GtkWidget*>(child->data);
    if (gtk_widget_get_visible(widget) && gtk_widget_is_sensitive(widget)) first = widget;
  }
  g_list_free(children);
  return first;
}

gboolean mainMenuKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto* gtkWindow = static_cast<GtkWindow*>(data);
  if (displayLost() || !mainMenuIsMenuBarKey(GTK_WIDGET(gtkWindow), keyval, state)) return FALSE;
  if (GtkWidget* bar = mainMenuBarOf(gtk_bin_get_child(GTK_BIN(gtkWindow)))) {
    // As the key does in any GTK window with a menu bar: its first menu opens.
    GtkWidget* first = mainMenuFirstTitle(bar);
    if (first == nullptr) return FALSE;
    gtk_widget_mnemonic_activate(first, FALSE);
    return TRUE;
  }
  const auto menu = Application::shared()->mainMenu();
  if (!menu || menu->numberOfItems() == 0 || mainMenuPopUp != nullptr) return FALSE;
  mainMenuPopUp = popUpMenu(menu, GTK_WIDGET(gtkWindow), 0, 0, {});
  g_signal_connect(mainMenuPopUp, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     if (GTK_WIDGET(shell) == mainMenuPopUp) mainMenuPopUp = nullptr;
                   }),
                   nullptr);
  if (mainMenuPopUp == nullptr) return TRUE;  // it had nowhere to show and closed at once
  if (gtk_widget_get_mapped(mainMenuPopUp)) gtk_menu_shell_select_first(GTK_MENU_SHELL(mainMenuPopUp), TRUE);
  return TRUE;
}

/// The window sees the menu-bar key before its widgets and their handlers.
void mainMenuTakeMenuBarKey(GtkWindow* gtkWindow) {
  if (g_object_get_data(G_OBJECT(gtkWindow), mainMenuKeysKey) != nullptr) return;
  GtkEventController* keys = gtk_event_controller_key_new(GTK_WIDGET(gtkWindow));
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(mainMenuKeyPressed), gtkWindow);
  g_object_set_data_full(G_OBJECT(gtkWindow), mainMenuKeysKey, keys, g_object_unref);
}

}  // namespace

void installGtkMainMenu() { MenuObserver::install(std::make_shared<GtkMainMenuObserver>()); }

void updateMainMenuBar(const Window& window, GtkWindow* gtkWindow, GtkWidget* content) {
  if (displayLost() || gtkWindow == nullptr || content == nullptr || !GTK_IS_OVERLAY(content)) return;
  mainMenuTakeMenuBarKey(gtkWindow);
  GtkWidget* bar = mainMenuBarOf(content);
  const bool wanted = mainMenuHasTitleBand(window);
  if (wanted && bar == nullptr) mainMenuAddBar(content);
  if (!wanted && bar != nullptr) gtk_widget_destroy(bar);
}

GtkWidget* mainMenuBarFor(const Window& window) {
  GtkWindow* gtkWindow = gtkWindowFor(window);
  return gtkWindow != nullptr ? mainMenuBarOf(gtk_bin_get_child(GTK_BIN(gtkWindow))) : nullptr;
}

GtkWidget* poppedUpMainMenu() { return mainMenuPopUp; }

}  // namespace platform::gtk
