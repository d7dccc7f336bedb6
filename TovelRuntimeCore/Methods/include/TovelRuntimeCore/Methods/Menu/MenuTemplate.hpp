#pragma once
// The pieces of the menu template that stand on their own: accelerator
// texts, colour names, menu icons and their tint, and share menus. The
// builder itself is `ApplicationMenuManager::buildMenu`
// (ApplicationMenuManager.hpp); the tray menus use these pieces too.
//
// Accelerators ("CmdOrCtrl+Shift+Z"): split at every "+" (empty pieces
// dropped, so the plus key is the word "plus"), each piece trimmed of spaces
// and tabs and compared without letter case. Modifier words add to the mask
// ("command", "cmd", "commandorcontrol", "cmdorctrl", "super" and "meta" the
// Command key; "control" and "ctrl" Control; "alt" and "option" Option;
// "shift" Shift); key words set the key, a later one replacing an earlier
// one ("return"/"enter", "tab", "escape"/"esc", "backspace", "delete",
// "space", the four arrows, "plus", "f" and a number n for the function key
// U+F703 + n); any other single character is the key, lowercased. Pieces
// that mean nothing are ignored. On this desktop Command is the Ctrl key.
//
// Colours: the names "red" ... "brown", "gray"/"grey", "primary"/"label" and
// "secondary" (any letter case, surrounding white space ignored), else a
// hexadecimal "#rgb", "#rrggbb" or "#rrggbbaa" (the "#" optional) in sRGB.
//
// All on the main actor, but for the pure functions (accelerators, colours,
// `menuIconImage`, `tintedMenuImage`), which any thread may call.

#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Color/Color.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/SharingService.hpp"

namespace platform {
class Responder;
}

namespace tovel {

/// What an accelerator text gives a menu item.
struct MenuAccelerator {
  std::string keyEquivalent;
  platform::ModifierFlags modifierMask = platform::ModifierFlags::none;
  friend bool operator==(const MenuAccelerator&, const MenuAccelerator&) = default;
};

MenuAccelerator parseMenuAccelerator(std::string_view accelerator);

/// The colour a name or hexadecimal text stands for; none for an empty or
/// unknown text.
std::optional<platform::Color> menuColor(std::string_view name);
/// A hexadecimal colour ("#" optional; 3, 6 or 8 digits); none otherwise.
std::optional<platform::Color> hexColor(std::string_view text);
/// `color` in sRGB components under the current appearance; none for a
/// colour that has none (a pattern).
std::optional<platform::MenuTextColor> menuTextColor(const platform::Color& color);
/// An item's title in `color`: `label` in the menu font and, when
/// `sublabel` is not empty, a second line in the small font and the
/// secondary label colour.
platform::MenuItemAttributedTitle coloredMenuTitle(const std::string& label, const std::optional<std::string>& sublabel,
                                                   const platform::Color& color);

/// `image` drawn whole into a 16 by 16 point image (its aspect ratio not
/// kept) with the template flag `isTemplate`. An image without a bitmap
/// keeps its drawing and only takes the size.
platform::Image menuIconImage(const platform::Image& image, bool isTemplate);
/// `image` with `color` painted over its opaque parts (the colour's alpha
/// blending it with the pixels beneath, the image's alpha kept), no longer
/// a template. An image without a bitmap comes back untinted, no longer a
/// template.
platform::Image tintedMenuImage(const platform::Image& image, const platform::Color& color);

/// The local file an icon source names: the path of an existing item, or a
/// file URL whose path exists; none for anything else (a data URL
/// included). The builder reads it in the background.
std::optional<std::filesystem::path> menuIconFile(std::string_view source);
/// The HTTP or HTTPS URL an icon source names (and that is not an existing
/// file or a data URL), else none.
std::optional<platform::URL> remoteMenuIconURL(std::string_view source);

/// What the share menu offers for a "sharingItem" dictionary: its "texts",
/// then file URLs of its "filePaths", then its "urls" that parse; values of
/// another type are ignored.
std::vector<platform::SharingItem> sharingItems(const boost::json::object* sharingItem);
/// A menu of the sharing services that take the items: one item per
/// service (its title and image, `target` and `action`); without items a
/// single disabled "(empty)" item. Automatic enabling is off.
std::shared_ptr<platform::Menu> buildShareMenu(const boost::json::object* sharingItem,
                                               const std::shared_ptr<platform::Responder>& target,
                                               const std::string& action);
/// Hands the items of a share-menu item to its service; anything else does
/// nothing.
void performSharingService(const platform::MenuItem& item);

/// The template an item was built from (its whole dictionary, unknown keys
/// included), read back from its represented object; none for an item not
/// built from one.
std::optional<boost::json::object> menuItemTemplate(const platform::MenuItem& item);

}  // namespace tovel
