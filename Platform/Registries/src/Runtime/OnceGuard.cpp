/*
 * Runs an operation at most once to completion per guard and gives later callers its stored
 * result. A result of false is stored as well and is not retried; an exception stores nothing, so
 * the next caller runs the operation again.
 */
#include "Platform/Runtime/OnceGuard.hpp"

#include <set>

#include "Platform/Fatal.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"

namespace platform {
namespace {

/// Every guard alive, so that tests can rearm them.
struct Guards {
  std::mutex mutex;
  std::set<OnceGuard*> alive;
};

Guards& guards() {
  static auto* instance = new Guards;  // alive for the whole process, past the last static guard
  return *instance;
}

}  // namespace

OnceGuard::OnceGuard() {
  Guards& all = guards();
  std::lock_guard lock(all.mutex);
  all.alive.insert(this);
}

OnceGuard::~OnceGuard() {
  Guards& all = guards();
  std::lock_guard lock(all.mutex);
  all.alive.erase(this);
}

bool OnceGuard::callOnce(const std::function<bool()>& operation) {
  if (auto done = outcome()) return *done;
  // Checked before locking, because a nested call would wait for `runMutex_`, which its own thread
  // holds.
  precondition(runner_.load() != std::this_thread::get_id(), "OnceGuard: the guarded operation called its own guard");
  std::lock_guard run(runMutex_);
  // Another thread may have finished the operation while this one waited for the lock.
  if (auto done = outcome()) return *done;
  runner_.store(std::this_thread::get_id());
  bool succeeded = false;
  try {
    succeeded = operation();
  } catch (...) {
    runner_.store(std::thread::id());
    throw;
  }
  runner_.store(std::thread::id());
  std::lock_guard state(stateMutex_);
  outcome_ = succeeded;
  return succeeded;
}

std::optional<bool> OnceGuard::outcome() const {
  std::lock_guard lock(stateMutex_);
  return outcome_;
}

void rearmOnceGuardsForTesting() {
  Guards& all = guards();
  std::lock_guard lock(all.mutex);
  for (OnceGuard* guard : all.alive) {
    std::lock_guard state(guard->stateMutex_);
    guard->outcome_.reset();
  }
}

}  // namespace platform
