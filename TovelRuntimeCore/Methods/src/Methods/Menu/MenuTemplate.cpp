/*
 * Turns the values of a menu template into what menu items need: key equivalents from accelerator
 * text, colours, titles in colour, icons of 16 by 16 points and share submenus. The functions keep
 * no shared state, and unusable input mostly gives an empty result or a plain fallback rather than
 * an exception. For icons, the source text is first sorted into local file or remote URL, and the
 * loaded image is then scaled and, if wanted, tinted. For sharing, buildShareMenu stores the
 * service and its items in each entry, and performSharingService takes them out again when that
 * entry is chosen.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/Image/BitmapContext.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"

namespace tovel {

namespace {

namespace json = boost::json;
using platform::ModifierFlags;

// Text made up of blanks alone gives an empty view. The result points into `text` and is valid
// only as long as that is.
std::string_view menuTemplateTrimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

/// `scalar` as UTF-8.
std::string menuTemplateUTF8(char32_t scalar) {
  std::string text;
  if (scalar < 0x80) {
    text += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    text += static_cast<char>(0xC0 | (scalar >> 6));
    text += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    // Three bytes cover the range of the arrow and function keys: U+F703 becomes EF 9C 83.
    text += static_cast<char>(0xE0 | (scalar >> 12));
    text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (scalar >> 18));
    text += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (scalar & 0x3F));
  }
  return text;
}

/// The number of code points of UTF-8 `text` when it is one character's
/// worth of bytes (a lead byte and its continuations), else 0.
bool menuTemplateIsOneCharacter(std::string_view text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  // The lead byte fixes the expected length, so "k" passes with one byte and "é" (C3 A9) with two,
  // while "ab" fails because its lead byte calls for one.
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  if (text.size() != length) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

/// The key of "f<n>": U+F703 + n when that is a Unicode scalar; none
/// otherwise (and for text that is not "f" followed by decimal digits).
std::optional<std::string> menuTemplateFunctionKey(std::string_view piece) {
  if (piece.size() < 2 || piece[0] != 'f') return std::nullopt;
  const std::string_view digits = piece.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // too large
  // Checked before the addition, which could otherwise wrap around for a number close to the
  // 64-bit limit and land on a valid code point.
  if (number > 0x10FFFF) return std::nullopt;
  // "f1" gives U+F704 and "f12" gives U+F70F, directly after the arrow keys at U+F700 to U+F703.
  const std::uint64_t scalar = 0xF703 + number;
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
  return menuTemplateUTF8(static_cast<char32_t>(scalar));
}

const json::array* menuTemplateStrings(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  const auto* array = value != nullptr ? value->if_array() : nullptr;
  if (array == nullptr) return nullptr;
  // One element that is not a string rejects the whole list, so ["a", 1] gives null and not just
  // "a". An empty array passes and is returned.
  const bool allStrings = std::all_of(array->begin(), array->end(), [](const json::value& v) { return v.is_string(); });
  return allStrings ? array : nullptr;
}

/// The represented object of a share-menu item.
struct SharingMenuChoice {
  std::shared_ptr<platform::SharingService> service;
  // Each entry has its own copy of the items, so it does not depend on the template after the menu
  // is built.
  std::vector<platform::SharingItem> items;
};

}  // namespace

// Splits the text at "+" and reads each piece without regard to ASCII case. Modifiers add up,
// whereas a later key replaces an earlier one. "Cmd+Shift+K" gives command and shift with the key
// "k"; "a+b" gives just "b". Unknown words are passed over, so the key may stay empty.
MenuAccelerator parseMenuAccelerator(std::string_view accelerator) {
  MenuAccelerator result;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    const std::size_t plus = accelerator.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? accelerator.size() : plus;
    const std::string_view raw = accelerator.substr(start, end - start);
    start = end + 1;
    // Two plus signs in a row leave an empty piece, so "Cmd++" sets no key; the plus key has to be
    // written "plus". After an empty last piece the loop ends by its own condition, as `start` is
    // then past the end.
    if (raw.empty()) continue;
    const std::string piece = platform::asciiLowercased(menuTemplateTrimmed(raw, " \t"));
    if (piece == "command" || piece == "cmd" || piece == "commandorcontrol" || piece == "cmdorctrl" ||
        piece == "super" || piece == "meta") {
      result.modifierMask = result.modifierMask | ModifierFlags::command;
    } else if (piece == "control" || piece == "ctrl") {
      result.modifierMask = result.modifierMask | ModifierFlags::control;
    } else if (piece == "alt" || piece == "option") {
      result.modifierMask = result.modifierMask | ModifierFlags::option;
    } else if (piece == "shift") {
      result.modifierMask = result.modifierMask | ModifierFlags::shift;
    } else if (piece == "return" || piece == "enter") {
      result.keyEquivalent = "\r";
    } else if (piece == "tab") {
      result.keyEquivalent = "\t";
    } else if (piece == "escape" || piece == "esc") {
      result.keyEquivalent = "\x1b";
    } else if (piece == "backspace") {
      result.keyEquivalent = "\b";
    } else if (piece == "delete") {
      result.keyEquivalent = "\x7f";
    } else if (piece == "space") {
      result.keyEquivalent = " ";
    } else if (piece == "up") {
      result.keyEquivalent = menuTemplateUTF8(0xF700);
    } else if (piece == "down") {
      result.keyEquivalent = menuTemplateUTF8(0xF701);
    } else if (piece == "left") {
      result.keyEquivalent = menuTemplateUTF8(0xF702);
    } else if (piece == "right") {
      result.keyEquivalent = menuTemplateUTF8(0xF703);
    } else if (piece == "plus") {
      result.keyEquivalent = "+";
    } else if (piece.size() >= 2 && piece[0] == 'f' && piece[1] >= '0' && piece[1] <= '9') {
      // A piece such as "f1x" comes here but yields no key, which leaves an earlier key in place.
      if (auto key = menuTemplateFunctionKey(piece)) result.keyEquivalent = std::move(*key);
    } else if (menuTemplateIsOneCharacter(piece)) {
      // Tested last, so that the named keys come first. The key stays in lower case; an upper-case
      // letter in the text does not add shift.
      result.keyEquivalent = piece;
    }
    if (plus == std::string_view::npos) break;
  }
  return result;
}

// Reads three, six or eight hex digits with an optional leading "#". Eight digits carry the alpha
// at the end, and shorter forms are opaque.
std::optional<platform::Color> hexColor(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checking every character first means that `digit` cannot return -1 in the sums below. Empty
  // text passes here but is refused by its length.
  if (!std::all_of(text.begin(), text.end(), [&](char c) { return digit(c) >= 0; })) return std::nullopt;
  std::string digits;
  if (text.size() == 3) {
    // Doubles each digit: "f80" becomes "ff8800", and with the alpha added below "ff8800ff".
    for (char c : text) digits.append(2, c);
  } else if (text.size() == 6 || text.size() == 8) {
    digits = text;
  } else {
    return std::nullopt;
  }
  if (digits.size() == 6) digits += "ff";
  std::array<double, 4> components{};
  for (std::size_t index = 0; index < 4; ++index) {
    // Two digits make one byte, scaled to the range 0 to 1: "88" is 8 * 16 + 8 = 136, and 136 /
    // 255 is about 0.533.
    components[index] = (digit(digits[2 * index]) * 16 + digit(digits[2 * index + 1])) / 255.0;
  }
  return platform::Color::sRGB(components[0], components[1], components[2], components[3]);
}

// Tries the fixed names first and then hex digits, so "Red", " red " and "#ff0000" are all
// accepted. Empty text and unknown names give no colour.
std::optional<platform::Color> menuColor(std::string_view name) {
  const std::string_view trimmed = platform::asciiTrimmed(name);
  if (trimmed.empty()) return std::nullopt;
  using platform::Color;
  struct Named {
    std::string_view name;
    // A function rather than a stored colour, so the table can be constexpr and a colour is made
    // only for the name that matches.
    Color (*make)();
  };
  static constexpr Named named[] = {
      {"red", Color::systemRed},       {"orange", Color::systemOrange},  {"yellow", Color::systemYellow},
      {"green", Color::systemGreen},   {"mint", Color::systemMint},      {"teal", Color::systemTeal},
      {"cyan", Color::systemCyan},     {"blue", Color::systemBlue},      {"indigo", Color::systemIndigo},
      {"purple", Color::systemPurple}, {"pink", Color::systemPink},      {"brown", Color::systemBrown},
      {"gray", Color::systemGray},     {"grey", Color::systemGray},      {"primary", Color::labelColor},
      {"label", Color::labelColor},    {"secondary", Color::secondaryLabelColor},
  };
  const std::string lowered = platform::asciiLowercased(trimmed);
  for (const auto& entry : named) {
    if (entry.name == lowered) return entry.make();
  }
  return hexColor(trimmed);
}

// Gives nothing when the colour cannot be converted to sRGB or does not come out with four
// components; callers then go on without this colour.
std::optional<platform::MenuTextColor> menuTextColor(const platform::Color& color) {
  const auto converted = color.usingColorSpace(platform::ColorSpace::sRGB());
  if (!converted) return std::nullopt;
  const auto& components = converted->components();
  if (components.size() != 4) return std::nullopt;
  return platform::MenuTextColor{components[0], components[1], components[2], components[3]};
}

// Builds the title from runs: the label in the menu font and, when there is a sublabel, a line
// break and the sublabel in the small font. The given colour applies to the label, while the
// sublabel keeps the secondary label colour.
platform::MenuItemAttributedTitle coloredMenuTitle(const std::string& label, const std::optional<std::string>& sublabel,
                                                   const platform::Color& color) {
  using Run = platform::MenuItemAttributedTitle::Run;
  using Font = platform::MenuItemAttributedTitle::Font;
  const auto shown = menuTextColor(color);
  platform::MenuItemAttributedTitle title;
  title.runs.push_back(Run{label, Font::menu, shown});
  if (sublabel && !sublabel->empty()) {
    title.runs.push_back(Run{"\n", Font::menu, shown});
    title.runs.push_back(Run{*sublabel, Font::small, menuTextColor(platform::Color::secondaryLabelColor())});
  }
  return title;
}

// Redraws the bitmap onto a canvas of 16 by 16 pixels. The width and height are scaled separately,
// so a 64 by 32 image is squeezed into a square and not fitted with margins.
platform::Image menuIconImage(const platform::Image& image, bool isTemplate) {
  constexpr std::size_t side = 16;
  const auto bitmap = image.cgImage();
  platform::Image result = image;
  if (bitmap && bitmap->width() > 0 && bitmap->height() > 0) {
    platform::BitmapContext canvas(side, side);
    canvas.draw(*bitmap, platform::CGRect(0, 0, side, side));
    result = platform::Image(canvas.makeImage(), platform::CGSize{side, side});
  } else {
    // Without usable pixels there is nothing to redraw, so just the display size of the copy is
    // changed.
    result.setSize(platform::CGSize{side, side});
  }
  result.setTemplate(isTemplate);
  return result;
}

// Gives a copy of the image with the tint mixed into its pixels. The template flag is cleared on
// each path, because a template image is drawn from its alpha alone and would lose its colours.
platform::Image tintedMenuImage(const platform::Image& image, const platform::Color& color) {
  const auto bitmap = image.cgImage();
  const auto tint = menuTextColor(color);
  // An image without pixels or size, or a tint without sRGB values, comes back uncoloured instead
  // of failing.
  if (!bitmap || bitmap->width() == 0 || bitmap->height() == 0 || !tint || image.size().width <= 0 ||
      image.size().height <= 0) {
    platform::Image untinted = image;
    untinted.setTemplate(false);
    return untinted;
  }
  // The colour over the pixels, only where they are: the result keeps each
  // pixel's alpha and mixes its colour with the tint by the tint's alpha.
  std::vector<std::uint8_t> pixels = bitmap->rgba();
  const double alpha = std::clamp(tint->alpha, 0.0, 1.0);
  const std::array<double, 3> channels{std::clamp(tint->red, 0.0, 1.0) * 255, std::clamp(tint->green, 0.0, 1.0) * 255,
                                       std::clamp(tint->blue, 0.0, 1.0) * 255};
  // Steps through four bytes per pixel and touches the first three, which leaves the alpha byte as
  // it was; the bound keeps out an incomplete pixel at the end.
  for (std::size_t offset = 0; offset + 3 < pixels.size(); offset += 4) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const double mixed = channels[channel] * alpha + pixels[offset + channel] * (1 - alpha);
      // Adding 0.5 rounds to the nearest value when the cast drops the fraction. A red tint of 1.0
      // with alpha 0.5 over a red byte of 0 gives 127.5, stored as 128.
      pixels[offset + channel] = static_cast<std::uint8_t>(std::clamp(mixed + 0.5, 0.0, 255.0));
    }
  }
  auto tinted = std::make_shared<const platform::CGImage>(bitmap->width(), bitmap->height(), std::move(pixels));
  platform::Image result(std::move(tinted), image.size());
  result.setTemplate(false);
  return result;
}

// Takes the source as a path first and as a file URL second, and gives a path only if something
// exists there. Data URLs are turned away at once.
std::optional<std::filesystem::path> menuIconFile(std::string_view source) {
  if (source.empty() || source.starts_with("data:")) return std::nullopt;
  std::error_code error;
  std::filesystem::path path{std::string(source)};
  // The overload with an error code does not throw for a failed check; such a path counts as not
  // existing.
  if (std::filesystem::exists(path, error)) return path;
  const auto url = platform::URL::fromString(source);
  if (!url || !url->isFileURL()) return std::nullopt;
  path = url->path();
  if (path.empty() || !std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

// Accepts a source only when it is an HTTP or HTTPS URL. Text that names an existing local path is
// left to menuIconFile, which makes the same test first.
std::optional<platform::URL> remoteMenuIconURL(std::string_view source) {
  if (source.starts_with("data:")) return std::nullopt;
  std::error_code error;
  if (!source.empty() && std::filesystem::exists(std::filesystem::path{std::string(source)}, error)) {
    return std::nullopt;
  }
  auto url = platform::URL::fromString(source);
  if (!url) return std::nullopt;
  const std::string scheme = platform::asciiLowercased(url->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return url;
}

// Collects texts, then files, then URLs, in that fixed order. A list that is missing or holds a
// non-string adds nothing, without affecting the other two.
std::vector<platform::SharingItem> sharingItems(const json::object* sharingItem) {
  std::vector<platform::SharingItem> items;
  if (sharingItem == nullptr) return items;
  if (const auto* texts = menuTemplateStrings(*sharingItem, "texts")) {
    for (const auto& text : *texts) items.emplace_back(std::string(text.get_string()));
  }
  if (const auto* paths = menuTemplateStrings(*sharingItem, "filePaths")) {
    for (const auto& path : *paths) items.emplace_back(platform::URL::fileURLWithPath(path.get_string()));
  }
  if (const auto* urls = menuTemplateStrings(*sharingItem, "urls")) {
    for (const auto& text : *urls) {
      // Text that cannot be read as a URL is left out, and the remaining entries are still used.
      if (auto url = platform::URL::fromString(text.get_string())) items.emplace_back(std::move(*url));
    }
  }
  return items;
}

// Builds one entry per sharing service that accepts the items. `target` and `action` receive the
// click, and the handler is expected to pass the clicked item on to performSharingService.
std::shared_ptr<platform::Menu> buildShareMenu(const json::object* sharingItem,
                                               const std::shared_ptr<platform::Responder>& target,
                                               const std::string& action) {
  auto menu = std::make_shared<platform::Menu>();
  // With automatic enabling on, the menu would set the enabled state of its items itself and could
  // override the disabled placeholder below.
  menu->setAutoenablesItems(false);
  std::vector<platform::SharingItem> items = sharingItems(sharingItem);
  // A disabled "(empty)" entry keeps the submenu from opening with nothing in it.
  if (items.empty()) {
    auto empty = std::make_shared<platform::MenuItem>("(empty)");
    empty->setEnabled(false);
    menu->addItem(std::move(empty));
    return menu;
  }
  for (const auto& service : platform::SharingService::sharingServicesForItems(items)) {
    auto entry = std::make_shared<platform::MenuItem>(service->menuItemTitle(), action, "");
    entry->setImage(service->image());
    entry->setTarget(target);
    entry->setRepresentedObject(SharingMenuChoice{service, items});
    menu->addItem(std::move(entry));
  }
  return menu;
}

void performSharingService(const platform::MenuItem& item) {
  // The pointer form of any_cast gives null for an item with no represented object or one of
  // another type, so such an item does nothing here.
  const auto* choice = std::any_cast<SharingMenuChoice>(&item.representedObject());
  if (choice == nullptr || !choice->service) return;
  choice->service->performWithItems(choice->items);
}

// Recovers the JSON template from an item whose represented object is a Core Foundation
// dictionary. Other objects, share-menu choices among them, give nothing.
std::optional<json::object> menuItemTemplate(const platform::MenuItem& item) {
  const auto* reference = std::any_cast<platform::CFTypeRef>(&item.representedObject());
  if (reference == nullptr || !platform::cfCast<platform::CFDictionary>(*reference)) return std::nullopt;
  auto value = platform::jsonFromPropertyList(*reference);
  if (!value || !value->is_object()) return std::nullopt;
  // Moves the object out of the local value, which avoids copying a template with nested submenus.
  return std::move(value->as_object());
}

}  // namespace tovel
