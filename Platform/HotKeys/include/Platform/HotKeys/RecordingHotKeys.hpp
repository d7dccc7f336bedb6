#pragma once
// The headless hot-key backend, and the tests' own: it holds what is
// registered (grabbing nothing), refuses what a test tells it to, and presses
// a hot key (or any id) as the user would.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HotKeys/HotKeys.hpp"

namespace platform {

class RecordingHotKeys final : public HotKeys {
 public:
  /// A hot key held now.
  struct Held {
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::uint32_t id = 0;
    friend bool operator==(const Held&, const Held&) = default;
  };

  HotKeyStatusCode installHandler(HotKeyHandler handler) override;
  HotKeyRegistrationResult registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, std::uint32_t id) override;
  HotKeyStatusCode unregisterHotKey(HotKeyRef ref) override;

  /// Makes the next installations answer `status` (and install nothing).
  void failInstall(HotKeyStatusCode status) { installStatus_ = status; }
  /// Makes registrations of `keyCode` with `modifiers` answer `status`.
  void refuse(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyStatusCode status);
  /// Registrations of it succeed again.
  void allow(std::uint16_t keyCode, std::uint32_t modifiers);

  /// Presses the hot key with `id` (held or not): the handler's answer,
  /// `eventNotHandled` without a handler.
  HotKeyStatusCode press(std::uint32_t id);
  /// Presses the held hot key `keyCode` with `modifiers`: the handler's
  /// answer, `eventNotHandled` when none is held.
  HotKeyStatusCode press(std::uint16_t keyCode, std::uint32_t modifiers);

  /// What is held, in the order it was registered.
  std::vector<Held> held() const;
  /// Every registration attempt, refused ones included, in order.
  const std::vector<Held>& attempts() const { return attempts_; }
  bool handlerInstalled() const { return static_cast<bool>(handler_); }

 private:
  HotKeyHandler handler_;
  HotKeyStatusCode installStatus_ = HotKeyStatus::noErr;
  std::map<std::pair<std::uint16_t, std::uint32_t>, HotKeyStatusCode> refused_;
  std::map<std::uint64_t, Held> held_;
  std::vector<Held> attempts_;
  std::uint64_t nextRef_ = 1;
};

}  // namespace platform
