#pragma once
// System-wide keyboard shortcuts the backend claims: the accelerator
// grammar, the table of registrations and the system hot keys behind them,
// and the "notify:globalShortcut:triggered" event sent when one is pressed.
//
//   auto& manager = GlobalShortcutManager::shared();   // main actor
//   manager.registerAccelerator("CommandOrControl+Shift+K");   // true: held
//
// Accelerators are "+"-separated words, any letter case: modifiers
// (command/cmd/meta/super/commandorcontrol/cmdorctrl, shift, alt/option,
// control/ctrl, altgr) and one key (the last non-modifier word): F1-F20, a
// named key (enter, tab, space, arrows, num0-num9, volumeup, ...) or one
// character of a US layout; shifted symbols ("!", "?", ...) add Shift. Two
// spellings of the same key and mask are one shortcut.
//
// On the desktop, Command is Ctrl, Control is Super and Option is Alt
// (Platform/HotKeys). Ids are never reused, so a press of a released hot
// key that arrives late finds no registration and is passed on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/HotKeys/HotKeys.hpp"

namespace tovel {

/// A shortcut by what it is, however it was spelled.
struct HotKeyIdentity {
  int keyCode = 0;
  std::uint32_t modifiers = 0;
  friend bool operator==(const HotKeyIdentity&, const HotKeyIdentity&) = default;
};

struct HotKeyIdentityHash {
  std::size_t operator()(const HotKeyIdentity& identity) const noexcept {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(identity.keyCode)) << 32) |
                                      identity.modifiers);
  }
};

/// One registered shortcut: its id for its whole life, the system hot key
/// while one is held (none while suspended), and the text last registered.
struct HotKeyRegistration {
  std::uint32_t id = 0;
  std::optional<platform::HotKeyRef> ref;
  std::string accelerator;
};

/// The four characters "TOVL" as one big-endian code: the signature of the
/// runtime's hot keys.
inline constexpr std::uint32_t globalShortcutSignature = 0x544F564C;

class GlobalShortcutManager final {
 public:
  /// The one manager, made (and its press handler installed on the
  /// installed hot-key backend) on first use. Main actor.
  static GlobalShortcutManager& shared();
  /// Drops the manager so that the next `shared()` makes a new one on the
  /// backend installed then. For tests.
  static void resetForTesting();

  /// The identity `accelerator` names; `invalidParams` errors with the
  /// grammar's texts ("Unknown key: F0", ...).
  static HotKeyIdentity parseAccelerator(std::string_view accelerator);

  /// Holds the shortcut: true when it is (or already was) registered, false
  /// while suspended or when the system refuses it. Throws the parse error.
  bool registerAccelerator(const std::string& accelerator);
  /// Releases the shortcut, if `accelerator` parses and is registered.
  void unregisterAccelerator(const std::string& accelerator);
  void unregisterAll();
  /// Whether `accelerator` parses to a registered shortcut.
  bool isRegistered(const std::string& accelerator) const;
  void setSuspended(bool suspended);
  bool suspended() const { return suspended_; }

  /// A press of the hot key `id`: sends the triggered event and answers
  /// `noErr`, or `eventNotHandled` for an id no registration has.
  platform::HotKeyStatusCode handleHotKeyEvent(std::uint32_t id);

  GlobalShortcutManager(const GlobalShortcutManager&) = delete;
  GlobalShortcutManager& operator=(const GlobalShortcutManager&) = delete;
  ~GlobalShortcutManager();

 private:
  GlobalShortcutManager();
  void installEventHandler();
  std::optional<platform::HotKeyRef> registerHotKeyRef(int keyCode, std::uint32_t modifiers,
                                                       const std::string& accelerator, std::uint32_t hotkeyId);

  std::shared_ptr<platform::HotKeys> hotKeys_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unordered_map<HotKeyIdentity, HotKeyRegistration, HotKeyIdentityHash> hotkeys_;
  bool suspended_ = false;
  std::uint32_t nextHotkeyId_ = 1;
  bool eventHandlerInstalled_ = false;
};

}  // namespace tovel
