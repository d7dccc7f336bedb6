/*
 * Builds the main menu as a tree of titled items that name their action as text instead of holding
 * a handler. makeMainMenu() picks the app name and the desktop backend, then has the item
 * functions fill one submenu each. It returns the whole menu together with the Services submenu,
 * so that the caller can register both with the application. On GTK there is no Services item, and
 * its absence also selects the shorter application menu.
 */
#include "TovelTemplateApp/MainMenu.hpp"

#include <optional>
#include <string>
#include <utility>

#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"
#include "PelmoraMacOSUI/Image.hpp"
#include "PelmoraMacOSUI/Menu.hpp"
#include "PelmoraMacOSUI/MenuItem.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Menus/Menu.hpp"

namespace tovel {
namespace {

using pelmora::MenuItem;
using Items = pelmora::Menu::Items;
using platform::ModifierFlags;

// Stands in when the main bundle has no display name, so "About" and "Hide" still name something.
constexpr std::string_view fallbackMainMenuAppName = "Tovel App";

constexpr ModifierFlags commandKey = ModifierFlags::command;
constexpr ModifierFlags shiftCommandKeys = ModifierFlags::shift | ModifierFlags::command;
constexpr ModifierFlags optionCommandKeys = ModifierFlags::option | ModifierFlags::command;
constexpr ModifierFlags controlCommandKeys = ModifierFlags::control | ModifierFlags::command;

std::shared_ptr<platform::MenuItem> menuSeparator() { return platform::MenuItem::separatorItem(); }

/// An item without key equivalent sending `action`.
std::shared_ptr<platform::MenuItem> actionItem(std::string title, std::string action) {
  // Actions are Objective-C selector names, with the trailing colon for the sender argument. They
  // are plain text, so the compiler can't catch a misspelt one.
  return MenuItem::make(std::move(title), std::nullopt, std::move(action));
}

/// An item sending `action`, chosen by `key` with `modifier`.
std::shared_ptr<platform::MenuItem> actionItem(std::string title, std::string key, ModifierFlags modifier,
                                         std::string action) {
  return MenuItem::make(std::move(title), std::nullopt, std::move(key), modifier, std::move(action));
}

std::string mainMenuAppName() {
  return pelmora::mainBundleDisplayName().value_or(std::string(fallbackMainMenuAppName));
}

/// The application menu; without `services` (on GTK), also without the items
/// about other applications, which the desktop has no use for there.
Items applicationMenuItems(const std::string& name, std::shared_ptr<platform::MenuItem> services) {
  // A null item is the sign for GTK here; this function doesn't ask for the backend itself.
  if (!services) {
    return {
        actionItem("About " + name, "orderFrontStandardAboutPanel:"),
        menuSeparator(),
        actionItem("Hide " + name, "h", commandKey, "hide:"),
        menuSeparator(),
        actionItem("Quit", "q", commandKey, "terminate:"),
    };
  }
  // The Services item is handed in, not made here, because makeMainMenu() needs the same object
  // afterwards to return its submenu. "Hide Others" shares the letter h with "Hide" and is told
  // apart by the Option key.
  return {
      actionItem("About " + name, "orderFrontStandardAboutPanel:"),
      menuSeparator(),
      std::move(services),
      menuSeparator(),
      actionItem("Hide " + name, "h", commandKey, "hide:"),
      actionItem("Hide Others", "h", optionCommandKeys, "hideOtherApplications:"),
      actionItem("Show All", "unhideAllApplications:"),
      menuSeparator(),
      actionItem("Quit", "q", commandKey, "terminate:"),
  };
}

Items fileMenuItems() {
  // performClose: acts like a click on the close button, so a window may still refuse, which a
  // plain close would not allow.
  return {MenuItem::make("Close", pelmora::imageWithSystemSymbolName("xmark"), "w", commandKey, "performClose:")};
}

// These name AppKit's standard text view actions. The menu keeps no on or off state of its own;
// that belongs to the text view that handles the action.
Items substitutionsItems() {
  return {
      actionItem("Show Substitutions", "orderFrontSubstitutionsPanel:"),
      menuSeparator(),
      actionItem("Smart Copy/Paste", "toggleSmartInsertDelete:"),
      actionItem("Smart Quotes", "toggleAutomaticQuoteSubstitution:"),
      actionItem("Smart Dashes", "toggleAutomaticDashSubstitution:"),
      actionItem("Smart Links", "toggleAutomaticLinkDetection:"),
      actionItem("Data Detectors", "toggleAutomaticDataDetection:"),
      actionItem("Text Replacement", "toggleAutomaticTextReplacement:"),
  };
}

Items transformationsItems() {
  return {
      actionItem("Make Upper Case", "uppercaseWord:"),
      actionItem("Make Lower Case", "lowercaseWord:"),
      actionItem("Capitalize", "capitalizeWord:"),
  };
}

Items speechItems() {
  return {
      actionItem("Start Speaking", "startSpeaking:"),
      actionItem("Stop Speaking", "stopSpeaking:"),
  };
}

Items editMenuItems() {
  // Redo shares the letter z with Undo and differs by Shift alone. The last three entries take
  // functions, not finished lists, and makeWithSubitems gets the submenu items from them.
  return {
      actionItem("Undo", "z", commandKey, "undo:"),
      actionItem("Redo", "z", shiftCommandKeys, "redo:"),
      menuSeparator(),
      actionItem("Cut", "x", commandKey, "cut:"),
      actionItem("Copy", "c", commandKey, "copy:"),
      actionItem("Paste", "v", commandKey, "paste:"),
      actionItem("Delete", "delete:"),
      actionItem("Select All", "a", commandKey, "selectAll:"),
      menuSeparator(),
      MenuItem::makeWithSubitems("Substitutions", std::nullopt, substitutionsItems),
      MenuItem::makeWithSubitems("Transformations", std::nullopt, transformationsItems),
      MenuItem::makeWithSubitems("Speech", std::nullopt, speechItems),
  };
}

Items viewMenuItems() { return {menuSeparator(), actionItem("Enter Full Screen", "f", controlCommandKeys, "toggleFullScreen:")}; }

// TemplateAppDelegate::installMainMenu finds this menu by its title "Window", so renaming it in
// makeMainMenu() means changing that lookup too.
Items windowMenuItems() {
  return {
      actionItem("Minimize", "m", commandKey, "performMiniaturize:"),
      actionItem("Zoom", "performZoom:"),
      menuSeparator(),
      actionItem("Bring All to Front", "arrangeInFront:"),
  };
}

}  // namespace

MainMenu makeMainMenu() {
  platform::MainActor::assertIsolated();
  const std::string name = mainMenuAppName();
  // GTK shows the application menu's own title in the window's menu bar,
  // and has no services to offer.
  const bool onGtk = platform::gtk::currentDesktopBackend() == platform::gtk::DesktopBackendKind::gtk;
  // One plain placeholder makes the builder give "Services" its submenu; the
  // system fills that menu once it is the application's services menu.
  std::shared_ptr<platform::MenuItem> services;
  // On GTK the pointer stays null, which shortens the application menu and makes the returned
  // services menu null as well.
  if (!onGtk) {
    services = MenuItem::makeWithSubitems("Services", std::nullopt,
                                          [] { return Items{std::make_shared<platform::MenuItem>()}; });
  }
  // The first lambda borrows `name` and `services` by reference, so it has to run before this
  // function returns. `services` must also stay unmoved up to the return, where its submenu is
  // read.
  auto menu = pelmora::Menu::make(Items{
      MenuItem::makeWithSubitems(onGtk ? name : std::string("Tovel"), std::nullopt,
                                 [&] { return applicationMenuItems(name, services); }),
      MenuItem::makeWithSubitems("File", std::nullopt, fileMenuItems),
      MenuItem::makeWithSubitems("Edit", std::nullopt, editMenuItems),
      MenuItem::makeWithSubitems("View", std::nullopt, viewMenuItems),
      MenuItem::makeWithSubitems("Window", std::nullopt, windowMenuItems),
  });
  // The second member is the very submenu that sits inside the first, so entries the system adds
  // to it appear in the main menu.
  return {std::move(menu), services ? services->submenu() : nullptr};
}

}  // namespace tovel
