/*
 * Checks that the ASCII helpers give the same answers in every tested process locale and agree
 * with the C library for bytes below 0x80. The last test covers the locale guard that the first
 * one depends on.
 */
#include <cctype>
#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

#include "Platform/Text/Ascii.hpp"
#include "TovelTesting/LocaleTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(AsciiTest, CaseMappingIgnoresTheProcessLocale) {
  // In Turkish the C library lowers 'I' to a dotless i and uppers 'i' to a
  // dotted capital; in the 8-bit locales bytes above 0x7F are letters.
  for (const char* name : {"C", "tr_TR.UTF-8", "tr_TR", "de_DE"}) {
    SCOPED_TRACE(name);
    // Lives for one pass of the loop, so each name starts from the restored locale.
    testing::ScopedProcessLocale locale(name);
    EXPECT_EQ(asciiLowercased("TITLE-Id_09"), "title-id_09");
    EXPECT_EQ(asciiUppercased("title-id_09"), "TITLE-ID_09");
    // Bytes above 0x7F must come back untouched, whether they form UTF-8 or are single letters of
    // an 8-bit locale.
    EXPECT_EQ(asciiLowercased("\xC3\x84\xDD\xC9"), "\xC3\x84\xDD\xC9");
    EXPECT_EQ(asciiUppercased("\xC3\xA4\xFD\xE9"), "\xC3\xA4\xFD\xE9");
    EXPECT_FALSE(isAsciiAlpha('\xE9'));
    EXPECT_FALSE(isAsciiSpace('\xA0'));
    EXPECT_TRUE(asciiEqualsIgnoringCase("Content-TYPE", "content-type"));
    // C4 B1 is the dotless i, which Turkish rules would pair with 'I'.
    EXPECT_FALSE(asciiEqualsIgnoringCase("I", "\xC4\xB1"));
  }
}

TEST(AsciiTest, ClassesMatchTheCLocale) {
  for (int byte = 0; byte < 256; ++byte) {
    // The C functions take the int from 0 to 255, because a plain char may be negative from 0x80
    // on and is then no valid argument for them.
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(byte);
    const bool inAscii = byte < 0x80;
    EXPECT_EQ(isAsciiAlpha(c), inAscii && std::isalpha(byte) != 0);
    EXPECT_EQ(isAsciiDigit(c), inAscii && std::isdigit(byte) != 0);
    EXPECT_EQ(isAsciiAlphanumeric(c), inAscii && std::isalnum(byte) != 0);
    EXPECT_EQ(isAsciiHexDigit(c), inAscii && std::isxdigit(byte) != 0);
    EXPECT_EQ(isAsciiSpace(c), inAscii && std::isspace(byte) != 0);
    EXPECT_EQ(asciiLower(c), inAscii ? static_cast<char>(std::tolower(byte)) : c);
    EXPECT_EQ(asciiUpper(c), inAscii ? static_cast<char>(std::toupper(byte)) : c);
  }
  EXPECT_EQ(asciiTrimmed(" \t\r\nkey \v\f"), "key");
  EXPECT_EQ(asciiTrimmed("\xA0key\xA0"), "\xA0key\xA0");
}

TEST(AsciiTest, ScopedProcessLocaleRestoresBothLocales) {
  // Copied into a string, since later setlocale calls may overwrite the returned buffer.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const std::string globalBefore = std::locale().name();
  {
    testing::ScopedProcessLocale locale("de_DE.UTF-8");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
    EXPECT_EQ(std::locale().name(), "de_DE.UTF-8");
    EXPECT_EQ(*std::localeconv()->decimal_point, ',');
  }
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(std::locale().name(), globalBefore);
  EXPECT_THROW(testing::ScopedProcessLocale("xx_NOWHERE.UTF-8"), std::runtime_error);
  // A constructor that throws runs no destructor, so it must itself leave the locale as it was.
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
}  // namespace platform
