/*
 * Tests the screen objects and the configuration that supplies them, using a headless
 * configuration installed for the length of each test. The fixture also counts screen-parameter
 * notifications, so the tests check both what a lookup returns and whether a change was announced.
 * They cover the default screen, an empty list, the values a screen accepts, edits to the list,
 * the choice of main screen and the search for the screen under a frame.
 */
#include "Platform/Events/Screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Reads the display number out of the device description; a missing entry and one that is not a
// number both give an empty result.
std::optional<std::uint32_t> screenNumber(const Screen& screen) {
  auto entry = screen.deviceDescription().find(NSScreenNumber);
  if (entry == screen.deviceDescription().end()) return std::nullopt;
  auto number = cfCast<CFNumber>(entry->second);
  if (!number) return std::nullopt;
  return number->unsignedIntValue();
}

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() {
    // Installed before the observer is added, so the counter starts with the test's screens in
    // place.
    ScreenConfiguration::install(screens);
    token_ = NotificationCenter::defaultCenter()->addObserver(
        NotificationName(NSApplicationDidChangeScreenParametersNotification), {},
        [this](const Notification&) { ++parameterChanges; });
  }
  ~ScreenTest() override {
    // Goes first because its handler captures the fixture; afterwards the shared configuration no
    // longer points at the test's screens.
    NotificationCenter::defaultCenter()->removeObserver(token_);
    ScreenConfiguration::install(nullptr);
  }

  std::shared_ptr<HeadlessScreenConfiguration> screens = std::make_shared<HeadlessScreenConfiguration>();
  int parameterChanges = 0;

 private:
  NotificationObserverToken token_;
};

TEST_F(ScreenTest, AHeadlessSessionHasOneDefaultScreen) {
  auto list = Screen::screens();
  ASSERT_EQ(list.size(), 1u);
  const Screen& screen = *list.front();
  EXPECT_EQ(screen.frame(), CGRect(0, 0, 1920, 1080));
  EXPECT_EQ(screen.visibleFrame(), screen.frame());
  EXPECT_EQ(screen.safeAreaInsets(), NSEdgeInsets());
  EXPECT_EQ(screen.backingScaleFactor(), 1);
  EXPECT_EQ(screenNumber(screen), 1u);
  EXPECT_EQ(Screen::main(), list.front());
  EXPECT_EQ(CGMainDisplayID(), screenNumber(screen));
  EXPECT_EQ(screen.localizedName(), "Headless Display");
  EXPECT_EQ(screen.colorSpaceName(), "sRGB IEC61966-2.1");
  EXPECT_EQ(screen.bitsPerPixel(), 24);
  EXPECT_EQ(screen.bitsPerSample(), 8);
  EXPECT_EQ(screen.maximumFramesPerSecond(), 60);
  EXPECT_EQ(screen.rotation(), 0);
  EXPECT_FALSE(screen.isBuiltin());
  EXPECT_FALSE(CGDisplayUsesForceToGray());
  // A new session has a screen of its own.
  EXPECT_NE(HeadlessScreenConfiguration().screens().front(), list.front());
}

TEST_F(ScreenTest, WithoutScreensEveryLookupFindsNoneButTheMainDisplayRemains) {
  screens->setScreens({});
  EXPECT_TRUE(Screen::screens().empty());
  EXPECT_EQ(Screen::main(), nullptr);
  EXPECT_EQ(Screen::showingMostOf(CGRect(0, 0, 100, 100)), nullptr);
  // The display number has a default of its own and does not depend on an attached screen.
  EXPECT_EQ(CGMainDisplayID(), HeadlessScreenConfiguration::defaultDisplayID);
  EXPECT_EQ(parameterChanges, 1);
}

