#pragma once
// Actors: objects whose state is touched only by one job at a time.
//
// Derive from `Actor` and give the class `Async` member functions: each call
// of such a member hops onto the actor's serial executor before its body runs
// and returns to the caller's executor when it ends, so the body is isolated
// to the actor. While a member awaits, other calls may run on the actor
// (actors are reentrant at suspension points). A call in flight keeps an actor
// that is owned by a `std::shared_ptr` alive. Synchronous members are not
// isolated by themselves: call them only from isolated code (`assertIsolated`).
//
//   class Counter : public platform::Actor {
//    public:
//     platform::Async<int> increment() { co_return ++count_; }
//    private:
//     int count_ = 0;
//   };
//   auto counter = std::make_shared<Counter>();
//   int n = co_await counter->increment();
//
// A free `Async` function whose first parameter is a reference to an actor is
// isolated to that actor in the same way (a lambda is not: its first
// parameter is the closure). Keep actors in a `std::shared_ptr` (derive
// `std::static_pointer_cast<Self>(shared_from_this())` for a typed pointer).
//
// A long-lived actor usually owns the task of its own loop (a reader, a
// watcher): it keeps the task's handle (`Task` or `AnyTask`) and has a
// `stop()` that cancels it.
//
//   class Watcher : public platform::Actor {
//    public:
//     void start() { loop_.emplace([this] { return run(); }, TaskOptions().withIsolation(*this)); }
//     void stop() { if (loop_) loop_->cancel(); }
//    private:
//     platform::Async<void> run();
//     std::optional<platform::Task<void>> loop_;
//   };
//
// While the loop runs it keeps the actor alive (a call in flight does), so
// the owner calls `stop()` before letting go; once the task has ended it
// holds nothing of the actor, and the actor is freed with its last owner.

#include <concepts>
#include <memory>
#include <source_location>

#include "Platform/Concurrency/Executor.hpp"

namespace platform {

class Actor : public std::enable_shared_from_this<Actor> {
 public:
  /// An actor with a serial executor of its own on the shared pool.
  Actor();
  /// An actor whose jobs run on `executor`, which must be serial (for example
  /// a dispatch queue's executor, or the main actor's to isolate a class to
  /// the main actor).
  explicit Actor(std::shared_ptr<Executor> executor);
  virtual ~Actor();

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  const std::shared_ptr<Executor>& executor() const noexcept { return executor_; }

  /// Whether the calling code runs on this actor's executor.
  bool isIsolated() const noexcept { return executor_->isCurrent(); }

  /// Stops the process unless the calling code runs on this actor's executor.
  void assertIsolated(std::source_location where = std::source_location::current()) const;

 private:
  std::shared_ptr<Executor> executor_;
};

/// Where a new task's operation runs: on an actor, on the main actor, on a
/// given serial executor, or (the default) on the shared pool.
class Isolation {
 public:
  /// No isolation: the shared pool.
  Isolation() = default;
  /// Isolated to `actor`; keeps it alive while the isolation is held when the
  /// actor is owned by a `std::shared_ptr`.
  Isolation(const Actor& actor);  // NOLINT(google-explicit-constructor)
  template <std::derived_from<Actor> A>
  Isolation(const std::shared_ptr<A>& actor)  // NOLINT(google-explicit-constructor)
      : Isolation(static_cast<const Actor&>(*actor)) {}
  /// Isolated to the serial executor `executor`.
  Isolation(std::shared_ptr<Executor> executor);  // NOLINT(google-explicit-constructor)

  /// The executor, or null for no isolation.
  const std::shared_ptr<Executor>& executor() const noexcept { return executor_; }
  explicit operator bool() const noexcept { return executor_ != nullptr; }

 private:
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<const void> keepAlive_;
};

}  // namespace platform
