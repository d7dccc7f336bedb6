#pragma once
// The desktop's light or dark choice as the settings portal keeps it
// (org.freedesktop.portal.Settings on the session bus, "color-scheme" of
// "org.freedesktop.appearance": 1 dark, 2 light, 0 no preference).
//
// `SettingsPortalReader` is the one reader of that setting in the process's
// code: the system appearance below and the GTK backend's (which adds GTK's
// own settings) both use it. It runs on a thread of its own with a GLib
// context of its own, so it needs no GLib loop on the main thread: the
// headless main loop does not turn one. It connects to the session bus of
// DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus; it starts no bus),
// subscribes to `SettingChanged`, then reads the setting ("ReadOne", or
// "Read" for a portal older than version 2). A value of another type than an
// unsigned 32-bit number is ignored. Without a bus or portal the value stays
// unknown. It reads and follows the namespace's "accent-color" the same way:
// three sRGB components in 0...1 ("(ddd)"); a value of another type or out of
// that range means no accent colour, as does a portal that does not hold it.
//
// `PortalSystemAppearance` is dark when the portal says dark and light
// otherwise, also without a portal; its accent colour is the portal's. A
// change of either posts
// "NSSystemColorsDidChangeNotification" on the default notification centre
// from a main-queue job, and not the distributed
// "AppleInterfaceThemeChangedNotification" (see Appearance.hpp).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Events/Appearance.hpp"

namespace platform {

class SettingsPortalReader {
 public:
  /// Starts reading. `changed` is called on the reader's thread each time
  /// the value changes (not for an equal value again); it must not destroy
  /// the reader.
  explicit SettingsPortalReader(std::function<void()> changed);
  /// Stops the reader's thread; `changed` is not called afterwards.
  ~SettingsPortalReader();
  SettingsPortalReader(const SettingsPortalReader&) = delete;
  SettingsPortalReader& operator=(const SettingsPortalReader&) = delete;

  /// The colour scheme as last read; none before the portal answered or
  /// without a portal. Any thread.
  std::optional<std::uint32_t> colorScheme() const;

  /// sRGB red, green and blue, each in 0...1.
  using AccentColor = std::array<double, 3>;
  /// The accent colour as last read; none before the portal answered,
  /// without a portal or where it holds none. Any thread.
  std::optional<AccentColor> accentColor() const;

  static constexpr std::uint32_t prefersDark = 1;
  static constexpr std::uint32_t prefersLight = 2;

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

class PortalSystemAppearance final : public SystemAppearance,
                                     public std::enable_shared_from_this<PortalSystemAppearance> {
 public:
  /// Starts reading the portal; light until it answers dark.
  static std::shared_ptr<PortalSystemAppearance> make();

  std::shared_ptr<const Appearance> appearance() const override;
  std::optional<std::array<double, 3>> accentColor() const override;

  /// Public for `std::make_shared`; use `make`.
  PortalSystemAppearance() = default;

 private:
  void schemeChanged();

  std::unique_ptr<SettingsPortalReader> reader_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Appearance> appearance_;
  std::optional<std::array<double, 3>> accent_;
};

}  // namespace platform