TEST_F(ScreenTest, AScreenKeepsWhatItWasMadeWith) {
  CFTypeRef name = CFString::create("Built-in");
  // The numbers differ from field to field, so that a getter wired to the wrong one shows. The
  // description also has a text under the number's key, to be overwritten by 7.
  Screen screen(Screen::Parameters{.frame = CGRect(-1440, 0, 1440, 900),
                                   .visibleFrame = CGRect(-1440, 0, 1440, 875),
                                   .safeAreaInsets = {.top = 32},
                                   .backingScaleFactor = 2,
                                   .screenNumber = 7,
                                   .deviceDescription = {{"NSDeviceName", name},
                                                         {"NSScreenNumber", CFString::create("not a number")}},
                                   .localizedName = "Built-in Retina Display",
                                   .colorSpaceName = "Color LCD",
                                   .bitsPerPixel = 30,
                                   .bitsPerSample = 10,
                                   .maximumFramesPerSecond = 120,
                                   .rotation = 90,
                                   .builtIn = true});
  EXPECT_EQ(screen.frame(), CGRect(-1440, 0, 1440, 900));
  EXPECT_EQ(screen.visibleFrame(), CGRect(-1440, 0, 1440, 875));
  EXPECT_EQ(screen.safeAreaInsets().top, 32);
  EXPECT_EQ(screen.backingScaleFactor(), 2);
  EXPECT_EQ(screenNumber(screen), 7u);  // the display number replaces the given entry
  EXPECT_EQ(screen.deviceDescription().at("NSDeviceName"), name);
  EXPECT_EQ(screen.localizedName(), "Built-in Retina Display");
  EXPECT_EQ(screen.colorSpaceName(), "Color LCD");
  EXPECT_EQ(screen.bitsPerPixel(), 30);
  EXPECT_EQ(screen.bitsPerSample(), 10);
  EXPECT_EQ(screen.maximumFramesPerSecond(), 120);
  EXPECT_EQ(screen.rotation(), 90);
  EXPECT_TRUE(screen.isBuiltin());

  // With a frame alone, the visible frame falls back to the frame, no display number is entered,
  // the name is empty text and the colour space is absent.
  Screen unnumbered(CGRect(0, 0, 800, 600));
  EXPECT_EQ(unnumbered.visibleFrame(), unnumbered.frame());
  EXPECT_FALSE(unnumbered.deviceDescription().contains(NSScreenNumber));
  EXPECT_EQ(unnumbered.localizedName(), "");
  EXPECT_FALSE(unnumbered.colorSpaceName().has_value());

  // Gray drawing is the whole system's, and switching it posts nothing.
  screens->setForceToGray(true);
  EXPECT_TRUE(CGDisplayUsesForceToGray());
  screens->setForceToGray(false);
  EXPECT_FALSE(CGDisplayUsesForceToGray());
  EXPECT_EQ(parameterChanges, 0);
}

TEST_F(ScreenTest, ImpossibleScreensAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case breaks one rule. The visible frame, for example, starts at y 10 and is 100 high, so
  // it ends at 110 while the frame ends at 100. NaN needs cases of its own because each ordering
  // comparison with it is false, so a check for values below zero lets it through.
  const std::vector<std::pair<std::string, Screen::Parameters>> cases = {
      {"empty frame", {.frame = CGRect(0, 0, 0, 100)}},
      {"frame not finite", {.frame = CGRect(0, nan, 100, 100)}},
      {"visible frame beyond the frame", {.frame = CGRect(0, 0, 100, 100), .visibleFrame = CGRect(0, 10, 100, 100)}},
      {"negative inset", {.frame = CGRect(0, 0, 100, 100), .safeAreaInsets = {.bottom = -1}}},
      {"zero scale", {.frame = CGRect(0, 0, 100, 100), .backingScaleFactor = 0}},
      {"scale not finite", {.frame = CGRect(0, 0, 100, 100), .backingScaleFactor = nan}},
      {"negative depth", {.frame = CGRect(0, 0, 100, 100), .bitsPerPixel = -1}},
      {"negative sample depth", {.frame = CGRect(0, 0, 100, 100), .bitsPerSample = -8}},
      {"negative refresh rate", {.frame = CGRect(0, 0, 100, 100), .maximumFramesPerSecond = -60}},
      {"rotation not finite", {.frame = CGRect(0, 0, 100, 100), .rotation = nan}},
  };
  for (const auto& [name, parameters] : cases) {
    SCOPED_TRACE(name);
    // Catches by hand rather than with EXPECT_THROW, because the exception's name is checked too.
    try {
      Screen screen(parameters);
      // Non-fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& error) {
      EXPECT_EQ(error.name(), NSInvalidArgumentException);
    }
  }
}

