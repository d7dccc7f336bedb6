/*
 * Checks where windows are placed: remembered positions, the screen a presentation mode picks, and
 * centring. Screens and mouse are headless, and the defaults store lives in a temporary folder. A
 * remembered position goes from the window's frame, measured from the bottom left, to a top-left
 * origin stored under the window's identifier and the screen's identity, and restoring runs the
 * same way back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <cmath>
#include <string>

#include "PelmoraMacOSUI/Screen.hpp"
#include "PelmoraMacOSUI/WindowPresentationMode.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Screen;

class PlacedWindow final : public platform::Window, public CacheablePosition {
 public:
  PlacedWindow(std::string id, CGRect frame)
      : platform::Window(frame, platform::WindowStyleMask::titled), id_(std::move(id)) {
    // Sets the frame outright, so that `frame()` equals the given rectangle whatever the base
    // constructor makes of it for a titled window.
    setFrame(frame, false);
  }
  std::string cachedPositionIdentifier() const override { return id_; }

 private:
  std::string id_;
};

class WindowPlacementTest : public ::testing::Test {
 protected:
  WindowPlacementTest() {
    environment_.set("XDG_CONFIG_HOME", (folder_.path() / "config").string());
    // The store is dropped after the variable is set, so that the next use builds it in the
    // temporary folder.
    platform::UserDefaults::resetStandardUserDefaults();
    platform::ScreenConfiguration::install(screens_);
    platform::EventQueue::install(events_);
    screens_->setScreens({display_});
  }
  ~WindowPlacementTest() override {
    platform::ScreenConfiguration::install(nullptr);
    platform::EventQueue::install(nullptr);
    // Runs before the members are destroyed, so no later test is handed a store tied to this
    // folder.
    platform::UserDefaults::resetStandardUserDefaults();
  }

  static std::shared_ptr<Screen> makeScreen(CGRect frame, platform::CGDirectDisplayID number) {
    return std::make_shared<Screen>(Screen::Parameters{.frame = frame, .screenNumber = number});
  }
  /// The stored dictionary of the window "main", as the store holds it.
  static platform::CFTypeRef storedPositions() {
    return platform::UserDefaults::standard()->objectForKey("pelmora_window_cachedPosition_main");
  }

  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  std::shared_ptr<platform::HeadlessEventQueue> events_ = std::make_shared<platform::HeadlessEventQueue>();
  std::shared_ptr<Screen> display_ = makeScreen(CGRect(0, 0, 1440, 900), 5);
  testing::LogCapture log_;
};

TEST_F(WindowPlacementTest, APositionIsRememberedPerScreenAcrossANewDefaultsStore) {
  PlacedWindow window("main", CGRect(100, 200, 400, 300));
  ASSERT_TRUE(window.cachePosition());

  // A new store reads what the earlier one wrote: one entry per screen identity.
  platform::UserDefaults::resetStandardUserDefaults();
  auto stored = std::dynamic_pointer_cast<platform::CFDictionary>(storedPositions());
  ASSERT_TRUE(stored);
  // The key is the display number 5 followed by the screen's size.
  auto entry = std::dynamic_pointer_cast<platform::CFDictionary>(stored->get("5{1440, 900}"));
  ASSERT_TRUE(entry) << "keyed by the screen identity";
  EXPECT_EQ(std::dynamic_pointer_cast<platform::CFNumber>(entry->get("x"))->doubleValue(), 100);
  // The stored y is the window's top edge: 200 + 300 = 500.
  EXPECT_EQ(std::dynamic_pointer_cast<platform::CFNumber>(entry->get("y"))->doubleValue(), 500);

  PlacedWindow again("main", CGRect(0, 0, 400, 300));
  EXPECT_EQ(again.cachedPosition(*display_), (TopLeftOrigin{100, 500}));
  // Restoring takes the height off again, 500 - 300 = 200, so the bottom edge returns to where it
  // was.
  again.restoreCachedPosition(*display_);
  EXPECT_EQ(again.frame(), CGRect(100, 200, 400, 300));

  // Another resolution of the same display is another screen.
  EXPECT_EQ(again.cachedPosition(*makeScreen(CGRect(0, 0, 1920, 1080), 5)), std::nullopt);

  again.removeCachedPosition(*display_);
  EXPECT_EQ(again.cachedPosition(*display_), std::nullopt);
  ASSERT_TRUE(storedPositions()) << "the emptied dictionary is written back";
  // Removing one position leaves an empty dictionary behind, while removing them all drops the key
  // itself.
  again.removeCachedPositions();
  EXPECT_FALSE(storedPositions());
  again.removeCachedPosition(*display_);  // no dictionary: nothing written
  EXPECT_FALSE(storedPositions());
}

TEST_F(WindowPlacementTest, OnlyAWindowWhollyInsideItsScreenIsRemembered) {
  struct Case {
    CGRect frame;
    bool recorded;
  };
  // The first frame fills the screen exactly, so touching the edges counts as inside. The next two
  // overshoot by one point, 1041 + 400 = 1441 against 1440 and 601 + 300 = 901 against 900, and
  // the last lies off the screen altogether.
  for (const Case& c : {Case{CGRect(0, 0, 1440, 900), true}, Case{CGRect(1041, 100, 400, 300), false},
                        Case{CGRect(10, 601, 400, 300), false}, Case{CGRect(3000, 100, 400, 300), false}}) {
    PlacedWindow window("main", c.frame);
    EXPECT_EQ(window.cachePosition(), c.recorded) << c.frame.origin.x << ", " << c.frame.origin.y;
    EXPECT_EQ(storedPositions() != nullptr, c.recorded);
    // Clears the key that the cases share, or a recorded position would still be found in the next
    // one.
    window.removeCachedPositions();
  }
}

TEST_F(WindowPlacementTest, APositionThatNoLongerFitsIsForgottenAndTheWindowIsCentred) {
  PlacedWindow window("main", CGRect(100, 200, 400, 300));
  ASSERT_TRUE(window.cachePosition());
  window.setFrame(CGRect(100, 100, 400, 501), false);  // taller than the room below its top edge (500)
  // With its top edge at 500 the window would end at 500 - 501 = -1, below the screen. The read
  // itself deletes the entry, which is why the dictionary is empty afterwards.
  EXPECT_EQ(window.cachedPosition(*display_), std::nullopt);
  ASSERT_TRUE(storedPositions());
  EXPECT_EQ(std::dynamic_pointer_cast<platform::CFDictionary>(storedPositions())->count(), 0u);

  window.restoreCachedPosition(*display_);
  const TopLeftOrigin centred = center(*display_, platform::CGSize{400, 501});
  EXPECT_EQ(topLeftOrigin(window), centred);
  EXPECT_EQ(window.frame().size, (platform::CGSize{400, 501}));
}

TEST_F(WindowPlacementTest, PresentationModesPickAScreenAndLogTheirFallBacks) {
  for (const char* raw : {"mouse-screen", "active-screen", "primary-screen"}) {
    auto mode = presentationModeFromRaw(raw);
    ASSERT_TRUE(mode) << raw;
    EXPECT_EQ(rawValue(*mode), raw);
  }
  EXPECT_EQ(presentationModeFromRaw("Mouse-Screen"), std::nullopt);
  EXPECT_EQ(presentationModeFromRaw(""), std::nullopt);

  auto second = makeScreen(CGRect(1440, 0, 1000, 800), 6);
  screens_->setScreens({display_, second});
  events_->setMouseLocation({1500, 400});
  EXPECT_EQ(screen(PresentationMode::screenContainingMouse), second);
  EXPECT_EQ(screen(PresentationMode::primaryScreen), display_);

  // This point is on neither screen. The fall-back follows the main screen, here the second one,
  // and not the first in the list.
  events_->setMouseLocation({-50, -50});
  screens_->setMainScreen(second);
  EXPECT_EQ(screen(PresentationMode::screenContainingMouse), second);
  EXPECT_EQ(log_.count(platform::OSLogType::default_,
                       "Failed to find screen containing mouse, fell back to primary screen"),
            1u);

  // With neither screens nor a main screen, both modes give null and each logs its own error.
  screens_->setScreens({});
  screens_->setMainScreen(nullptr);
  EXPECT_EQ(screen(PresentationMode::screenContainingMouse), nullptr);
  EXPECT_EQ(screen(PresentationMode::primaryScreen), nullptr);
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Failed to find screen containing mouse nor primary screen"), 1u);
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Failed to find the primary window nor the main screen"), 1u);
}

TEST_F(WindowPlacementTest, CentringPlacesTheTopLeftForTheGivenSizeAndKeepsTheWindowSize) {
  PlacedWindow window("w", CGRect(0, 0, 800, 600));
  // The target is computed for 400 by 300 while the window stays 800 by 600. Its bottom edge is
  // therefore the target's y less the window's own 600, not less 300.
  const TopLeftOrigin target = center(*display_, platform::CGSize{400, 300});
  pelmora::center(window, platform::CGSize{400, 300}, true, false);
  EXPECT_EQ(window.frame(), CGRect(std::round(target.x), std::round(target.y - 600), 800, 600));

  window.setFrame(CGRect(0.5, 0.5, 800.5, 600), false);
  // Without a size the window's own one is used for centring, still unrounded at 800.5. The
  // resulting frame is in whole points, so the width ends as 801.
  pelmora::center(window, std::nullopt, true, false);
  const TopLeftOrigin own = center(*display_, platform::CGSize{800.5, 600});
  EXPECT_EQ(window.frame(), CGRect(std::round(own.x), std::round(own.y - 600), 801, 600));

  EXPECT_EQ(minimumWindowLevel(), platform::CGWindowLevelForKey(platform::CGWindowLevelKey::minimum));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
