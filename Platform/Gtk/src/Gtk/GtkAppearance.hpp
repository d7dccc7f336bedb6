#pragma once
// The user's choice between a light and a dark look, read where the
// desktop keeps it: the settings portal's colour scheme
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme": 1 dark, 2 light, 0 no preference), and, where there is no
// portal or it has no preference, GTK's settings (a preference for dark
// themes, or a theme whose name ends in "-dark"). The reader follows both
// and tells of every change of the answer; the system appearance uses it.
// The portal is read by the one portal reader (Platform/Events/PortalAppearance.hpp),
// which also gives the desktop's accent colour where the portal holds one.
//
// Reduce motion follows GTK's "gtk-enable-animations" setting: animations
// off is the user's wish for less motion.

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Events/Appearance.hpp"
#include "Platform/Events/PortalAppearance.hpp"

namespace platform::gtk {

class ColorSchemeReader {
 public:
  enum class Scheme { light, dark };

  /// Reads `settings` at once and asks the portal on the session bus;
  /// `changed` is called (main thread, from GLib's callbacks) whenever
  /// `scheme()` may have changed. Main thread.
  ColorSchemeReader(GtkSettings* settings, std::function<void()> changed);
  ~ColorSchemeReader();
  ColorSchemeReader(const ColorSchemeReader&) = delete;
  ColorSchemeReader& operator=(const ColorSchemeReader&) = delete;

  /// The choice now. Main thread.
  Scheme scheme() const;
  /// The portal's colour scheme; none before it answered or without a portal.
  std::optional<std::uint32_t> portalColorScheme() const;
  /// The portal's accent colour; none before it answered, without a portal
  /// or where it holds none.
  std::optional<SettingsPortalReader::AccentColor> accentColor() const;

  /// Whether a GTK theme name names a dark theme ("Adwaita-dark").
  static bool isDarkThemeName(std::string_view name);

 private:
  GtkSettings* settings_;
  std::function<void()> changed_;
  std::vector<gulong> settingsHandlers_;
  std::shared_ptr<std::function<void()>> portalChanged_;
  std::unique_ptr<SettingsPortalReader> portal_;
};

/// The system appearance and accent colour after the reader; a change of
/// either posts "NSSystemColorsDidChangeNotification" once, from a
/// main-queue job.
class GtkSystemAppearance final : public SystemAppearance, public std::enable_shared_from_this<GtkSystemAppearance> {
 public:
  /// Starts reading. Main thread.
  static std::shared_ptr<GtkSystemAppearance> make(GtkSettings* settings);

  std::shared_ptr<const Appearance> appearance() const override;
  std::optional<std::array<double, 3>> accentColor() const override;

  /// Public for `std::make_shared`; use `make`.
  GtkSystemAppearance() = default;

  /// While the program follows the system, sets GTK's preference for dark
  /// variants to the portal's colour scheme (the settings' own preference
  /// when the portal has none), so that the program's windows and web pages
  /// show the desktop's choice. Main thread.
  void showPortalScheme();

 private:
  void schemeMayHaveChanged();

  GtkSettings* settings_ = nullptr;

  std::unique_ptr<ColorSchemeReader> reader_;
  bool checkQueued_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<const Appearance> appearance_;
  std::optional<std::array<double, 3>> accent_;
};

/// Installs the system appearance read from GTK's default settings and the
/// portal, and makes the workspace's reduce motion follow GTK's settings.
void installGtkAppearance();

/// Sets the workspace's reduce motion from `settings`' "gtk-enable-animations"
/// now and at each change of it, for as long as the settings live. Main thread.
void followGtkAnimationsSetting(GtkSettings* settings);

/// Shows the program in its own appearance (`Application::setAppearance`):
/// dark sets GTK's preference for dark theme variants
/// ("gtk-application-prefer-dark-theme") for the program's windows, light
/// clears it, and none (follow the system) gives back the preference the
/// settings held before the program chose. Meanwhile the reader above takes
/// that preference as it was, so the program's choice is no change of the
/// system's. A dark theme named so ("Adwaita-dark") has no light variant to
/// ask for: the program stays dark in it. Main thread.
void applyApplicationAppearance(const std::shared_ptr<const Appearance>& appearance);

}  // namespace platform::gtk
