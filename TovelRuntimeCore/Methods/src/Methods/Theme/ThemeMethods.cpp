/*
 * Keeps the application's light or dark appearance in line with a stored choice, reports the
 * resulting theme, and sends an event when it changes. The choice lives in the user defaults;
 * applyThemeSource turns it into the application's appearance, and ThemeInfo::current reads back
 * what is in effect. ThemeObserver reacts to system notifications by taking a new snapshot and
 * comparing it with the last one, so only real differences are sent. Observing starts when the
 * observer is first made, which a request for the theme info does.
 */
#include "TovelRuntimeCore/Methods/Theme/ThemeMethods.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Events/PortalAppearance.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

namespace tovel {

namespace {

// Only the presence of this key is tested; the colour itself comes from controlAccentColor.
constexpr std::string_view accentColorDefaultsKey = "AppleAccentColor";
constexpr const char* themeSourceRequiredText = "source is required (system, light, or dark)";
constexpr const char* themeSourceInvalidText = "source must be system, light, or dark";

// The match is exact, so "Dark" fails. Reading and setting the source both go through this test
// and so accept the same three words.
bool isThemeSource(std::string_view source) { return source == "system" || source == "light" || source == "dark"; }

}  // namespace

// A missing, non-string or unknown stored value reads as "system", so the result is always one of
// the three valid sources.
std::string storedThemeSource() {
  const auto stored =
      platform::cfCast<platform::CFString>(platform::UserDefaults::standard()->objectForKey(themeSourceDefaultsKey));
  if (stored && isThemeSource(stored->view())) return stored->string();
  return "system";
}

void applyThemeSource(std::string_view source) {
  // Stays null for "system". As in AppKit, a null appearance drops the override and the
  // application follows the system again.
  std::shared_ptr<const platform::Appearance> appearance;
  if (source == "light") appearance = platform::Appearance::named(platform::NSAppearanceNameAqua);
  if (source == "dark") appearance = platform::Appearance::named(platform::NSAppearanceNameDarkAqua);
  platform::Application::shared()->setAppearance(std::move(appearance));
}

std::optional<std::string> accentColorHex() {
  const auto accent = platform::Color::controlAccentColor();
  if (!accent) return std::nullopt;
  const auto srgb = accent->usingColorSpace(platform::ColorSpace::sRGB());
  if (!srgb) return std::nullopt;
  // The conversion to sRGB has to come first: only then are components 0 to 2 known to be red,
  // green and blue on a scale of 0 to 1.
  const auto& components = srgb->components();
  // std::round takes halves away from zero.
  const auto channel = [&](std::size_t index) { return static_cast<int>(std::round(components[index] * 255)); };
  // A component of 0.5 gives 127.5, rounds to 128 and prints as "80". Alpha is left out.
  char text[32];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(0), channel(1), channel(2));
  return std::string(text);
}

// `themeSource` comes from the defaults but the dark flag from the appearance in effect, so the
// two agree only once the stored source has been applied.
ThemeInfo ThemeInfo::current() {
  ThemeInfo info;
  info.themeSource = storedThemeSource();
  const auto appearance = platform::Application::shared()->effectiveAppearance();
  // The effective appearance may be a variant, so it is reduced to the nearer of the two plain
  // ones. Anything but a dark match counts as light.
  const auto match = appearance->bestMatchFromAppearancesWithNames(
      {std::string(platform::NSAppearanceNameDarkAqua), std::string(platform::NSAppearanceNameAqua)});
  info.shouldUseDarkColors = match == platform::NSAppearanceNameDarkAqua;
  // The desktop's accent colour where its settings hold one, else the user defaults' choice.
  if (platform::SystemAppearance::current()->accentColor() ||
      platform::UserDefaults::standard()->objectForKey(accentColorDefaultsKey)) {
    // System colours resolve against the current drawing appearance, so the accent is read inside
    // this block to get its light or dark shade. With no chosen accent the field stays unset.
    appearance->performAsCurrentDrawingAppearance([&] { info.accentColor = accentColorHex(); });
  }
  const auto& workspace = platform::Workspace::shared();
  info.shouldUseHighContrastColors = workspace.accessibilityDisplayShouldIncreaseContrast();
  info.shouldUseInvertedColorScheme = workspace.accessibilityDisplayShouldInvertColors();
  info.prefersReducedTransparency = workspace.accessibilityDisplayShouldReduceTransparency();
  info.shouldDifferentiateWithoutColor = workspace.accessibilityDisplayShouldDifferentiateWithoutColor();
  // There is no separate reading for system-integrated UI; it repeats the application's dark flag.
  info.shouldUseDarkColorsForSystemIntegratedUI = info.shouldUseDarkColors;
  info.inForcedColorsMode = false;
  return info;
}

