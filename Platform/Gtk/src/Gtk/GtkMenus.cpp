#include "Gtk/GtkMenus.hpp"

#include <optional>
#include <string>
#include <utility>

#include "Gtk/GtkKeys.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Menus/Menu.hpp"

namespace platform::gtk {

namespace {

constexpr const char* menusItemKey = "tovel-menu-item";
constexpr const char* menusSourceKey = "tovel-menu-source";

/// The first code point of UTF-8 `text`, or 0.
gunichar menusFirstCharacter(const std::string& text) {
  if (text.empty() || g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == 0) return 0;
  return g_utf8_get_char(text.c_str());
}

/// The keys a key equivalent names by a control or function-key character.
guint menusSpecialKey(gunichar character) {
  struct Special {
    gunichar character;
    guint key;
  };
  static constexpr Special specials[] = {
      {'\r', GDK_KEY_Return},      {'\n', GDK_KEY_Return},     {0x03, GDK_KEY_KP_Enter},  {'\t', GDK_KEY_Tab},
      {0x1b, GDK_KEY_Escape},      {0x08, GDK_KEY_BackSpace},  {0x7f, GDK_KEY_BackSpace}, {' ', GDK_KEY_space},
      {0xF700, GDK_KEY_Up},        {0xF701, GDK_KEY_Down},     {0xF702, GDK_KEY_Left},    {0xF703, GDK_KEY_Right},
      {0xF728, GDK_KEY_Delete},    {0xF729, GDK_KEY_Home},     {0xF72B, GDK_KEY_End},     {0xF72C, GDK_KEY_Page_Up},
      {0xF72D, GDK_KEY_Page_Down},
  };
  for (const auto& special : specials) {
    if (special.character == character) return special.key;
  }
  // F1 ... F35 follow one another from U+F704.
  if (character >= 0xF704 && character <= 0xF726) return GDK_KEY_F1 + (character - 0xF704);
  return 0;
}

std::weak_ptr<MenuItem>* menusItemOf(GtkWidget* widget) {
  return static_cast<std::weak_ptr<MenuItem>*>(g_object_get_data(G_OBJECT(widget), menusItemKey));
}

void menusBind(GtkWidget* widget, const std::shared_ptr<MenuItem>& item) {
  g_object_set_data_full(G_OBJECT(widget), menusItemKey, new std::weak_ptr<MenuItem>(item),
                         [](gpointer data) { delete static_cast<std::weak_ptr<MenuItem>*>(data); });
}

/// The user's input that chose a menu item, as the model's event: the
/// button released on it or the key pressed, with the modifiers held; none
/// when GTK is not handling an input event (a call of ours chose it).
std::optional<Event> menusChoosingEvent() {
  GdkEvent* current = gtk_get_current_event();
  if (current == nullptr) return std::nullopt;
  std::optional<Event> event;
  switch (current->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      const bool down = current->type == GDK_BUTTON_PRESS;
      const guint button = current->button.button;
      Event chosen;
      chosen.type = button == 1   ? (down ? EventType::leftMouseDown : EventType::leftMouseUp)
                    : button == 3 ? (down ? EventType::rightMouseDown : EventType::rightMouseUp)
                                  : (down ? EventType::otherMouseDown : EventType::otherMouseUp);
      chosen.modifierFlags = modifierFlagsForState(current->button.state);
      event = chosen;
      break;
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      Event chosen;
      chosen.type = current->type == GDK_KEY_PRESS ? EventType::keyDown : EventType::keyUp;
      chosen.modifierFlags = modifierFlagsForState(current->key.state);
      event = chosen;
      break;
    }
    default:
      break;
  }
  gdk_event_free(current);
  return event;
}

void menusActivated(GtkMenuItem* widget, gpointer chosen) {
  const auto* bound = menusItemOf(GTK_WIDGET(widget));
  if (bound == nullptr) return;
  if (chosen != nullptr) {
    // A tracked popup takes the choice itself, now.
    if (const auto item = bound->lock()) (*static_cast<const MenuItemChosen*>(chosen))(item);
    return;
  }
  // GTK emits this inside its own event handling, or inside a call of ours:
  // the action runs on a later turn, once, with the input that chose it as
  // the application's current event (a click, not a key equivalent).
  DispatchQueue::main().async([weak = *bound, event = menusChoosingEvent()] {
    const auto item = weak.lock();
    if (!item) return;
    const auto menu = item->menu();
    if (!menu) return;
    const auto index = menu->indexOfItem(*item);
    if (!index) return;
    const auto application = Application::shared();
    if (event && application) {
      application->withCurrentEvent(*event, [&] { menu->performActionForItemAtIndex(*index); });
    } else {
      menu->performActionForItemAtIndex(*index);
    }
  });
}

void menusClear(GtkWidget* shell) {
  gtk_container_foreach(
      GTK_CONTAINER(shell), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
}

void menusFill(GtkWidget* shell, const std::shared_ptr<Menu>& menu, const MenuItemChosen* chosen = nullptr);

/// A colour as Pango markup takes it: "#rrggbbaa".
std::string menusMarkupColor(const MenuTextColor& color) {
  auto byte = [](double value) {
    const double clamped = value < 0 ? 0 : value > 1 ? 1 : value;
    return static_cast<unsigned>(clamped * 255 + 0.5);
  };
  char text[10];
  g_snprintf(text, sizeof text, "#%02x%02x%02x%02x", byte(color.red), byte(color.green), byte(color.blue),
             byte(color.alpha));
  return text;
}

std::string menusEscaped(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = escaped != nullptr ? escaped : "";
  g_free(escaped);
  return result;
}

/// The markup of an item's title when it has more than plain text to show
/// (runs of their own colour and size, a second line, a section header);
/// none for a plain title.
std::optional<std::string> menusTitleMarkup(const MenuItem& item) {
  std::string markup;
  if (const auto& attributed = item.attributedTitle()) {
    for (const auto& run : attributed->runs) {
      std::string attributes;
      if (run.color) attributes += " foreground=\"" + menusMarkupColor(*run.color) + "\"";
      if (run.font == MenuItemAttributedTitle::Font::small) attributes += " size=\"small\"";
      markup += attributes.empty() ? menusEscaped(run.text) : "<span" + attributes + ">" + menusEscaped(run.text) + "</span>";
    }
  } else if (item.isSectionHeader() || (item.subtitle() && !item.subtitle()->empty())) {
    markup = menusEscaped(item.title());
  } else {
    return std::nullopt;
  }
  if (item.isSectionHeader()) markup = "<b>" + markup + "</b>";
  if (item.subtitle() && !item.subtitle()->empty()) markup += "\n<small>" + menusEscaped(*item.subtitle()) + "</small>";
  return markup;
}

GtkWidget* menusWidgetFor(const std::shared_ptr<MenuItem>& item, const MenuItemChosen* chosen) {
  if (item->isSeparatorItem()) return gtk_separator_menu_item_new();
  GtkWidget* widget = nullptr;
  if (item->state() != ControlStateValue::off && !item->submenu()) {
    widget = gtk_check_menu_item_new_with_label(item->title().c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->state() == ControlStateValue::on);
    gtk_check_menu_item_set_inconsistent(GTK_CHECK_MENU_ITEM(widget), item->state() == ControlStateValue::mixed);
  } else {
    widget = gtk_menu_item_new_with_label(item->title().c_str());
  }
  menusBind(widget, item);
  if (const auto markup = menusTitleMarkup(*item)) {
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label != nullptr && GTK_IS_LABEL(label)) {
      gtk_label_set_markup(GTK_LABEL(label), markup->c_str());
    }
  }
  // A section header is a title over its items: never chosen.
  const bool choosable = item->isEnabled() && (!item->isSectionHeader() || item->submenu());
  gtk_widget_set_sensitive(widget, choosable ? TRUE : FALSE);
  if (const auto& submenu = item->submenu()) {
    GtkWidget* child = gtk_menu_new();
    menusFill(child, submenu, chosen);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), child);
    return widget;
  }
  guint key = 0;
  GdkModifierType modifiers{};
  if (menuItemAccelerator(*item, key, modifiers)) {
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
  }
  g_signal_connect(widget, "activate", G_CALLBACK(menusActivated),
                   const_cast<void*>(static_cast<const void*>(chosen)));
  return widget;
}

