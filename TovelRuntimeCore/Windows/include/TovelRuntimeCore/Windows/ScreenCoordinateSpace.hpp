#pragma once
// Pages and the backend give screen positions from the top-left corner of
// one reference screen, y growing downward; windows are placed in the
// platform's coordinates (origin at the bottom left of the primary display,
// y up). The reference screen is the main display's, whatever window is
// asked about:
//
//   const platform::CGRect reference = referenceScreenFrame(window.get());
//   const platform::CGPoint origin{reference.minX() + x, reference.maxY() - y - height};
//
// Main actor only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Windowing/Window.hpp"

namespace boost::json {
class object;
}  // namespace boost::json

namespace tovel {

/// The frame, in platform coordinates, of the screen showing the main
/// display (the first listed screen whose "NSScreenNumber" is the main
/// display's number); without one, `window`'s screen, else the main screen,
/// else the first screen, else the zero rectangle.
platform::CGRect referenceScreenFrame(const platform::Window* window);

namespace ScreenCoordinateSpace {
/// `value` truncated toward zero to a whole number: 0 for NaN, the nearest
/// limit for a value beyond the 64-bit range (infinities included). Every
/// page value made from platform geometry goes through it.
std::int64_t truncatedInteger(double value);
/// {"x", "y"} of a platform point in page coordinates.
boost::json::object topLeftPointDictionary(double x, double y, const platform::Window* window);
/// {"x", "y", "width", "height"} of a platform rectangle in page coordinates.
boost::json::object topLeftRectDictionary(platform::CGRect rect, const platform::Window* window);
/// The page coordinates of `rect`'s top-left corner, truncated toward zero.
std::pair<std::int64_t, std::int64_t> topLeftOrigin(platform::CGRect rect, const platform::Window* window);
/// The screen's "NSScreenNumber" read as an unsigned 32-bit number; none
/// when the entry is missing or no number.
std::optional<std::uint32_t> screenDisplayID(const platform::Screen& screen);
/// "window:<window number>:0".
std::string mediaSourceId(const platform::Window& window);

/// What a media-source identifier names: a display or a window of the
/// window server, by its number.
struct MediaSource {
  enum class Kind : std::uint8_t { screen, window };
  Kind kind;
  std::uint32_t number;
  friend bool operator==(const MediaSource&, const MediaSource&) = default;
};
/// Reads "<kind>:<number>:<anything>": split at every ":" with empty pieces
/// dropped, exactly three pieces, the kind "screen" or "window" (exact
/// case), the number decimal digits after an optional sign that fit 32 bits
/// unsigned (a minus sign only before zero). None otherwise.
std::optional<MediaSource> readMediaSourceId(std::string_view mediaSourceId);
/// The window number of a "window:..." identifier; none for anything else.
std::optional<std::uint32_t> mediaSourceWindowNumber(std::string_view mediaSourceId);
/// The window system's identifier of the window (an X11 window id) in
/// decimal; where there is none, the content view's address, or "0" without
/// a content view.
std::string nativeWindowHandle(const platform::Window& window);
}  // namespace ScreenCoordinateSpace

}  // namespace tovel