boost::json::object ThemeInfo::jsonDictionary() const {
  boost::json::object result;
  result["shouldUseDarkColors"] = shouldUseDarkColors;
  result["themeSource"] = themeSource;
  if (accentColor) {
    result["accentColor"] = *accentColor;
  } else {
    // The key is written even without an accent, as null, whereas encode() leaves it out in that
    // case.
    result["accentColor"] = nullptr;
  }
  result["shouldUseHighContrastColors"] = shouldUseHighContrastColors;
  result["shouldUseDarkColorsForSystemIntegratedUI"] = shouldUseDarkColorsForSystemIntegratedUI;
  result["shouldUseInvertedColorScheme"] = shouldUseInvertedColorScheme;
  result["inForcedColorsMode"] = inForcedColorsMode;
  result["prefersReducedTransparency"] = prefersReducedTransparency;
  result["shouldDifferentiateWithoutColor"] = shouldDifferentiateWithoutColor;
  return result;
}

// Uses the same keys as jsonDictionary(), so a new field has to be added in both for replies and
// events to match.
void ThemeInfo::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(shouldUseDarkColors, "shouldUseDarkColors");
  container.encode(themeSource, "themeSource");
  container.encodeIfPresent(accentColor, "accentColor");
  container.encode(shouldUseHighContrastColors, "shouldUseHighContrastColors");
  container.encode(shouldUseDarkColorsForSystemIntegratedUI, "shouldUseDarkColorsForSystemIntegratedUI");
  container.encode(shouldUseInvertedColorScheme, "shouldUseInvertedColorScheme");
  container.encode(inForcedColorsMode, "inForcedColorsMode");
  container.encode(prefersReducedTransparency, "prefersReducedTransparency");
  container.encode(shouldDifferentiateWithoutColor, "shouldDifferentiateWithoutColor");
}

ThemeObserver& ThemeObserver::shared() {
  // The constructor registers callbacks that hold a raw `this`, so the object has to live as long
  // as they can fire.
  static ThemeObserver* const observer = new ThemeObserver();  // never destroyed
  return *observer;
}

ThemeObserver::ThemeObserver() {
  platform::MainActor::assertIsolated();
  // The desktop's choice, unless a backend or a test installed its own source.
  platform::SystemAppearance::installUnlessInstalled([] { return platform::PortalSystemAppearance::make(); });
  // The baseline is taken after the system appearance is installed, since the snapshot reads it,
  // and before the callbacks are registered, so the first notification is compared with a real
  // state.
  lastInfo_ = ThemeInfo::current();
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, platform::NotificationName(platform::NSSystemColorsDidChangeNotification), {},
      [this](const platform::Notification&) { themeChanged(); });
  platform::DistributedNotificationCenter::defaultCenter()->addObserver(
      this, platform::NotificationName(platform::AppleInterfaceThemeChangedNotification), std::nullopt,
      platform::NotificationSuspensionBehavior::deliverImmediately,
      [this](const platform::Notification&) { themeChanged(); });
}

// True means the snapshot differed and has already been stored; a second call with the same
// snapshot returns false.
bool ThemeObserver::updateLastInfo(const ThemeInfo& info) {
  if (info == lastInfo_) return false;
  lastInfo_ = info;
  return true;
}

void ThemeObserver::themeChanged() {
  // The notification callback is synchronous while update() is asynchronous, so a main-actor task
  // bridges the two.
  platform::Task<void> updating(
      []() -> platform::Async<void> {
        auto updating = update();
        co_await std::move(updating);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

platform::Async<void> ThemeObserver::update() {
  const ThemeInfo info = ThemeInfo::current();
  // One theme switch can raise both observed notifications. The first update stores the new
  // snapshot and sends it; the second finds it equal and stops here.
  if (!shared().updateLastInfo(info)) co_return;
  const std::optional<ThemeInfo> params = info;
  std::optional<std::string> data = TovelIPC::encodeParams(params);
  std::string method(themeUpdatedEventName);
  const auto client = TovelIPC::nodeStdio();
  co_await client->sendEventData(std::move(method), std::move(data));
}

platform::Async<boost::json::value> GetThemeInfoMethod::perform(const boost::json::object*) {
  // The stored source is applied before the observer is made and the snapshot taken, so both see
  // the appearance the user chose rather than the one from launch.
  applyThemeSource(storedThemeSource());
  ThemeObserver::shared();
  boost::json::object info = ThemeInfo::current().jsonDictionary();
  co_return info;
}

platform::Async<boost::json::value> SetThemeSourceMethod::perform(const boost::json::object* params) {
  const auto source = appparams::string(params, "source");
  // A missing source and an unknown one get different messages, and both are refused before
  // anything is stored.
  if (!source) throw NativeMethodError::invalidParams(themeSourceRequiredText);
  if (!isThemeSource(*source)) throw NativeMethodError::invalidParams(themeSourceInvalidText);
  // Stored before it is applied, so a snapshot taken in reaction to the appearance change already
  // reads the new source.
  platform::UserDefaults::standard()->setObject(platform::CFString::create(*source), themeSourceDefaultsKey);
  applyThemeSource(*source);
  co_return true;
}

void registerThemeMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<GetThemeInfoMethod>("theme.getInfo"));
  registry.registerMethod(std::make_shared<SetThemeSourceMethod>("theme.setSource"));
}

}  // namespace tovel
