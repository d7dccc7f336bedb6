#pragma once
// The system-preferences methods that tell pages how the user set up the
// interface, so that they can look and behave alike:
//
//   "systemPreferences.getAccentColor"            -> "rrggbbaa"
//   "systemPreferences.getColor"       {color}    -> "#rrggbbaa" of an interface colour ("control-background", ...)
//   "systemPreferences.getSystemColor" {color}    -> "#rrggbbaa" of a standard colour ("blue", ...)
//   "systemPreferences.getEffectiveAppearance"    -> "dark", "light" or "unknown"
//   "systemPreferences.getPreferredScrollerStyle" -> "overlay" or "legacy"
//   "systemPreferences.isSwipeTrackingFromScrollEventsEnabled" -> bool
//   "systemPreferences.getAnimationSettings"      -> {shouldRenderRichAnimation,
//                                                     scrollAnimationsEnabledBySystem, prefersReducedMotion}
//   "systemPreferences.getAccessibilityDisplayShouldReduceTransparency" -> bool
//   "systemPreferences.isTrustedAccessibilityClient" {prompt: bool} -> bool
//
// A colour is given as eight lowercase hexadecimal digits, red, green, blue
// and alpha, each component (in sRGB, of the application's effective
// appearance) times 255 rounded half away from zero. Colour names match
// exactly. Only the Accessibility trust method needs a declared capability
// ("accessibility", checked after `prompt` is read); the others read
// settings that need no permission. The calling window is not used.

#include <string>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace platform {
class Color;
}

namespace tovel {

/// `color`'s eight hexadecimal digits (see above), after "#" when `withHash`.
/// A component outside 0...1 (possible in extended sRGB) is held to it.
std::string systemPreferencesHexColor(const platform::Color& color, bool withHash);

#define TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(Type)                                  \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetAccentColorMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetColorMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetSystemColorMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetEffectiveAppearanceMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetPreferredScrollerStyleMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesIsSwipeTrackingFromScrollEventsEnabledMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetAnimationSettingsMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesGetAccessibilityDisplayShouldReduceTransparencyMethod)
TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD(SystemPreferencesIsTrustedAccessibilityClientMethod)

#undef TOVEL_SYSTEM_PREFERENCES_APPEARANCE_METHOD

/// Registers the nine methods above.
void registerSystemPreferencesAppearanceMethods(NativeMethodRegistry& registry);

}  // namespace tovel
