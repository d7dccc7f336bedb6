#pragma once
// Waiting until running applications, found by bundle identifier, have all
// quit:
//
//   auto observer = pelmora::NSRunningApplication::terminationObserver("com.example.app");
//   if (!observer->isTerminated()) {
//     auto wait = observer->waitForTermination();
//     co_await std::move(wait);
//   }
//
// Any number of tasks may wait at once; all return when the last observed
// application terminates. A waiting task that is cancelled throws
// `CancellationError` (the other waiters go on waiting), and destroying the
// observer fails every waiter left with `CancellationError`. An observer
// whose applications have all terminated (or that found none) returns at
// once, also to a cancelled task.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Objects/KeyValueObject.hpp"

namespace pelmora::NSRunningApplication {

class TerminationObserver;

/// An observer of every running application of `bundleID`.
std::shared_ptr<TerminationObserver> terminationObserver(std::string_view bundleID);
/// An observer of every running application of each identifier (duplicates
/// count once).
std::shared_ptr<TerminationObserver> terminationObserver(const std::vector<std::string>& bundleIDs);

class TerminationObserver final : public platform::KeyValueObserver,
                                  public std::enable_shared_from_this<TerminationObserver> {
 public:
  /// Prefer the factories above; public for `std::make_shared`.
  struct Passkey {
   private:
    Passkey() = default;
    friend std::shared_ptr<TerminationObserver> observing(std::vector<std::shared_ptr<platform::RunningApplication>>);
  };
  explicit TerminationObserver(Passkey) {}
  ~TerminationObserver() override;
  TerminationObserver(const TerminationObserver&) = delete;
  TerminationObserver& operator=(const TerminationObserver&) = delete;

  /// The observed applications not yet seen to terminate.
  std::set<std::shared_ptr<platform::RunningApplication>> runningApplications() const;
  /// Every observed application has terminated.
  bool isTerminated() const;
  /// Returns when every observed application has terminated (see the top
  /// of this file).
  platform::Async<void> waitForTermination();

  /// The key-value callback of the observed applications' "terminated".
  void observeValue(const std::string& keyPath, platform::KeyValueObject& object,
                    const platform::KeyValueChange& change, void* context) override;

 private:
  struct State {
    std::mutex mutex;
    std::set<std::shared_ptr<platform::RunningApplication>> apps;
    /// Applications seen to terminate, also while the observer was being made.
    std::set<const platform::RunningApplication*> seenTerminated;
    std::map<std::int64_t, platform::CheckedThrowingContinuation<void>> continuations;
  };

  friend std::shared_ptr<TerminationObserver> observing(std::vector<std::shared_ptr<platform::RunningApplication>>);
  void start(std::vector<std::shared_ptr<platform::RunningApplication>> candidates);
  static platform::Async<void> wait(std::shared_ptr<State> state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// An observer of `applications` (internal: the factories' shared part).
std::shared_ptr<TerminationObserver> observing(std::vector<std::shared_ptr<platform::RunningApplication>> applications);

}  // namespace pelmora::NSRunningApplication
