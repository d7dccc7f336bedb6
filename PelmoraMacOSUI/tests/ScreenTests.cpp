#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Screen;

class ScreenLookupTest : public ::testing::Test {
 protected:
  ScreenLookupTest() { platform::ScreenConfiguration::install(screens_); }
  ~ScreenLookupTest() override { platform::ScreenConfiguration::install(nullptr); }

  std::shared_ptr<platform::Window> windowAt(CGRect frame) {
    auto window = std::make_shared<platform::Window>(frame, platform::WindowStyleMask::borderless);
    window->setFrame(frame, false);
    return window;
  }

  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
};

TEST_F(ScreenLookupTest, TheTopLeftCornerFindsTheFirstScreenWhoseFrameHoldsItLikeThePointer) {
  // Two overlapping screens: the list order decides between them.
  auto left = std::make_shared<Screen>(CGRect(0, 0, 1000, 800));
  auto right = std::make_shared<Screen>(CGRect(900, 0, 1000, 800));
  screens_->setScreens({left, right});

  struct Case {
    CGRect frame;  // the corner is (minX, maxY)
    std::shared_ptr<Screen> expected;
  };
  const std::vector<Case> cases{
      {CGRect(100, 500, 200, 300), left},     // (100, 800): the top edge belongs to the screen
      {CGRect(100, -300, 200, 300), nullptr},  // (100, 0): the bottom edge does not
      {CGRect(0, 100, 10, 10), left},         // the left edge belongs
      {CGRect(950, 100, 10, 10), left},       // in both: the first listed wins
      {CGRect(1000, 100, 10, 10), right},     // the right edge of the first does not belong
      {CGRect(1900, 100, 10, 10), nullptr},   // nor the right edge of the last
      {CGRect(-500, 900, 10, 10), nullptr},
  };
  for (const auto& c : cases) {
    auto window = windowAt(c.frame);
    EXPECT_EQ(screenContainingTopLeftCorner(*window), c.expected)
        << c.frame.origin.x << ", " << c.frame.origin.y;
  }
  screens_->setScreens({});
  EXPECT_EQ(screenContainingTopLeftCorner(*windowAt(CGRect(100, 100, 10, 10))), nullptr);
}

TEST_F(ScreenLookupTest, TheSafeAreaFrameLeavesOutTheTopInsetOnlyInCompatibilityMode) {
  Screen::Parameters parameters;
  parameters.frame = CGRect(-1440, 100, 1440, 900);
  parameters.visibleFrame = CGRect(-1440, 100, 1440, 860);
  parameters.safeAreaInsets = platform::NSEdgeInsets{32, 0, 0, 0};
  Screen screen(parameters);

  platform::testing::ScopedEnvironment environment;
  environment.unset("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE");
  EXPECT_EQ(safeAreaFrame(screen), CGRect(-1440, 100, 1440, 900));
  environment.set("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE", "");
  EXPECT_EQ(safeAreaFrame(screen), CGRect(-1440, 100, 1440, 868));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
