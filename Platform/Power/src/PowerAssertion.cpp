/*
 * Passes requests for power assertions to whichever backend is installed, and implements the
 * in-memory backend used by tests. Creation checks the type and level first, then turns the
 * backend's completion callback into a result the caller can await; release goes straight to the
 * backend. The in-memory backend keeps what is held now and what was ever created in two lists
 * under one mutex.
 */
#include "Platform/Power/PowerAssertion.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace {

struct MakeLoginManagerPowerAssertions {
  static std::shared_ptr<PowerAssertions> make() { return makeLoginManagerPowerAssertions(); }
};

using PowerAssertionSlot =
    InstalledBackend<PowerAssertions, HeadlessPowerAssertions, MakeLoginManagerPowerAssertions>;

bool isKnownAssertionType(const std::string& type) {
  return type == kPowerAssertionTypeNoIdleSleep || type == kPowerAssertionTypeNoDisplaySleep;
}

}  // namespace

std::shared_ptr<PowerAssertions> PowerAssertions::current() { return PowerAssertionSlot::current(); }

void PowerAssertions::install(std::shared_ptr<PowerAssertions> backend) {
  PowerAssertionSlot::install(std::move(backend));
}

Async<PowerAssertionCreation> createPowerAssertionWithName(std::string type, std::uint32_t level, std::string name) {
  if (!isKnownAssertionType(type) || level != kPowerAssertionLevelOn) {
    co_return PowerAssertionCreation{-EINVAL, 0};
  }
  // The coroutine keeps its own reference, so the backend lasts through the wait even if another
  // is installed meanwhile.
  std::shared_ptr<PowerAssertions> backend = PowerAssertions::current();
  auto creation = withCheckedContinuation<PowerAssertionCreation>(
      [&backend, &type, level, &name](CheckedContinuation<PowerAssertionCreation> continuation) {
        backend->create(type, level, name,
                        [continuation](PowerAssertionCreation outcome) { continuation.resume(outcome); });
      });
  PowerAssertionCreation outcome = co_await creation;
  co_return outcome;
}

// Looks up the backend anew, so an identifier must be released while the backend that issued it is
// still installed.
PowerAssertionStatus releasePowerAssertion(PowerAssertionID id) { return PowerAssertions::current()->release(id); }

void HeadlessPowerAssertions::create(const std::string& type, std::uint32_t level, const std::string& name,
                                     Completion done) {
  PowerAssertionCreation outcome;
  {
    std::lock_guard lock(mutex_);
    if (failures_ > 0) {
      --failures_;
      outcome.status = failure_;
    } else {
      // Identifiers start at 1 and a failed creation uses none up; its outcome keeps the id 0.
      outcome.id = ++lastID_;
      created_.push_back({outcome.id, type, level, name});
      held_.push_back(created_.back());
    }
  }
  // Called after the lock is gone, so a completion may call back into this object, for example
  // release, without deadlocking.
  done(outcome);
}

PowerAssertionStatus HeadlessPowerAssertions::release(PowerAssertionID id) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(held_.begin(), held_.end(), [id](const Assertion& held) { return held.id == id; });
  if (found == held_.end()) return -ENOENT;
  held_.erase(found);
  return 0;
}

// Replaces what was left of an earlier call instead of adding to it.
void HeadlessPowerAssertions::failCreations(PowerAssertionStatus status, int count) {
  std::lock_guard lock(mutex_);
  failure_ = status;
  failures_ = count;
}

std::vector<HeadlessPowerAssertions::Assertion> HeadlessPowerAssertions::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::vector<HeadlessPowerAssertions::Assertion> HeadlessPowerAssertions::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

}  // namespace platform
