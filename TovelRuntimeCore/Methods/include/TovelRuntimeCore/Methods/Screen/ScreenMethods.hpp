#pragma once
// The screen family: the displays attached to the machine, read afresh from
// the platform's screen list on every call.
//
//   "screen.getCursorScreenPoint"                  -> {"x", "y"} of the mouse pointer
//   "screen.getPrimaryDisplay"                     -> a display
//   "screen.getAllDisplays"                        -> [display, ...] in screen-list order
//   "screen.getDisplayNearestPoint" {point: {x, y}} -> the display showing the point, else the nearest
//   "screen.getDisplayMatching" {rect: {x, y, width, height}}
//                                                  -> the display overlapping the rectangle most
//
// Geometry is in points from the top-left corner of the reference screen
// (ScreenCoordinateSpace.hpp), y down, whole numbers truncated toward zero.
// The primary display is the first screen showing the main display, else
// the first screen; without any screen "screen.getPrimaryDisplay" fails with
// `executionFailed` "No displays found" and the two matching methods, once
// their parameters are good, with `invalidParams` "No screens available".
// The coordinates of a point or rectangle may be any JSON numbers; a
// missing one, or one of another type, fails before the screens are read.
// A point belongs to the screen whose frame holds it, the low edges inside
// and the high ones outside (in the platform's y-up space); outside every
// screen, to the nearest frame, the earlier screen on a tie. A rectangle
// (a negative width or height reaching back from its edge) matches the
// screen it overlaps most, the earlier on a tie and the first screen when
// it overlaps none. The calling window is not used.
//
// Everything here runs on the main actor.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace platform {
class Encoder;
class Screen;
}  // namespace platform

namespace tovel {

struct ScreenDisplayPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend bool operator==(const ScreenDisplayPoint&, const ScreenDisplayPoint&) = default;
  boost::json::object jsonDictionary() const;
  void encode(platform::Encoder& encoder) const;
};

struct ScreenDisplaySize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const ScreenDisplaySize&, const ScreenDisplaySize&) = default;
  boost::json::object jsonDictionary() const;
  void encode(platform::Encoder& encoder) const;
};

struct ScreenDisplayRectangle {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const ScreenDisplayRectangle&, const ScreenDisplayRectangle&) = default;
  /// The rectangle of {"x", "y", "width", "height"} in whole numbers as
  /// `topLeftRectDictionary` makes them; a missing member counts as 0.
  static ScreenDisplayRectangle fromTopLeftDictionary(const boost::json::object& dictionary);
  boost::json::object jsonDictionary() const;
  void encode(platform::Encoder& encoder) const;
};

/// One display as pages and the backend see it.
struct ScreenDisplayInfo {
  /// The display number, 0 when the screen has none.
  std::int64_t id = 0;
  std::string label;
  std::string accelerometerSupport = "unknown";
  ScreenDisplayRectangle bounds;
  /// What the panels and docks leave free.
  ScreenDisplayRectangle workArea;
  ScreenDisplaySize size;
  ScreenDisplaySize workAreaSize;
  double scaleFactor = 1;
  /// 0, 90, 180 or 270.
  std::int64_t rotation = 0;
  /// Built into the machine ("internal" in both forms).
  bool isInternal = false;
  bool detected = true;
  ScreenDisplaySize maximumCursorSize;
  /// The system draws in shades of gray (the same for every display).
  bool monochrome = false;
  ScreenDisplayPoint nativeOrigin;
  std::int64_t colorDepth = 0;
  /// "Unknown" when the display names none.
  std::string colorSpace;
  std::int64_t depthPerComponent = 0;
  std::int64_t displayFrequency = 0;
  std::string touchSupport = "unknown";

  ScreenDisplayInfo() = default;
  /// The record of `screen` now.
  explicit ScreenDisplayInfo(const platform::Screen& screen);

  friend bool operator==(const ScreenDisplayInfo&, const ScreenDisplayInfo&) = default;

  /// The methods' form.
  boost::json::object jsonDictionary() const;
  /// The events' form: the same keys and nesting.
  void encode(platform::Encoder& encoder) const;
};

#define TOVEL_SCREEN_METHOD(Type)                                                          \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_SCREEN_METHOD(ScreenGetCursorScreenPointMethod)
TOVEL_SCREEN_METHOD(ScreenGetPrimaryDisplayMethod)
TOVEL_SCREEN_METHOD(ScreenGetAllDisplaysMethod)
TOVEL_SCREEN_METHOD(ScreenGetDisplayNearestPointMethod)
TOVEL_SCREEN_METHOD(ScreenGetDisplayMatchingMethod)

#undef TOVEL_SCREEN_METHOD

/// Registers "screen.getCursorScreenPoint", "screen.getPrimaryDisplay",
/// "screen.getAllDisplays", "screen.getDisplayNearestPoint" and
/// "screen.getDisplayMatching", in that order.
void registerScreenMethods(NativeMethodRegistry& registry);

}  // namespace tovel
