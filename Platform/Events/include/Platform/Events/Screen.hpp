#pragma once
// Screens: the displays attached to the machine, in an ordered list whose
// first screen is the primary one (its frame defines the global coordinate
// space: origin at its bottom-left corner, y up). Each screen has a frame, a
// visible frame (what the menu bar and the Dock leave free), safe-area
// insets, a backing scale factor (device pixels per point) and a device
// description that holds the display number under "NSScreenNumber" when
// the display has one. It also tells what its display reports of itself: a
// name for people, the name of its colour space (none when the display
// reports none), the bits per pixel and per sample of its windows' depth,
// its highest refresh rate, its rotation in degrees and whether it is built
// into the machine. Whether the whole system draws in shades of gray is
// the configuration's (`CGDisplayUsesForceToGray`).
//
// The main screen (`Screen::main()`) is the screen holding the window with
// keyboard focus and is absent when no screen is attached; the main display
// (`CGMainDisplayID()`) is the display the system treats as primary and is a
// display number, answered even when no screen shows it.
//
// Where the list comes from is the installed `ScreenConfiguration`: the
// headless one (HeadlessScreens.hpp) until a desktop backend installs its
// own. Whenever the list or the main display changes, the configuration posts
// "NSApplicationDidChangeScreenParametersNotification" on the default
// notification centre (no object), on the thread that made the change.
//
// A `Screen` never changes: a new resolution or arrangement is a new list
// of new screens (a display keeps its number across them). Screens are
// compared by identity. Everything here is safe to call from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform {

inline constexpr std::string_view NSApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";
/// The device-description key of a screen's display number (an unsigned
/// 32-bit `CFNumber`).
inline constexpr std::string_view NSScreenNumber = "NSScreenNumber";

/// A display number of the window server.
using CGDirectDisplayID = std::uint32_t;

class Screen {
 public:
  using DeviceDescription = std::map<std::string, CFTypeRef, std::less<>>;

  /// What a screen is made of.
  struct Parameters {
    CGRect frame{};
    /// The frame when absent.
    std::optional<CGRect> visibleFrame{};
    NSEdgeInsets safeAreaInsets{};
    CGFloat backingScaleFactor = 1;
    /// Stored under "NSScreenNumber" (replacing an entry of
    /// `deviceDescription` of that key).
    std::optional<CGDirectDisplayID> screenNumber{};
    /// Further entries, as a backend reports them.
    DeviceDescription deviceDescription{};
    /// The display's name for people ("DELL U2720Q").
    std::string localizedName{};
    /// The localized name of the colour space; none when there is none or
    /// it has no name.
    std::optional<std::string> colorSpaceName{};
    int bitsPerPixel = 24;
    int bitsPerSample = 8;
    /// The highest refresh rate, in frames per second.
    int maximumFramesPerSecond = 60;
    /// Clockwise, in degrees.
    double rotation = 0;
    bool builtIn = false;
  };

  /// A screen showing `frame`, with nothing taken off, at scale 1 and
  /// without a display number.
  explicit Screen(CGRect frame);
  /// Throws `platform::Exception` named `NSInvalidArgumentException` when a
  /// value is not finite, the frame is empty, the visible frame does not lie
  /// within the frame, an inset is negative, the scale factor is not
  /// positive or a bit count or the refresh rate is negative.
  explicit Screen(Parameters parameters);

  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  CGRect frame() const { return frame_; }
  CGRect visibleFrame() const { return visibleFrame_; }
  NSEdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
  CGFloat backingScaleFactor() const { return backingScaleFactor_; }
  const DeviceDescription& deviceDescription() const { return deviceDescription_; }
  const std::string& localizedName() const { return localizedName_; }
  const std::optional<std::string>& colorSpaceName() const { return colorSpaceName_; }
  int bitsPerPixel() const { return bitsPerPixel_; }
  int bitsPerSample() const { return bitsPerSample_; }
  int maximumFramesPerSecond() const { return maximumFramesPerSecond_; }
  double rotation() const { return rotation_; }
  bool isBuiltin() const { return builtIn_; }

  /// The attached screens, the primary one first; empty when none is.
  static std::vector<std::shared_ptr<Screen>> screens();
  /// The screen of the window with keyboard focus; null when no screen is
  /// attached.
  static std::shared_ptr<Screen> main();
  /// The attached screen that shows most of `frame` (the first of equals),
  /// or null when none shows any of it.
  static std::shared_ptr<Screen> showingMostOf(CGRect frame);

 private:
  CGRect frame_;
  CGRect visibleFrame_;
  NSEdgeInsets safeAreaInsets_;
  CGFloat backingScaleFactor_ = 1;
  DeviceDescription deviceDescription_;
  std::string localizedName_;
  std::optional<std::string> colorSpaceName_;
  int bitsPerPixel_ = 24;
  int bitsPerSample_ = 8;
  int maximumFramesPerSecond_ = 60;
  double rotation_ = 0;
  bool builtIn_ = false;
};

/// The display number of the main display.
CGDirectDisplayID CGMainDisplayID();
/// Whether the system draws every display in shades of gray.
bool CGDisplayUsesForceToGray();

/// The source of the screen list: one per process, installed by the desktop
/// backend (headless until then).
class ScreenConfiguration {
 public:
  virtual ~ScreenConfiguration() = default;

  /// The installed configuration (a new headless one until another is
  /// installed).
  static std::shared_ptr<ScreenConfiguration> current();
  /// Installs `configuration`; null brings a new headless one back. Posts
  /// nothing.
  static void install(std::shared_ptr<ScreenConfiguration> configuration);

  virtual std::vector<std::shared_ptr<Screen>> screens() const = 0;
  virtual std::shared_ptr<Screen> mainScreen() const = 0;
  virtual CGDirectDisplayID mainDisplayID() const = 0;
  /// The UUID of display `display`, stable across launches; nothing for
  /// display 0. By default one derived from the display number alone
  /// (DisplayUUID.hpp); a desktop backend answers the display's own.
  virtual std::optional<UUID> displayUUID(CGDirectDisplayID display) const;
  /// Whether every display is drawn in shades of gray; false by default.
  virtual bool usesForceToGray() const { return false; }
};

}  // namespace platform
