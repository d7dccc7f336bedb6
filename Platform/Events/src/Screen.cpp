/*
 * Describes screens as objects whose geometry is checked on construction, and answers questions
 * about them through a replaceable current configuration. The static Screen functions and the
 * CGDisplay functions ask that configuration, while the headless one keeps its screen list, chosen
 * main screen and display number in memory behind a mutex. Changes to the list or to the main
 * display number post a screen-parameters notification once the mutex is released.
 */
#include "Platform/Events/Screen.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace {

using ScreenBackend = InstalledBackend<ScreenConfiguration, HeadlessScreenConfiguration>;

// Being noreturn lets the checks use it as a plain statement; Exception::raise must not come back.
[[noreturn]] void invalid(const std::string& reason) { Exception::raise(std::string(NSInvalidArgumentException), reason); }

// A NaN makes every ordering comparison false, so the range checks alone would let one through.
bool isFinite(const CGRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

// For a 100 by 100 rectangle at (0, 0) and another at (60, 50), the width is 100 - 60 = 40, the
// height 100 - 50 = 50 and the area 2000. Both sides are tested because rectangles apart in both
// directions give two negative numbers, whose product would be positive.
CGFloat overlap(const CGRect& a, const CGRect& b) {
  const CGFloat width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const CGFloat height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  return width > 0 && height > 0 ? width * height : 0;
}

void postScreenParametersChanged() {
  NotificationCenter::defaultCenter()->post(NotificationName(NSApplicationDidChangeScreenParametersNotification));
}

}  // namespace

Screen::Screen(CGRect frame) : Screen(Parameters{.frame = frame}) {}

// The visible frame defaults to the whole frame. The checks in the body read the standardized
// members, so a frame given with a negative size is judged by the area it covers.
Screen::Screen(Parameters parameters)
    : frame_(parameters.frame.standardized()),
      visibleFrame_(parameters.visibleFrame.value_or(parameters.frame).standardized()),
      safeAreaInsets_(parameters.safeAreaInsets),
      backingScaleFactor_(parameters.backingScaleFactor),
      deviceDescription_(std::move(parameters.deviceDescription)),
      localizedName_(std::move(parameters.localizedName)),
      colorSpaceName_(std::move(parameters.colorSpaceName)),
      bitsPerPixel_(parameters.bitsPerPixel),
      bitsPerSample_(parameters.bitsPerSample),
      maximumFramesPerSecond_(parameters.maximumFramesPerSecond),
      rotation_(parameters.rotation),
      builtIn_(parameters.builtIn) {
  if (!isFinite(frame_) || frame_.isEmpty()) invalid("A screen's frame must be finite and not empty");
  // Edges may coincide. In a frame from 0 to 1000, a visible frame from 25 to 1000 passes and one
  // from -1 to 1000 does not.
  if (!isFinite(visibleFrame_) || visibleFrame_.minX() < frame_.minX() || visibleFrame_.minY() < frame_.minY() ||
      visibleFrame_.maxX() > frame_.maxX() || visibleFrame_.maxY() > frame_.maxY()) {
    invalid("A screen's visible frame must lie within its frame");
  }
  const NSEdgeInsets& insets = safeAreaInsets_;
  for (CGFloat inset : {insets.top, insets.left, insets.bottom, insets.right}) {
    if (!std::isfinite(inset) || inset < 0) invalid("A screen's safe-area insets must be finite and not negative");
  }
  if (!std::isfinite(backingScaleFactor_) || backingScaleFactor_ <= 0) {
    invalid("A screen's backing scale factor must be positive");
  }
  // Zero is accepted for these three.
  if (bitsPerPixel_ < 0 || bitsPerSample_ < 0 || maximumFramesPerSecond_ < 0) {
    invalid("A screen's depth and refresh rate must not be negative");
  }
  if (!std::isfinite(rotation_)) invalid("A screen's rotation must be finite");
  // A given screen number overrides an entry the caller put in the device description under the
  // same key.
  if (parameters.screenNumber) {
    deviceDescription_.insert_or_assign(std::string(NSScreenNumber), CFNumber::create(*parameters.screenNumber));
  }
}

std::vector<std::shared_ptr<Screen>> Screen::screens() { return ScreenConfiguration::current()->screens(); }

