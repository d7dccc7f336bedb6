/*
 * Turns JSON menu templates into platform menus for a tray item, then shows and cancels those
 * menus. The list overload of buildTrayMenu calls buildTrayMenuItem for each template, which calls
 * back into buildTrayMenu for a nested "submenu"; the same TrayItem is passed down as menu
 * delegate and click target. A TrayItem keeps one stored menu in contextMenu and lists the menus
 * popUpContextMenu is currently showing in openContextMenus. closeContextMenus cancels both.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayMenus.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Text/Ascii.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTrackingSession.hpp"
#include "../Menu/MenuIconLoader.hpp"

namespace tovel {

namespace json = boost::json;

namespace {

// Gives null when the key is absent. The pointer refers into the object, so it must not outlive
// it.
const json::value* trayMember(const json::object& object, std::string_view key) { return object.if_contains(key); }

/// The existing file an icon names, which the item reads in the background
/// (drawn into 16 by 16 points); none when there is no item at that path.
std::optional<std::filesystem::path> trayMenuIconFile(const std::string& icon) {
  std::error_code error;
  std::filesystem::path path(icon);
  // The error_code overload does not throw: a path that cannot be checked counts as absent, so a
  // bad icon never stops the menu from being built.
  if (icon.empty() || !std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

}  // namespace

// Splits the text at each '+' and compares the pieces without regard to case or surrounding
// blanks. "CmdOrCtrl+Shift+K" gives command and shift as modifiers and "k" as the key. If several
// single-character pieces occur, the last one becomes the key.
TrayAccelerator parseTrayAccelerator(std::string_view accelerator) {
  TrayAccelerator parsed;
  using platform::ModifierFlags;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    // With no further '+', find returns npos and min clamps it to the length. For "Ctrl+K" (length
    // 6) the pieces end at 4 and 6, and start then becomes 7, which ends the loop.
    const std::size_t end = std::min(accelerator.find('+', start), accelerator.size());
    const std::string_view raw = accelerator.substr(start, end - start);
    start = end + 1;
    if (raw.empty()) continue;
    const std::string_view part = platform::asciiTrimmed(raw);
    const std::string lowered = platform::asciiLowercased(part);
    if (lowered == "command" || lowered == "cmd" || lowered == "commandorcontrol" || lowered == "cmdorctrl") {
      parsed.modifiers = parsed.modifiers | ModifierFlags::command;
    } else if (lowered == "control" || lowered == "ctrl") {
      parsed.modifiers = parsed.modifiers | ModifierFlags::control;
    } else if (lowered == "alt" || lowered == "option") {
      parsed.modifiers = parsed.modifiers | ModifierFlags::option;
    } else if (lowered == "shift") {
      parsed.modifiers = parsed.modifiers | ModifierFlags::shift;
    } else if (part.size() == 1) {
      parsed.key = lowered;
    }
  }
  return parsed;
}

std::shared_ptr<platform::Menu> buildTrayMenu(const std::vector<json::object>& templates,
                                              const std::shared_ptr<TrayManager::TrayItem>& target) {
  auto menu = std::make_shared<platform::Menu>();
  menu->setDelegate(std::static_pointer_cast<platform::MenuDelegate>(target));
  // With automatic enabling off, the enabled flag that buildTrayMenuItem sets from the template
  // decides whether an item can be chosen.
  menu->setAutoenablesItems(false);
  for (const auto& itemTemplate : templates) menu->addItem(buildTrayMenuItem(itemTemplate, target));
  return menu;
}

// Entries that are not objects are dropped without an error and the rest keep their order, so an
// array of object, number, object yields two items.
std::shared_ptr<platform::Menu> buildTrayMenu(const json::array& templates,
                                              const std::shared_ptr<TrayManager::TrayItem>& target) {
  std::vector<json::object> objects;
  for (const auto& entry : templates) {
    if (entry.is_object()) objects.push_back(entry.as_object());
  }
  return buildTrayMenu(objects, target);
}

// Builds one item from its template, with defaults for missing keys: type "normal", empty label,
// command 0, enabled, unchecked. A separator returns early and takes only the visibility from its
// template.
std::shared_ptr<platform::MenuItem> buildTrayMenuItem(const json::object& itemTemplate,
                                                      const std::shared_ptr<TrayManager::TrayItem>& target) {
  const std::string type = appparams::string(&itemTemplate, "type").value_or("normal");
  // Only an explicit false hides the item; a missing "visible" compares unequal to false and
  // leaves it shown.
  const bool hidden = appparams::boolean(&itemTemplate, "visible") == std::optional<bool>(false);
  if (type == "separator") {
    auto separator = platform::MenuItem::separatorItem();
    separator->setHidden(hidden);
    return separator;
  }
  const std::string label = appparams::string(&itemTemplate, "label").value_or("");
  const std::int64_t commandId = appparams::integer(&itemTemplate, "commandId").value_or(0);
  const bool enabled = appparams::boolean(&itemTemplate, "enabled").value_or(true);
  const bool checked = appparams::boolean(&itemTemplate, "checked").value_or(false);
  const std::optional<std::string> accelerator = appparams::string(&itemTemplate, "accelerator");
  const json::value* submenu = trayMember(itemTemplate, "submenu");
  const std::optional<std::string> role = appparams::string(&itemTemplate, "role");
  const std::optional<std::string> icon = appparams::string(&itemTemplate, "icon");
  const std::optional<std::string> sublabel = appparams::string(&itemTemplate, "sublabel");
  const std::optional<std::string> toolTip = appparams::string(&itemTemplate, "toolTip");
  const bool shareItem = role == std::optional<std::string>("shareMenu") || role == std::optional<std::string>("sharemenu");

  std::shared_ptr<platform::MenuItem> item =
      type == "header" ? platform::MenuItem::sectionHeader(label) : std::make_shared<platform::MenuItem>(label);
  item->setTitle(label);
  item->setEnabled(enabled);
  item->setHidden(hidden);
  item->setTag(commandId);

  // The share role wins over the type: the item gets no action of its own, and its submenu comes
  // from buildShareMenu, whose entries are given a different action name. The later "submenu" step
  // skips share items so that it cannot replace this one.
  if (shareItem) {
    item->setTarget(nullptr);
    item->setAction(std::nullopt);
    const json::value* sharing = trayMember(itemTemplate, "sharingItem");
    const json::object* sharingItem = sharing != nullptr && sharing->is_object() ? &sharing->as_object() : nullptr;
    item->setSubmenu(buildShareMenu(sharingItem, target, "shareMenuItemClicked:"));
  } else if (type == "header") {
    item->setTarget(nullptr);
    item->setAction(std::nullopt);
  } else {
    item->setTarget(target);
    item->setAction("menuItemClicked:");
  }

  // "checked" matters only for these two types; on others it is ignored.
  if (type == "checkbox" || type == "radio") {
    item->setState(checked ? platform::ControlStateValue::on : platform::ControlStateValue::off);
  }
  if (accelerator) {
    const TrayAccelerator parsed = parseTrayAccelerator(*accelerator);
    item->setKeyEquivalent(parsed.key);
    item->setKeyEquivalentModifierMask(parsed.modifiers);
  }
  item->setAllowsKeyEquivalentWhenHidden(
      appparams::boolean(&itemTemplate, "acceleratorWorksWhenHidden").value_or(true));

  if (submenu != nullptr && submenu->is_array() && !shareItem) {
    auto built = buildTrayMenu(submenu->as_array(), target);
    // The palette style goes on the nested menu, not on this item, so the type has no such effect
    // without a "submenu" array.
    if (type == "palette") built->setPresentationStyle(platform::MenuPresentationStyle::palette);
    item->setSubmenu(built);
  }

  std::optional<platform::Color> titleColor;
  if (const auto text = appparams::string(&itemTemplate, "color")) titleColor = menuColor(*text);
  if (icon) {
    // A system symbol of that name, else the image file at that path.
    std::optional<platform::Color> iconColor;
    if (const auto text = appparams::string(&itemTemplate, "iconColor")) iconColor = menuColor(*text);
    // The icon follows the title colour unless it has its own, so "color" alone tints both.
    if (!iconColor) iconColor = titleColor;
    if (auto symbol = platform::Image::systemSymbol(*icon, std::nullopt)) {
      item->setImage(iconColor ? tintedMenuImage(*symbol, *iconColor) : *symbol);
    } else if (auto file = trayMenuIconFile(*icon)) {
      loadMenuIconFile(item, std::move(*file), *icon, false, std::move(iconColor), false);
    }
  }

  // The coloured title is given the sublabel as well, so a separate subtitle is set only when
  // there is no title colour.
  if (titleColor) {
    item->setAttributedTitle(coloredMenuTitle(label, sublabel, *titleColor));
  } else if (sublabel) {
    item->setSubtitle(*sublabel);
  }
  if (toolTip) item->setToolTip(*toolTip);
  return item;
}

// MARK: - The tray item's menus

void TrayManager::TrayItem::setContextMenu(const std::optional<std::vector<json::object>>& templates) {
  // No templates clears the stored menu, while an empty list stores a menu without items.
  contextMenu = templates ? buildTrayMenu(*templates, shared()) : nullptr;
}

// Shows a menu and finishes only when its tracking session ends. Given templates serve this one
// showing and leave contextMenu as it is; without them the stored menu is used. The answer is
// false, at once, when there is neither.
platform::Async<bool> TrayManager::TrayItem::popUpContextMenu(std::optional<std::vector<json::object>> templates,
                                                              std::optional<platform::CGPoint> point) {
  // Held for the whole coroutine, so the item outlives the waiting even if its tray is destroyed
  // meanwhile.
  const std::shared_ptr<TrayItem> self = shared();
  std::shared_ptr<platform::Menu> menu = templates ? buildTrayMenu(*templates, self) : contextMenu;
  if (!menu) co_return false;
  HostStoreMenu::suffixTrayMenu(menu);
  openContextMenus.push_back(menu);
  std::function<platform::Async<void>()> body = [self, menu, point]() -> platform::Async<void> {
    if (point) {
      // The incoming y counts down from the top reference and is flipped here: with a reference of
      // 900, a y of 24 becomes 876.
      const platform::CGPoint location(point->x, TrayManager::topReference() - point->y);
      auto popping = menu->popUp(nullptr, location, nullptr);
      co_await std::move(popping);
    } else {
      auto showing = self->showMenu(menu);
      co_await std::move(showing);
    }
  };
  auto tracking = runMenuTrackingSession<void>(std::move(body));
  co_await std::move(tracking);
  // The stored menu can be listed more than once, so one entry is removed per showing, searching
  // from the back. A reverse iterator's base lies one past its element, hence the step with next
  // before base: in A, B, A the entry erased is the last A.
  const auto found = std::find(openContextMenus.rbegin(), openContextMenus.rend(), menu);
  if (found != openContextMenus.rend()) openContextMenus.erase(std::next(found).base());
  co_return true;
}

void TrayManager::TrayItem::closeContextMenus() {
  // Loops over a copy, because a cancelled menu lets its popUpContextMenu finish, and that erases
  // from openContextMenus.
  for (const auto& menu : std::vector(openContextMenus)) menu->cancelTracking();
  // Also reaches the stored menu when it is not in the list.
  if (contextMenu) contextMenu->cancelTracking();
}

}  // namespace tovel
