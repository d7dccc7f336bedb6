/*
 * Checks the Date epoch and its replaceable clock, then Data's Base64 and hexadecimal text,
 * including malformed Base64 that must be refused.
 */
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"

#include <gtest/gtest.h>

namespace TOVEL_UNITY_ID {

using platform::Data;
using namespace std::string_view_literals;
using platform::Date;

TEST(Date, ReferenceDateAndInstalledSource) {
  EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200.0).timeIntervalSinceReferenceDate(), 0.0);
  platform::setDateSource([] { return Date(42.5); });
  EXPECT_EQ(Date::now(), Date(42.5));
  // The source is shared by the whole process; an empty one brings back the real clock, which the
  // next line and later tests rely on.
  platform::setDateSource({});
  EXPECT_GT(Date::now().timeIntervalSinceReferenceDate(), 7e8);  // after 2023
}

TEST(Data, Base64RoundTripsAndRejectsMalformedText) {
  struct Case { std::string plain, encoded; };
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                          {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}}) {
    EXPECT_EQ(Data::fromString(c.plain).base64EncodedString(), c.encoded);
    Data decoded;
    ASSERT_TRUE(Data::fromBase64(c.encoded, decoded)) << c.encoded;
    EXPECT_EQ(decoded, Data::fromString(c.plain));
  }
  // The sv suffix keeps the length, so the leading zero byte does not end the text.
  EXPECT_EQ(Data::fromString("\x00\x0f\xa0\xff"sv).hexEncodedString(), "000fa0ff");
  Data out;
  for (std::string_view bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9"}) {
    EXPECT_FALSE(Data::fromBase64(bad, out)) << bad;
  }
}

}  // namespace
