/*
 * Tracks a group of running applications and lets callers wait until the last of them has
 * terminated. The factory functions gather applications by bundle identifier and hand them to
 * `start`, which registers key-value observation and keeps the live ones in the shared state.
 * `observeValue` removes an application when it ends, and the removal that empties the set resumes
 * the waiters. The state's mutex guards the applications, the terminations already seen and the
 * waiting continuations. Continuations are taken out under that lock but resumed outside it.
 */
#include "PelmoraMacOSUtils/Application/NSRunningApplicationTermination.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora::NSRunningApplication {
namespace {

using platform::NSRunningApplicationTerminatedKey;
using Application = platform::RunningApplication;

// An interrupted call or a short read goes round again and overwrites the whole value, so a partly
// filled number is not returned on that path.
std::int64_t randomInteger() {
  std::int64_t value = 0;
  for (;;) {
    const ssize_t read = ::getrandom(&value, sizeof value, 0);
    if (read == static_cast<ssize_t>(sizeof value)) return value;
    if (read < 0 && errno != EINTR) return value;  // ids are checked for reuse anyway
  }
}

/// Ends the observation of `application`'s termination by `observer`; a
/// failure is logged and otherwise ignored.
void removeKVO(platform::KeyValueObserver& observer, Application& application) {
  // Nothing may escape from here: the destructor calls this too, and an exception leaving a
  // destructor ends the process.
  try {
    NSException::catch_([&] { application.removeObserver(observer, NSRunningApplicationTerminatedKey); });
  } catch (...) {
    logger::warning(Log::Domains::desktopUtils, "ObjC exception during KVO reactor",
                    {.underlying = AnyError::current(), .submit = Log::Submission(false)},
                    Log::SourceCodeLocation("PelmoraMacOSUtils/NSRunningApplication+Termination", "removeKVO(forApp:)",
                                            __LINE__, 0));
  }
}

// Callers pass a map they have already swapped out of the shared state. That keeps two parties
// from resuming the same continuation, and the woken tasks do not meet a held mutex.
void resumeAll(std::map<std::int64_t, platform::CheckedThrowingContinuation<void>>& continuations, bool cancelled) {
  for (auto& [id, continuation] : continuations) {
    if (cancelled) {
      continuation.resumeThrowing(platform::CancellationError());
    } else {
      continuation.resume();
    }
  }
}

}  // namespace

std::shared_ptr<TerminationObserver> observing(std::vector<std::shared_ptr<Application>> applications) {
  // The observer must be owned by a `shared_ptr` before `start` runs, because `start` calls
  // `shared_from_this`; a constructor could not do that.
  auto observer = std::make_shared<TerminationObserver>(TerminationObserver::Passkey());
  observer->start(std::move(applications));
  return observer;
}

std::shared_ptr<TerminationObserver> terminationObserver(std::string_view bundleID) {
  return observing(Application::runningApplicationsWithBundleIdentifier(bundleID));
}

std::shared_ptr<TerminationObserver> terminationObserver(const std::vector<std::string>& bundleIDs) {
  // The set drops repeated identifiers, so the same applications are not looked up twice.
  const std::set<std::string> unique(bundleIDs.begin(), bundleIDs.end());
  std::vector<std::shared_ptr<Application>> applications;
  for (const std::string& bundleID : unique) {
    for (auto& application : Application::runningApplicationsWithBundleIdentifier(bundleID)) {
      applications.push_back(std::move(application));
    }
  }
  return observing(std::move(applications));
}

void TerminationObserver::start(std::vector<std::shared_ptr<Application>> candidates) {
  // Observe first, then ask: an application that terminates in between is
  // then either seen terminated below or announced to the callback, which
  // records it. (Asking first would lose a termination between the two.)
  std::vector<std::shared_ptr<Application>> observed;
  for (auto& candidate : candidates) {
    // Null entries and repeats are skipped, so one registration is later matched by one removal.
    if (!candidate || std::find(observed.begin(), observed.end(), candidate) != observed.end()) continue;
    candidate->addObserver(shared_from_this(), std::string(NSRunningApplicationTerminatedKey),
                           platform::NSKeyValueObservingOptionNew);
    observed.push_back(std::move(candidate));
  }
  std::vector<std::shared_ptr<Application>> alive;
  std::vector<std::shared_ptr<Application>> ended;
  for (auto& application : observed) {
    (application->isTerminated() ? ended : alive).push_back(application);
  }
  {
    std::lock_guard lock(state_->mutex);
    for (auto& application : alive) {
      // The callback may have run after `isTerminated` answered false. It found the application
      // missing from `apps` and only noted it in `seenTerminated`, so adding it now would leave
      // waiters hanging for good.
      if (state_->seenTerminated.contains(application.get())) {
        ended.push_back(std::move(application));
      } else {
        state_->apps.insert(std::move(application));
      }
    }
  }
  for (auto& application : ended) removeKVO(*this, *application);
}

