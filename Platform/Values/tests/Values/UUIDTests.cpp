#include "Platform/Values/UUID.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(UUIDValue, RandomIdentifiersAreVersionFourAndRoundTripThroughText) {
  UUID a;
  UUID b;
  EXPECT_NE(a, b);
  std::string text = a.uuidString();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(text, [&] {
    std::string upper = text;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  EXPECT_EQ(UUID::fromString(text), a);
}

TEST(UUIDValue, ParsingAcceptsEitherCaseAndRejectsMalformedText) {
  auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  for (std::string_view bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                               "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
    EXPECT_FALSE(UUID::fromString(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform
