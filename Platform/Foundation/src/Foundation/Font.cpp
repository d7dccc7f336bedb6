/*
 * Hands the coding of a font attribute to `CodingTraits<Font>`, so its coded form is the font's
 * own.
 */
#include "Platform/Foundation/Font.hpp"

#include "Platform/Coding/Codable.hpp"

namespace platform::AttributeScopes::AppKitAttributes {

void FontAttribute::encode(const Font& value, Encoder& encoder) { CodingTraits<Font>::encode(value, encoder); }

Font FontAttribute::decode(Decoder& decoder) { return CodingTraits<Font>::decode(decoder); }

}  // namespace platform::AttributeScopes::AppKitAttributes
