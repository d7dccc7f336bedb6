#pragma once
// The Spaces arrangement as the window server manages it: the displays,
// each with its current Space and all its Spaces, the Space of a window,
// and switching the current Space left or right, with the system's
// animation (its symbolic hot keys) or without it (synthesized swipe
// gestures). Values are snapshots; they do not follow later changes.
//
// The window server is reached through Platform/WindowServer/Spaces.hpp,
// with the main connection fetched at each call. The gesture posted for a
// switch without animation depends on the platform feature level
// (`platform::ProcessInfo::operatingSystemVersion()`): below 27 a pair of
// events per phase, from 27 on one event per phase carrying a gesture
// record appended to its serialized bytes (`gestureRecord`).
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/Screen.hpp"
#include "Platform/WindowServer/Spaces.hpp"

namespace pelmora {

struct Display {
  enum class SpaceType : std::uint32_t { user = 0, system = 2, fullscreen = 4 };
  /// The type of exactly 0, 2 or 4; none otherwise.
  static std::optional<SpaceType> spaceTypeFromRaw(std::uint32_t raw);
  /// As the window server's type query is read: 4 full screen, 2 system,
  /// anything else user.
  static SpaceType lenientSpaceType(std::uint32_t raw);

  struct Space {
    std::int64_t id = 0;
    SpaceType type = SpaceType::user;

    /// The Space the window server shows now.
    static Space active();
    /// The one Space the window numbered `windowNumber` is on; none when it
    /// is on several Spaces, on none, or the answer has another shape.
    static std::optional<Space> forWindow(std::uint32_t windowNumber);
    /// The Space `id`, typed by the window server.
    static Space withIdentifier(std::int64_t id);

    /// Whether this is the active Space (the type is not compared).
    bool isActive() const;
    /// The managed display showing this Space; none when no display has it.
    std::optional<Display> display() const;
    /// The screen of that display; none when no screen matches it.
    std::shared_ptr<platform::Screen> screen() const;

    friend bool operator==(const Space&, const Space&) = default;
  };

  std::string identifier;
  Space currentSpace;
  std::vector<Space> spaces;

  /// The managed displays in the window server's order; displays and
  /// Spaces of another shape are left out.
  static std::vector<Display> managed();
  /// The managed display whose current Space is the active Space.
  static std::optional<Display> active();

  /// The Spaces of type user, in order.
  std::vector<Space> userSpaces() const;

  /// Moves `step` Spaces (negative: left, positive: right, 0: nothing),
  /// animated through the symbolic hot keys, one per Space, or as
  /// `setCurrentSpaceWithoutAnimation`. Failures are logged; the remaining
  /// moves still run.
  void setCurrentSpace(std::int64_t step, bool animated) const;
  /// Moves `step` Spaces by posting a whole swipe gesture per move; a move
  /// whose events cannot be made performs the symbolic hot key instead.
  void setCurrentSpaceWithoutAnimation(std::int64_t step) const;

  /// The number of moves for `step`: its magnitude (2^63 for the most
  /// negative step).
  static std::uint64_t moveCount(std::int64_t step);
  /// `x` as a signed 16.16 fixed-point number: x × 65536 truncated toward
  /// zero and clamped to 32 bits; a non-zero `x` that would give 0 gives 1
  /// or -1 with its sign; NaN gives 0.
  static std::int32_t fixedPoint(double x);
  /// The gesture record of one phase (1 began, 2 changed, 4 ended): 68
  /// bytes, 96 for the ended phase, which carries the velocity `s` × 500.
  static std::vector<std::uint8_t> gestureRecord(std::uint32_t phase, double progress, double s,
                                                 std::uint64_t timestamp);
  /// The tag of the record that carries the gesture record.
  static constexpr std::uint16_t gestureRecordTag = 4205;

  friend bool operator==(const Display&, const Display&) = default;
};

}  // namespace pelmora