/// Puts `menu`'s items into `shell`, after the model's validation.
void menusFill(GtkWidget* shell, const std::shared_ptr<Menu>& menu, const MenuItemChosen* chosen) {
  menu->update();
  if (menu->minimumWidth() > 0) gtk_widget_set_size_request(shell, static_cast<int>(menu->minimumWidth() + 0.5), -1);
  for (const auto& item : menu->items()) {
    if (item->isHidden()) continue;
    GtkWidget* widget = menusWidgetFor(item, chosen);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    gtk_widget_show(widget);
  }
}

std::string menusBarTitle(const MenuItem& item) {
  if (!item.title().empty() || !item.submenu()) return item.title();
  return item.submenu()->title();
}

/// A bar title's menu opens: it is built from the model now, before GTK
/// sizes and places it (the title's "select" comes after GTK popped the
/// menu up, at the size of what it held before).
void menusBarMenuShown(GtkWidget* shell, gpointer data) {
  auto* widget = GTK_MENU_ITEM(data);
  const auto* bound = menusItemOf(GTK_WIDGET(widget));
  const auto item = bound != nullptr ? bound->lock() : nullptr;
  menusClear(shell);
  if (!item || !item->submenu()) return;
  gtk_menu_item_set_label(widget, menusBarTitle(*item).c_str());
  menusFill(shell, item->submenu());
}

