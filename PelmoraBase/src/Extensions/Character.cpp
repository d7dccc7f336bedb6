/*
 * Keeps one user-perceived character as UTF-8 text, which may span several scalars, and builds
 * comparison and coding on that text. fromText() counts characters with forEachCharacter(), and
 * decode() goes through it, so a decoded string must also be exactly one character.
 */
#include "PelmoraBase/Extensions/Character.hpp"

#include "PelmoraBase/Extensions/Text.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora {

Character::Character(char32_t scalar) { platform::utf8::append(text_, scalar); }

std::optional<Character> Character::fromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t count = 0;
  // The visitor returns false at the second character, so long text is not walked to its end; a
  // count of 2 means "more than one".
  forEachCharacter(text, [&](std::string_view) { return ++count < 2; });
  if (count != 1) return std::nullopt;
  return Character(Unchecked{}, std::string(text));
}

char32_t Character::firstScalar() const noexcept { return platform::utf8::firstScalar(text_); }

bool operator==(const Character& character, char32_t scalar) noexcept {
  std::string encoded;
  platform::utf8::append(encoded, scalar);
  // The whole text is compared, so "e" with a combining accent does not equal U'e'.
  return character.text_ == encoded;
}

}  // namespace pelmora

#include "Platform/Coding/Codable.hpp"

namespace pelmora {

void Character::encode(platform::Encoder& encoder) const { encoder.singleValueContainer()->encode(text_); }

Character Character::decode(platform::Decoder& decoder) {
  auto container = decoder.singleValueContainer();
  const auto text = container->decode<std::string>();
  auto character = fromText(text);
  if (!character) throw platform::DecodingError::dataCorruptedError(*container, "Invalid character: '" + text + "'");
  return *character;
}

}  // namespace pelmora
