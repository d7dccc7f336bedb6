/*
 * Keeps a map of blockers by id and at most one power assertion that covers them all. Start and
 * stop change the map, then updateAssertion brings the assertion into line with it. These
 * operations can suspend midway, so each waits for a turn first, and the Turn object passes it on
 * at the end. Operations therefore run one at a time, in the order they queued.
 */
#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerNativeManager.hpp"

#include <exception>
#include <utility>

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Power/PowerAssertion.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

constexpr const char* preventAppSuspension = "prevent-app-suspension";
constexpr const char* preventDisplaySleep = "prevent-display-sleep";
constexpr const char* blockerTypeText = "type must be prevent-app-suspension or prevent-display-sleep";
constexpr const char* assertionNamePrefix = "Tovel powerSaveBlocker ";

bool isBlockerType(const std::string& type) { return type == preventAppSuspension || type == preventDisplaySleep; }

}  // namespace

/// Holds the manager's turn for one operation and hands it on when it ends.
class PowerSaveBlockerNativeManager::Turn {
 public:
  explicit Turn(PowerSaveBlockerNativeManager& manager) : manager_(manager) {}
  // Runs on a throw as well, so a failed start still lets the next operation in.
  ~Turn() { manager_.endTurn(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  PowerSaveBlockerNativeManager& manager_;
};

PowerSaveBlockerNativeManager& PowerSaveBlockerNativeManager::shared() {
  static auto* manager = new PowerSaveBlockerNativeManager;  // never destroyed
  return *manager;
}

// A free manager is claimed at once. Otherwise the caller parks its continuation at the back of
// the queue, and by the time it resumes the turn is already its own.
platform::Async<void> PowerSaveBlockerNativeManager::waitForTurn() {
  if (!busy_) {
    busy_ = true;
    co_return;
  }
  auto turn = platform::withCheckedContinuation<void>(
      [this](platform::CheckedContinuation<void> continuation) { waiting_.push_back(std::move(continuation)); });
  co_await turn;
}

void PowerSaveBlockerNativeManager::endTurn() {
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  // The turn passes straight to the next operation.
  const platform::CheckedContinuation<void> next = std::move(waiting_.front());
  // Taken off the queue before the resume, so the resumed operation sees only those behind it.
  // busy_ stays true throughout, which keeps a newly arriving call from slipping in ahead.
  waiting_.pop_front();
  next.resume();
}

platform::Async<void> PowerSaveBlockerNativeManager::start(std::int64_t id, std::string type) {
  auto waiting = waitForTurn();
  co_await std::move(waiting);
  // Created only after the wait: made earlier, it could end a turn that belongs to another
  // operation.
  const Turn turn(*this);
  if (!isBlockerType(type)) throw NativeMethodError::invalidParams(blockerTypeText);
  // An id may be started again with another type. If id 7 goes from prevent-app-suspension to
  // prevent-display-sleep and the update fails, its old type is put back; a new id is erased.
  std::optional<std::string> previous;
  if (const auto found = blockerTypes_.find(id); found != blockerTypes_.end()) previous = found->second;
  blockerTypes_[id] = type;

  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block, and the rollback has to await.
  std::exception_ptr failure;
  try {
    auto updating = updateAssertion();
    co_await std::move(updating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (previous) {
    blockerTypes_[id] = *previous;
  } else {
    blockerTypes_.erase(id);
  }
  // The failed update may already have released the old assertion, so restoring the map is not
  // enough; this creates it again.
  try {
    auto restoring = updateAssertion();
    co_await std::move(restoring);
  } catch (...) {
    // The first failure is the one reported.
  }
  std::rethrow_exception(failure);
}

platform::Async<bool> PowerSaveBlockerNativeManager::stop(std::int64_t id) {
  auto waiting = waitForTurn();
  co_await std::move(waiting);
  const Turn turn(*this);
  // An unknown id returns before the assertion is touched.
  if (blockerTypes_.erase(id) == 0) co_return false;
  try {
    auto updating = updateAssertion();
    co_await std::move(updating);
  } catch (...) {
    // The blocker is out of the map whatever happens to the assertion, so the failure is logged
    // and the answer stays true.
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to update power save assertion after stopping blocker",
                           {.underlying = pelmora::AnyError::current(), .submit = false});
  }
  co_return true;
}

platform::Async<bool> PowerSaveBlockerNativeManager::isStarted(std::int64_t id) {
  // Waits like the others, so it cannot see an entry that a failing start is about to roll back.
  auto waiting = waitForTurn();
  co_await std::move(waiting);
  const Turn turn(*this);
  co_return blockerTypes_.contains(id);
}

platform::Async<void> PowerSaveBlockerNativeManager::updateAssertion() {
  std::optional<std::string> needed;
  // Display sleep outranks app suspension, so the search ends at the first such blocker. With id 1
  // for app suspension and id 2 for display sleep, the latter is needed; once 2 stops, the
  // assertion is replaced by one for app suspension.
  for (const auto& [id, type] : blockerTypes_) {
    if (type == preventDisplaySleep) {
      needed = type;
      break;
    }
    if (type == preventAppSuspension) needed = type;
  }
  if (activeAssertion_ && (!needed || activeAssertion_->type != *needed)) {
    // The old assertion goes before the new one is made, so if creation throws, activeAssertion_
    // is empty rather than naming the wrong type.
    platform::releasePowerAssertion(activeAssertion_->id);
    activeAssertion_.reset();
  }
  if (!needed || activeAssertion_) co_return;
  auto creating = createAssertion(*needed);
  const std::uint32_t assertion = co_await std::move(creating);
  activeAssertion_ = ActiveAssertion{assertion, *needed};
}

// `type` is a reference used across the suspension, so the caller must keep the string alive until
// the await ends, as updateAssertion does with its local.
platform::Async<std::uint32_t> PowerSaveBlockerNativeManager::createAssertion(const std::string& type) {
  const char* assertionType = type == preventAppSuspension  ? platform::kPowerAssertionTypeNoIdleSleep
                              : type == preventDisplaySleep ? platform::kPowerAssertionTypeNoDisplaySleep
                                                            : nullptr;
  if (assertionType == nullptr) throw NativeMethodError::invalidParams(blockerTypeText);
  auto creating =
      platform::createPowerAssertionWithName(assertionType, platform::kPowerAssertionLevelOn, assertionNamePrefix + type);
  const platform::PowerAssertionCreation created = co_await std::move(creating);
  if (created.status != 0) {
    throw NativeMethodError::executionFailed("Failed to create power assertion: " + std::to_string(created.status));
  }
  co_return created.id;
}

}  // namespace tovel
