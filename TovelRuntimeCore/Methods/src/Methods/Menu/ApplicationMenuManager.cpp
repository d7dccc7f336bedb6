/*
 * Builds native menus from JSON templates and routes the choices made in them. Templates go
 * through buildItem, except for the menu bar's own titles, and each resulting item either sends a
 * standard action or targets the shared manager. A reported click goes to the popup handler
 * registered for the item's root menu, or else to the application menu's callback, which sends the
 * command id and modifier state over IPC. Installing an application menu has a fixed order: the
 * main menu is set first, then the Window and Help menus are found in it, then the open windows
 * are listed again.
 */
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "MenuIconLoader.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/AppHost/DevCheckoutIdentity.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/App/AppProtocolHandlerMethods.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {

namespace {

namespace json = boost::json;

// These names tie the items to the manager: the constructor registers its handlers under them and
// the built items carry them as actions, so both sides must use the same constants.
constexpr std::string_view menuClickAction = "menuItemClicked:";
constexpr std::string_view shareClickAction = "shareMenuItemClicked:";
constexpr std::string_view devToolsClickAction = "toggleDeveloperToolsMenuItemClicked:";
constexpr std::string_view menuClickEventName = "notify:menu:click";

void menuManagerLog(pelmora::Log::Level level, std::string message) {
  pelmora::logger::log(pelmora::Log::Domains::app, level, std::move(message),
                       {.submit = pelmora::Log::Submission(false)});
}

/// The roles that send a standard action along the responder chain.
struct StandardMenuRole {
  std::string_view role;
  std::string_view action;
};

// Role names are written in lower case because applyMenuRole lowers the template's role before
// comparing: "selectAll" becomes "selectall" and gives the action "selectAll:". Items matched here
// have no target, so their clicks do not pass through menuItemClicked.
constexpr StandardMenuRole standardMenuRoles[] = {
    {"undo", "undo:"},
    {"redo", "redo:"},
    {"cut", "cut:"},
    {"copy", "copy:"},
    {"paste", "paste:"},
    {"pasteandmatchstyle", "pasteAsPlainText:"},
    {"delete", "delete:"},
    {"selectall", "selectAll:"},
    {"minimize", "performMiniaturize:"},
    {"close", "performClose:"},
    {"zoom", "performZoom:"},
    {"front", "arrangeInFront:"},
    {"togglefullscreen", "toggleFullScreen:"},
    {"toggletabbar", "toggleTabBar:"},
    {"selectnexttab", "selectNextTab:"},
    {"selectprevioustab", "selectPreviousTab:"},
    {"showalltabs", "toggleTabOverview:"},
    {"mergeallwindows", "mergeAllWindows:"},
    {"movetabtonewwindow", "moveTabToNewWindow:"},
    {"hide", "hide:"},
    {"hideothers", "hideOtherApplications:"},
    {"unhide", "unhideAllApplications:"},
    {"about", "orderFrontStandardAboutPanel:"},
    {"showsubstitutions", "orderFrontSubstitutionsPanel:"},
    {"togglesmartquotes", "toggleAutomaticQuoteSubstitution:"},
    {"togglesmartdashes", "toggleAutomaticDashSubstitution:"},
    {"toggletextreplacement", "toggleAutomaticTextReplacement:"},
    {"startspeaking", "startSpeaking:"},
    {"stopspeaking", "stopSpeaking:"},
};

/// The app's document controller: it clears the app's recent documents.
class MenuDocumentController final : public platform::Responder {
 public:
  MenuDocumentController() {
    addAction("clearRecentDocuments:", [](const std::any&) { clearAppRecentDocuments(); });
  }
  // The pointer is allocated and never deleted, so the target stays valid until the process ends
  // and no destructor runs at exit.
  static const std::shared_ptr<platform::Responder>& shared() {
    static auto* controller = new std::shared_ptr<platform::Responder>(std::make_shared<MenuDocumentController>());
    return *controller;
  }
};

// Changes only the ASCII letters A to Z, independent of the locale; the bytes of other characters
// pass through untouched.
std::string menuLowercased(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

/// The array under `key` when every element is a dictionary.
const json::array* menuTemplateArray(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  const auto* array = value != nullptr ? value->if_array() : nullptr;
  if (array == nullptr) return nullptr;
  // One element that is not an object rejects the whole array, which lets callers use get_object
  // on the elements without a check. An empty array passes and gives an empty submenu.
  const bool allObjects = std::all_of(array->begin(), array->end(), [](const json::value& v) { return v.is_object(); });
  return allObjects ? array : nullptr;
}

const json::object* menuTemplateObject(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr ? value->if_object() : nullptr;
}

/// The root of the menu tree `item` is in.
std::shared_ptr<platform::Menu> menuRootOf(const platform::MenuItem& item) {
  // Climbs from parent to parent, so an item deep in nested submenus still leads to the top menu;
  // the result is null when the item is in no menu.
  auto menu = item.menu();
  while (menu) {
    auto parent = menu->supermenu();
    if (!parent) break;
    menu = std::move(parent);
  }
  return menu;
}

// The parameters of the click notification: the command id at the top level, with the modifier
// state nested under "event".
struct MenuClickParams {
  std::int64_t commandId = 0;
  MenuClickEvent event;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.container<platform::AnyCodingKey>();
    container.encode(commandId, "commandId");
    container.encode(event, "event");
  }
};

std::shared_ptr<platform::Responder> sharedMenuTarget() {
  return std::static_pointer_cast<platform::Responder>(ApplicationMenuManager::shared());
}

}  // namespace

