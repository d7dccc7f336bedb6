/*
 * Pins down the text helpers on literal inputs, mostly at their edges: empty text, no match,
 * Unicode line breaks and equivalent spellings. The tests share no state. Non-ASCII text is
 * spelled as UTF-8 byte escapes, so the exact bytes under test stay visible.
 */
#include "PelmoraFoundation/Text/StringHelpers.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Options = platform::StringCompareOptions;

TEST(StringHelpersTest, ReplaceFirst) {
  EXPECT_EQ(replaceFirst("a-b-c", "-", "+"), "a+b-c");
  EXPECT_EQ(replaceFirst("abc", "x", "+"), "abc");
  // An empty search text matches nothing; it doesn't insert the replacement at the front.
  EXPECT_EQ(replaceFirst("abc", "", "+"), "abc");
  // Matching follows canonical equivalence, not bytes: the text has a precomposed é (5 bytes for
  // the word), the pattern an e plus a combining accent (6 bytes).
  EXPECT_EQ(replaceFirst("caf\xC3\xA9 au lait", "cafe\xCC\x81", "tea"), "tea au lait");
}

TEST(StringHelpersTest, Trimming) {
  const std::string text = "\t \xE3\x80\x80 x y \n\xE2\x80\xA8";  // tab, space, ideographic space ... LF, U+2028
  // Line breaks don't count as whitespace here, so trimming at the end stops at once at U+2028 and
  // keeps the space and LF before it.
  EXPECT_EQ(trimmingWhitespaces(text), "x y \n\xE2\x80\xA8");
  EXPECT_EQ(trimmingWhitespacesAndNewlines(text), "x y");
  EXPECT_EQ(trimmingWhitespacesAndNewlines("\r\n\v\f\xC2\x85"), "");
  EXPECT_EQ(trimmingWhitespaces("\n a \n"), "\n a \n");
}

TEST(StringHelpersTest, LastLine) {
  // Some literals are split in two because a hex escape would otherwise take the following b as
  // another digit.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"one", "one"}, {"one\ntwo", "two"}, {"one\n", ""},
      {"a\r\nb", "b"}, {"a\xE2\x80\xA9" "b", "b"}, {"a\xC2\x85" "b\vc", "c"},
  };
  for (auto [text, line] : cases) EXPECT_EQ(lastLine(text), line) << text;
}

TEST(StringHelpersTest, AppendIndentedLines) {
  std::string text = "list:\n  - first";
  // The indent comes from the last line of the text, here two spaces, and the empty line between a
  // and b is dropped.
  appendIndentedLines(text, "a\n\nb");
  EXPECT_EQ(text, "list:\n  - first\n  a\n  b");

  std::string afterBreak = "  x\n";
  // After a final line break the last line is empty, so there is no indent to copy, yet another
  // break is still added.
  appendIndentedLines(afterBreak, "a\r\nb\nc");
  EXPECT_EQ(afterBreak, "  x\n\na\r\nb\nc");

  std::string tabs = "\t\tcode";
  appendIndentedLines(tabs, "\n\n");
  EXPECT_EQ(tabs, "\t\tcode\n");
}

TEST(StringHelpersTest, StartsWithOptions) {
  EXPECT_TRUE(starts("hello", "HE", Options::caseInsensitive));
  EXPECT_FALSE(starts("hello", "HE", {}));
  EXPECT_TRUE(starts("hello", "", {}));
  EXPECT_FALSE(starts("hello", "ll", {}));
  EXPECT_TRUE(starts("\xC3\xA9t\xC3\xA9", "ete", Options::diacriticInsensitive));
  // With backwards the match is anchored at the end of the text, so the ending "lo" counts.
  EXPECT_TRUE(starts("hello", "LO", Options::caseInsensitive | Options::backwards));
}

TEST(StringHelpersTest, Slugs) {
  // A run of other characters becomes one hyphen, but a hyphen in the text is kept and splits
  // runs: " - " gives three.
  const std::pair<const char*, const char*> cases[] = {
      {"Hello, World!", "hello-world-"},
      {"  abc", "-abc"},
      {"a - b", "a---b"},
      {"Cr\xC3\xA8me Br\xC3\xBB" "l\xC3\xA9" "e", "creme-brulee"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", "privet-mir"},
      {"line\r\nbreak", "line-break"},
      {"", ""},
  };
  for (auto [text, slug] : cases) EXPECT_EQ(slugified(text), slug) << text;
}

TEST(StringHelpersTest, SafePercentEncoding) {
  EXPECT_EQ(safePercentEncoded("a b/c\xC3\xA9"), "a%20b%2Fc%C3%A9");
  EXPECT_EQ(safePercentEncoded("=+&:,'\"#%/<>?@\\^`{|}[] "),
            "%3D%2B%26%3A%2C%27%22%23%25%2F%3C%3E%3F%40%5C%5E%60%7B%7C%7D%5B%5D%20");
  EXPECT_EQ(safePercentEncoded("AZaz09-._~!*$;()\t"), "AZaz09-._~!*$;()\t");
  // The byte FF can't occur in UTF-8, so there is no result.
  EXPECT_EQ(safePercentEncoded("\xFF"), std::nullopt);
}

TEST(StringHelpersTest, SymmetricKeyFromText) {
  auto key = SymmetricKey::fromKey("hello");
  ASSERT_TRUE(key);
  // The text's bytes are the key, neither padded nor hashed: 5 bytes times 8 is 40 bits.
  EXPECT_EQ(key->bitCount(), 40u);
  EXPECT_EQ(std::string(key->bytes().begin(), key->bytes().end()), "hello");
  EXPECT_EQ(SymmetricKey::fromKey("")->bitCount(), 0u);
}

}  // namespace
}  // namespace pelmora
