#pragma once
// One user-perceived character (an extended grapheme cluster), held as UTF-8,
// and the key-symbol constants (each one code point).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Encoder;
class Decoder;
}  // namespace platform

namespace pelmora {

class Character {
 public:
  // `return` and `delete` are C++ keywords, hence the trailing underscore.
  static constexpr char32_t return_ = U'\u000D';
  static constexpr char32_t delete_ = U'\u232B';
  static constexpr char32_t backspace = U'\u232B';
  static constexpr char32_t deleteForward = U'\u2326';
  static constexpr char32_t tab = U'\u21E5';
  static constexpr char32_t arrowUp = U'\u2191';
  static constexpr char32_t arrowDown = U'\u2193';
  static constexpr char32_t arrowLeft = U'\u2190';
  static constexpr char32_t arrowRight = U'\u2192';
  static constexpr char32_t pageUp = U'\u21DE';
  static constexpr char32_t pageDown = U'\u21DF';
  static constexpr char32_t home = U'\u2196';
  static constexpr char32_t end = U'\u2198';
  static constexpr char32_t enter = U'\u21B5';
  static constexpr char32_t escape = U'\u238B';
  static constexpr char32_t asterisk = U'*';
  static constexpr char32_t equal = U'=';
  static constexpr char32_t minus = U'-';
  static constexpr char32_t period = U'.';
  static constexpr char32_t plus = U'+';
  static constexpr char32_t slash = U'/';
  static constexpr char32_t backslash = U'\\';
  static constexpr char32_t space = U' ';
  static constexpr char32_t tilde = U'~';
  static constexpr char32_t command = U'\u2318';
  static constexpr char32_t control = U'\u2303';
  static constexpr char32_t option = U'\u2325';
  static constexpr char32_t shift = U'\u21E7';
  static constexpr char32_t capslock = U'\u21EA';
  // The function keys, F1 at U+F704 up to F20 at U+F717.
  static constexpr char32_t f1 = U'\uF704';
  static constexpr char32_t f2 = U'\uF705';
  static constexpr char32_t f3 = U'\uF706';
  static constexpr char32_t f4 = U'\uF707';
  static constexpr char32_t f5 = U'\uF708';
  static constexpr char32_t f6 = U'\uF709';
  static constexpr char32_t f7 = U'\uF70A';
  static constexpr char32_t f8 = U'\uF70B';
  static constexpr char32_t f9 = U'\uF70C';
  static constexpr char32_t f10 = U'\uF70D';
  static constexpr char32_t f11 = U'\uF70E';
  static constexpr char32_t f12 = U'\uF70F';
  static constexpr char32_t f13 = U'\uF710';
  static constexpr char32_t f14 = U'\uF711';
  static constexpr char32_t f15 = U'\uF712';
  static constexpr char32_t f16 = U'\uF713';
  static constexpr char32_t f17 = U'\uF714';
  static constexpr char32_t f18 = U'\uF715';
  static constexpr char32_t f19 = U'\uF716';
  static constexpr char32_t f20 = U'\uF717';

  /// The character of one code point.
  explicit Character(char32_t scalar);

  /// The character when `text` is exactly one grapheme cluster, else absent
  /// (the empty text and two or more characters included).
  static std::optional<Character> fromText(std::string_view text);

  /// The UTF-8 text of the character.
  const std::string& text() const noexcept { return text_; }
  /// The first code point (U+FFFD for ill-formed UTF-8).
  char32_t firstScalar() const noexcept;

  /// Coded as a single text; decoding a text that is not exactly one
  /// character fails with data corrupted, "Invalid character: '<text>'".
  void encode(platform::Encoder& encoder) const;
  static Character decode(platform::Decoder& decoder);

  friend bool operator==(const Character&, const Character&) = default;
  /// Whether the character is exactly the one code point `scalar`.
  friend bool operator==(const Character& character, char32_t scalar) noexcept;

 private:
  struct Unchecked {};
  Character(Unchecked, std::string text) : text_(std::move(text)) {}
  friend class GraphemeAccess;

  std::string text_;
};

}  // namespace pelmora

template <>
struct std::hash<pelmora::Character> {
  std::size_t operator()(const pelmora::Character& character) const noexcept {
    return std::hash<std::string>{}(character.text());
  }
};