// MARK: - MenuClickEvent

MenuClickEvent MenuClickEvent::from(const std::optional<platform::Event>& event) {
  MenuClickEvent click;
  // Without a current event there is no pointer action to point to, so the choice counts as a
  // shortcut and the modifier flags keep their defaults.
  if (!event) {
    click.triggeredByAccelerator = true;
    return click;
  }
  using platform::ModifierFlags;
  click.shiftKey = platform::contains(event->modifierFlags, ModifierFlags::shift);
  click.ctrlKey = platform::contains(event->modifierFlags, ModifierFlags::control);
  click.altKey = platform::contains(event->modifierFlags, ModifierFlags::option);
  click.metaKey = platform::contains(event->modifierFlags, ModifierFlags::command);
  // Only the press or release of a mouse button counts as a pointer choice. Any other event type,
  // a key press included, is reported as an accelerator.
  switch (event->type) {
    case platform::EventType::leftMouseDown:
    case platform::EventType::leftMouseUp:
    case platform::EventType::rightMouseDown:
    case platform::EventType::rightMouseUp:
    case platform::EventType::otherMouseDown:
    case platform::EventType::otherMouseUp:
      click.triggeredByAccelerator = false;
      break;
    default:
      click.triggeredByAccelerator = true;
  }
  return click;
}

void MenuClickEvent::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(shiftKey, "shiftKey");
  container.encode(ctrlKey, "ctrlKey");
  container.encode(altKey, "altKey");
  container.encode(metaKey, "metaKey");
  container.encode(triggeredByAccelerator, "triggeredByAccelerator");
}

// Uses the same five keys as encode, so a field added to one has to be added to the other.
json::object MenuClickEvent::toJSON() const {
  return json::object{{"shiftKey", shiftKey},
                      {"ctrlKey", ctrlKey},
                      {"altKey", altKey},
                      {"metaKey", metaKey},
                      {"triggeredByAccelerator", triggeredByAccelerator}};
}

// MARK: - The manager

const std::shared_ptr<ApplicationMenuManager>& ApplicationMenuManager::shared() {
  static auto* manager = new std::shared_ptr<ApplicationMenuManager>(std::make_shared<ApplicationMenuManager>());
  return *manager;
}

