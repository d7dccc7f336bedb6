/*
 * Builds colours, resolves dynamic ones for an appearance and converts colours to sRGB. The static
 * factories fill a private, default-made `Color`, and which of its fields are set tells the later
 * methods how to treat it. The system colours are looked up in one palette table and become
 * dynamic colours whose provider picks the light or dark shade. A request for a colour space first
 * goes through `usingType` to reach a component colour, and only then through the conversion
 * arithmetic. Colours are not changed once made: `withAlphaComponent` works on a copy, and copies
 * share resolved colours and providers through pointers to const.
 */
#include "Platform/Color/Color.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <string_view>
#include <utility>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace {

using Model = ColorSpace::Model;

// The sRGB transfer function, extended to negative values by symmetry.
double toLinear(double v) {
  // The curve is applied to the magnitude and the sign put back afterwards, because `std::pow` of
  // a negative base with the exponent 2.4 gives NaN. For example -0.5 becomes about -0.214.
  const double a = std::fabs(v);
  const double linear = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return std::copysign(linear, v);
}
double fromLinear(double v) {
  const double a = std::fabs(v);
  // Inverse of `toLinear`; the two thresholds mark the same point on the curve, as 0.0031308 *
  // 12.92 is about 0.04045. Change one only together with the other.
  const double encoded = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  return std::copysign(encoded, v);
}

// Display P3 to sRGB, both with D65 white, on linear values.
constexpr std::array<std::array<double, 3>, 3> p3ToSRGB{{{1.2249401, -0.2249404, 0.0},
                                                         {-0.0420569, 1.0420571, 0.0},
                                                         {-0.0196376, -0.0786361, 1.0982735}}};

// Shared by the accessors that need a component colour. `[[noreturn]]` holds only while
// `Exception::raise` does not return; the callers go straight on to read component fields after
// it.
[[noreturn]] void raiseNotComponentBased() {
  Exception::raise("NSInvalidArgumentException",
                   "*** -colorSpace not valid for the NSColor; need to first convert colorspace.");
}

// Stored as the list name of every palette colour, so `catalogNameComponent` gives it back.
constexpr std::string_view systemColorList = "System";

/// One shade of a palette colour, sRGB components and alpha.
struct PaletteShade {
  // The field order matters: the palette rows and `shade8` fill this struct by position. Values
  // run from 0 to 1.
  CGFloat red;
  CGFloat green;
  CGFloat blue;
  CGFloat alpha;
};

/// A shade written as 0xRRGGBBAA.
constexpr PaletteShade shade8(std::uint32_t rgba) {
  // Each byte is shifted down, masked and divided by 255. For 0xb3d7ffff red is 179/255 (about
  // 0.70), green 215/255 (about 0.84), blue and alpha 1; the last byte 0x1a gives an alpha of
  // about 0.10.
  return {static_cast<CGFloat>((rgba >> 24) & 0xff) / 255, static_cast<CGFloat>((rgba >> 16) & 0xff) / 255,
          static_cast<CGFloat>((rgba >> 8) & 0xff) / 255, static_cast<CGFloat>(rgba & 0xff) / 255};
}

// One row of the palette. The name is a view, so it must refer to text that outlives the table, as
// the string literals do.
struct SystemPaletteEntry {
  std::string_view name;
  PaletteShade light;
  PaletteShade dark;
};

