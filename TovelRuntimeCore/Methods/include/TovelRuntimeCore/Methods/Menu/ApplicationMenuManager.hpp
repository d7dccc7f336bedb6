#pragma once
// The one target of every clickable menu item built from a template, the
// builder of those menus, and the application menu the backend installs.
//
// A template is an array of item dictionaries (the keys "type", "visible",
// "label", "commandId", "enabled", "checked", "accelerator",
// "acceleratorWorksWhenHidden", "role", "submenu", "sublabel", "icon",
// "iconIsTemplate", "color", "iconColor" and "sharingItem"). The builder
// never fails: a key missing or of another JSON type takes its default, an
// unknown type is a normal item and an unknown role a click item. Every
// item but a separator keeps its whole template as its represented object
// (`menuItemTemplate`), so other code can find items by keys of its own
// ("id"). Icons given by HTTP or HTTPS URLs arrive later: the item is built
// without an image and gets it when the download (10 s, 10 MiB at most)
// has been read; a failure is logged.
//
// Clicks: an item's click goes to the handler of the popup menu it belongs
// to (`popupClickHandlers`, by the root menu), else to `menuClickCallback`,
// which the installed application menu sets to send "notify:menu:click" to
// the backend; else it is dropped.
//
// Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Responder.hpp"

namespace platform {
class CFType;
class Encoder;
class Menu;
class MenuItem;
class Window;
}  // namespace platform

namespace tovel {

/// The keys held with a menu click.
struct MenuClickEvent {
  bool shiftKey = false;
  bool ctrlKey = false;
  bool altKey = false;
  bool metaKey = false;
  bool triggeredByAccelerator = false;

  /// The click made by `event` (none: a choice with no event, as by a key
  /// equivalent sent from code): the Shift, Control, Option and Command
  /// flags, and whether anything but a mouse button made it.
  static MenuClickEvent from(const std::optional<platform::Event>& event);

  void encode(platform::Encoder& encoder) const;
  boost::json::object toJSON() const;
  friend bool operator==(const MenuClickEvent&, const MenuClickEvent&) = default;
};

class ApplicationMenuManager : public platform::Responder {
 public:
  using ClickHandler = std::function<void(std::int64_t commandId, const MenuClickEvent& event)>;

  /// The one manager, made on first use, alive for the whole process.
  static const std::shared_ptr<ApplicationMenuManager>& shared();

  ApplicationMenuManager();

  /// Where clicks go that no popup claims; set while an application menu
  /// built from a template is installed.
  ClickHandler menuClickCallback;
  /// The click handler of each popup menu being tracked, by the menu.
  std::unordered_map<const platform::Menu*, ClickHandler> popupClickHandlers;
  /// The popup menus being tracked, oldest first.
  std::vector<std::shared_ptr<platform::Menu>> openPopupMenus;

  // The builder.
  /// A menu with automatic enabling off holding one built item per template.
  std::shared_ptr<platform::Menu> buildMenu(std::span<const boost::json::object> templates);
  std::shared_ptr<platform::MenuItem> buildMenuItem(const boost::json::object& itemTemplate);
  /// Gives `item` the target, action or submenu of `role` (not the share
  /// role, which the builder handles).
  void applyMenuRole(std::string_view role, platform::MenuItem& item);

  // Clicks.
  /// Routes a click of `item` (see the top of this file).
  void menuItemClicked(const platform::MenuItem& item);
  /// The developer-tools item of internal builds: toggles the inspector of
  /// `developerToolsTargetWindow()`.
  void toggleDeveloperToolsMenuItemClicked(const platform::MenuItem& item);
  /// The key window if it hosts a web view, else the main window if it
  /// does, else the first visible window that does; null when none does.
  std::shared_ptr<platform::Window> developerToolsTargetWindow() const;
  /// Sends "notify:menu:click" with the command id and the event.
  static platform::Async<void> sendMenuClickEvent(std::int64_t commandId, MenuClickEvent event);

  // The application menu.
  /// Installs a main menu built from top-level templates ("label",
  /// "submenu", "visible") and the click callback; the items titled exactly
  /// "Window" and "Help" hold the Windows and Help menus.
  void setApplicationMenu(std::span<const boost::json::object> templates);
  /// Installs an empty main menu (with the host's own items) and clears the
  /// Windows and Help menus and the click callback.
  void clearApplicationMenu();
  std::shared_ptr<platform::MenuItem> buildApplicationMenuItem(const boost::json::object& itemTemplate);
  void assignWindowsAndHelpMenus(const std::shared_ptr<platform::Menu>& mainMenu);
  /// Lists every titled normal-level window not excluded from it in the
  /// Windows menu, in the application's window order.
  void refreshWindowsMenuItems();
  /// {hasMenu, itemCount, itemTitles, hasWindowsMenu, hasHelpMenu,
  /// hasClickCallback}.
  boost::json::object applicationMenuInfo() const;

 private:
  /// The item of `itemTemplate`, and in `kept` the template as the item
  /// keeps it (its submenu's entries shared with the child items).
  std::shared_ptr<platform::MenuItem> buildItem(const boost::json::object& itemTemplate,
                                                std::shared_ptr<platform::CFType>& kept);
  /// The child menu of `templates`; `kept` gets the children's templates.
  std::shared_ptr<platform::Menu> buildSubmenu(const boost::json::array& templates, bool palette,
                                               std::vector<std::shared_ptr<platform::CFType>>& kept);
};

}  // namespace tovel