TerminationObserver::~TerminationObserver() {
  // Both collections are moved to locals so that observations are removed and waiters resumed
  // without holding the mutex.
  std::set<std::shared_ptr<Application>> apps;
  std::map<std::int64_t, platform::CheckedThrowingContinuation<void>> continuations;
  {
    std::lock_guard lock(state_->mutex);
    apps.swap(state_->apps);
    continuations.swap(state_->continuations);
  }
  for (const auto& application : apps) removeKVO(*this, *application);
  resumeAll(continuations, true);
}

std::set<std::shared_ptr<Application>> TerminationObserver::runningApplications() const {
  std::lock_guard lock(state_->mutex);
  return state_->apps;
}

// Also true from the start when no application matched, in which case `waitForTermination` returns
// at once.
bool TerminationObserver::isTerminated() const {
  std::lock_guard lock(state_->mutex);
  return state_->apps.empty();
}

platform::Async<void> TerminationObserver::waitForTermination() { return wait(state_); }

// Works on the shared state instead of the observer, so a suspended wait does not keep the
// observer alive. Destroying the observer therefore ends the wait with a `CancellationError`.
platform::Async<void> TerminationObserver::wait(std::shared_ptr<State> state) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(state->mutex);
    if (state->apps.empty()) co_return;
    do {
      id = randomInteger();
    } while (state->continuations.contains(id));
  }
  auto suspend = [state, id]() -> platform::Async<void> {
    auto call = platform::withCheckedThrowingContinuation<void>(
        [state, id](platform::CheckedThrowingContinuation<void> continuation) {
          std::unique_lock lock(state->mutex);
          // The cancellation handler may have run before the continuation was stored and found
          // nothing to resume. Checking under the same lock closes that gap.
          if (platform::isCurrentTaskCancelled()) {
            lock.unlock();
            continuation.resumeThrowing(platform::CancellationError());
            return;
          }
          // The last application may have terminated since the id was
          // taken; the waiters of that moment are gone already.
          if (state->apps.empty()) {
            lock.unlock();
            continuation.resume();
            return;
          }
          state->continuations.emplace(id, std::move(continuation));
        },
        "waitForTermination()");
    co_await call;
  };
  auto call = platform::withTaskCancellationHandler(suspend(), [state, id] {
    std::optional<platform::CheckedThrowingContinuation<void>> taken;
    {
      // Whoever takes the continuation out of the map resumes it. If the entry is gone, another
      // path has claimed it, and resuming again would break the rule of one resume per
      // continuation.
      std::lock_guard lock(state->mutex);
      auto found = state->continuations.find(id);
      if (found == state->continuations.end()) return;
      taken.emplace(std::move(found->second));
      state->continuations.erase(found);
    }
    taken->resumeThrowing(platform::CancellationError());
  });
  co_await call;
}

void TerminationObserver::observeValue(const std::string&, platform::KeyValueObject& object,
                                       const platform::KeyValueChange& change, void*) {
  auto* application = dynamic_cast<Application*>(&object);
  if (application == nullptr) return;
  bool terminated = false;
  // The new value in the change is preferred; the application itself is asked only when the change
  // carries no boolean.
  if (auto flag = platform::cfCast<platform::CFBoolean>(change.newValue)) {
    terminated = flag->value();
  } else {
    terminated = application->isTerminated();
  }
  if (!terminated) return;

  std::map<std::int64_t, platform::CheckedThrowingContinuation<void>> released;
  bool wasObserved = false;
  {
    std::lock_guard lock(state_->mutex);
    // Recorded even when the application is not in `apps` yet, because `start` consults this set
    // before it adds anything.
    state_->seenTerminated.insert(application);
    auto shared = std::static_pointer_cast<Application>(application->shared_from_this());
    wasObserved = state_->apps.erase(shared) > 0;
    // Only the removal that empties the set releases the waiters. With two applications, the first
    // to end leaves one behind and `released` stays empty.
    if (wasObserved && state_->apps.empty()) released.swap(state_->continuations);
  }
  // An application the observer is still being made for is left to it.
  if (wasObserved) removeKVO(*this, *application);
  resumeAll(released, false);
}

}  // namespace pelmora::NSRunningApplication