// Our palette of the list "System": every colour plain, with a shade for the
// light and one for the dark appearance. The accent colours first, then the
// colours of the interface's elements.
constexpr SystemPaletteEntry systemPalette[] = {
    {"systemRedColor", {0.92, 0.26, 0.21, 1}, {0.96, 0.33, 0.29, 1}},
    {"systemYellowColor", {0.98, 0.78, 0.06, 1}, {1.0, 0.84, 0.12, 1}},
    {"systemPurpleColor", {0.62, 0.33, 0.84, 1}, {0.71, 0.43, 0.94, 1}},
    {"systemBlueColor", {0.07, 0.46, 0.95, 1}, {0.16, 0.55, 1.0, 1}},
    {"systemOrangeColor", {1.0, 0.58, 0.0, 1}, {1.0, 0.62, 0.04, 1}},
    {"systemGreenColor", {0.16, 0.75, 0.26, 1}, {0.2, 0.82, 0.35, 1}},
    {"systemMintColor", {0.0, 0.78, 0.75, 1}, {0.39, 0.9, 0.89, 1}},
    {"systemTealColor", {0.19, 0.69, 0.78, 1}, {0.25, 0.78, 0.88, 1}},
    {"systemCyanColor", {0.2, 0.68, 0.9, 1}, {0.39, 0.82, 1.0, 1}},
    {"systemIndigoColor", {0.35, 0.34, 0.84, 1}, {0.37, 0.36, 0.9, 1}},
    {"systemPinkColor", {1.0, 0.18, 0.33, 1}, {1.0, 0.22, 0.37, 1}},
    {"systemBrownColor", {0.64, 0.52, 0.37, 1}, {0.67, 0.56, 0.41, 1}},
    {"systemGrayColor", {0.56, 0.56, 0.58, 1}, {0.56, 0.56, 0.58, 1}},
    {"labelColor", {0, 0, 0, 0.85}, {1, 1, 1, 0.85}},
    {"secondaryLabelColor", {0, 0, 0, 0.5}, {1, 1, 1, 0.5}},
    {"tertiaryLabelColor", shade8(0x00000040), shade8(0xffffff40)},
    {"quaternaryLabelColor", shade8(0x0000001a), shade8(0xffffff1a)},
    {"textColor", shade8(0x000000ff), shade8(0xffffffff)},
    {"placeholderTextColor", shade8(0x00000040), shade8(0xffffff40)},
    {"selectedTextColor", shade8(0x000000ff), shade8(0xffffffff)},
    {"textBackgroundColor", shade8(0xffffffff), shade8(0x1e1e1eff)},
    {"selectedTextBackgroundColor", shade8(0xb3d7ffff), shade8(0x3f638bff)},
    {"unemphasizedSelectedTextColor", shade8(0x000000ff), shade8(0xffffffff)},
    {"unemphasizedSelectedTextBackgroundColor", shade8(0xdcdcdcff), shade8(0x464646ff)},
    {"keyboardFocusIndicatorColor", shade8(0x0067f480), shade8(0x1a8cff80)},
    {"linkColor", shade8(0x0068daff), shade8(0x419cffff)},
    {"findHighlightColor", shade8(0xffff00ff), shade8(0xffff00ff)},
    {"highlightColor", shade8(0xffffffff), shade8(0xb4b4b4ff)},
    {"shadowColor", shade8(0x000000ff), shade8(0x000000ff)},
    {"separatorColor", shade8(0x0000001a), shade8(0xffffff1a)},
    {"gridColor", shade8(0xe6e6e6ff), shade8(0x1a1a1aff)},
    {"headerTextColor", shade8(0x000000d9), shade8(0xffffffff)},
    {"controlColor", shade8(0xffffffff), shade8(0xffffff40)},
    {"controlBackgroundColor", shade8(0xffffffff), shade8(0x1e1e1eff)},
    {"controlTextColor", shade8(0x000000d9), shade8(0xffffffd9)},
    {"disabledControlTextColor", shade8(0x00000040), shade8(0xffffff40)},
    {"selectedControlColor", shade8(0xb3d7ffff), shade8(0x3f638bff)},
    {"selectedControlTextColor", shade8(0x000000d9), shade8(0xffffffd9)},
    {"selectedMenuItemTextColor", shade8(0xffffffff), shade8(0xffffffff)},
    {"selectedContentBackgroundColor", shade8(0x0063e1ff), shade8(0x0059d1ff)},
    {"unemphasizedSelectedContentBackgroundColor", shade8(0xdcdcdcff), shade8(0x464646ff)},
    {"windowBackgroundColor", shade8(0xecececff), shade8(0x323232ff)},
    {"windowFrameTextColor", shade8(0x000000d9), shade8(0xffffffd9)},
    {"underPageBackgroundColor", shade8(0x969696e6), shade8(0x282828ff)},
    {"scrubberTexturedBackgroundColor", shade8(0x9a9a9aff), shade8(0x3a3a3aff)},
};

// Scans the table in order, so the first row would win if a name appeared twice. The pointer leads
// into the static table and stays valid; null means the name is not there.
const SystemPaletteEntry* systemPaletteEntry(std::string_view name) {
  for (const auto& entry : systemPalette) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

/// The palette colour `name`, which the palette holds.
Color systemPaletteColor(std::string_view name) {
  // Meant for names written in this code: one that matches no palette row fails the precondition,
  // so renaming a row means renaming it in the factory below too.
  auto color = Color::systemColorNamed(name);
  precondition(color.has_value(), "the palette holds every colour of its own");
  return std::move(*color);
}

}  // namespace