ApplicationMenuManager::ApplicationMenuManager() {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a sender
  // that is not exactly a shared pointer to a menu item is ignored.
  auto itemOf = [](const std::any& sender) -> std::shared_ptr<platform::MenuItem> {
    const auto* item = std::any_cast<std::shared_ptr<platform::MenuItem>>(&sender);
    return item != nullptr ? *item : nullptr;
  };
  // The handler holds a bare this, which stays valid for the shared manager because that instance
  // is never destroyed.
  addAction(std::string(menuClickAction), [this, itemOf](const std::any& sender) {
    platform::MainActor::assertIsolated();
    if (const auto item = itemOf(sender)) menuItemClicked(*item);
  });
  addAction(std::string(shareClickAction), [itemOf](const std::any& sender) {
    platform::MainActor::assertIsolated();
    if (const auto item = itemOf(sender)) performSharingService(*item);
  });
  addAction(std::string(devToolsClickAction), [this, itemOf](const std::any& sender) {
    platform::MainActor::assertIsolated();
    if (const auto item = itemOf(sender)) toggleDeveloperToolsMenuItemClicked(*item);
  });
}

// MARK: Building

std::shared_ptr<platform::Menu> ApplicationMenuManager::buildMenu(std::span<const json::object> templates) {
  auto menu = std::make_shared<platform::Menu>();
  // With automatic enabling on, the menu would work out each item's state itself and override the
  // template's "enabled" value.
  menu->setAutoenablesItems(false);
  for (const auto& itemTemplate : templates) menu->addItem(buildMenuItem(itemTemplate));
  return menu;
}

// Besides the menu, hands back the converted template of each child in menu order, which buildItem
// stores in the parent's template. Each element must be an object, since get_object throws
// otherwise; the caller gets its array from menuTemplateArray, which ensures this.
std::shared_ptr<platform::Menu> ApplicationMenuManager::buildSubmenu(const json::array& templates, bool palette,
                                                                     std::vector<platform::CFTypeRef>& kept) {
  auto menu = std::make_shared<platform::Menu>();
  menu->setAutoenablesItems(false);
  if (palette) menu->setPresentationStyle(platform::MenuPresentationStyle::palette);
  kept.reserve(templates.size());
  for (const auto& child : templates) {
    platform::CFTypeRef childTemplate;
    menu->addItem(buildItem(child.get_object(), childTemplate));
    kept.push_back(std::move(childTemplate));
  }
  return menu;
}

// The converted template is dropped here because there is no parent to store it in. An item other
// than a separator still holds it as its represented object.
std::shared_ptr<platform::MenuItem> ApplicationMenuManager::buildMenuItem(const json::object& itemTemplate) {
  platform::CFTypeRef kept;
  return buildItem(itemTemplate, kept);
}