TEST_F(ScreenTest, ChangingTheListPostsOnlyRealChanges) {
  auto primary = std::make_shared<Screen>(CGRect(0, 0, 1440, 900));
  auto secondary = std::make_shared<Screen>(CGRect(1440, 0, 1920, 1080));
  // Two screens arrive in one call and make one post.
  screens->setScreens({primary, secondary});
  EXPECT_EQ(parameterChanges, 1);
  screens->setScreens({primary, secondary});  // the same arrangement
  EXPECT_EQ(parameterChanges, 1);
  screens->setScreens({secondary, primary});  // another primary screen
  EXPECT_EQ(parameterChanges, 2);
  EXPECT_EQ(Screen::screens().front(), secondary);

  screens->setMainDisplayID(5);
  // Repeats the same number and adds nothing: the count goes from 2 to 3 over both calls.
  screens->setMainDisplayID(5);
  EXPECT_EQ(CGMainDisplayID(), 5u);
  EXPECT_EQ(parameterChanges, 3);

  screens->setMainScreen(primary);  // the key window moved: no parameters changed
  EXPECT_EQ(parameterChanges, 3);
}

TEST_F(ScreenTest, ABadListChangesNothing) {
  auto screen = std::make_shared<Screen>(CGRect(0, 0, 100, 100));
  const auto before = Screen::screens();
  // One list holds a null, the other the same screen twice; each is refused as a whole, with the
  // old list kept and nothing posted.
  for (const auto& list : std::vector<std::vector<std::shared_ptr<Screen>>>{{screen, nullptr}, {screen, screen}}) {
    EXPECT_THROW(screens->setScreens(list), Exception);
  }
  EXPECT_EQ(Screen::screens(), before);
  EXPECT_EQ(parameterChanges, 0);
}

TEST_F(ScreenTest, TheMainScreenIsTheChosenAttachedScreenElseTheFirst) {
  auto first = std::make_shared<Screen>(CGRect(0, 0, 1440, 900));
  auto second = std::make_shared<Screen>(CGRect(1440, 0, 1920, 1080));
  screens->setScreens({first, second});
  EXPECT_EQ(Screen::main(), first);
  screens->setMainScreen(second);
  EXPECT_EQ(Screen::main(), second);
  // A screen that is not in the list cannot be chosen, and the failed call leaves the earlier
  // choice standing.
  EXPECT_THROW(screens->setMainScreen(std::make_shared<Screen>(CGRect(0, 0, 10, 10))), Exception);
  EXPECT_EQ(Screen::main(), second);

  screens->setScreens({first});  // the main screen was unplugged
  // The first screen stands in, but the choice itself is not forgotten, as the next step shows.
  EXPECT_EQ(Screen::main(), first);
  screens->setScreens({first, second});  // and comes back: it holds the key window again
  EXPECT_EQ(Screen::main(), second);
  // Null withdraws the choice.
  screens->setMainScreen(nullptr);
  EXPECT_EQ(Screen::main(), first);
}

TEST_F(ScreenTest, AFrameBelongsToTheScreenShowingMostOfItTheFirstOnATie) {
  auto left = std::make_shared<Screen>(CGRect(0, 0, 1000, 800));
  auto right = std::make_shared<Screen>(CGRect(1000, 0, 1000, 800));
  screens->setScreens({left, right});
  // Spans x 900 to 1100: 100 by 100 on either side, a tie that the earlier screen in the list
  // wins.
  EXPECT_EQ(Screen::showingMostOf(CGRect(900, 0, 200, 100)), left);
  // Spans x 950 to 1150: 50 wide on the left screen against 150 on the right.
  EXPECT_EQ(Screen::showingMostOf(CGRect(950, 0, 200, 100)), right);
  EXPECT_EQ(Screen::showingMostOf(CGRect(2000, 0, 10, 10)), nullptr);  // touching is not showing
}

}  // namespace
}  // namespace platform
