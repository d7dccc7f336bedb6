/*
 * Checks how a display number becomes a UUID, first with no screen configuration installed and
 * then with one that supplies its own answers. The configuration is shared by the whole process,
 * so each test installs the state it needs before asking.
 */
#include "Platform/Events/DisplayUUID.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "Platform/Events/HeadlessScreens.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// A backend that knows the UUIDs of its displays.
class KnownDisplays final : public ScreenConfiguration {
 public:
  std::vector<std::shared_ptr<Screen>> screens() const override { return {}; }
  std::shared_ptr<Screen> mainScreen() const override { return nullptr; }
  CGDirectDisplayID mainDisplayID() const override { return 3; }
  std::optional<UUID> displayUUID(CGDirectDisplayID display) const override {
    // Knowing only display 3 lets the test tell an answer of this backend from one derived from
    // the number.
    if (display != 3) return std::nullopt;
    return UUID::fromString("0F0E0D0C-0B0A-4908-8706-050403020100");
  }
};

TEST(DisplayUUIDTest, EachDisplayNumberHasItsOwnStableUUIDWithoutADesktop) {
  ScreenConfiguration::install(nullptr);
  // The number fills the first eight hex digits of the last group, followed by 0000: 1 gives
  // 00000001 0000, and 0xFFFFFFFF shows that all 32 bits are kept.
  const std::vector<std::pair<CGDirectDisplayID, std::string>> cases{
      {1, "7D1A5C3E-9B42-8F06-A1D3-000000010000"},
      {0x1A2B3C4D, "7D1A5C3E-9B42-8F06-A1D3-1A2B3C4D0000"},
      {0xFFFFFFFF, "7D1A5C3E-9B42-8F06-A1D3-FFFFFFFF0000"},
  };
  for (const auto& [display, text] : cases) {
    std::optional<UUID> uuid = CGDisplayCreateUUIDFromDisplayID(display);
    ASSERT_TRUE(uuid) << display;
    EXPECT_EQ(CFUUIDCreateString(*uuid), text);
    EXPECT_EQ(CGDisplayCreateUUIDFromDisplayID(display), uuid) << "the same every time";
  }
  EXPECT_FALSE(CGDisplayCreateUUIDFromDisplayID(kCGNullDirectDisplay));

  // A set drops duplicates, so a size of 64 means that no two of the numbers share a UUID.
  std::set<UUID> distinct;
  for (CGDirectDisplayID display = 1; display <= 64; ++display) distinct.insert(*headlessDisplayUUID(display));
  EXPECT_EQ(distinct.size(), 64u);
}

TEST(DisplayUUIDTest, TheInstalledConfigurationAnswersForItsDisplays) {
  ScreenConfiguration::install(std::make_shared<KnownDisplays>());
  EXPECT_EQ(CFUUIDCreateString(*CGDisplayCreateUUIDFromDisplayID(3)), "0F0E0D0C-0B0A-4908-8706-050403020100");
  // Display 1 has a UUID in the test above, but none here: an installed configuration replaces the
  // derived answers, it does not add to them.
  EXPECT_FALSE(CGDisplayCreateUUIDFromDisplayID(1));
  EXPECT_FALSE(CGDisplayCreateUUIDFromDisplayID(kCGNullDirectDisplay));
  ScreenConfiguration::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
