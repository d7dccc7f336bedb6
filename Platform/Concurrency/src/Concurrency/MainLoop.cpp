/*
 * Settles which main loop the process uses and keeps it for good. A loop can be installed until
 * the first current() call, which fixes the choice and makes an Asio loop when none was given.
 * RefusedJobs abandons jobs that come after a loop's shutdown.
 */
#include "Platform/Concurrency/MainLoop.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "Concurrency/RefusedJobs.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

namespace {

struct MainLoopSlot {
  std::mutex mutex;
  MainLoop* installed = nullptr;  // never destroyed: jobs may be posted during exit
  bool fixed = false;             // the main actor has used the loop
  // Set only together with fixed, so a non-null value is final and current() can return it without
  // the mutex.
  std::atomic<MainLoop*> current{nullptr};
};

MainLoopSlot& mainLoopSlot() {
  static auto* slot = new MainLoopSlot;  // never destroyed
  return *slot;
}

constexpr const char* kInstallTooLate =
    "MainLoop::install must be called once, before the main actor is first used";

}  // namespace

void MainLoop::install(std::unique_ptr<MainLoop> loop) {
  if (!loop) fatalErrorWithoutLocation("MainLoop::install was given no loop");
  MainLoopSlot& slot = mainLoopSlot();
  std::lock_guard lock(slot.mutex);
  if (slot.installed != nullptr || slot.fixed) fatalErrorWithoutLocation(kInstallTooLate);
  slot.installed = loop.release();
}

MainLoop& MainLoop::current() {
  MainLoopSlot& slot = mainLoopSlot();
  if (MainLoop* loop = slot.current.load(std::memory_order_acquire)) return *loop;
  std::lock_guard lock(slot.mutex);
  // Checked under the mutex because several threads may have found current null: the first
  // decides, the others take its loop.
  if (!slot.fixed) {
    if (slot.installed == nullptr) slot.installed = makeAsioMainLoop().release();
    slot.fixed = true;
    slot.current.store(slot.installed, std::memory_order_release);
  }
  return *slot.installed;
}

namespace detail {

void RefusedJobs::refuse(Job job) noexcept {
  std::move(job).abandon();
  // exchange returns the earlier value, so one thread alone sees false and warns.
  if (!reported_.exchange(true, std::memory_order_acq_rel)) {
    reportWarning("A job was posted to the main loop after it shut down; it was dropped, as later ones will be");
  }
}

}  // namespace detail

}  // namespace platform
