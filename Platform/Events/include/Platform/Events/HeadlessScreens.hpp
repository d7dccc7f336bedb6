#pragma once
// The screens of a session without a desktop: a list held in memory that
// tests (acting as the user plugging in displays) replace at will.
//
// A new configuration has one screen, the default screen: 1920 by 1080
// points at the origin, nothing taken off its visible frame, no safe-area
// insets, scale 1, display number 1, named "Headless Display" in the sRGB
// colour space, 24 bits per pixel (8 per sample) at 60 frames per second,
// not rotated and not built in; the main display is display 1 and nothing
// is drawn in gray. Tests describe any other screen with
// `Screen::Parameters`. Tests
// may remove every screen to reach the paths that find none; the main
// display number stays whatever it was.
//
//   auto screens = std::make_shared<platform::HeadlessScreenConfiguration>();
//   platform::ScreenConfiguration::install(screens);
//   screens->setScreens({});  // no screen attached

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/Events/Screen.hpp"

namespace platform {

class HeadlessScreenConfiguration final : public ScreenConfiguration {
 public:
  /// The default screen's size and display number.
  static constexpr CGSize defaultScreenSize{1920, 1080};
  static constexpr CGDirectDisplayID defaultDisplayID = 1;
  static constexpr std::string_view defaultScreenName = "Headless Display";
  static constexpr std::string_view defaultColorSpaceName = "sRGB IEC61966-2.1";

  /// One default screen (a new object per configuration).
  HeadlessScreenConfiguration();

  std::vector<std::shared_ptr<Screen>> screens() const override;
  /// The screen chosen with `setMainScreen` while it is attached, else the
  /// first screen, else null.
  std::shared_ptr<Screen> mainScreen() const override;
  CGDirectDisplayID mainDisplayID() const override;
  bool usesForceToGray() const override;

  /// Replaces the attached screens (the first is the primary one) and posts
  /// the screen-parameters notification when the list changed. Throws
  /// `platform::Exception` named `NSInvalidArgumentException`, changing
  /// nothing, when an entry is null or a screen is listed twice.
  void setScreens(std::vector<std::shared_ptr<Screen>> screens);
  /// Makes `screen` the main screen (it holds the key window); null goes
  /// back to the first screen. Posts nothing. Throws `platform::Exception`
  /// named `NSInvalidArgumentException` when `screen` is not attached.
  void setMainScreen(const std::shared_ptr<Screen>& screen);
  /// Changes the main display and posts the screen-parameters notification
  /// when it changed.
  void setMainDisplayID(CGDirectDisplayID display);
  /// Turns the system-wide gray drawing on or off. Posts nothing.
  void setForceToGray(bool gray);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Screen>> screens_;
  std::weak_ptr<Screen> chosenMain_;
  CGDirectDisplayID mainDisplay_ = defaultDisplayID;
  bool forceToGray_ = false;
};

}  // namespace platform
