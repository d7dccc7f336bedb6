#include "Platform/Values/UUID.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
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

// Work that runs while the process exits (here an exit handler registered
// before the crypto library was first used, so it runs after the library's
// own would have) still gets its random bytes. The child starts afresh, so
// the library is first used inside it.
TEST(UUIDAtExitDeathTest, AUUIDMadeWhileTheProcessExitsDoesNotCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const platform::UUID late;
          std::fprintf(stderr, "late %s\n", late.uuidString().c_str());
        });
        const platform::UUID first;
        (void)first;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "late [0-9A-F-]{36}");
}
