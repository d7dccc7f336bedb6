/*
 * Converts the platform's upward-growing coordinates to the page's top-left ones, and writes and
 * reads window identifiers. Positions are measured from the top-left corner of one reference
 * screen, then truncated to 64-bit integers. The window passed to the conversions matters only for
 * choosing that screen when the main display cannot be matched. Media source identifiers are
 * parsed in one place, and the window lookup narrows that result to the window kind.
 */
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Windowing/WindowBackend.hpp"

namespace tovel {

// Falls back step by step: the main display's screen, the window's screen, Screen::main, the first
// in the list, and a zero rectangle if there is none.
platform::CGRect referenceScreenFrame(const platform::Window* window) {
  const auto screens = platform::Screen::screens();
  const platform::CGDirectDisplayID mainDisplay = platform::CGMainDisplayID();
  for (const auto& screen : screens) {
    const auto number = ScreenCoordinateSpace::screenDisplayID(*screen);
    if (number && *number == mainDisplay) return screen->frame();
  }
  if (window != nullptr) {
    if (const auto screen = window->screen()) return screen->frame();
  }
  if (const auto main = platform::Screen::main()) return main->frame();
  if (!screens.empty()) return screens.front()->frame();
  return platform::CGRect::zero();
}

namespace ScreenCoordinateSpace {

std::int64_t truncatedInteger(double value) {
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so those cases
  // are settled before the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself fits, so the test is strict here. In range, the cast drops the fraction: 2.9
  // gives 2 and -2.9 gives -2.
  if (value < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

namespace {

/// `a - b` as a page value.
std::int64_t truncatedDifference(double a, double b) { return truncatedInteger(a - b); }

}  // namespace

boost::json::object topLeftPointDictionary(double x, double y, const platform::Window* window) {
  const platform::CGRect reference = referenceScreenFrame(window);
  boost::json::object point;
  point["x"] = truncatedDifference(x, reference.minX());
  point["y"] = truncatedDifference(reference.maxY(), y);
  return point;
}

// The top edge is maxY, as y grows upwards. On a reference screen from (0, 0) sized 1440 by 900, a
// 400 by 300 window at (100, 200) has maxY 500 and gives (100, 400).
std::pair<std::int64_t, std::int64_t> topLeftOrigin(platform::CGRect rect, const platform::Window* window) {
  const platform::CGRect reference = referenceScreenFrame(window);
  return {truncatedDifference(rect.minX(), reference.minX()), truncatedDifference(reference.maxY(), rect.maxY())};
}

boost::json::object topLeftRectDictionary(platform::CGRect rect, const platform::Window* window) {
  const auto [x, y] = topLeftOrigin(rect, window);
  boost::json::object dictionary;
  dictionary["x"] = x;
  dictionary["y"] = y;
  dictionary["width"] = truncatedInteger(rect.width());
  dictionary["height"] = truncatedInteger(rect.height());
  return dictionary;
}

std::optional<std::uint32_t> screenDisplayID(const platform::Screen& screen) {
  const auto& description = screen.deviceDescription();
  const auto entry = description.find(platform::NSScreenNumber);
  if (entry == description.end()) return std::nullopt;
  const auto number = platform::cfCast<platform::CFNumber>(entry->second);
  if (!number) return std::nullopt;
  return number->unsignedIntValue();
}

std::string mediaSourceId(const platform::Window& window) {
  return "window:" + std::to_string(window.windowNumber()) + ":0";
}

// Needs exactly three non-empty pieces, as in "window:42:0"; the content of the third is not
// looked at. Empty pieces are skipped, so "window::42:0" reads the same.
std::optional<MediaSource> readMediaSourceId(std::string_view mediaSourceId) {
  std::string_view pieces[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= mediaSourceId.size()) {
    // find returns npos when no colon is left; limiting it to the size keeps end + 1 from wrapping
    // to 0, so the loop ends.
    const std::size_t end = std::min(mediaSourceId.find(':', start), mediaSourceId.size());
    if (end > start) {
      if (count == 3) return std::nullopt;  // a fourth piece
      pieces[count++] = mediaSourceId.substr(start, end - start);
    }
    start = end + 1;
  }
  if (count != 3) return std::nullopt;
  MediaSource source{MediaSource::Kind::screen, 0};
  if (pieces[0] == "window") {
    source.kind = MediaSource::Kind::window;
  } else if (pieces[0] != "screen") {
    return std::nullopt;
  }
  std::string_view digits = pieces[1];
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so number is still at most the 32-bit maximum when it is
    // multiplied by ten, and 64 bits cannot overflow.
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // A sign is accepted but a negative value is not: "-0" reads as 0 and "-5" gives nothing.
  if (negative && number != 0) return std::nullopt;
  source.number = static_cast<std::uint32_t>(number);
  return source;
}

std::optional<std::uint32_t> mediaSourceWindowNumber(std::string_view mediaSourceId) {
  const auto source = readMediaSourceId(mediaSourceId);
  if (!source || source->kind != MediaSource::Kind::window) return std::nullopt;
  return source->number;
}

std::string nativeWindowHandle(const platform::Window& window) {
  if (const auto handle = platform::WindowBackend::current()->nativeWindowHandle(window)) return std::to_string(*handle);
  // Without a handle from the backend, the content view's address is used, or "0" if there is no
  // view.
  const auto view = window.contentView();
  if (!view) return "0";
  return std::to_string(reinterpret_cast<std::uintptr_t>(view.get()));
}

}  // namespace ScreenCoordinateSpace

}  // namespace tovel
