#pragma once
// Whether an appearance is dark, and the user-defaults key of the system's
// interface style.

#include <string_view>

#include "Platform/Events/Appearance.hpp"

namespace pelmora {

/// "AppleInterfaceStyle": the system's user-defaults key holding the interface style.
inline constexpr std::string_view appearanceUserDefaultKey = "AppleInterfaceStyle";

/// True when `appearance` best matches the dark appearance among the light
/// and the dark one (in that order); no match is not dark.
bool isDark(const platform::Appearance& appearance);

}  // namespace pelmora
