/*
 * Checks how screens are found, named, ordered and measured, and how a window's top-left corner is
 * converted. The fixture installs headless screens, an event queue and a window server as
 * process-wide sources; a test fills what it needs, calls the free functions and compares the
 * screen or geometry that comes back. Screen frames have y growing upwards, while the rectangle
 * lookup and the window list use top-left coordinates, so several expected numbers come from a
 * flip or from deciding which screen owns an edge. The last test needs no sources and covers the
 * origin type with its encoding.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/DisplayUUID.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Screen;

// The sources are shared between the fixture and the global install points, so a test can change
// screens_ or windowServer_ after construction and the functions under test see the change.
class ScreenLookupTest : public ::testing::Test {
 protected:
  ScreenLookupTest() {
    platform::ScreenConfiguration::install(screens_);
    platform::EventQueue::install(events_);
    platform::WindowServer::install(windowServer_);
  }
  // Null clears the globals, so a later test cannot read this one's screens, pointer or windows.
  ~ScreenLookupTest() override {
    platform::ScreenConfiguration::install(nullptr);
    platform::EventQueue::install(nullptr);
    platform::WindowServer::install(nullptr);
  }

  // Leaving out the number makes a screen without a display number, which changes its identity
  // text and keeps it from matching a UUID.
  static std::shared_ptr<Screen> screen(CGRect frame, std::optional<platform::CGDirectDisplayID> number = {},
                                        std::optional<CGRect> visible = {}) {
    return std::make_shared<Screen>(
        Screen::Parameters{.frame = frame, .visibleFrame = visible, .screenNumber = number});
  }

  // A missing layer or missing bounds leaves the key out altogether, which is not the same as
  // layer 0. The entries share window number 7, so what sets them apart is their place in the
  // list, their layer and their bounds.
  static platform::CFTypeRef windowEntry(std::optional<int> layer, std::optional<CGRect> bounds) {
    auto entry = platform::CFDictionary::create({{platform::kCGWindowNumber, platform::CFNumber::create(7)},
                                                 {platform::kCGWindowIsOnscreen, platform::CFBoolean::get(true)}});
    if (layer) entry->set(platform::kCGWindowLayer, platform::CFNumber::create(*layer));
    if (bounds) entry->set(platform::kCGWindowBounds, platform::CGRectCreateDictionaryRepresentation(*bounds));
    return entry;
  }

  std::shared_ptr<platform::Window> windowAt(CGRect frame) {
    auto window = std::make_shared<platform::Window>(frame, platform::WindowStyleMask::borderless);
    window->setFrame(frame, false);
    return window;
  }

  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  std::shared_ptr<platform::HeadlessEventQueue> events_ = std::make_shared<platform::HeadlessEventQueue>();
  std::shared_ptr<platform::HeadlessWindowServer> windowServer_ = std::make_shared<platform::HeadlessWindowServer>();
  testing::LogCapture log_;
};

TEST_F(ScreenLookupTest, TheTopLeftCornerFindsTheFirstScreenWhoseFrameHoldsItLikeThePointer) {
  // Two overlapping screens: the list order decides between them.
  auto left = std::make_shared<Screen>(CGRect(0, 0, 1000, 800));
  // Covers x from 900 to 1900, so the band from 900 to 1000 lies in both screens.
  auto right = std::make_shared<Screen>(CGRect(900, 0, 1000, 800));
  screens_->setScreens({left, right});

  struct Case {
    CGRect frame;  // the corner is (minX, maxY)
    std::shared_ptr<Screen> expected;
  };
  // The corner's x may equal a frame's left edge but not its right, and its y may equal the top
  // but not the bottom. The fourth row has its corner at (950, 110), which both frames hold. The
  // fifth, at x = 1000, has just left the first frame and falls to the second.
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
  // With no screens the search ends in null, not in some default screen.
  screens_->setScreens({});
  EXPECT_EQ(screenContainingTopLeftCorner(*windowAt(CGRect(100, 100, 10, 10))), nullptr);
}

TEST_F(ScreenLookupTest, TheSafeAreaFrameLeavesOutTheTopInsetOnlyInCompatibilityMode) {
  Screen::Parameters parameters;
  parameters.frame = CGRect(-1440, 100, 1440, 900);
  // The visible frame is 40 shorter than the full frame while the inset is 32, so the resulting
  // height shows which of the two was used.
  parameters.visibleFrame = CGRect(-1440, 100, 1440, 860);
  parameters.safeAreaInsets = platform::NSEdgeInsets{32, 0, 0, 0};
  Screen screen(parameters);

  platform::testing::ScopedEnvironment environment;
  // Unset first, because the variable may already exist in the environment the tests run in.
  environment.unset("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE");
  EXPECT_EQ(safeAreaFrame(screen), CGRect(-1440, 100, 1440, 900));
  environment.set("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE", "");
  // The inset comes off the full frame: 900 - 32 = 868, not the visible 860. The origin stays at y
  // = 100, since the removed band is at the top and y grows upwards.
  EXPECT_EQ(safeAreaFrame(screen), CGRect(-1440, 100, 1440, 868));
}

TEST_F(ScreenLookupTest, TheIdentityIsTheDisplayNumberAndSizeOrTheWholeFrame) {
  // With a number the origin plays no part, so a display keeps its identity when it is moved. The
  // second check shows that fractions are kept and that the largest 32-bit number prints as
  // unsigned, not as -1. Without a number the origin joins in to tell screens of equal size apart.
  EXPECT_EQ(id(*screen(CGRect(0, 0, 1440, 900), 5)), "5{1440, 900}");
  EXPECT_EQ(id(*screen(CGRect(-1280.5, 0, 1280.25, 800), 4294967295u)), "4294967295{1280.25, 800}");
  EXPECT_EQ(id(*screen(CGRect(-1440, 100, 1440, 900))), "{-1440, 100, 1440, 900}");
}

TEST_F(ScreenLookupTest, DisplaysMatchMainOrTheirUUIDText) {
  auto first = screen(CGRect(0, 0, 1440, 900), 5);
  auto unnumbered = screen(CGRect(1440, 0, 800, 600));
  // No main screen has been named yet, so the first in the list serves as main until setMainScreen
  // picks another.
  screens_->setScreens({first, unnumbered});
  // The UUID is derived from the display number, which is why a screen without a number has none
  // to match.
  const std::string uuid = platform::CFUUIDCreateString(*platform::CGDisplayCreateUUIDFromDisplayID(5));
  EXPECT_EQ(uuid, "7D1A5C3E-9B42-8F06-A1D3-000000050000");

  EXPECT_TRUE(isDisplay(*first, "Main"));
  EXPECT_FALSE(isDisplay(*unnumbered, "Main"));
  EXPECT_TRUE(isDisplay(*first, uuid));
  std::string lower = uuid;
  // std::tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(isDisplay(*first, lower)) << "compared exactly";
  EXPECT_FALSE(isDisplay(*first, "5{1440, 900}"));
  EXPECT_FALSE(isDisplay(*unnumbered, uuid));
  EXPECT_FALSE(isDisplay(*unnumbered, ""));

  // Being main belongs to the configuration and not to the screen, so the same two objects swap
  // their answers.
  screens_->setMainScreen(unnumbered);
  EXPECT_TRUE(isDisplay(*unnumbered, "Main")) << "a screen without a number can still be the main one";
  EXPECT_FALSE(isDisplay(*first, "Main"));
  screens_->setScreens({});
  EXPECT_FALSE(isDisplay(*first, "Main")) << "no main screen without screens";
}

TEST_F(ScreenLookupTest, NewWindowsAreCentredAndRaisedWhenThereIsRoomAbove) {
  struct Case {
    CGRect frame;
    platform::CGSize size;
    TopLeftOrigin expected;
  };
  // Half of the room above the centred window is added to its top, and the rows put the limit for
  // doing so between 15 and 16 points. In the fourth row the centred top is (800 + 900) / 2 = 850,
  // which leaves room -50 and no raise. In the last, x is -1440 + (1440 - 400) / 2 = -920; the
  // centred top is 200 + (900 + 300) / 2 = 800, the room up to 1100 is 300, and half of it gives
  // 950.
  const std::vector<Case> cases{
      {CGRect(0, 0, 1000, 800), {200, 100}, {400, 625}},    // centred top 450, room 350: raised by 175
      {CGRect(0, 0, 1000, 800), {200, 770}, {400, 785}},    // room 15: stays centred
      {CGRect(0, 0, 1000, 800), {200, 768}, {400, 792}},    // room 16: raised by 8
      {CGRect(0, 0, 1000, 800), {1200, 900}, {-100, 850}},  // taller than the screen
      {CGRect(-1440, 200, 1440, 900), {400, 300}, {-920, 950}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(center(*screen(c.frame, 1), c.size), c.expected) << c.expected.description();
  }
}

TEST_F(ScreenLookupTest, ScreensAreOrderedLeftToRightThenBottomToTop) {
  // Touching is enough to be ordered: the first frame ends at x = 100, where the second begins.
  // The same holds vertically, where a top at 0 meets a bottom at 0.
  EXPECT_TRUE(sortFrames(CGRect(0, 0, 100, 100), CGRect(100, 0, 100, 100)));
  EXPECT_FALSE(sortFrames(CGRect(100, 0, 100, 100), CGRect(0, 0, 100, 100)));
  EXPECT_TRUE(sortFrames(CGRect(0, -100, 100, 100), CGRect(0, 0, 100, 100))) << "the lower one first";
  EXPECT_FALSE(sortFrames(CGRect(0, 0, 100, 100), CGRect(50, 50, 100, 100))) << "overlapping frames";

  auto primary = screen(CGRect(0, 0, 1440, 900), 1);
  auto rightOf = screen(CGRect(1440, 0, 1920, 1080), 2);
  auto leftOf = screen(CGRect(-1280, 0, 1280, 800), 3);
  auto below = screen(CGRect(0, -900, 1440, 900), 4);
  screens_->setScreens({primary, rightOf, leftOf, below});
  // Insertion order decides what the test leaves unordered: the screen
  // below the primary one also lies below the left one's bottom edge.
  const std::vector<std::shared_ptr<Screen>> order{below, leftOf, primary, rightOf};
  EXPECT_EQ(sortedScreens(), order);

  // Neighbours follow the sorted order and not the installed one. The flag says whether to wrap:
  // after rightOf comes null without it, and below with it.
  EXPECT_EQ(next(*leftOf, false), primary);
  EXPECT_EQ(next(*rightOf, false), nullptr);
  EXPECT_EQ(next(*rightOf, true), below);
  EXPECT_EQ(previous(*primary, false), leftOf);
  EXPECT_EQ(previous(*below, false), nullptr);
  EXPECT_EQ(previous(*below, true), rightOf);
  // This screen is not in the installed list, so it has no place to step from, and wrapping does
  // not give it one.
  auto detached = screen(CGRect(0, 0, 10, 10), 9);
  EXPECT_EQ(next(*detached, true), nullptr);
  EXPECT_EQ(previous(*detached, true), nullptr);

  screens_->setScreens({primary});
  // A lone screen is its own neighbour when wrapping, so a caller can get back the screen it
  // passed in.
  EXPECT_EQ(next(*primary, true), primary);
  EXPECT_EQ(previous(*primary, true), primary);
  EXPECT_EQ(next(*primary, false), nullptr);
}

TEST_F(ScreenLookupTest, TheScreenHoldingARectangleInTopLeftCoordinates) {
  // Two screens side by side; in top-left coordinates (primary height 800)
  // their visible frames are (0, 20, 1000, 780) and (1000, 20, 1000, 780).
  auto first = screen(CGRect(0, 0, 1000, 800), 1, CGRect(0, 0, 1000, 780));
  auto second = screen(CGRect(1000, 0, 1000, 800), 2, CGRect(1000, 0, 1000, 780));
  screens_->setScreens({first});
  EXPECT_EQ(screenContaining(CGRect(-5000, -5000, 10, 10)), first) << "the only screen, whatever the rectangle";

  screens_->setScreens({first, second});
  struct Case {
    std::string label;
    CGRect rect;
    std::shared_ptr<Screen> expected;
  };
  // The centre decides first, and (900, 100, 200, 200) has it at x = 1000, the second screen's
  // left edge. If no visible frame holds the centre, the larger overlap wins. The third row is
  // centred at (950, 15), above y = 20, and overlaps the first by 200 by 10 and the second by 100
  // by 10. The fourth overlaps both by 100 by 10, so the first listed wins.
  const std::vector<Case> cases{
      {"centre on the second", CGRect(1100, 100, 200, 200), second},
      {"centre on the shared edge belongs to the second", CGRect(900, 100, 200, 200), second},
      {"centre above both, overlapping the first more", CGRect(800, 0, 300, 30), first},
      {"centre above both, overlapping both equally", CGRect(900, 0, 200, 30), first},
      {"touching no screen", CGRect(5000, 5000, 10, 10), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(screenContaining(c.rect), c.expected) << c.label;
  screens_->setScreens({});
  EXPECT_EQ(screenContaining(CGRect(0, 0, 10, 10)), nullptr);
}

TEST_F(ScreenLookupTest, ThePointerBelongsToTheScreenWhoseTopEdgeItIsOn) {
  auto first = screen(CGRect(0, 0, 1000, 800), 1);
  auto second = screen(CGRect(1000, 0, 1000, 800), 2);
  screens_->setScreens({first, second});
  // The edge rule is the one used for a window's corner: y = 800 is inside and y = 0 is not, x =
  // 1000 already belongs to the second screen, and x = 2000 to none.
  const std::vector<std::pair<platform::CGPoint, std::shared_ptr<Screen>>> cases{
      {{10, 800}, first},  {{10, 0}, nullptr}, {{1000, 400}, second},
      {{999.5, 1}, first}, {{2000, 400}, nullptr},
  };
  for (const auto& [point, expected] : cases) {
    // The function takes no point; it reads the pointer from the installed event queue.
    events_->setMouseLocation(point);
    EXPECT_EQ(screenContainingMouse(), expected) << point.x << ", " << point.y;
  }
}

TEST_F(ScreenLookupTest, TheActiveWindowIsTheFrontmostOfTheNormalLayer) {
  auto first = screen(CGRect(0, 0, 1000, 800), 1);
  auto second = screen(CGRect(1000, 0, 1000, 800), 2);
  screens_->setScreens({first, second});
  // An ended session gives no window list at all, which is a different input from the empty list
  // at the end of this test.
  windowServer_->endSession();
  EXPECT_EQ(screenContainingActiveWindow(), nullptr) << "no window list";

  // The list runs from front to back. Layer 25 and the entry without a layer are passed over, so
  // the first window of layer 0 decides; its centre (1350, 200) is on the second screen. The last
  // entry would have given the first screen.
  windowServer_->setWindows({windowEntry(25, CGRect(0, 0, 100, 100)), windowEntry(std::nullopt, CGRect(0, 0, 100, 100)),
                             windowEntry(0, CGRect(1200, 100, 300, 200)), windowEntry(0, CGRect(0, 0, 100, 100))});
  EXPECT_EQ(screenContainingActiveWindow(), second);
  // The search stops at the frontmost window of layer 0 even though it has no bounds. Going on to
  // the next entry would name the second screen for a window that is not the active one.
  windowServer_->setWindows({windowEntry(3, CGRect(0, 0, 100, 100)), windowEntry(0, std::nullopt),
                             windowEntry(0, CGRect(1200, 100, 300, 200))});
  EXPECT_EQ(screenContainingActiveWindow(), nullptr) << "the frontmost normal window has no bounds";
  windowServer_->setWindows({});
  EXPECT_EQ(screenContainingActiveWindow(), nullptr);
}

TEST(TopLeftOriginTest, ConvertsFramesAndCodesAsXAndY) {
  // A rectangle's y is its bottom edge, so the height is taken off on the way in and added on the
  // way back: 500 - 100 = 400, then 400 + 100 = 500.
  EXPECT_EQ(rectWithTopLeft({10, 500}, {200, 100}), CGRect(10, 400, 200, 100));
  EXPECT_EQ(topLeftOrigin(CGRect(10, 400, 200, 100)), (TopLeftOrigin{10, 500}));
  CGRect rect(0, 0, 50, 40);
  // Moves the rectangle in place and keeps its size, so y becomes 300 - 40 = 260.
  setTopLeftOrigin(rect, {-20, 300});
  EXPECT_EQ(rect, CGRect(-20, 260, 50, 40));
  platform::Window window(CGRect(30, 60, 300, 200), platform::WindowStyleMask::borderless);
  window.setFrame(CGRect(30, 60, 300, 200), false);
  EXPECT_EQ(topLeftOrigin(window), (TopLeftOrigin{30, 260}));

  EXPECT_EQ((TopLeftOrigin{10, 500.5}).description(), "{10, 500.5}");
  // Equal origins must hash alike, or hashed containers could not find them again.
  EXPECT_EQ(std::hash<TopLeftOrigin>{}({1, 2}), std::hash<TopLeftOrigin>{}({1, 2}));
  EXPECT_NE((TopLeftOrigin{1, 2}), (TopLeftOrigin{2, 1}));

  const platform::CFTypeRef encoded = CFEncoder().encode(TopLeftOrigin{10.5, -3});
  auto dictionary = platform::cfCast<platform::CFDictionary>(encoded);
  // A failed cast has to end the test here, as the next line goes through the pointer.
  ASSERT_TRUE(dictionary);
  // Two entries mean that nothing besides x and y is written. The fractional and the negative
  // value must both survive the way back.
  EXPECT_EQ(dictionary->count(), 2u);
  EXPECT_EQ(CFDecoder().decode<TopLeftOrigin>(encoded), (TopLeftOrigin{10.5, -3}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