// Turns one template into an item and returns the converted template through kept, which is set on
// each path because the parent's list needs an entry for every child. Nested submenus recurse
// through buildSubmenu.
std::shared_ptr<platform::MenuItem> ApplicationMenuManager::buildItem(const json::object& itemTemplate,
                                                                      platform::CFTypeRef& kept) {
  const json::object* params = &itemTemplate;
  const std::string type = appparams::string(params, "type").value_or("normal");
  const bool visible = appparams::boolean(params, "visible").value_or(true);
  // A separator leaves early with neither tag, action nor represented object, but its template is
  // still converted for the parent's list.
  if (type == "separator") {
    auto separator = platform::MenuItem::separatorItem();
    separator->setHidden(!visible);
    kept = platform::propertyListFromJSON(json::value(itemTemplate));
    return separator;
  }

  const std::string label = appparams::string(params, "label").value_or("");
  const std::int64_t commandId = appparams::integer(params, "commandId").value_or(0);
  const bool enabled = appparams::boolean(params, "enabled").value_or(true);
  const bool checked = appparams::boolean(params, "checked").value_or(false);
  const std::optional<std::string> accelerator = appparams::string(params, "accelerator");
  const std::optional<std::string> role = appparams::string(params, "role");
  const json::array* submenu = menuTemplateArray(itemTemplate, "submenu");
  // Compared by exact spelling, before applyMenuRole lowers anything. A share item gets its
  // submenu from buildShareMenu, so a "submenu" in the template is kept as data but not built.
  const bool isShareRole = role && (*role == "shareMenu" || *role == "sharemenu");

  auto item = type == "header" ? platform::MenuItem::sectionHeader(label) : std::make_shared<platform::MenuItem>(label);
  item->setEnabled(enabled);
  item->setHidden(!visible);
  // The tag carries the command id to the click handlers, which read it back from the item; a
  // template without one gives 0.
  item->setTag(commandId);
  // The template as the item keeps it; a submenu built below brings its
  // children's, so that a deep tree is converted once.
  const bool buildsSubmenu = submenu != nullptr && !isShareRole;
  auto keptTemplate = platform::CFDictionary::create(itemTemplate.size());
  for (const auto& member : itemTemplate) {
    const bool later = buildsSubmenu && member.key() == "submenu";
    // Null holds the place of a submenu that will be built, and the list of the children's
    // converted templates replaces it at the end of the method.
    keptTemplate->set(std::string_view(member.key()),
                      later ? platform::kCFNull() : platform::propertyListFromJSON(member.value()));
  }
  // The dictionary is handed out before its submenu entry is final, so kept and the represented
  // object must both refer to this one dictionary and not to copies of it.
  kept = keptTemplate;
  item->setRepresentedObject(platform::CFTypeRef(keptTemplate));

  const std::optional<std::string> sublabel = appparams::string(params, "sublabel");
  if (sublabel) item->setSubtitle(*sublabel);

  // The icon: a symbol of the system, else an image source.
  const std::optional<std::string> icon = appparams::string(params, "icon");
  const bool iconIsTemplate = appparams::boolean(params, "iconIsTemplate").value_or(false);
  std::optional<platform::URL> remoteIcon;
  std::optional<std::filesystem::path> iconFile;
  // The order of the tests decides what a string means: a system symbol name wins, then a data
  // URL, then a file, then a remote address. A data URL that fails to decode skips the file test
  // but is still offered to remoteMenuIconURL before the failure is logged. The assignments inside
  // the conditions are deliberate, as the code below uses their results.
  if (icon) {
    const bool dataURL = icon->starts_with("data:");
    std::optional<platform::Image> decoded;
    if (auto symbol = platform::Image::systemSymbol(*icon, std::nullopt)) {
      item->setImage(std::move(symbol));
    } else if (dataURL && (decoded = imageFromDataURL(*icon))) {
      item->setImage(menuIconImage(*decoded, iconIsTemplate));
    } else if (!dataURL && (iconFile = menuIconFile(*icon))) {
      // Read in the background below, once the tint is known: the path
      // may name a pipe or a device, which must not hold the main actor.
    } else if ((remoteIcon = remoteMenuIconURL(*icon))) {
      // Fetched in the background below, once the tint is known.
    } else {
      logMenuIconFailure(*icon);
    }
  }

  // Colours of the title and of the icon.
  std::optional<platform::Color> titleColor;
  if (const auto text = appparams::string(params, "color")) titleColor = menuColor(*text);
  std::optional<platform::Color> iconColor;
  if (const auto text = appparams::string(params, "iconColor")) iconColor = menuColor(*text);
  // An icon without a colour of its own takes the title's, but an icon colour does not affect the
  // title.
  if (!iconColor) iconColor = titleColor;

  if (titleColor) {
    // The second line moves into the attributed title.
    if (sublabel && !sublabel->empty()) item->setSubtitle(std::string());
    item->setAttributedTitle(coloredMenuTitle(label, sublabel, *titleColor));
  }
  // Only symbols and decoded data URLs have an image at this point. File and remote icons get the
  // tint passed along and apply it after loading, which is why both loads start after the colours
  // are settled.
  if (iconColor && item->image()) item->setImage(tintedMenuImage(*item->image(), *iconColor));
  if (remoteIcon) loadRemoteMenuIcon(item, std::move(*remoteIcon), *icon, iconIsTemplate, iconColor);
  if (iconFile) loadMenuIconFile(item, std::move(*iconFile), *icon, iconIsTemplate, iconColor);

  // "checked" has an effect only on these two types; on others it is read and ignored.
  if (type == "checkbox" || type == "radio") {
    item->setState(checked ? platform::ControlStateValue::on : platform::ControlStateValue::off);
  }
  if (accelerator) {
    MenuAccelerator parsed = parseMenuAccelerator(*accelerator);
    item->setKeyEquivalent(std::move(parsed.keyEquivalent));
    item->setKeyEquivalentModifierMask(parsed.modifierMask);
  }
  // A shortcut keeps working while its item is hidden unless the template turns this off.
  item->setAllowsKeyEquivalentWhenHidden(appparams::boolean(params, "acceleratorWorksWhenHidden").value_or(true));

  // What a choice does.
  if (isShareRole) {
    // Returns before the role handling, so the share item itself does nothing when chosen. The
    // entries of its submenu carry the target and action passed here and end in
    // performSharingService.
    item->setTarget(nullptr);
    item->setAction(std::nullopt);
    item->setSubmenu(buildShareMenu(menuTemplateObject(itemTemplate, "sharingItem"), sharedMenuTarget(),
                                    std::string(shareClickAction)));
    return item;
  }
  // A header stays inert even if its template names a role, because this test comes before the
  // role is looked at.
  if (type == "header") {
    item->setTarget(nullptr);
    item->setAction(std::nullopt);
  } else if (!role) {
    item->setTarget(sharedMenuTarget());
    item->setAction(std::string(menuClickAction));
  } else {
    applyMenuRole(*role, *item);
  }

  // The children are built last and their templates then replace the null placeholder, so the
  // represented object describes the whole subtree.
  if (buildsSubmenu) {
    std::vector<platform::CFTypeRef> children;
    item->setSubmenu(buildSubmenu(*submenu, type == "palette", children));
    keptTemplate->set(std::string_view("submenu"), platform::CFArray::create(std::move(children)));
  }
  return item;
}

