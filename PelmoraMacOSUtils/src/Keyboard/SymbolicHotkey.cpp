/*
 * Turns a macOS symbolic hot key on or off through CGS calls, and performs it by posting the key
 * press it is bound to. perform() reads the key code and modifier mask, converts the mask to event
 * flags, enables the hot key if it was off, then posts key down and key up. A hot key enabled only
 * for this is disabled again shortly afterwards on the main actor. enable() and disable() report a
 * refusal by throwing CommonError.
 */
#include "PelmoraMacOSUtils/Keyboard/SymbolicHotkey.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora {

namespace {

// CGEventPost returns before the event has been handled, so disabling at once could switch the hot
// key off before the posted keys reach it.
constexpr auto reDisableDelay = std::chrono::milliseconds(20);

struct HotkeyValue {
  platform::CGKeyCode keyCode = 0;
  std::uint32_t modifiers = 0;
};

std::optional<HotkeyValue> readValue(const SymbolicHotkey& hotkey) {
  std::uint16_t keyEquivalent = 0;
  std::uint16_t keyCode = 0;
  std::uint32_t modifiers = 0;
  if (platform::CGSGetSymbolicHotKeyValue(hotkey.identifier, &keyEquivalent, &keyCode, &modifiers) !=
      platform::kCGErrorSuccess) {
    logger::error(Log::Domains::desktopUtils,
                  Log::Message("Cannot get value for symbolic hotkey with identifier " +
                               std::to_string(hotkey.identifier)));
    return std::nullopt;
  }
  return HotkeyValue{keyCode, modifiers};
}

/// Disables `hotkey` 20 ms after the task first runs on the main actor,
/// unless the task is cancelled first; a refusal is ignored.
void scheduleReDisable(SymbolicHotkey hotkey) {
  platform::Task<void>(
      [hotkey]() -> platform::Async<void> {
        const auto deadline = platform::ContinuousClock::now() + reDisableDelay;
        try {
          co_await platform::ContinuousClock().sleep(deadline);
        } catch (...) {
          co_return;  // cancelled
        }
        try {
          hotkey.disable();
        } catch (...) {
          // The hot key stays enabled; nothing more to do.
        }
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// Schedules the re-disable when it leaves scope, on every way out.
class ReDisableOnExit {
 public:
  explicit ReDisableOnExit(std::optional<SymbolicHotkey> hotkey) : hotkey_(hotkey) {}
  ~ReDisableOnExit() {
    if (hotkey_) scheduleReDisable(*hotkey_);
  }
  // A copy would schedule a second re-disable of the same hot key.
  ReDisableOnExit(const ReDisableOnExit&) = delete;
  ReDisableOnExit& operator=(const ReDisableOnExit&) = delete;

 private:
  std::optional<SymbolicHotkey> hotkey_;
};

}  // namespace

bool SymbolicHotkey::isEnabled() const { return platform::CGSIsSymbolicHotKeyEnabled(identifier); }

void SymbolicHotkey::enable() const {
  if (platform::CGSSetSymbolicHotKeyEnabled(identifier, true) != platform::kCGErrorSuccess) {
    throw CommonError(Log::Domains::desktopUtils, "Cannot enable symbolic hotkey");
  }
}

void SymbolicHotkey::disable() const {
  if (platform::CGSSetSymbolicHotKeyEnabled(identifier, false) != platform::kCGErrorSuccess) {
    throw CommonError(Log::Domains::desktopUtils, "Cannot disable symbolic hotkey");
  }
}

// For each modifier whose general bit or side bit is in the mask, sets the general bit and keeps
// the side bits that were given. Mask 0x0008 alone gives 0x100008, 0x120000 stays 0x120000, and a
// bit outside the table, such as 0x0100, is dropped.
platform::CGEventFlags SymbolicHotkey::postedFlags(std::uint32_t mask) {
  struct Modifier {
    std::uint32_t flag;
    std::uint32_t sides;
  };
  constexpr Modifier modifiers[] = {
      {0x100000, 0x0008 | 0x0010},  // command
      {0x080000, 0x0020 | 0x0040},  // option
      {0x040000, 0x0001 | 0x2000},  // control
      {0x020000, 0x0002 | 0x0004},  // shift
      {0x010000, 0},                // caps lock
      {0x800000, 0},                // function
  };
  platform::CGEventFlags flags = 0;
  for (const auto& modifier : modifiers) {
    if ((mask & (modifier.flag | modifier.sides)) != 0) flags |= modifier.flag | (mask & modifier.sides);
  }
  return flags;
}

// An unreadable value is only logged and ends the call quietly, while a refused enable or a failed
// event creation throws.
void SymbolicHotkey::perform() const {
  const auto value = readValue(*this);
  if (!value) {
    logger::error(Log::Domains::desktopUtils, "Cannot get values for symbolic hotkey");
    return;
  }
  const platform::CGEventFlags flags = postedFlags(value->modifiers);
  const bool wasEnabled = isEnabled();
  if (!wasEnabled) enable();
  // Created after enable() has succeeded, so a refused enable schedules nothing, while a throw
  // further down still gets the hot key disabled again.
  const ReDisableOnExit reDisable(wasEnabled ? std::nullopt : std::optional<SymbolicHotkey>(*this));

  auto keyDown = platform::CGEventCreateKeyboardEvent(value->keyCode, true);
  auto keyUp = platform::CGEventCreateKeyboardEvent(value->keyCode, false);
  if (!keyDown || !keyUp) throw CommonError(Log::Domains::desktopUtils, "Cannot post key event");
  // Setting the flags on both events replaces the ones they were created with, so the release
  // carries the same modifiers as the press.
  platform::CGEventSetFlags(keyDown, flags);
  platform::CGEventSetFlags(keyUp, flags);
  platform::CGEventPost(platform::CGEventTapLocation::hid, keyDown);
  platform::CGEventPost(platform::CGEventTapLocation::hid, keyUp);
}

}  // namespace pelmora
