/*
 * Checks how screen geometry with a bottom-left origin becomes integer page coordinates, and how
 * windows and displays are named to pages. For a rectangle, a reference frame is chosen, y is
 * taken as the top of that frame minus the top of the rectangle, and the results are truncated to
 * 64-bit integers. The reference is the main display's screen, then the window's own screen or,
 * without a window, the main screen, and finally a zero rectangle. The screen configuration is
 * shared by the process, so tests install one first and remove it when done.
 */
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

// Without a number the screen cannot be matched to a display id, which the fallback tests rely on.
std::shared_ptr<platform::Screen> makeScreen(platform::CGRect frame, std::optional<platform::CGDirectDisplayID> number) {
  platform::Screen::Parameters parameters;
  parameters.frame = frame;
  parameters.screenNumber = number;
  return std::make_shared<platform::Screen>(parameters);
}

/// Screens installed for one test: by default the 1440 by 900 primary
/// display (number 1) at the origin.
class ScreenSpaceTest : public ::testing::Test {
 protected:
  ScreenSpaceTest() {
    screens_->setScreens({makeScreen(platform::CGRect(0, 0, 1440, 900), 1)});
    screens_->setMainDisplayID(1);
    platform::ScreenConfiguration::install(screens_);
  }
  // Uninstalls the configuration so that the next test does not inherit these screens.
  ~ScreenSpaceTest() override { platform::ScreenConfiguration::install(nullptr); }

  static std::string rectJSON(platform::CGRect rect, const platform::Window* window = nullptr) {
    return boost::json::serialize(ScreenCoordinateSpace::topLeftRectDictionary(rect, window));
  }

  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(ScreenCoordinateSpaceTruncation, TruncatesTowardZeroAndSaturatesWhatHasNoIntegerForm) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // A double cannot hold 2^63 - 1, so 2^63 itself is the first value past the range and must
  // saturate; the neighbouring double below it is 1024 smaller and still converts exactly. NaN has
  // no direction to saturate in and becomes 0.
  const struct {
    double value;
    std::int64_t expected;
  } cases[] = {
      {100.9, 100},
      {-0.5, 0},
      {-100.9, -100},
      {399.99, 399},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), max},
      {-std::numeric_limits<double>::infinity(), min},
      {9223372036854775808.0, max},  // 2^63
      {-9223372036854775808.0, min},
      {1e300, max},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenCoordinateSpace::truncatedInteger(c.value), c.expected) << c.value;
  }
}

// The first rectangle gives y = 900 - (600 + 200) = 100. Truncation comes after the subtraction:
// 900 - 800.5 = 99.5 gives 99, whereas truncating the inputs first would give 100. In the last
// case the negative height counts by its magnitude, so the rectangle's top is 0 and y is 900.
TEST_F(ScreenSpaceTest, ConvertsPlatformGeometryIntoPageCoordinatesOfThePrimaryDisplay) {
  EXPECT_EQ(rectJSON(platform::CGRect(100, 600, 400, 200)), R"({"x":100,"y":100,"width":400,"height":200})");
  EXPECT_EQ(rectJSON(platform::CGRect(100.9, 600, 399.99, 200.5)), R"({"x":100,"y":99,"width":399,"height":200})");
  EXPECT_EQ(rectJSON(platform::CGRect(-0.5, 0, 10, 10)), R"({"x":0,"y":890,"width":10,"height":10})");
  EXPECT_EQ(boost::json::serialize(ScreenCoordinateSpace::topLeftPointDictionary(0, 900, nullptr)), R"({"x":0,"y":0})");
  EXPECT_EQ(boost::json::serialize(ScreenCoordinateSpace::topLeftPointDictionary(-20.7, 950.2, nullptr)),
            R"({"x":-20,"y":-50})");
  EXPECT_EQ(ScreenCoordinateSpace::topLeftOrigin(platform::CGRect(100, 600, 400, 200), nullptr),
            (std::pair<std::int64_t, std::int64_t>{100, 100}));
  // Values without an integer form never reach undefined behaviour.
  EXPECT_EQ(rectJSON(platform::CGRect(std::nan(""), 0, 1e300, -1e300)),
            R"({"x":0,"y":900,"width":9223372036854775807,"height":9223372036854775807})");
}

