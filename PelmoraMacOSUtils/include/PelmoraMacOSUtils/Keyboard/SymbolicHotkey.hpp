#pragma once
// The system's symbolic hot keys: numbered shortcuts the user assigns to
// system actions (moving one Space left or right, switching applications).
// `perform()` posts the hot key's key combination as a key-down and a
// key-up at the HID event tap, as if the user had typed it.
//
// A hot key the user has disabled is enabled for the moment the system
// takes to act on the posted events: `perform()` enables it, posts, and
// schedules a task on the main actor that disables it again 20 ms (on the
// continuous clock) after it first runs. While that task is pending,
// further performs find the hot key enabled and schedule nothing.
//
// The hot keys are the window server's (Platform/WindowServer/Spaces.hpp);
// where none are configured, reading one fails and `perform()` logs and
// does nothing.

#include <cstdint>

#include "Platform/WindowServer/Spaces.hpp"

namespace pelmora {

struct SymbolicHotkey {
  platform::CGSSymbolicHotKey identifier = 0;

  constexpr explicit SymbolicHotkey(platform::CGSSymbolicHotKey identifier) : identifier(identifier) {}

  static const SymbolicHotkey spotlight;
  static const SymbolicHotkey spaceLeft;
  static const SymbolicHotkey spaceRight;
  static const SymbolicHotkey commandTab;
  static const SymbolicHotkey commandShiftTab;
  static const SymbolicHotkey gameOverlay;

  /// Whether the hot key is enabled now.
  bool isEnabled() const;
  /// Enables the hot key for now (nothing is stored); throws a
  /// `CommonError` ("Cannot enable symbolic hotkey") when the system refuses.
  void enable() const;
  /// Disables it; throws "Cannot disable symbolic hotkey" when refused.
  void disable() const;

  /// Posts the hot key's key combination (see the top of this file). A hot
  /// key whose value cannot be read is logged as an error and nothing
  /// happens; a failure to enable it, or to make the key events ("Cannot
  /// post key event"), is thrown.
  void perform() const;

  /// The event flags posted for the modifier mask `mask`: the
  /// device-independent flag of every modifier the mask names (by its flag
  /// or a side's device bit) and the device bit of every side it names.
  static platform::CGEventFlags postedFlags(std::uint32_t mask);

  friend constexpr bool operator==(const SymbolicHotkey&, const SymbolicHotkey&) = default;
};

inline constexpr SymbolicHotkey SymbolicHotkey::spotlight{64};
inline constexpr SymbolicHotkey SymbolicHotkey::spaceLeft{79};
inline constexpr SymbolicHotkey SymbolicHotkey::spaceRight{81};
inline constexpr SymbolicHotkey SymbolicHotkey::commandTab{1};
inline constexpr SymbolicHotkey SymbolicHotkey::commandShiftTab{2};
inline constexpr SymbolicHotkey SymbolicHotkey::gameOverlay{260};

}  // namespace pelmora
