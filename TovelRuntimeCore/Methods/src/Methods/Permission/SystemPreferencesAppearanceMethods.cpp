/*
 * Tells an app how the system looks and behaves: colours as hexadecimal text, dark or light
 * appearance, scroller style, and some scrolling and accessibility settings. A colour request
 * looks its short name up in one of two tables, resolves the system colour and passes it to
 * systemPreferencesHexColor, which reads it as sRGB under the application's effective appearance.
 * The two scrolling settings go through systemBooleanPreference, which tries the app's defaults,
 * then the global domain, then a fixed answer. The accessibility trust check is the one handler
 * here that requires a declared capability.
 */
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesAppearanceMethods.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Views/Scroller.hpp"
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"

namespace tovel {

namespace {

/// A colour name of the methods and the name of the colour in the system's list.
struct AppearanceColorName {
  std::string_view name;
  // The key given to Color::systemColorNamed; the app never sees it.
  std::string_view systemName;
};

// Names of interface roles, for getColor. The 32 has to follow the table: an extra row does not
// compile, while a missing one leaves an entry with empty names at the end that the lookup would
// still visit.
constexpr std::array<AppearanceColorName, 32> interfaceColorNames{{
    {"control-background", "controlBackgroundColor"},
    {"control", "controlColor"},
    {"control-text", "controlTextColor"},
    {"disabled-control-text", "disabledControlTextColor"},
    {"find-highlight", "findHighlightColor"},
    {"grid", "gridColor"},
    {"header-text", "headerTextColor"},
    {"highlight", "highlightColor"},
    {"keyboard-focus-indicator", "keyboardFocusIndicatorColor"},
    {"label", "labelColor"},
    {"link", "linkColor"},
    {"placeholder-text", "placeholderTextColor"},
    {"quaternary-label", "quaternaryLabelColor"},
    {"scrubber-textured-background", "scrubberTexturedBackgroundColor"},
    {"secondary-label", "secondaryLabelColor"},
    {"selected-content-background", "selectedContentBackgroundColor"},
    {"selected-control", "selectedControlColor"},
    {"selected-control-text", "selectedControlTextColor"},
    {"selected-menu-item-text", "selectedMenuItemTextColor"},
    {"selected-text-background", "selectedTextBackgroundColor"},
    {"selected-text", "selectedTextColor"},
    {"separator", "separatorColor"},
    {"shadow", "shadowColor"},
    {"tertiary-label", "tertiaryLabelColor"},
    {"text-background", "textBackgroundColor"},
    {"text", "textColor"},
    {"under-page-background", "underPageBackgroundColor"},
    {"unemphasized-selected-content-background", "unemphasizedSelectedContentBackgroundColor"},
    {"unemphasized-selected-text-background", "unemphasizedSelectedTextBackgroundColor"},
    {"unemphasized-selected-text", "unemphasizedSelectedTextColor"},
    {"window-background", "windowBackgroundColor"},
    {"window-frame-text", "windowFrameTextColor"},
}};

// Plain hues, for getSystemColor. The tables do not overlap: "blue" is unknown to getColor, and
// "label" is unknown to getSystemColor.
constexpr std::array<AppearanceColorName, 9> standardColorNames{{
    {"blue", "systemBlueColor"},
    {"brown", "systemBrownColor"},
    {"gray", "systemGrayColor"},
    {"green", "systemGreenColor"},
    {"orange", "systemOrangeColor"},
    {"pink", "systemPinkColor"},
    {"purple", "systemPurpleColor"},
    {"red", "systemRedColor"},
    {"yellow", "systemYellowColor"},
}};

/// A component times 255, rounded half away from zero, held to 0...255.
int hexColorComponent(platform::CGFloat component) {
  // A component of 0.5 gives 127.5, which rounds to 128 and is later printed as 80.
  const double scaled = std::round(component * 255);
  // Written as a negated test because a comparison with NaN is false; "scaled <= 0" would let NaN
  // through to the cast, where the result is undefined.
  if (!(scaled > 0)) return 0;  // NaN too
  // A component above 1 can come from a wider colour range: 1.2 gives 306 and is held to 255,
  // which keeps the printed value at two digits.
  if (scaled > 255) return 255;
  return static_cast<int>(scaled);
}

/// The colour of the system's list under the application's effective
/// appearance, in hexadecimal with "#".
template <std::size_t N>
std::string namedColorHex(const boost::json::object* params, const std::array<AppearanceColorName, N>& names,
                          std::string_view unknownText) {
  const std::string name = appparams::required<appparams::string>(params, "color");
  for (const AppearanceColorName& entry : names) {
    if (entry.name != name) continue;
    const std::optional<platform::Color> color = platform::Color::systemColorNamed(entry.systemName);
    // When the system has no colour under the listed name, the loop goes on, finds no second match
    // and ends in the same error as an unlisted name.
    if (color) return systemPreferencesHexColor(*color, true);
  }
  throw NativeMethodError::invalidParams(std::string(unknownText) + name);
}

/// A Boolean setting: the app's own defaults (the global domain shows
/// through), then the global domain itself, then `fallback`.
bool systemBooleanPreference(std::string_view key, bool fallback) {
  const auto defaults = platform::UserDefaults::standard();
  // A stored value that the cast does not yield as a CFBoolean is passed over, and the search goes
  // on to the global domain.
  if (auto value = platform::cfCast<platform::CFBoolean>(defaults->objectForKey(key))) return value->value();
  if (const platform::CFDictionaryRef global = defaults->persistentDomainForName(platform::UserDefaults::globalDomain)) {
    if (auto value = platform::cfCast<platform::CFBoolean>(global->get(key))) return value->value();
  }
  // Reached when neither place holds a Boolean for the key. Both callers pass true, so these
  // settings count as on until something says otherwise.
  return fallback;
}

}  // namespace

// Gives eight lower-case digits in the order red, green, blue, alpha, after a "#" if asked for.
// Opaque sRGB red, with components 1, 0, 0 and 1, becomes "#ff0000ff".
std::string systemPreferencesHexColor(const platform::Color& color, bool withHash) {
  // Dynamic colours take the shade of the appearance the application is drawn in.
  std::optional<platform::Color> srgb;
  // The conversion has to happen inside the callback, since only there is the application's
  // appearance the current one. The result is captured by reference and read right after the call.
  platform::Application::shared()->effectiveAppearance()->performAsCurrentDrawingAppearance(
      [&] { srgb = color.usingColorSpace(platform::ColorSpace::sRGB()); });
  // If the conversion yields nothing, the colour's own components are used as they are.
  const std::vector<platform::CGFloat>& components = srgb ? srgb->components() : color.components();
  // Fewer than four components are read as a grey level and an alpha: 0.5 and 1 give "808080ff",
  // with the first component repeated for green and blue.
  const bool gray = components.size() < 4;
  const int red = hexColorComponent(components[0]);
  const int green = gray ? red : hexColorComponent(components[1]);
  const int blue = gray ? red : hexColorComponent(components[2]);
  // Alpha is the last component in the grey and in the four-component layout, so one expression
  // serves both.
  const int alpha = hexColorComponent(components.back());
  // The longest text is "#", eight digits and the terminating zero, ten bytes in all. That holds
  // because each component was limited to 255.
  char text[16];
  std::snprintf(text, sizeof text, "%s%02x%02x%02x%02x", withHash ? "#" : "", red, green, blue, alpha);
  return text;
}

platform::Async<boost::json::value> SystemPreferencesGetAccentColorMethod::perform(const boost::json::object*) {
  // Without the user's choice, the accent is blue, as it is for a choice the
  // system does not know.
  const platform::Color accent = platform::Color::controlAccentColor().value_or(platform::Color::systemBlue());
  // The accent is written without "#", unlike the answers of getColor and getSystemColor.
  co_return boost::json::value(systemPreferencesHexColor(accent, false));
}

platform::Async<boost::json::value> SystemPreferencesGetColorMethod::perform(const boost::json::object* params) {
  co_return boost::json::value(namedColorHex(params, interfaceColorNames, "Unknown macOS system color: "));
}

platform::Async<boost::json::value> SystemPreferencesGetSystemColorMethod::perform(const boost::json::object* params) {
  co_return boost::json::value(namedColorHex(params, standardColorNames, "Unknown macOS standard system color: "));
}

platform::Async<boost::json::value> SystemPreferencesGetEffectiveAppearanceMethod::perform(
    const boost::json::object*) {
  // Only the two basic appearances are offered, so a more specific one is reported as whichever of
  // them it matches best.
  const std::optional<std::string> match =
      platform::Application::shared()->effectiveAppearance()->bestMatchFromAppearancesWithNames(
          {std::string(platform::NSAppearanceNameDarkAqua), std::string(platform::NSAppearanceNameAqua)});
  // An empty optional equals neither name, so an appearance without a match falls through both
  // tests to "unknown".
  if (match == platform::NSAppearanceNameDarkAqua) co_return boost::json::value("dark");
  if (match == platform::NSAppearanceNameAqua) co_return boost::json::value("light");
  co_return boost::json::value("unknown");
}

platform::Async<boost::json::value> SystemPreferencesGetPreferredScrollerStyleMethod::perform(
    const boost::json::object*) {
  // Any style other than overlay is reported as "legacy".
  const bool overlay = platform::Scroller::preferredScrollerStyle() == platform::ScrollerStyle::overlay;
  co_return boost::json::value(overlay ? "overlay" : "legacy");
}

platform::Async<boost::json::value> SystemPreferencesIsSwipeTrackingFromScrollEventsEnabledMethod::perform(
    const boost::json::object*) {
  co_return boost::json::value(systemBooleanPreference("AppleEnableSwipeNavigateWithScrolls", true));
}

platform::Async<boost::json::value> SystemPreferencesGetAnimationSettingsMethod::perform(const boost::json::object*) {
  // Read once, so that shouldRenderRichAnimation and prefersReducedMotion are opposites within one
  // answer. The scroll setting is independent and can be true while motion is reduced.
  const bool reduceMotion = platform::Workspace::shared().accessibilityDisplayShouldReduceMotion();
  const bool scrollAnimations = systemBooleanPreference("NSScrollAnimationEnabled", true);
  co_return boost::json::object{{"shouldRenderRichAnimation", !reduceMotion},
                                {"scrollAnimationsEnabledBySystem", scrollAnimations},
                                {"prefersReducedMotion", reduceMotion}};
}

platform::Async<boost::json::value> SystemPreferencesGetAccessibilityDisplayShouldReduceTransparencyMethod::perform(
    const boost::json::object*) {
  co_return boost::json::value(platform::Workspace::shared().accessibilityDisplayShouldReduceTransparency());
}

platform::Async<boost::json::value> SystemPreferencesIsTrustedAccessibilityClientMethod::perform(
    const boost::json::object* params) {
  const bool prompt = appparams::required<appparams::boolean>(params, "prompt");
  // Has to come before the trust query, because that query is passed the caller's wish to prompt.
  enforceDeclaredCapability("accessibility", methodName);
  co_return boost::json::value(platform::PermissionProvider::shared()->isProcessTrusted(prompt));
}

// Shares the "systemPreferences." prefix with registerSystemPreferencesPermissionMethods, so a new
// name has to be unused in both.
void registerSystemPreferencesAppearanceMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SystemPreferencesGetAccentColorMethod>("systemPreferences.getAccentColor"));
  registry.registerMethod(std::make_shared<SystemPreferencesGetColorMethod>("systemPreferences.getColor"));
  registry.registerMethod(std::make_shared<SystemPreferencesGetSystemColorMethod>("systemPreferences.getSystemColor"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesGetEffectiveAppearanceMethod>("systemPreferences.getEffectiveAppearance"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesGetPreferredScrollerStyleMethod>("systemPreferences.getPreferredScrollerStyle"));
  registry.registerMethod(std::make_shared<SystemPreferencesIsSwipeTrackingFromScrollEventsEnabledMethod>(
      "systemPreferences.isSwipeTrackingFromScrollEventsEnabled"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesGetAnimationSettingsMethod>("systemPreferences.getAnimationSettings"));
  registry.registerMethod(std::make_shared<SystemPreferencesGetAccessibilityDisplayShouldReduceTransparencyMethod>(
      "systemPreferences.getAccessibilityDisplayShouldReduceTransparency"));
  registry.registerMethod(std::make_shared<SystemPreferencesIsTrustedAccessibilityClientMethod>(
      "systemPreferences.isTrustedAccessibilityClient"));
}

}  // namespace tovel
