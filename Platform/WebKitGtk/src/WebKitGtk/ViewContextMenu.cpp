// A WebKitGTK view's context menu: WebKit's items become a menu of our own
// (the engine's inspect and reload items under their identifiers), which
// the view's `willOpenMenu` may change before what remains is shown with the
// GTK backend's menus. WebKit never shows its own menu.
#include <string>

#include "Gtk/GtkMenus.hpp"
#include "Platform/Menus/Menu.hpp"
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

// The action of an item WebKit performs itself: its `GAction` rides along
// as the item's represented object.
constexpr std::string_view contextMenuItemAction = "_performContextMenuItem:";

/// A reference to one of WebKit's item actions, held while our item lives.
struct ContextMenuGAction {
  explicit ContextMenuGAction(GAction* action) : action(G_ACTION(g_object_ref(action))) {}
  ~ContextMenuGAction() { g_object_unref(action); }
  ContextMenuGAction(const ContextMenuGAction&) = delete;
  ContextMenuGAction& operator=(const ContextMenuGAction&) = delete;
  GAction* action;
};

/// The label without its mnemonic marks ("_Reload" is "Reload", "__" "_").
std::string contextMenuTitle(const char* label) {
  std::string title;
  if (label == nullptr) return title;
  for (const char* c = label; *c != '\0'; ++c) {
    if (*c == '_') {
      if (c[1] != '_') continue;
      ++c;
    }
    title.push_back(*c);
  }
  return title;
}

struct ContextMenuStock {
  WebKitContextMenuAction stock;
  std::string_view action;
  std::string_view identifier;
};

// The items whose actions our view performs, named as the responder chain
// names them; the rest WebKit performs.
constexpr ContextMenuStock contextMenuStocks[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "_inspectElement:", WKMenuItemIdentifierInspectElement},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "reload:", WKMenuItemIdentifierReload},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut:", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy:", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste:", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "selectAll:", ""},
};

std::shared_ptr<Menu> contextMenuFrom(WebKitContextMenu* offered, const std::shared_ptr<Responder>& view) {
  auto menu = std::make_shared<Menu>();
  for (GList* link = webkit_context_menu_get_items(offered); link != nullptr; link = link->next) {
    auto* offeredItem = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    if (webkit_context_menu_item_is_separator(offeredItem)) {
      menu->addItem(MenuItem::separatorItem());
      continue;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The only way WebKitGTK for GTK 3 tells an item's label.
    GtkAction* labelled = webkit_context_menu_item_get_action(offeredItem);
    auto item = std::make_shared<MenuItem>(contextMenuTitle(labelled ? gtk_action_get_label(labelled) : nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (auto* submenu = webkit_context_menu_item_get_submenu(offeredItem)) {
      item->setSubmenu(contextMenuFrom(submenu, view));
      menu->addItem(item);
      continue;
    }
    const auto stock = webkit_context_menu_item_get_stock_action(offeredItem);
    item->setAction(std::string(contextMenuItemAction));
    if (GAction* action = webkit_context_menu_item_get_gaction(offeredItem)) {
      item->setRepresentedObject(std::make_shared<ContextMenuGAction>(action));
    }
    for (const auto& known : contextMenuStocks) {
      if (known.stock != stock) continue;
      item->setAction(std::string(known.action));
      item->setIdentifier(std::string(known.identifier));
    }
    item->setTarget(view);
    menu->addItem(item);
  }
  return menu;
}

}  // namespace

void GtkWebView::connectContextMenu() {
  addAction(std::string(contextMenuItemAction), [](const std::any& sender) {
    const auto* item = std::any_cast<std::shared_ptr<MenuItem>>(&sender);
    if (item == nullptr || !*item) return;
    const auto* held = std::any_cast<std::shared_ptr<ContextMenuGAction>>(&(*item)->representedObject());
    if (held != nullptr && *held) g_action_activate((*held)->action, nullptr);
  });
}

bool GtkWebView::openContextMenu(WebKitContextMenu* offered, GdkEvent* event) {
  auto menu = contextMenuFrom(offered, Responder::shared_from_this());

  // Where it opens, in the view's window (the menu key: its top left).
  gdouble x = 0;
  gdouble y = 0;
  if (event == nullptr || !gdk_event_get_coords(event, &x, &y)) x = y = 0;
  Event opening;
  opening.type = EventType::rightMouseDown;
  opening.buttonNumber = 1;
  opening.clickCount = 1;
  opening.locationInWindow = CGPoint{x, y};
  willOpenMenu(*menu, opening);

  bool shown = false;
  for (const auto& item : menu->items()) shown = shown || (!item->isHidden() && !item->isSeparatorItem());
  if (!shown) return false;
  // Our menu (its widgets hold its items weakly) and WebKit's (its actions)
  // live until ours has closed and its chosen item has run.
  g_object_ref(offered);
  // WebKit asks for the menu after the click, from the web process: the
  // click it hands over is the menu's trigger (its device and time). The
  // menu key's request comes with an event of WebKit's making, no trigger.
  const GdkEvent* trigger = event != nullptr && gdk_event_get_device(event) != nullptr ? event : nullptr;
  gtk::popUpMenu(
      menu, widget_, static_cast<int>(x), static_cast<int>(y),
      [offered, menu]() mutable {
        menu.reset();
        g_object_unref(offered);
      },
      trigger);
  return true;
}

}  // namespace platform::webkitgtk
