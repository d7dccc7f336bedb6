#pragma once
// Colours as text: "#RRGGBB" / "#RRGGBBAA" in sRGB, and a description of the
// colour space and components, "sRGB(1, 1, 1, 1)" or "Gray(0.5, 1)".

#include <exception>
#include <optional>
#include <string>

#include "Platform/Color/Color.hpp"
#include "Platform/Values/Error.hpp"

namespace pelmora::NSColor {

/// Why `pelmoraDescription` cannot describe a colour.
class StringEncodingError : public std::exception {
 public:
  enum class Kind {
    unableToFetchColorSpace,  // reading the space or components raised; `underlying` holds it
    unsupportedColorSpace,    // a space outside the named ones that does not convert; `colorSpace` holds it
    unsupportedPatternColor,
    unsupportedCatalogColor,  // a catalogue colour without an sRGB form
    unsupportedColor,         // a kind that is neither component-based, pattern nor catalogue
    invalidColorComponents,   // no space name or no components
  };

  explicit StringEncodingError(Kind kind, std::optional<platform::Error> underlying = std::nullopt,
                               platform::ColorSpaceRef colorSpace = nullptr);

  Kind kind() const { return kind_; }
  const std::optional<platform::Error>& underlying() const { return underlying_; }
  const platform::ColorSpaceRef& colorSpace() const { return colorSpace_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::optional<platform::Error> underlying_;
  platform::ColorSpaceRef colorSpace_;
  std::string text_;
};

/// "#" and two upper-case hexadecimal digits each for red, green and blue
/// in sRGB; components outside 0...1 give 00 or FF. Throws `CommonError`
/// ("Cannot convert color to sRGB") for a colour without an sRGB form.
std::string toHexString(const platform::Color& color);
/// As `toHexString`, with alpha as a fourth pair.
std::string toHexAlphaString(const platform::Color& color);
/// The colour space's short name and the components (alpha last) in
/// parentheses, in the shortest decimal form that reads back exactly.
/// Throws only `StringEncodingError`.
std::string pelmoraDescription(const platform::Color& color);

}  // namespace pelmora::NSColor
