/*
 * Turns a color into text, either as "#RRGGBB" or "#RRGGBBAA" hex or as a color space name
 * followed by its raw components. The hex functions share one path that converts to sRGB first, so
 * out-of-gamut values are clamped. The description keeps a recognized color space as it is and
 * converts to sRGB only for catalog colors and unrecognized spaces. A failed conversion throws
 * CommonError on the hex path and StringEncodingError on the description path.
 */
#include "PelmoraMacOSUtils/Helpers/NSColor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <source_location>

#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"

namespace pelmora::NSColor {
namespace {

using platform::Color;
using platform::ColorSpace;

constexpr std::string_view kFile = "PelmoraMacOSUtils/NSColor";

std::string_view kindName(StringEncodingError::Kind kind) {
  using K = StringEncodingError::Kind;
  switch (kind) {
    case K::unableToFetchColorSpace: return "unableToFetchColorSpace";
    case K::unsupportedColorSpace: return "unsupportedColorSpace";
    case K::unsupportedPatternColor: return "unsupportedPatternColor";
    case K::unsupportedCatalogColor: return "unsupportedCatalogColor";
    case K::unsupportedColor: return "unsupportedColor";
    case K::invalidColorComponents: return "invalidColorComponents";
  }
  // Reached only by a value outside the listed kinds, since each case above returns.
  return "unknown";
}

// The default argument is evaluated where the function is called, so the error records the line of
// the call and not a line in here.
Color ensureSRGB(const Color& color, std::uint_least32_t line = std::source_location::current().line()) {
  std::optional<Color> converted = color;
  // A color of another type must become component based before its color space is converted. If
  // this step fails, the optional is empty, the next step is skipped and the throw below reports
  // both failures alike.
  if (color.type() != Color::Type::componentBased) converted = color.usingType(Color::Type::componentBased);
  if (converted) converted = converted->usingColorSpace(ColorSpace::sRGB());
  if (!converted) {
    throw CommonError(Log::Domains::desktopUtils, "Cannot convert color to sRGB", {},
                      Log::SourceCodeLocation(kFile, "ensureSRGB()", line, 0));
  }
  return *converted;
}

/// A component as a byte: times 255 in single precision, rounded half away
/// from zero, then held to 0...255 (extended-range components would
/// otherwise print as more than two digits, or wrap around when negative).
long byteOf(platform::CGFloat component) {
  const float scaled = static_cast<float>(component) * 255.0f;
  // lround has no defined result for NaN, so it is turned into 0 before rounding.
  if (std::isnan(scaled)) return 0;
  return std::clamp(static_cast<long>(std::lround(scaled)), 0L, 255L);
}

std::string hex(const Color& color, bool withAlpha) {
  const Color srgb = ensureSRGB(color);
  const auto& components = srgb.components();
  // The longest text is "#RRGGBBAA", nine characters and the terminator. That bound depends on
  // byteOf never returning more than 255, which keeps each field at two digits. For example, 0.5
  // gives 127.5, rounds to 128 and prints as 80.
  char text[16];
  if (withAlpha) {
    std::snprintf(text, sizeof text, "#%02lX%02lX%02lX%02lX", byteOf(components[0]), byteOf(components[1]),
                  byteOf(components[2]), byteOf(components[3]));
  } else {
    std::snprintf(text, sizeof text, "#%02lX%02lX%02lX", byteOf(components[0]), byteOf(components[1]),
                  byteOf(components[2]));
  }
  return text;
}

std::string format(platform::CGFloat value) {
  // Fixed notation never switches to an exponent, so a very large or very small double needs over
  // 300 characters; 400 holds either. Without a precision, to_chars writes the shortest digits
  // that read back as the same value: 1.0 becomes "1" and 0.5 stays "0.5".
  char text[400];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// Components {1, 0.5, 0, 1} in sRGB become "sRGB(1, 0.5, 0, 1)".
std::string describe(const Color& color) {
  Color working = color;
  switch (color.type()) {
    case Color::Type::componentBased:
      break;
    case Color::Type::pattern:
      throw StringEncodingError(StringEncodingError::Kind::unsupportedPatternColor);
    case Color::Type::catalog: {
      auto converted = color.usingColorSpace(ColorSpace::sRGB());
      if (!converted) throw StringEncodingError(StringEncodingError::Kind::unsupportedCatalogColor);
      working = *converted;
      break;
    }
    default:
      throw StringEncodingError(StringEncodingError::Kind::unsupportedColor);
  }

  const platform::ColorSpaceRef& space = working.colorSpace();
  std::string name;
  if (space == ColorSpace::deviceRGB() || space == ColorSpace::genericRGB()) {
    name = "RGB";
  } else if (space == ColorSpace::sRGB() || space == ColorSpace::extendedSRGB()) {
    name = "sRGB";
  } else if (space == ColorSpace::deviceCMYK() || space == ColorSpace::genericCMYK()) {
    name = "CMYK";
  } else if (space == ColorSpace::displayP3()) {
    name = "P3";
  } else if (space == ColorSpace::deviceGray() || space == ColorSpace::genericGray()) {
    name = "Gray";
  } else {
    // A space without a name of its own is described through sRGB, so the text always names the
    // space its numbers belong to. The error carries the original space.
    auto converted = working.usingColorSpace(ColorSpace::sRGB());
    if (!converted) throw StringEncodingError(StringEncodingError::Kind::unsupportedColorSpace, std::nullopt, space);
    // The reference to the space may point into the color replaced here, so don't read it after
    // this line.
    working = *converted;
    name = "sRGB";
  }

  const std::vector<platform::CGFloat>& components = working.components();
  if (name.empty() || components.empty()) throw StringEncodingError(StringEncodingError::Kind::invalidColorComponents);
  std::string text = name + "(";
  for (std::size_t index = 0; index < components.size(); ++index) {
    if (index > 0) text += ", ";
    text += format(components[index]);
  }
  return text + ")";
}

}  // namespace

StringEncodingError::StringEncodingError(Kind kind, std::optional<platform::Error> underlying,
                                         platform::ColorSpaceRef colorSpace)
    : kind_(kind), underlying_(std::move(underlying)), colorSpace_(std::move(colorSpace)), text_(kindName(kind)) {}

std::string toHexString(const platform::Color& color) { return hex(color, false); }

std::string toHexAlphaString(const platform::Color& color) { return hex(color, true); }

// A platform::Error raised while the color is being read is kept as the underlying error of
// unableToFetchColorSpace.
std::string pelmoraDescription(const platform::Color& color) {
  try {
    return NSException::catch_([&] { return describe(color); });
  } catch (const platform::Error& raised) {
    throw StringEncodingError(StringEncodingError::Kind::unableToFetchColorSpace, raised);
  }
}

}  // namespace pelmora::NSColor
