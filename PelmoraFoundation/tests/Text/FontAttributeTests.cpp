/*
 * Checks that the unsafe font key is interchangeable with the font attribute it wraps: same name,
 * same coded form, same failure. Attributed adapts a key's static coding functions to a value that
 * the encoder and decoder can take, so both keys pass through the same coders.
 */
#include "PelmoraFoundation/Text/FontAttribute.hpp"

#include <gtest/gtest.h>

#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

/// Codes a value through an attribute key's own coding.
template <class Key>
struct Attributed {
  typename Key::Value value;
  void encode(platform::Encoder& encoder) const { Key::encode(value, encoder); }
  static Attributed decode(platform::Decoder& decoder) { return {Key::decode(decoder)}; }
};

TEST(FontAttributeTest, SharesTheFontAttributesNameAndCoding) {
  using Key = std::remove_cvref_t<decltype(AppKitAttributes::unsafeFont)>;
  EXPECT_EQ(Key::name, "NSFont");
  const platform::Font font("Menlo-Regular", 12.5);
  CFEncoder encoder;
  auto boxed = encoder.encode(Attributed<Key>{Key::Value(font)});
  auto plain = encoder.encode(Attributed<Key::FontAttribute>{font});
  EXPECT_TRUE(platform::CFEqual(boxed, plain));
  // Decodes the output of the plain key, not its own, so data written under one key must be
  // readable under the other.
  EXPECT_EQ(CFDecoder().decode<Attributed<Key>>(plain).value, Key::Value(font));

  EXPECT_EQ(std::hash<Key::Value>{}(Key::Value(font)), std::hash<platform::Font>{}(font));
  EXPECT_NE(Key::Value(font), Key::Value(platform::Font::systemFont(12.5)));
  EXPECT_TRUE(Key::inheritedByAddedText);
}

TEST(FontAttributeTest, DecodingFailuresAreTheFontAttributesOwn) {
  // With a name as its only entry, the dictionary doesn't describe a complete font.
  auto broken = platform::CFDictionary::create({{"name", platform::CFString::create("Menlo")}});
  EXPECT_THROW(CFDecoder().decode<Attributed<UnsafeFontAttribute>>(broken), platform::DecodingError);
}

}  // namespace
}  // namespace pelmora
