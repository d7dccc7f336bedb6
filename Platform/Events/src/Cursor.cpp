/*
 * Keeps one process-wide flag for a pointer hidden until it moves, and tells an installed hook
 * when that flag flips. Hiding, showing and pointer movement all go through `setPointerHidden`.
 */
#include "Platform/Events/Cursor.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::atomic<bool> pointerHiddenUntilMove{false};

struct HideHookSlot {
  std::mutex mutex;
  std::shared_ptr<const Cursor::HideHook> hook;
};

HideHookSlot& hideHookSlot() {
  static auto* slot = new HideHookSlot;  // alive for the whole process
  return *slot;
}

void setPointerHidden(bool hidden) {
  // Setting and comparing are one atomic step, so when two threads set the same new value only one
  // goes on to call the hook.
  if (pointerHiddenUntilMove.exchange(hidden) == hidden) return;
  std::shared_ptr<const Cursor::HideHook> hook;
  {
    HideHookSlot& slot = hideHookSlot();
    std::lock_guard lock(slot.mutex);
    // The copy keeps the hook alive if it is replaced meanwhile, and lets it run unlocked, so it
    // may call `setHideHook` itself.
    hook = slot.hook;
  }
  if (hook) (*hook)(hidden);
}

}  // namespace

void Cursor::setHiddenUntilMouseMoves(bool flag) { setPointerHidden(flag); }
bool Cursor::isHiddenUntilMouseMoves() { return pointerHiddenUntilMove.load(); }
void Cursor::pointerDidMove() { setPointerHidden(false); }

void Cursor::setHideHook(HideHook hook) {
  auto installed = hook ? std::make_shared<const HideHook>(std::move(hook)) : nullptr;
  HideHookSlot& slot = hideHookSlot();
  std::lock_guard lock(slot.mutex);
  slot.hook = std::move(installed);
}

}  // namespace platform