// Each named space is one shared instance, alive for the whole process.
#define PLATFORM_COLOR_SPACE(function, name, model)                                                      \
  const ColorSpaceRef& ColorSpace::function() {                                                          \
    static const auto* space = new ColorSpaceRef(std::make_shared<const ColorSpace>(name, model));       \
    return *space;                                                                                       \
  }
// The spaces are compared by pointer, so the display name plays no part in conversion. Each is
// made on the first call, and because the holder is never deleted, the returned reference stays
// usable even while other statics are being destroyed at exit.
PLATFORM_COLOR_SPACE(deviceRGB, "Device RGB", Model::rgb)
PLATFORM_COLOR_SPACE(genericRGB, "Generic RGB", Model::rgb)
PLATFORM_COLOR_SPACE(sRGB, "sRGB IEC61966-2.1", Model::rgb)
PLATFORM_COLOR_SPACE(extendedSRGB, "Extended sRGB", Model::rgb)
PLATFORM_COLOR_SPACE(displayP3, "Display P3", Model::rgb)
PLATFORM_COLOR_SPACE(deviceCMYK, "Device CMYK", Model::cmyk)
PLATFORM_COLOR_SPACE(genericCMYK, "Generic CMYK", Model::cmyk)
PLATFORM_COLOR_SPACE(deviceGray, "Device Gray", Model::gray)
PLATFORM_COLOR_SPACE(genericGray, "Generic Gray", Model::gray)
#undef PLATFORM_COLOR_SPACE

ColorSpaceRef ColorSpace::custom(std::string name, Model model) {
  // Two calls with the same name and model give two spaces that do not compare equal in
  // `usingColorSpace`.
  return std::make_shared<const ColorSpace>(std::move(name), model);
}

std::size_t ColorSpace::numberOfColorComponents() const {
  // `withComponents` checks its input against this count plus one for alpha, so a CMYK colour
  // needs five values. An unknown model counts as three channels.
  switch (model_) {
    case Model::gray: return 1;
    case Model::rgb: return 3;
    case Model::cmyk: return 4;
    case Model::lab: return 3;
    case Model::unknown: break;
  }
  return 3;
}

Color Color::withComponents(ColorSpaceRef space, std::vector<CGFloat> components) {
  // Must come before the count check, which dereferences `space`.
  precondition(space != nullptr, "a colour needs a colour space");
  // Later code relies on this: `components_.back()` is the alpha, and the conversion indexes the
  // channels without checking bounds.
  precondition(components.size() == space->numberOfColorComponents() + 1,
               "a colour has one component per colour channel, then alpha");
  // The type is left at its default, `componentBased`.
  Color color;
  color.space_ = std::move(space);
  color.components_ = std::move(components);
  return color;
}

Color Color::sRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return withComponents(ColorSpace::sRGB(), {red, green, blue, alpha});
}

Color Color::pattern(std::string imageName) {
  Color color;
  // The image name shares `name_` with the catalogue colour name, so `colorNameComponent` returns
  // it as well.
  color.type_ = Type::pattern;
  color.name_ = std::move(imageName);
  return color;
}

Color Color::catalog(std::string list, std::string name, std::optional<Color> resolved) {
  Color color;
  color.type_ = Type::catalog;
  color.list_ = std::move(list);
  color.name_ = std::move(name);
  // Held by pointer because a `Color` cannot contain another by value. Left null when nothing was
  // given, and `usingType` then finds no component colour.
  if (resolved) color.resolved_ = std::make_shared<const Color>(std::move(*resolved));
  return color;
}

Color Color::dynamic(std::string name, DynamicProvider provider) {
  // The empty list name marks a dynamic colour that belongs to no list.
  return dynamicInList({}, std::move(name), std::move(provider));
}

Color Color::dynamicInList(std::string list, std::string name, DynamicProvider provider) {
  // Tests the function itself. `isDynamic` and the resolving methods look only at the pointer
  // around it, so an empty function must be stopped here.
  precondition(provider != nullptr, "a dynamic colour needs a provider");
  Color color;
  color.type_ = Type::catalog;
  color.list_ = std::move(list);
  color.name_ = std::move(name);
  // `resolved_` stays null: a dynamic colour gets its component colour from the provider alone.
  // Copies of the colour share this one provider.
  color.provider_ = std::make_shared<const DynamicProvider>(std::move(provider));
  return color;
}

