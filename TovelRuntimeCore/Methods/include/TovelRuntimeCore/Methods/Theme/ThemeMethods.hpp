#pragma once
// The theme family: how the app looks now, and the app's own choice of a
// light or dark look.
//
//   "theme.getInfo"              -> the theme information (below)
//   "theme.setSource" {source}   -> true; "system", "light" or "dark"
//
// The choice is kept under "TovelThemeSource" in the app's standard user
// defaults; a missing value, or one other than the three, counts as
// "system" (follow the system's appearance). It takes effect only when one
// of the two methods runs: "theme.setSource" stores and applies it, and
// "theme.getInfo" applies the stored one again before it reads.
//
// The one theme observer, made with the method registry, watches the
// system's appearance (the settings portal's reader is installed for it
// unless a system appearance is installed already) and sends the backend
// "notify:nativeTheme:updated" with the information whenever it differs
// from what the observer last read. Each notification reads again; only a
// difference sends, from a main-actor task of its own. Setting the source
// sends nothing and leaves the observer's last information alone.
//
// Everything here runs on the main actor.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace platform {
class Encoder;
}

namespace tovel {

inline constexpr std::string_view themeSourceDefaultsKey = "TovelThemeSource";
inline constexpr std::string_view themeUpdatedEventName = "notify:nativeTheme:updated";

/// How the app looks.
struct ThemeInfo {
  /// The app's effective appearance is the dark one.
  bool shouldUseDarkColors = false;
  /// The stored source: "system", "light" or "dark".
  std::string themeSource = "system";
  /// The accent colour as "#rrggbb"; none without a choice in the user defaults.
  std::optional<std::string> accentColor;
  bool shouldUseHighContrastColors = false;
  /// Always `shouldUseDarkColors`.
  bool shouldUseDarkColorsForSystemIntegratedUI = false;
  bool shouldUseInvertedColorScheme = false;
  /// Always false.
  bool inForcedColorsMode = false;
  bool prefersReducedTransparency = false;
  bool shouldDifferentiateWithoutColor = false;

  friend bool operator==(const ThemeInfo&, const ThemeInfo&) = default;

  /// The information now.
  static ThemeInfo current();
  /// The method's answer: the nine keys, "accentColor" null when there is none.
  boost::json::object jsonDictionary() const;
  /// The event's form: the same keys in the same order, "accentColor" left
  /// out when there is none.
  void encode(platform::Encoder& encoder) const;
};

/// The stored theme source, "system" when none of the three is stored.
std::string storedThemeSource();
/// Sets the application's own appearance for `source`: light, dark, or none
/// for "system" and anything else.
void applyThemeSource(std::string_view source);
/// The accent colour under the current drawing appearance as "#rrggbb"
/// (each component times 255, halves away from zero); none when there is
/// no accent colour or it has no sRGB form.
std::optional<std::string> accentColorHex();

/// Watches the system for appearance changes (see the top of the file).
class ThemeObserver {
 public:
  /// The one observer, made on first use and never destroyed.
  static ThemeObserver& shared();

  /// Stores `info` when it differs from the last information; whether it did.
  bool updateLastInfo(const ThemeInfo& info);
  const ThemeInfo& lastInfo() const { return lastInfo_; }

  /// A notification came: reads again and sends the difference, from a
  /// main-actor task of its own.
  void themeChanged();

 private:
  ThemeObserver();
  static platform::Async<void> update();

  ThemeInfo lastInfo_;
};

class GetThemeInfoMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

class SetThemeSourceMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// Registers "theme.getInfo" and "theme.setSource", in that order.
void registerThemeMethods(NativeMethodRegistry& registry);

}  // namespace tovel
