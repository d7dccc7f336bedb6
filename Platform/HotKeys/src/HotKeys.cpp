/*
 * Routes the process-wide hot-key backend through one slot and implements a backend that grabs
 * nothing and keeps its registrations in a map. Registration tries the refusals planted by refuse
 * first, then the modifier bits, then duplicates. A press looks for a held combination and calls
 * the installed handler with its id, so it is answered with eventNotHandled until a handler is
 * there.
 */
#include "Platform/HotKeys/HotKeys.hpp"

#include "Platform/HotKeys/RecordingHotKeys.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace {

// Headless until the desktop backend installs the X11 one: a process that
// chose to run headless grabs nothing, whatever display it could reach.
using HotKeysSlot = InstalledBackend<HotKeys, RecordingHotKeys>;

}  // namespace

std::shared_ptr<HotKeys> HotKeys::current() { return HotKeysSlot::current(); }

void HotKeys::install(std::shared_ptr<HotKeys> backend) { HotKeysSlot::install(std::move(backend)); }

HotKeyStatusCode RecordingHotKeys::installHandler(HotKeyHandler handler) {
  // A failing status leaves the handler installed earlier in place.
  if (installStatus_ != HotKeyStatus::noErr) return installStatus_;
  handler_ = std::move(handler);
  return HotKeyStatus::noErr;
}

HotKeyRegistrationResult RecordingHotKeys::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                          std::uint32_t id) {
  const Held wanted{keyCode, modifiers, id};
  // Recorded before the checks, so refused and invalid attempts are listed too.
  attempts_.push_back(wanted);
  // A planted refusal answers first, even for a combination that is invalid or already held.
  if (auto found = refused_.find({keyCode, modifiers}); found != refused_.end()) return {std::nullopt, found->second};
  if ((modifiers & ~HotKeyModifiers::all) != 0) return {std::nullopt, HotKeyStatus::hotKeyInvalid};
  for (const auto& [ref, held] : held_) {
    if (held.keyCode == keyCode && held.modifiers == modifiers) return {std::nullopt, HotKeyStatus::hotKeyExists};
  }
  // References count up, so one that was released cannot match a later registration.
  const HotKeyRef ref{nextRef_++};
  held_.emplace(ref.value, wanted);
  return {ref, HotKeyStatus::noErr};
}

HotKeyStatusCode RecordingHotKeys::unregisterHotKey(HotKeyRef ref) {
  return held_.erase(ref.value) == 1 ? HotKeyStatus::noErr : HotKeyStatus::hotKeyInvalid;
}

void RecordingHotKeys::refuse(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyStatusCode status) {
  refused_[{keyCode, modifiers}] = status;
}

void RecordingHotKeys::allow(std::uint16_t keyCode, std::uint32_t modifiers) { refused_.erase({keyCode, modifiers}); }

HotKeyStatusCode RecordingHotKeys::press(std::uint32_t id) {
  if (!handler_) return HotKeyStatus::eventNotHandled;
  // The copy keeps the callable alive if the handler installs another one while it runs.
  auto handler = handler_;
  return handler(id);
}

HotKeyStatusCode RecordingHotKeys::press(std::uint16_t keyCode, std::uint32_t modifiers) {
  for (const auto& [ref, held] : held_) {
    // At most one entry matches, since registerHotKey refuses a combination already held.
    if (held.keyCode == keyCode && held.modifiers == modifiers) return press(held.id);
  }
  return HotKeyStatus::eventNotHandled;
}

std::vector<RecordingHotKeys::Held> RecordingHotKeys::held() const {
  std::vector<Held> result;
  for (const auto& [ref, held] : held_) result.push_back(held);
  return result;
}

}  // namespace platform