// Sets target and action from a role whose case does not matter. It runs after buildItem has
// applied the template's own state, so what it sets for enabled and hidden wins.
void ApplicationMenuManager::applyMenuRole(std::string_view role, platform::MenuItem& item) {
  const std::string lowered = menuLowercased(role);
  for (const auto& standard : standardMenuRoles) {
    if (standard.role == lowered) {
      item.setTarget(nullptr);
      item.setAction(std::string(standard.action));
      return;
    }
  }
  if (lowered == "services") {
    auto services = std::make_shared<platform::Menu>("Services");
    item.setTarget(nullptr);
    item.setAction(std::nullopt);
    // The item gets its own reference before the pointer is moved into the application, which
    // fills this menu with the system's services. A later item with this role replaces the
    // registered menu.
    item.setSubmenu(services);
    platform::Application::shared()->setServicesMenu(std::move(services));
    return;
  }
  if (lowered == "clearrecentdocuments") {
    item.setTarget(MenuDocumentController::shared());
    item.setAction("clearRecentDocuments:");
    return;
  }
  if (lowered == "toggledevtools") {
    // The build flavor decides the behaviour: development builds report the click like an ordinary
    // item, internal builds toggle the tools natively, and others withdraw the item. Hiding alone
    // would not be enough there, because a hidden item may still answer its shortcut; disabling it
    // and clearing the action close that path.
    const pelmora::BuildFlavor flavor = pelmora::BuildFlavor::current();
    if (flavor.isDevelopment()) {
      item.setTarget(sharedMenuTarget());
      item.setAction(std::string(menuClickAction));
    } else if (flavor.isInternal()) {
      item.setTarget(sharedMenuTarget());
      item.setAction(std::string(devToolsClickAction));
    } else {
      item.setEnabled(false);
      item.setHidden(true);
      item.setTarget(nullptr);
      item.setAction(std::nullopt);
    }
    return;
  }
  // "quit", "reload" and every other role report the click.
  item.setTarget(sharedMenuTarget());
  item.setAction(std::string(menuClickAction));
}