void menusBarMapped(GtkWidget* bar, gpointer) { refreshMenuBar(bar); }

}  // namespace

bool menuItemAccelerator(const MenuItem& item, guint& key, GdkModifierType& modifiers) {
  const gunichar character = menusFirstCharacter(item.keyEquivalent());
  if (character == 0) return false;
  const ModifierFlags mask = item.keyEquivalentModifierMask();
  unsigned shown = 0;
  if (contains(mask, ModifierFlags::command)) shown |= GDK_CONTROL_MASK;
  if (contains(mask, ModifierFlags::control)) shown |= GDK_SUPER_MASK;
  if (contains(mask, ModifierFlags::option)) shown |= GDK_MOD1_MASK;
  if (contains(mask, ModifierFlags::shift)) shown |= GDK_SHIFT_MASK;
  key = menusSpecialKey(character);
  if (key == 0) {
    if (g_unichar_isupper(character)) {
      // An upper-case letter means shift and the letter.
      shown |= GDK_SHIFT_MASK;
      key = gdk_unicode_to_keyval(g_unichar_tolower(character));
    } else {
      key = gdk_unicode_to_keyval(character);
    }
  }
  modifiers = static_cast<GdkModifierType>(shown);
  return key != 0;
}

GtkWidget* newMenuBar(MenuModelSource source) {
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_set_data_full(G_OBJECT(bar), menusSourceKey, new MenuModelSource(std::move(source)),
                         [](gpointer data) { delete static_cast<MenuModelSource*>(data); });
  g_signal_connect(bar, "map", G_CALLBACK(menusBarMapped), nullptr);
  refreshMenuBar(bar);
  return bar;
}

GtkWidget* newMainMenuBar() {
  return newMenuBar([] { return Application::shared()->mainMenu(); });
}

void refreshMenuBar(GtkWidget* bar) {
  menusClear(bar);
  const auto* source = static_cast<MenuModelSource*>(g_object_get_data(G_OBJECT(bar), menusSourceKey));
  const auto menu = source != nullptr && *source ? (*source)() : nullptr;
  if (!menu) return;
  for (const auto& item : menu->items()) {
    if (item->isHidden() || !item->submenu()) continue;
    GtkWidget* title = gtk_menu_item_new_with_label(menusBarTitle(*item).c_str());
    menusBind(title, item);
    GtkWidget* shell = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), shell);
    g_signal_connect(shell, "show", G_CALLBACK(menusBarMenuShown), title);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    gtk_widget_show(title);
  }
}

GtkWidget* newGtkMenu(const std::shared_ptr<Menu>& menu) {
  GtkWidget* shell = gtk_menu_new();
  if (menu) menusFill(shell, menu);
  return shell;
}

GtkWidget* newGtkMenu(const std::shared_ptr<Menu>& menu, MenuItemChosen chosen) {
  GtkWidget* shell = gtk_menu_new();
  auto* handler = new MenuItemChosen(std::move(chosen));
  // The items of the menu and its submenus point at it: it goes with the menu.
  g_object_set_data_full(G_OBJECT(shell), "tovel-menu-chosen", handler,
                         [](gpointer data) { delete static_cast<MenuItemChosen*>(data); });
  if (menu) menusFill(shell, menu, handler);
  return shell;
}

GtkWidget* menuItemWidget(GtkWidget* shell, const MenuItem& item) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    const auto* bound = menusItemOf(GTK_WIDGET(child->data));
    if (bound != nullptr && bound->lock().get() == &item) found = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  return found;
}

GtkWidget* popUpMenu(const std::shared_ptr<Menu>& menu, GtkWidget* relativeTo, int x, int y,
                     std::function<void()> closed, const GdkEvent* trigger) {
  GtkWidget* shell = newGtkMenu(menu);
  g_object_ref_sink(shell);
  auto* onClosed = new std::function<void()>(std::move(closed));
  g_signal_connect_data(
      shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* closing, gpointer data) {
        std::function<void()> callback = std::move(*static_cast<std::function<void()>*>(data));
        // Runs once: the menu goes on a later turn, after `closed`.
        g_signal_handlers_disconnect_matched(closing, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
        DispatchQueue::main().async([shell = GTK_WIDGET(closing), callback = std::move(callback)] {
          if (callback) callback();
          gtk_widget_destroy(shell);
          g_object_unref(shell);
        });
      }),
      onClosed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      static_cast<GConnectFlags>(0));
  GdkWindow* window = relativeTo != nullptr ? gtk_widget_get_window(relativeTo) : nullptr;
  if (window == nullptr) {
    // Nowhere to show it: it closes at once.
    g_signal_emit_by_name(shell, "deactivate");
    return shell;
  }
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(shell), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  return shell;
}

}  // namespace platform::gtk
