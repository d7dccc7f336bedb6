#pragma once
// Colours that follow the appearance, and the toolkit's tints.
//
// The window tint and the window overlay tint are both named
// "pelmoraWindowTint"; the name is only a label (nothing looks colours up by
// it), so each keeps its own colours.

#include <string>

#include "Platform/Color/Color.hpp"

namespace pelmora {

/// A dynamic colour named `name` that is `dark` under a dark appearance
/// (`isDark`) and `light` under any other; it holds both and computes
/// nothing in advance.
platform::Color dynamicColor(std::string name, platform::Color light, platform::Color dark);

// The toolkit's tints, each made once, on first use, and shared afterwards.
/// "pelmoraWindowTint": white at alpha 0.2, dark: gray at alpha 0.2.
const platform::Color& pelmoraWindowTint();
/// "pelmoraWindowTint": white at alpha 0.4, dark: black at alpha 0.4.
const platform::Color& pelmoraWindowOverlayTint();
/// "pelmoraViewShadowTint": black at alpha 0.12, dark: black at alpha 0.22.
const platform::Color& pelmoraViewShadowTint();
/// "pelmoraPopoverTint": white at alpha 0.27, dark: black at alpha 0.45.
const platform::Color& pelmoraPopoverTint();

}  // namespace pelmora