std::shared_ptr<Screen> Screen::main() { return ScreenConfiguration::current()->mainScreen(); }

// Gives null when the frame touches no screen's area. The comparison is strict, so a frame split
// evenly between two screens goes to the one listed first.
std::shared_ptr<Screen> Screen::showingMostOf(CGRect frame) {
  std::shared_ptr<Screen> best;
  CGFloat bestArea = 0;
  for (auto& candidate : screens()) {
    const CGFloat area = overlap(frame, candidate->frame());
    if (area > bestArea) {
      bestArea = area;
      best = candidate;
    }
  }
  return best;
}

CGDirectDisplayID CGMainDisplayID() { return ScreenConfiguration::current()->mainDisplayID(); }

bool CGDisplayUsesForceToGray() { return ScreenConfiguration::current()->usesForceToGray(); }

std::shared_ptr<ScreenConfiguration> ScreenConfiguration::current() { return ScreenBackend::current(); }

void ScreenConfiguration::install(std::shared_ptr<ScreenConfiguration> configuration) {
  ScreenBackend::install(std::move(configuration));
}

HeadlessScreenConfiguration::HeadlessScreenConfiguration()
    : screens_{std::make_shared<Screen>(Screen::Parameters{.frame = CGRect(CGPoint::zero(), defaultScreenSize),
                                                           .screenNumber = defaultDisplayID,
                                                           .localizedName = std::string(defaultScreenName),
                                                           .colorSpaceName = std::string(defaultColorSpaceName)})} {}

std::vector<std::shared_ptr<Screen>> HeadlessScreenConfiguration::screens() const {
  std::lock_guard lock(mutex_);
  return screens_;
}

std::shared_ptr<Screen> HeadlessScreenConfiguration::mainScreen() const {
  std::lock_guard lock(mutex_);
  // The choice is held weakly and counts only while its screen is in the list; otherwise the first
  // screen is main. setScreens does not clear it, so a chosen screen that is detached and later
  // attached again, still alive, becomes main again.
  if (auto chosen = chosenMain_.lock(); chosen && std::ranges::find(screens_, chosen) != screens_.end()) {
    return chosen;
  }
  return screens_.empty() ? nullptr : screens_.front();
}

CGDirectDisplayID HeadlessScreenConfiguration::mainDisplayID() const {
  std::lock_guard lock(mutex_);
  return mainDisplay_;
}

// The whole list is checked before anything changes, so a rejected list leaves the current one in
// place.
void HeadlessScreenConfiguration::setScreens(std::vector<std::shared_ptr<Screen>> screens) {
  for (auto it = screens.begin(); it != screens.end(); ++it) {
    if (!*it) invalid("The screen list holds a null screen");
    // The search covers the elements before this one and returns its end, which is `it`, when none
    // is equal.
    if (std::find(screens.begin(), it, *it) != it) invalid("The screen list holds a screen twice");
  }
  {
    std::lock_guard lock(mutex_);
    // The same screens in another order count as a change, because the first one is the default
    // main screen.
    if (screens == screens_) return;
    screens_ = std::move(screens);
  }
  // Posted outside the lock, so an observer that asks for the screens does not meet a mutex this
  // call still holds.
  postScreenParametersChanged();
}

// Null drops the choice and returns to the first screen. Unlike setScreens, this posts no
// notification.
void HeadlessScreenConfiguration::setMainScreen(const std::shared_ptr<Screen>& screen) {
  std::lock_guard lock(mutex_);
  if (screen && std::ranges::find(screens_, screen) == screens_.end()) {
    invalid("The main screen must be an attached screen");
  }
  chosenMain_ = screen;
}

bool HeadlessScreenConfiguration::usesForceToGray() const {
  std::lock_guard lock(mutex_);
  return forceToGray_;
}

void HeadlessScreenConfiguration::setForceToGray(bool gray) {
  std::lock_guard lock(mutex_);
  forceToGray_ = gray;
}

// This number is kept apart from the screens: changing it does not change what mainScreen returns.
void HeadlessScreenConfiguration::setMainDisplayID(CGDirectDisplayID display) {
  {
    std::lock_guard lock(mutex_);
    if (mainDisplay_ == display) return;
    mainDisplay_ = display;
  }
  postScreenParametersChanged();
}

}  // namespace platform
