/*
 * Checks validation, repair, appending and walking of UTF-8 against hand-written byte sequences.
 * The same malformed kinds recur, because the functions must agree on what is a sequence and on
 * going forward one byte after a failure.
 */
#include "Platform/Unicode/UTF8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(UTF8Test, ValidationFollowsTheWellFormedByteSequences) {
  // The text with a NUL inside is built with its length, as a plain literal would end at the NUL.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},                   // U+00E9
      {"\xE2\x82\xAC", true},               // U+20AC
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"\xC0\xAF", false},                  // overlong
      {"\xE0\x80\xAF", false},              // overlong
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},      // five-byte form
      {"\xE2\x82", false},                  // truncated
      {"\x80", false},                      // lone continuation byte
      {std::string("a\0b", 3), true},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(utf8::isValid(text), valid);
  }
}

TEST(UTF8Test, RepairReplacesEveryByteThatStartsNoSequence) {
  // E2 82 before "A" gives two replacements: E2 fails because "A" is no continuation byte, then 82
  // is tried alone and fails as a lead byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "A", "\xEF\xBF\xBD\xEF\xBF\xBD" "A"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte on its own
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(utf8::repaired(text), expected);
  }

  std::size_t i = 0;
  char32_t scalar = 0;
  // All four bytes have the right form and decode to 0x110000, just past the last scalar. Even so
  // the index moves by one, not four.
  EXPECT_FALSE(utf8::decodeOne("\xF4\x90\x80\x80", i, scalar));
  EXPECT_EQ(i, 1u);
}

TEST(UTF8Test, AppendWritesScalarsAndReplacesWhatIsNoScalar) {
  // The values sit on the edges: 0x7FF is the last two-byte scalar and 0x10000 the first of four
  // bytes. A surrogate and a value past the end both become U+FFFD.
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'A', "A"},
      {0x7FF, "\xDF\xBF"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [scalar, expected] : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(scalar));
    std::string out;
    utf8::append(out, scalar);
    EXPECT_EQ(out, expected);
  }
}

TEST(UTF8Test, ScalarsAreWalkedWithTheirByteRanges) {
  std::vector<std::pair<char32_t, std::size_t>> seen;
  // The literal is split after FF because a hex escape would otherwise take in the "b". Returning
  // true lets the walk go on.
  utf8::forEachScalar("a\xC3\xA9\xFF" "b", [&](char32_t scalar, std::size_t begin, std::size_t) {
    seen.emplace_back(scalar, begin);
    return true;
  });
  // U+00E9 fills bytes 1 and 2, so the bad byte is reported at 3, as U+FFFD, and "b" at 4.
  EXPECT_EQ(seen, (std::vector<std::pair<char32_t, std::size_t>>{{U'a', 0}, {0xE9, 1}, {0xFFFD, 3}, {U'b', 4}}));
  EXPECT_EQ(utf8::firstScalar("\xE2\x82\xAC!"), 0x20AC);
  EXPECT_EQ(utf8::firstScalar("\xFF"), 0xFFFD);
  // An empty text has no scalar and gives 0, unlike a malformed one, which gives U+FFFD.
  EXPECT_EQ(utf8::firstScalar(""), 0);
}

}  // namespace
}  // namespace platform
