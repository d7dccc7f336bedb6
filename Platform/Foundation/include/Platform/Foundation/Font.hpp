#pragma once
// A font as the desktop toolkit names it: a face name and a point size
// (headless: no glyphs are loaded), and the attribute keys by which
// attributed strings carry values such as fonts.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Coding/Described.hpp"

namespace platform {

class Encoder;
class Decoder;
template <class T>
struct CodingTraits;

class Font {
 public:
  Font(std::string fontName, double pointSize) : fontName_(std::move(fontName)), pointSize_(pointSize) {}

  /// The toolkit's system font at `pointSize`.
  static Font systemFont(double pointSize) { return Font(".AppleSystemUIFont", pointSize); }

  const std::string& fontName() const noexcept { return fontName_; }
  double pointSize() const noexcept { return pointSize_; }

  friend bool operator==(const Font&, const Font&) = default;

 private:
  friend struct CodingTraits<Font>;
  Font() = default;

  std::string fontName_;
  double pointSize_ = 0;

  // Coded as a keyed container: "name" (text) and "size" (double).
  BOOST_DESCRIBE_CLASS(Font, (), (), (), (fontName_, pointSize_))
  friend constexpr auto codingRenames(const Font*) {
    return codingRenameTable({{"fontName_", "name"}, {"pointSize_", "size"}});
  }
};

/// What an attributed-string attribute key states besides its name, value
/// type and coding (`static constexpr std::string_view name`, `using Value`,
/// static `encode(const Value&, Encoder&)` and `decode(Decoder&)`). Keys
/// derive from this to take the defaults.
struct AttributedStringKeyDefaults {
  /// Whether runs of the attribute are cut at word or paragraph bounds.
  enum class RunBoundaries { none, paragraph, character };
  static constexpr RunBoundaries runBoundaries = RunBoundaries::none;
  /// Whether text inserted next to a run takes its value.
  static constexpr bool inheritedByAddedText = true;
  /// Whether the value is dropped when the text or other attributes change.
  static constexpr bool invalidationConditions = false;
};

namespace AttributeScopes::AppKitAttributes {

/// The font of a run of text.
struct FontAttribute : AttributedStringKeyDefaults {
  static constexpr std::string_view name = "NSFont";
  using Value = Font;
  static void encode(const Font& value, Encoder& encoder);
  static Font decode(Decoder& decoder);
};

}  // namespace AttributeScopes::AppKitAttributes

}  // namespace platform

template <>
struct std::hash<platform::Font> {
  std::size_t operator()(const platform::Font& font) const noexcept {
    return std::hash<std::string>{}(font.fontName()) ^ (std::hash<double>{}(font.pointSize()) << 1);
  }
};