TEST_F(ScreenSpaceTest, EveryWindowIsMeasuredFromTheMainDisplayWhereverItIs) {
  // A display left of the primary and one above it; the main display is
  // listed last.
  screens_->setScreens({makeScreen(platform::CGRect(-1280, 0, 1280, 1024), 2),
                        makeScreen(platform::CGRect(0, 900, 1920, 1080), 3),
                        makeScreen(platform::CGRect(0, 0, 1440, 900), 1)});
  auto window = std::make_shared<platform::Window>(platform::CGRect(-1000, 100, 300, 200),
                                                   platform::WindowStyleMask::borderless);
  // The window lies wholly on display 2, yet display 1 supplies the frame: y is 900 - (100 + 200)
  // = 600, and x stays negative because it is counted from the primary's left edge.
  EXPECT_EQ(referenceScreenFrame(window.get()), platform::CGRect(0, 0, 1440, 900));
  EXPECT_EQ(rectJSON(window->frame(), window.get()), R"({"x":-1000,"y":600,"width":300,"height":200})");
  // A rectangle above the main display gets a negative y: 900 - (1500 + 100) = -700.
  EXPECT_EQ(rectJSON(platform::CGRect(10, 1500, 100, 100), window.get()), R"({"x":10,"y":-700,"width":100,"height":100})");
}

TEST_F(ScreenSpaceTest, WithoutTheMainDisplayTheReferenceFallsBackInOrder) {
  auto left = makeScreen(platform::CGRect(-1280, 0, 1280, 1024), 2);
  auto unnumbered = makeScreen(platform::CGRect(0, 0, 800, 600), std::nullopt);
  screens_->setScreens({unnumbered, left});
  // No installed screen carries 9, so the lookup by main display id fails and the fallbacks come
  // into play.
  screens_->setMainDisplayID(9);
  auto window = std::make_shared<platform::Window>(platform::CGRect(-1000, 100, 300, 200),
                                                   platform::WindowStyleMask::borderless);
  EXPECT_EQ(referenceScreenFrame(window.get()), left->frame());  // the window's screen
  EXPECT_EQ(referenceScreenFrame(nullptr), platform::Screen::main()->frame());

  // The window now has no screen either, which leaves the zero rectangle and makes y 0 - 800.
  screens_->setScreens({});
  EXPECT_EQ(referenceScreenFrame(window.get()), platform::CGRect::zero());
  // With no screen at all, "y" is the negated top of the rectangle.
  EXPECT_EQ(rectJSON(platform::CGRect(100, 600, 400, 200)), R"({"x":100,"y":-800,"width":400,"height":200})");
}

TEST_F(ScreenSpaceTest, NamesWindowsAndDisplaysAsPagesSeeThem) {
  EXPECT_EQ(ScreenCoordinateSpace::screenDisplayID(*makeScreen(platform::CGRect(0, 0, 10, 10), 42)), 42u);
  EXPECT_EQ(ScreenCoordinateSpace::screenDisplayID(*makeScreen(platform::CGRect(0, 0, 10, 10), std::nullopt)),
            std::nullopt);
  // The description entry is text instead of a number, and it is refused, not parsed into 7.
  platform::Screen::Parameters textual;
  textual.frame = platform::CGRect(0, 0, 10, 10);
  textual.deviceDescription["NSScreenNumber"] = platform::CFString::create("7");
  EXPECT_EQ(ScreenCoordinateSpace::screenDisplayID(platform::Screen(textual)), std::nullopt);

  auto window = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  EXPECT_EQ(ScreenCoordinateSpace::mediaSourceId(*window), "window:" + std::to_string(window->windowNumber()) + ":0");
  // The handle is the content view's address in decimal, hence 0 until a view is set.
  EXPECT_EQ(ScreenCoordinateSpace::nativeWindowHandle(*window), "0");
  auto view = std::make_shared<platform::View>(platform::CGRect(0, 0, 100, 100));
  window->setContentView(view);
  EXPECT_EQ(ScreenCoordinateSpace::nativeWindowHandle(*window),
            std::to_string(reinterpret_cast<std::uintptr_t>(view.get())));
}