// MARK: Clicks

void ApplicationMenuManager::menuItemClicked(const platform::MenuItem& item) {
  menuManagerLog(pelmora::Log::Level::debug, "Menu item clicked: commandId=" + std::to_string(item.tag()));
  // The event is read at once, while it is still the one that caused this action; later the
  // application may have moved on to another.
  const MenuClickEvent event = MenuClickEvent::from(platform::Application::shared()->currentEvent());
  if (const auto root = menuRootOf(item)) {
    // Popups are registered by the address of their root menu, so a click in a nested submenu
    // finds the same handler. A registered popup uses up the click even if its handler is empty,
    // and the application menu's callback is not tried.
    const auto handler = popupClickHandlers.find(root.get());
    if (handler != popupClickHandlers.end()) {
      // A copy: the handler may end the popup and drop its entry.
      const ClickHandler popupHandler = handler->second;
      if (popupHandler) popupHandler(item.tag(), event);
      return;
    }
  }
  if (menuClickCallback) {
    // Copied for the same reason as the popup handler: the callback may lead to a new or cleared
    // application menu, which replaces the stored function while it runs.
    const ClickHandler callback = menuClickCallback;
    callback(item.tag(), event);
  }
}

void ApplicationMenuManager::toggleDeveloperToolsMenuItemClicked(const platform::MenuItem& item) {
  menuManagerLog(pelmora::Log::Level::debug,
                 "Developer Tools menu item clicked: commandId=" + std::to_string(item.tag()));
  // The window is chosen now and captured, because the focus may have changed by the time the task
  // runs. It can be null when no window hosts a web view.
  std::shared_ptr<platform::Window> window = developerToolsTargetWindow();
  platform::Task<void> toggling(
      [window]() -> platform::Async<void> {
        auto toggle = webContentsToggleDevToolsFromViewMenu(window);
        co_await std::move(toggle);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

// Prefers the key window, then the main window, then the first visible one, taking only windows
// that are also a WebHost. With a plain panel in focus, for example, the main window behind it is
// chosen.
std::shared_ptr<platform::Window> ApplicationMenuManager::developerToolsTargetWindow() const {
  const auto application = platform::Application::shared();
  auto hostsWebView = [](const std::shared_ptr<platform::Window>& window) {
    return window && dynamic_cast<const WebHost*>(window.get()) != nullptr;
  };
  if (auto key = application->keyWindow(); hostsWebView(key)) return key;
  if (auto main = application->mainWindow(); hostsWebView(main)) return main;
  for (const auto& window : application->windows()) {
    if (window->isVisible() && hostsWebView(window)) return window;
  }
  return nullptr;
}

// The arguments are taken by value because a coroutine can outlive the caller's objects while it
// is suspended.
platform::Async<void> ApplicationMenuManager::sendMenuClickEvent(std::int64_t commandId, MenuClickEvent event) {
  std::optional<MenuClickParams> params = MenuClickParams{commandId, event};
  std::optional<std::string> data = TovelIPC::encodeParams(params);
  std::string method(menuClickEventName);
  const auto client = TovelIPC::nodeStdio();
  co_await client->sendEventData(std::move(method), std::move(data));
}

// MARK: The application menu

std::shared_ptr<platform::MenuItem> ApplicationMenuManager::buildApplicationMenuItem(const json::object& itemTemplate) {
  const std::string label = appparams::string(&itemTemplate, "label").value_or("");
  auto item = std::make_shared<platform::MenuItem>(label);
  item->setHidden(!appparams::boolean(&itemTemplate, "visible").value_or(true));
  auto submenu = std::make_shared<platform::Menu>(label);
  submenu->setAutoenablesItems(false);
  if (const json::array* entries = menuTemplateArray(itemTemplate, "submenu")) {
    for (const auto& entry : *entries) submenu->addItem(buildMenuItem(entry.get_object()));
  }
  item->setSubmenu(std::move(submenu));
  return item;
}

void ApplicationMenuManager::setApplicationMenu(std::span<const json::object> templates) {
  auto menu = std::make_shared<platform::Menu>();
  menu->setAutoenablesItems(false);
  for (const auto& itemTemplate : templates) menu->addItem(buildApplicationMenuItem(itemTemplate));
  // The id and the event are copied into the task, since the event reference is only good for the
  // duration of the click.
  menuClickCallback = [](std::int64_t commandId, const MenuClickEvent& event) {
    platform::Task<void> sending(
        [commandId, event]() -> platform::Async<void> {
          auto send = sendMenuClickEvent(commandId, event);
          co_await std::move(send);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  };
  // Both adjustments come before setMainMenu, so the application receives the menu with them
  // already made.
  DevCheckoutIdentity::suffixAppMenu(*menu);
  HostStoreMenu::suffixMainMenu(menu);
  platform::Application::shared()->setMainMenu(menu);
  assignWindowsAndHelpMenus(menu);
  refreshWindowsMenuItems();
}

// Installs a nearly empty menu and drops the callback, so a late click from the old menu sends
// nothing. Handlers of open popups are left alone.
void ApplicationMenuManager::clearApplicationMenu() {
  auto menu = std::make_shared<platform::Menu>();
  menu->setAutoenablesItems(false);
  HostStoreMenu::suffixMainMenu(menu);
  const auto application = platform::Application::shared();
  application->setMainMenu(menu);
  application->setWindowsMenu(nullptr);
  application->setHelpMenu(nullptr);
  menuClickCallback = nullptr;
}

void ApplicationMenuManager::assignWindowsAndHelpMenus(const std::shared_ptr<platform::Menu>& mainMenu) {
  const auto application = platform::Application::shared();
  // The menus are found by title alone. A template that labels them differently yields null, which
  // also clears the assignment left by the previous menu.
  auto submenuTitled = [&](std::string_view title) -> std::shared_ptr<platform::Menu> {
    const auto item = mainMenu ? mainMenu->itemWithTitle(title) : nullptr;
    return item ? item->submenu() : nullptr;
  };
  application->setWindowsMenu(submenuTitled("Window"));
  application->setHelpMenu(submenuTitled("Help"));
}

// Lists the open windows in the newly assigned Window menu, so it has to run after
// assignWindowsAndHelpMenus. Excluded, untitled and non-normal-level windows, such as floating
// panels, are skipped.
void ApplicationMenuManager::refreshWindowsMenuItems() {
  const auto application = platform::Application::shared();
  for (const auto& window : application->windows()) {
    if (window->isExcludedFromWindowsMenu() || window->level() != platform::NSNormalWindowLevel ||
        window->title().empty()) {
      continue;
    }
    // Removing the entry first keeps a window that is already listed from appearing twice.
    application->removeWindowsItem(*window);
    application->addWindowsItem(window, window->title(), false);
  }
}

json::object ApplicationMenuManager::applicationMenuInfo() const {
  const auto application = platform::Application::shared();
  const auto& mainMenu = application->mainMenu();
  json::array titles;
  if (mainMenu) {
    for (const auto& item : mainMenu->items()) titles.emplace_back(item->title());
  }
  json::object info;
  info["hasMenu"] = mainMenu != nullptr;
  // The count has to be taken before the next line moves the titles away.
  info["itemCount"] = static_cast<std::int64_t>(titles.size());
  info["itemTitles"] = std::move(titles);
  info["hasWindowsMenu"] = application->windowsMenu() != nullptr;
  info["hasHelpMenu"] = application->helpMenu() != nullptr;
  info["hasClickCallback"] = static_cast<bool>(menuClickCallback);
  return info;
}

}  // namespace tovel
