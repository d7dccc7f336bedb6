#pragma once
// The process's power-save blockers and the one power assertion they share.
//
// The table maps each started blocker's id to its type. At most one
// assertion is held, of the strongest type a started blocker asks for
// ("prevent-display-sleep" takes a "NoDisplaySleepAssertion", stronger than
// the "NoIdleSleepAssertion" of "prevent-app-suspension"), named
// "Tovel powerSaveBlocker " and the blocker type, at level 255. Every change
// of the table swaps the assertion when the strongest type changes,
// releasing the old one before the new one is asked for.
//
// Taking an assertion waits for the system, so the operations (isStarted
// included) run one at a time, in call order, on the main actor: a start
// that fails and puts the table back is over before the next operation
// looks at it. Created on first use, never destroyed; nothing releases the
// assertion when the process ends.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Continuation.hpp"

namespace tovel {

class PowerSaveBlockerNativeManager {
 public:
  /// The assertion held: the system's id for it and the blocker type it serves.
  struct ActiveAssertion {
    std::uint32_t id = 0;
    std::string type;
    friend bool operator==(const ActiveAssertion&, const ActiveAssertion&) = default;
  };

  /// The process's manager. Main actor.
  static PowerSaveBlockerNativeManager& shared();

  /// Starts (or retypes) blocker `id`. Throws `invalidParams` for another
  /// type, and `executionFailed` when the needed assertion cannot be taken:
  /// the table is then as before the call, and the assertion that table
  /// needs has been asked for once more (its failure ignored).
  platform::Async<void> start(std::int64_t id, std::string type);
  /// Stops blocker `id`: false when it was not started. When the remaining
  /// assertion cannot be taken, logs "Failed to update power save assertion
  /// after stopping blocker" and answers true all the same.
  platform::Async<bool> stop(std::int64_t id);
  /// Whether blocker `id` is started, once the operations before it are over.
  platform::Async<bool> isStarted(std::int64_t id);

  /// The table and the assertion as they stand now (between operations).
  const std::map<std::int64_t, std::string>& blockerTypes() const { return blockerTypes_; }
  const std::optional<ActiveAssertion>& activeAssertion() const { return activeAssertion_; }

 private:
  class Turn;

  platform::Async<void> waitForTurn();
  void endTurn();
  platform::Async<void> updateAssertion();
  platform::Async<std::uint32_t> createAssertion(const std::string& type);

  std::map<std::int64_t, std::string> blockerTypes_;
  std::optional<ActiveAssertion> activeAssertion_;
  /// Whether an operation runs, and those waiting for their turn.
  bool busy_ = false;
  std::deque<platform::CheckedContinuation<void>> waiting_;
};

}  // namespace tovel