TEST(MediaSourceIdTest, ReadsBothKindsAndRefusesMalformedIds) {
  using Kind = ScreenCoordinateSpace::MediaSource::Kind;
  using Source = ScreenCoordinateSpace::MediaSource;
  // An id needs three pieces, a known lower-case kind and a number that fits 32 unsigned bits. A
  // sign is accepted as long as the value stays in range: +7 and -0 pass, -1 does not. The last
  // piece is not held to 0, as "anything" shows.
  const struct {
    const char* id;
    std::optional<Source> expected;
  } cases[] = {
      {"screen:1:0", Source{Kind::screen, 1}},
      {"window:4294967295:0", Source{Kind::window, 4294967295u}},
      {"screen::1:0", Source{Kind::screen, 1}},  // empty pieces are dropped
      {"window:+7:anything", Source{Kind::window, 7}},
      {"window:-0:0", Source{Kind::window, 0}},
      {"window:4294967296:0", std::nullopt},  // past 32 bits
      {"window:99999999999999999999999:0", std::nullopt},
      {"window:-1:0", std::nullopt},
      {"window:1", std::nullopt},  // two pieces
      {"window:1:0:0", std::nullopt},  // four pieces
      {"Window:1:0", std::nullopt},
      {"tab:1:0", std::nullopt},
      {"window:1a:0", std::nullopt},
      {"window:+:0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenCoordinateSpace::readMediaSourceId(c.id), c.expected) << c.id;
  }
  // Narrows the reading to windows: a well-formed screen id yields no window number.
  EXPECT_EQ(ScreenCoordinateSpace::mediaSourceWindowNumber("window:12:0"), 12u);
  EXPECT_EQ(ScreenCoordinateSpace::mediaSourceWindowNumber("screen:12:0"), std::nullopt);
}

TEST(ScreenCoordinateSpaceTest, TheReferenceScreenIsTheMainDisplaysWithItsFallbacks) {
  auto screens = std::make_shared<platform::HeadlessScreenConfiguration>();
  platform::ScreenConfiguration::install(screens);
  auto screen = [](platform::CGRect frame, std::optional<platform::CGDirectDisplayID> number) {
    platform::Screen::Parameters parameters;
    parameters.frame = frame;
    parameters.screenNumber = number;
    return std::make_shared<platform::Screen>(parameters);
  };
  const auto left = screen(platform::CGRect(-1280, 0, 1280, 800), 2);
  const auto primary = screen(platform::CGRect(0, 0, 1440, 900), 1);
  const auto unnumbered = screen(platform::CGRect(1440, 0, 1024, 768), std::nullopt);
  // Spans x 1500 to 1700, inside the unnumbered screen that covers 1440 to 2464, so that screen is
  // the window's own.
  auto window = std::make_shared<platform::Window>(platform::CGRect(1500, 100, 200, 200), platform::WindowStyleMask::titled);

  screens->setScreens({left, primary, unnumbered});
  EXPECT_EQ(referenceScreenFrame(window.get()), primary->frame());
  screens->setMainDisplayID(7);
  EXPECT_EQ(referenceScreenFrame(window.get()), unnumbered->frame());  // the window's screen
  EXPECT_EQ(referenceScreenFrame(nullptr), left->frame());             // the main screen
  // Until now the first listed screen served as the main screen; an explicit choice replaces it.
  screens->setMainScreen(unnumbered);
  EXPECT_EQ(referenceScreenFrame(nullptr), unnumbered->frame());
  screens->setScreens({});
  EXPECT_EQ(referenceScreenFrame(window.get()), platform::CGRect::zero());
  // This test has no fixture to uninstall its screens, and the EXPECT checks above do not end it
  // early.
  platform::ScreenConfiguration::install(nullptr);
}

}  // namespace tovel
