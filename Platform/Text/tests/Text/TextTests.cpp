/*
 * Pins down rangeOf(), applyingTransform() and RegularExpression on small inputs, including those
 * that must give nothing. The search cases form a table run by one loop, each row pairing a text,
 * a search and options with the expected range.
 */
#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/StringSearch.hpp"
#include "Platform/Text/Transliteration.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Options = StringCompareOptions;

TEST(StringSearchTest, OptionsDecideWhatMatches) {
  struct Case {
    const char* text;
    const char* search;
    std::uint32_t options;
    std::optional<TextRange> expected;
  };
  // Ranges count UTF-8 bytes of the searched text, not characters: "café" is 5 bytes because "é"
  // takes two, and two fullwidth letters are 6. The literal for "Straße" is split after \x9F, as
  // the "e" would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"hello", "ll", 0, TextRange{2, 2}},
      {"hello", "LL", 0, std::nullopt},
      {"hello", "LL", Options::caseInsensitive, TextRange{2, 2}},
      {"abcabc", "bc", Options::backwards, TextRange{4, 2}},
      {"abcabc", "bc", Options::anchored, std::nullopt},
      {"abcabc", "ab", Options::anchored, TextRange{0, 2}},
      {"abcabc", "bc", Options::anchored | Options::backwards, TextRange{4, 2}},
      {"abcabc", "ab", Options::anchored | Options::backwards, std::nullopt},
      {"caf\xC3\xA9!", "cafe\xCC\x81", 0, TextRange{0, 5}},        // canonically equivalent
      {"caf\xC3\xA9!", "cafe\xCC\x81", Options::literal, std::nullopt},
      {"caf\xC3\xA9", "cafe", 0, std::nullopt},                    // would end inside a character
      {"caf\xC3\xA9", "CAFE", Options::caseInsensitive | Options::diacriticInsensitive, TextRange{0, 5}},
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "AB", Options::widthInsensitive, TextRange{0, 6}},  // fullwidth AB
      {"Stra\xC3\x9F" "e", "STRASSE", Options::caseInsensitive, TextRange{0, 7}},
      {"abc", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The text and search are printed on failure, since all rows share this one line.
    EXPECT_EQ(rangeOf(c.text, c.search, c.options), c.expected) << c.text << " / " << c.search;
  }
}

TEST(TransliterationTest, TransformsByIdentifier) {
  // The three steps run in order: Cyrillic to Latin, Latin to ASCII, then lower case, which turns
  // the capital "P" into "p".
  EXPECT_EQ(applyingTransform("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "Any-Latin; Latin-ASCII; Any-Lower"), "privet");
  EXPECT_EQ(applyingTransform("Caf\xC3\xA9", "Latin-ASCII"), "Cafe");
  EXPECT_EQ(applyingTransform("abc", "Any-Upper", false), "ABC");
  EXPECT_EQ(applyingTransform("abc", "No-Such-Transform"), std::nullopt);
  // The transform exists here, so the empty result comes from the input, a lone FF byte that is
  // not UTF-8.
  EXPECT_EQ(applyingTransform("\xFF", "Any-Upper"), std::nullopt);
}

TEST(RegularExpressionTest, MatchesWholeTexts) {
  auto expression = RegularExpression::make("[a-z]+@[a-z]+\\.[a-z]{2,4}");
  // Ends the test here if the pattern did not compile, before the lines below dereference the
  // optional.
  ASSERT_TRUE(expression);
  EXPECT_TRUE(expression->matchesEntirely("ann@example.org"));
  // The address is present in this text and the next, but one extra character at either end is
  // enough to fail a whole-text match.
  EXPECT_FALSE(expression->matchesEntirely("ann@example.org "));
  EXPECT_FALSE(expression->matchesEntirely("x ann@example.org"));
  EXPECT_TRUE(RegularExpression::make("abc", RegularExpression::caseInsensitive)->matchesEntirely("ABC"));
  EXPECT_FALSE(RegularExpression::make("(unclosed"));
}

}  // namespace
}  // namespace platform
