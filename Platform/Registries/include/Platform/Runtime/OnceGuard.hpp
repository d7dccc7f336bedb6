#pragma once
// A one-time operation of the process, such as installing a method
// exchange: the first call runs it, and every later call only answers
// whether that one run succeeded. A call that arrives while the operation
// runs on another thread waits until it has finished.
//
//   void unsafeSwizzle() {
//     static platform::OnceGuard guard;
//     guard.callOnce([] {
//       auto type = platform::ObjectRuntime::shared()->classNamed("NSPopoverFrame");
//       if (!type) { /* log the missing class */ return false; }
//       ...
//       return true;
//     });
//   }

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

class OnceGuard {
 public:
  OnceGuard();
  ~OnceGuard();
  OnceGuard(const OnceGuard&) = delete;
  OnceGuard& operator=(const OnceGuard&) = delete;

  /// Runs `operation` unless it has run, and answers whether the one run
  /// succeeded (its result). An operation that throws has not run: the
  /// exception reaches this caller and the next call runs it again.
  /// Calling `callOnce` of the same guard from inside `operation` stops
  /// the process.
  bool callOnce(const std::function<bool()>& operation);

  /// Nothing until the operation has run; then whether it succeeded.
  std::optional<bool> outcome() const;

 private:
  friend void rearmOnceGuardsForTesting();

  std::mutex runMutex_;            // held while the operation runs
  mutable std::mutex stateMutex_;  // guards outcome_
  std::optional<bool> outcome_;
  std::atomic<std::thread::id> runner_{};
};

}  // namespace platform
