#pragma once
// The glass view's private adaptive-appearance setting, written by name. A
// system whose glass view lacks it keeps the view's appearance; the failure
// is logged ("Cannot set `_adaptiveAppearance`") and nothing reaches the
// caller. Which appearance a code selects is the system's matter; the window
// container passes 1.
//
// Used on the main thread.

#include <cstdint>

#include "Platform/Views/GlassEffectView.hpp"

namespace pelmora {

/// Sets the private key "_adaptiveAppearance" of `view` to `code`.
void set_adaptiveAppearance(platform::GlassEffectView& view, std::int64_t code);

}  // namespace pelmora