// The gray space has one channel, so the two values are the gray level and alpha.
Color Color::white() { return withComponents(ColorSpace::genericGray(), {1, 1}); }
Color Color::gray() { return withComponents(ColorSpace::genericGray(), {0.5, 1}); }
Color Color::black() { return withComponents(ColorSpace::genericGray(), {0, 1}); }
Color Color::systemRed() { return systemPaletteColor("systemRedColor"); }
Color Color::systemYellow() { return systemPaletteColor("systemYellowColor"); }
Color Color::systemPurple() { return systemPaletteColor("systemPurpleColor"); }
Color Color::systemBlue() { return systemPaletteColor("systemBlueColor"); }
Color Color::systemOrange() { return systemPaletteColor("systemOrangeColor"); }
Color Color::systemGreen() { return systemPaletteColor("systemGreenColor"); }
Color Color::systemMint() { return systemPaletteColor("systemMintColor"); }
Color Color::systemTeal() { return systemPaletteColor("systemTealColor"); }
Color Color::systemCyan() { return systemPaletteColor("systemCyanColor"); }
Color Color::systemIndigo() { return systemPaletteColor("systemIndigoColor"); }
Color Color::systemPink() { return systemPaletteColor("systemPinkColor"); }
Color Color::systemBrown() { return systemPaletteColor("systemBrownColor"); }
Color Color::systemGray() { return systemPaletteColor("systemGrayColor"); }
Color Color::labelColor() { return systemPaletteColor("labelColor"); }
Color Color::secondaryLabelColor() { return systemPaletteColor("secondaryLabelColor"); }

std::optional<Color> Color::systemColorNamed(std::string_view name) {
  const SystemPaletteEntry* entry = systemPaletteEntry(name);
  if (entry == nullptr) return std::nullopt;
  const Color light = Color::sRGB(entry->light.red, entry->light.green, entry->light.blue, entry->light.alpha);
  const Color dark = Color::sRGB(entry->dark.red, entry->dark.green, entry->dark.blue, entry->dark.alpha);
  // The shades are captured by value, so the provider does not depend on the caller's `name`,
  // which is copied into the colour as well.
  return dynamicInList(std::string(systemColorList), std::string(name), [light, dark](const Appearance& appearance) {
    const auto match = appearance.bestMatchFromAppearancesWithNames(
        {std::string(NSAppearanceNameAqua), std::string(NSAppearanceNameDarkAqua)});
    // Any answer other than the dark name gives the light shade.
    return match == NSAppearanceNameDarkAqua ? dark : light;
  });
}

std::optional<Color> Color::controlAccentColor() {
  // The desktop's choice wins and ends the search before the defaults are read. It carries three
  // channels here, so alpha is set to opaque.
  if (const auto desktop = SystemAppearance::current()->accentColor()) {
    return Color::sRGB((*desktop)[0], (*desktop)[1], (*desktop)[2], 1.0);
  }
  const CFTypeRef value = UserDefaults::standard()->objectForKey("AppleAccentColor");
  // An absent setting gives no colour, unlike a setting that cannot be understood, which ends up
  // as blue below.
  if (!value) return std::nullopt;
  std::optional<std::int64_t> choice;
  // A floating-point number is not taken as a choice: a stored 1.0 gives blue, not orange.
  if (auto number = cfCast<CFNumber>(value); number && !number->isFloatType()) {
    choice = number->integerValue();
  } else if (auto text = cfCast<CFString>(value)) {
    std::int64_t parsed = 0;
    const auto view = text->view();
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), parsed);
    // The whole string must be the number. "-1" gives -1, while "5 " stops before the space, and
    // "" or a number too large for 64 bits reports an error; these leave `choice` empty.
    if (error == std::errc() && end == view.data() + view.size()) choice = parsed;
  }
  // The fallback 4 has no case of its own and reaches the default, blue, along with out-of-range
  // numbers such as 9.
  switch (choice.value_or(4)) {
    case -1:
      return systemGray();
    case 0:
      return systemRed();
    case 1:
      return systemOrange();
    case 2:
      return systemYellow();
    case 3:
      return systemGreen();
    case 5:
      return systemPurple();
    case 6:
      return systemPink();
    default:
      return systemBlue();
  }
}

Color Color::resolvedFor(const Appearance& appearance) const {
  if (!provider_) return *this;
  // The provider's answer is returned as it is; if that is itself a dynamic colour, it is not
  // resolved further here.
  return (*provider_)(appearance);
}

