/*
 * Checks the names of string encodings and their conversion between text and bytes in both
 * directions. Encodings are identified by a raw number, and a number without a known encoding
 * still makes a valid object whose conversions give nothing. Encoding and decoding either succeed
 * for the whole input or return an empty optional.
 */
#include "Platform/Values/StringEncoding.hpp"

#include <gtest/gtest.h>

namespace TOVEL_UNITY_ID {

using platform::Data;
using platform::StringEncoding;

std::vector<std::uint8_t> bytesOf(const std::optional<Data>& data) {
  // The marker bytes keep a failed conversion apart from a successful one with no bytes, which an
  // empty vector would hide.
  return data ? data->vector() : std::vector<std::uint8_t>{0xDE, 0xAD};
}

TEST(StringEncoding, DisplayNamesByRawValue) {
  struct Case {
    std::uint64_t raw;
    std::string name;
  };
  for (const auto& c : std::vector<Case>{{1, "Western (ASCII)"},
                                         {4, "Unicode (UTF-8)"},
                                         {5, "Western (ISO Latin 1)"},
                                         {10, "Unicode (UTF-16)"},
                                         {30, "Western (Mac OS Roman)"},
                                         {0x90000100, "Unicode (UTF-16BE)"},
                                         {0x9c000100, "Unicode (UTF-32LE)"},
                                         {12345, "Unknown encoding (12345)"}}) {
    // The raw value is wider than 32 bits need, and an unknown one is printed in decimal inside
    // the name.
    EXPECT_EQ(StringEncoding(c.raw).description(), c.name);
  }
  EXPECT_EQ(StringEncoding::unicode, StringEncoding::utf16);
}

TEST(StringEncoding, EncodesExactlyOrNotAtAll) {
  struct Case {
    StringEncoding encoding;
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  // Plain utf16 and utf32 write a little-endian byte order mark first, so an empty text still
  // gives the four mark bytes in utf32; the variants with a stated byte order write none. A lone
  // 0xC3 starts a two-byte UTF-8 sequence that never ends, so the input itself is refused.
  const std::vector<Case> cases{
      {StringEncoding::utf8, "é", std::vector<std::uint8_t>{0xC3, 0xA9}},
      {StringEncoding::ascii, "ok", std::vector<std::uint8_t>{'o', 'k'}},
      {StringEncoding::ascii, "é", std::nullopt},  // no lossy conversion
      {StringEncoding::isoLatin1, "é", std::vector<std::uint8_t>{0xE9}},
      {StringEncoding::isoLatin1, "€", std::nullopt},
      {StringEncoding::windowsCP1252, "€", std::vector<std::uint8_t>{0x80}},
      {StringEncoding::macOSRoman, "é", std::vector<std::uint8_t>{0x8E}},
      {StringEncoding::utf16BigEndian, "A", std::vector<std::uint8_t>{0x00, 0x41}},
      {StringEncoding::utf16LittleEndian, "A", std::vector<std::uint8_t>{0x41, 0x00}},
      {StringEncoding::utf16, "A", std::vector<std::uint8_t>{0xFF, 0xFE, 0x41, 0x00}},
      {StringEncoding::utf32BigEndian, "A", std::vector<std::uint8_t>{0, 0, 0, 0x41}},
      {StringEncoding::utf32, "", std::vector<std::uint8_t>{0xFF, 0xFE, 0, 0}},
      {StringEncoding::utf8, "\xC3", std::nullopt},  // malformed input
      {StringEncoding::nextstep, "a", std::nullopt},  // not convertible here
      {StringEncoding(999), "a", std::nullopt},
  };
  for (const auto& c : cases) {
    auto encoded = c.encoding.encode(c.text);
    SCOPED_TRACE(c.encoding.description() + " / " + c.text);
    // ASSERT stops the test on a mismatch, so the code below can read the encoded value once the
    // empty cases are skipped.
    ASSERT_EQ(encoded.has_value(), c.bytes.has_value());
    if (!c.bytes) continue;
    EXPECT_EQ(bytesOf(encoded), *c.bytes);
    // The text must come back without the byte order mark that some encodings put in front.
    EXPECT_EQ(c.encoding.decode(encoded->bytes()), c.text) << "round trip";
  }
}

TEST(StringEncoding, DecodingRejectsMalformedBytesAndHonoursByteOrderMarks) {
  // 0xFF cannot occur in UTF-8. The valid A after it does not save the input, as there is no
  // partial result.
  const std::vector<std::uint8_t> invalidUtf8{0xFF, 0x41};
  EXPECT_EQ(StringEncoding::utf8.decode(invalidUtf8), std::nullopt);
  const std::vector<std::uint8_t> bigEndianWithMark{0xFE, 0xFF, 0x00, 0x41};
  EXPECT_EQ(StringEncoding::utf16.decode(bigEndianWithMark), "A");
  const std::vector<std::uint8_t> noMark{0x00, 0x41};
  // Without a mark the bytes are read as big-endian, although encoding writes little-endian: 00 41
  // is A, while the other order would give U+4100.
  EXPECT_EQ(StringEncoding::utf16.decode(noMark), "A");
  const std::vector<std::uint8_t> highBit{0x80};
  EXPECT_EQ(StringEncoding::ascii.decode(highBit), std::nullopt);
}

}  // namespace
