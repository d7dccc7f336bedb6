/*
 * Encodes a font as a name and a size under two string keys; both functions must use the same keys
 * and types for encoded fonts to be readable.
 */
#include "Platform/Foundation/Font.hpp"

#include "Platform/Coding/Codable.hpp"

namespace platform {

void Font::encode(Encoder& encoder) const {
  auto container = encoder.container<AnyCodingKey>();
  container.encode(fontName_, "name");
  container.encode(pointSize_, "size");
}

Font Font::decode(Decoder& decoder) {
  auto container = decoder.container<AnyCodingKey>();
  return Font(container.decode<std::string>("name"), container.decode<double>("size"));
}

}  // namespace platform
