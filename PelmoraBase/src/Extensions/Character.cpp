#include "PelmoraBase/Extensions/Character.hpp"

#include <unicode/utf8.h>

#include "PelmoraBase/Extensions/Text.hpp"

namespace pelmora {

void appendUTF8(std::string& out, char32_t scalar) {
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = U'\uFFFD';
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

Character::Character(char32_t scalar) { appendUTF8(text_, scalar); }

std::optional<Character> Character::fromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t count = 0;
  forEachCharacter(text, [&](std::string_view) { return ++count < 2; });
  if (count != 1) return std::nullopt;
  return Character(Unchecked{}, std::string(text));
}

char32_t Character::firstScalar() const noexcept {
  int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(text_.data(), offset, static_cast<int32_t>(text_.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool operator==(const Character& character, char32_t scalar) noexcept {
  std::string encoded;
  appendUTF8(encoded, scalar);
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