Color Color::withAlphaComponent(CGFloat alpha) const {
  Color color = *this;
  if (provider_) {
    // The new provider holds the old one by shared pointer, so it works after this colour is gone.
    // Repeated calls nest and the last alpha wins: with 0.5 and then 0.2, the inner provider sets
    // 0.5 and the outer one replaces it with 0.2.
    auto provider = provider_;
    color.provider_ = std::make_shared<const DynamicProvider>(
        [provider, alpha](const Appearance& appearance) { return (*provider)(appearance).withAlphaComponent(alpha); });
    return color;
  }
  switch (type_) {
    case Type::componentBased:
      color.components_.back() = alpha;
      break;
    case Type::catalog:
      // Builds a new component colour, since the stored one is const and may be shared with other
      // copies.
      if (resolved_) color.resolved_ = std::make_shared<const Color>(resolved_->withAlphaComponent(alpha));
      break;
    case Type::pattern:
      break;
  }
  return color;
}

const ColorSpaceRef& Color::colorSpace() const {
  if (type_ != Type::componentBased) raiseNotComponentBased();
  return space_;
}

const std::vector<CGFloat>& Color::components() const {
  if (type_ != Type::componentBased) raiseNotComponentBased();
  return components_;
}

std::size_t Color::numberOfComponents() const { return components().size(); }

CGFloat Color::alphaComponent() const {
  // Other kinds answer 1 without being resolved: `labelColor()` gives 1 here although its shades
  // have alpha 0.85. Convert with `usingType` first to read that value.
  if (type_ != Type::componentBased) return 1;
  return components_.back();
}

std::optional<Color> Color::usingType(Type type) const {
  if (type == type_) return *this;
  if (type == Type::componentBased && provider_) {
    const auto appearance = Appearance::currentDrawingAppearance();
    // Asking the result again lets a provider return a catalogue or dynamic colour. If it returns
    // a pattern, the answer is nothing.
    return (*provider_)(*appearance).usingType(type);
  }
  if (type == Type::componentBased && type_ == Type::catalog && resolved_) return *resolved_;
  return std::nullopt;
}

std::optional<Color> Color::usingColorSpace(const ColorSpaceRef& space) const {
  if (type_ != Type::componentBased) {
    auto component = usingType(Type::componentBased);
    // Starts over with the component colour, so the rules below apply to it alike.
    return component ? component->usingColorSpace(space) : std::nullopt;
  }
  // Comes before the check of the target, so a colour in any space, CMYK for instance, can be
  // asked for its own space.
  if (space == space_) return *this;
  // A null target also ends here, as it equals neither space.
  if (space != ColorSpace::sRGB() && space != ColorSpace::extendedSRGB()) return std::nullopt;
  const double alpha = components_.back();
  double r = 0, g = 0, b = 0;
  switch (space_->model()) {
    // The gray level is copied to all three channels with no change of curve: 0.5 becomes 0.5,
    // 0.5, 0.5.
    case Model::gray:
      r = g = b = components_[0];
      break;
    case Model::rgb:
      r = components_[0];
      g = components_[1];
      b = components_[2];
      // Display P3 alone needs arithmetic here. The channels of the other RGB spaces, custom ones
      // included, are carried over unchanged.
      if (space_ == ColorSpace::displayP3()) {
        // The matrix holds only for linear light, so the channels are decoded first and encoded
        // again after it. Pure P3 red (1, 0, 0) comes out near (1.093, -0.227, -0.150), which is
        // why both curves must accept values outside 0...1.
        const std::array<double, 3> linear{toLinear(r), toLinear(g), toLinear(b)};
        std::array<double, 3> out{};
        for (std::size_t row = 0; row < 3; ++row) {
          for (std::size_t column = 0; column < 3; ++column) out[row] += p3ToSRGB[row][column] * linear[column];
        }
        r = fromLinear(out[0]);
        g = fromLinear(out[1]);
        b = fromLinear(out[2]);
      }
      break;
    case Model::cmyk: {
      // Index 3 is black, as alpha sits at index 4. Each channel is the ink's complement dimmed by
      // black: (1, 0.5, 0, 0.2) gives red 0, green 0.5 * 0.8 = 0.4 and blue 0.8.
      const double k = components_[3];
      r = (1 - components_[0]) * (1 - k);
      g = (1 - components_[1]) * (1 - k);
      b = (1 - components_[2]) * (1 - k);
      break;
    }
    case Model::lab:
    case Model::unknown:
      return std::nullopt;
  }
  // Alpha passes through unconverted, and the result is tagged with the requested space; sRGB and
  // extended sRGB get the same numbers.
  return withComponents(space, {r, g, b, alpha});
}

}  // namespace platform
