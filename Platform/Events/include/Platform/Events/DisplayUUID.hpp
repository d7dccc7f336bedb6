#pragma once
// The UUID of a display: the identity that stays with a display across
// launches and arrangements, where its display number may not. It comes
// from the installed `ScreenConfiguration`. Without a desktop each display
// number has a fixed UUID of its own: "7D1A5C3E-9B42-8F06-A1D3-" followed by
// the number as eight upper-case hexadecimal digits and "0000" (display 1:
// "7D1A5C3E-9B42-8F06-A1D3-000000010000").
//
// Safe to call from any thread.

#include <optional>
#include <string>

#include "Platform/Events/Screen.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform {

/// The display 0 stands for no display.
inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

/// The UUID of display `display`; nothing for `kCGNullDirectDisplay` or a
/// display the configuration does not know.
std::optional<UUID> CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display);

/// The UUID's text: upper-case hexadecimal digits in groups of 8-4-4-4-12.
std::string CFUUIDCreateString(const UUID& uuid);

/// The fixed UUID of display `display` in a session without a desktop
/// (see the top of this file); nothing for display 0.
std::optional<UUID> headlessDisplayUUID(CGDirectDisplayID display);

}  // namespace platform
