#pragma once
// System-wide hot keys: a key with its modifiers claimed for the whole
// desktop, reported by the caller's id whenever it is pressed, whichever
// application has the focus.
//
//   auto hotKeys = platform::HotKeys::current();
//   hotKeys->installHandler([](std::uint32_t id) { ...; return platform::HotKeyStatus::noErr; });
//   auto result = hotKeys->registerHotKey(platform::KeyCode::k,
//                                         platform::HotKeyModifiers::command | platform::HotKeyModifiers::shift, 7);
//   if (result.ref) ... else log result.status
//
// Key codes are the model's (Platform/Events/KeyCodes.hpp): a key by its
// place on a US layout. Modifiers follow the desktop's mapping: Command is
// Ctrl, Control is Super, Option is Alt, right Option is AltGr.
//
// The GTK desktop backend installs one that grabs keys on the X server of
// $DISPLAY over a connection of its own, watched by the main loop. Until a
// backend is installed (a headless run, display or not) a `RecordingHotKeys`
// (RecordingHotKeys.hpp) answers: it holds registrations and grabs nothing;
// tests install their own. Every operation runs on the main actor, and the
// handler is called there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

/// The status of a hot-key operation: 0 for success, negative otherwise.
using HotKeyStatusCode = std::int32_t;

namespace HotKeyStatus {
inline constexpr HotKeyStatusCode noErr = 0;
/// The handler did not take the press: it goes on to nobody else.
inline constexpr HotKeyStatusCode eventNotHandled = -9874;
/// Another client (or another registration of ours) holds the same key.
inline constexpr HotKeyStatusCode hotKeyExists = -9878;
/// The key, the modifiers or the reference cannot be used.
inline constexpr HotKeyStatusCode hotKeyInvalid = -9879;
/// There is no connection to a display (none could be opened, or it broke).
inline constexpr HotKeyStatusCode noDisplay = -9880;
}  // namespace HotKeyStatus

/// Modifier bits of a hot key.
namespace HotKeyModifiers {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
inline constexpr std::uint32_t rightOption = 0x4000;
inline constexpr std::uint32_t all = command | shift | option | control | rightOption;
}  // namespace HotKeyModifiers

/// A registered hot key, as the backend handed it out.
struct HotKeyRef {
  std::uint64_t value = 0;
  friend bool operator==(const HotKeyRef&, const HotKeyRef&) = default;
};

/// The answer to a registration: a reference, or the status that refused it.
struct HotKeyRegistrationResult {
  std::optional<HotKeyRef> ref;
  HotKeyStatusCode status = HotKeyStatus::noErr;
};

/// Called on the main actor with the id of a pressed hot key; answers
/// whether it took the press (`noErr`) or not (`eventNotHandled`).
using HotKeyHandler = std::function<HotKeyStatusCode(std::uint32_t id)>;

class HotKeys {
 public:
  virtual ~HotKeys() = default;

  /// Starts reporting presses to `handler` (replacing an earlier one).
  /// Answers `noErr`, or why presses cannot be reported.
  virtual HotKeyStatusCode installHandler(HotKeyHandler handler) = 0;

  /// Claims `keyCode` with `modifiers` (`HotKeyModifiers` bits) under `id`.
  /// Nothing is held when a status comes back.
  virtual HotKeyRegistrationResult registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                  std::uint32_t id) = 0;

  /// Releases the hot key `ref`; `hotKeyInvalid` for one not held.
  virtual HotKeyStatusCode unregisterHotKey(HotKeyRef ref) = 0;

  /// The installed backend: the desktop backend's (X11 grabs on GTK), else a
  /// headless one that grabs nothing.
  static std::shared_ptr<HotKeys> current();
  /// Installs `backend`; none brings a fresh headless one back.
  static void install(std::shared_ptr<HotKeys> backend);
};

/// A backend grabbing keys on the root window of the X display `displayName`
/// ($DISPLAY when absent), connecting when its handler is installed.
std::shared_ptr<HotKeys> makeX11HotKeys(std::optional<std::string> displayName = std::nullopt);

}  // namespace platform
