#pragma once
// Window events: what happens to a managed window reaches the backend as the
// event "window:event:" + name with a `DynamicWindowEventPayload`. Sending
// never waits and never fails towards the caller.
//
//   emitWindowEvent("resize", window, {.frame = rect});
//
// Called on the main actor.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

class DynamicWindowHosting;

/// A rectangle in page coordinates (whole points, top-left origin on the
/// reference screen).
struct WindowEventRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const WindowEventRect&, const WindowEventRect&) = default;
};

/// What an event carries besides the window's identifier; absent members
/// stay out of the JSON object.
struct WindowEventDetails {
  std::optional<WindowEventRect> frame{};
  std::optional<WindowEventRect> content{};
  std::optional<WindowEventRect> normal{};
  std::optional<std::string> edge{};
  std::optional<bool> isAlwaysOnTop{};
  std::optional<std::string> title{};
  std::optional<bool> explicitSet{};
  std::optional<std::string> direction{};
  std::optional<double> rotation{};
  std::optional<bool> occluded{};
};

/// The params of one window event.
struct DynamicWindowEventPayload {
  std::string windowId;
  WindowEventDetails details{};
};

/// The JSON text of `payload`: "windowId", the rectangles as "x"/"y"/
/// "width"/"height", "contentX"..., "normalX"..., then the present members
/// under their own names.
std::string encodeWindowEventPayload(const DynamicWindowEventPayload& payload);

/// Sends "window:event:" + `name` for `window` to the backend from a
/// detached task; returns at once.
void emitWindowEvent(std::string_view name, const DynamicWindowHosting& window, WindowEventDetails details = {});

/// How many window events wait in the lane or are being handed to the
/// backend connection now. The lane sends each event to whichever backend is
/// connected when it gets there, so a test that connects a backend of its
/// own waits for this to come to zero: earlier tests' events then went to
/// the connection of their own time.
std::size_t windowEventsInFlight();

}  // namespace tovel
