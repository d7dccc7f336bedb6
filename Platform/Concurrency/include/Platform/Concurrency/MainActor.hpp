#pragma once
// The main actor and the main thread's run loop.
//
// The main actor is the actor of the main thread: its jobs run on the main
// thread while the run loop runs (`MainRunLoop::run()` in the application,
// `MainRunLoop::runUntil` in tests). Nearly all UI-side code is isolated to
// it:
//   - a task:       `Task t(op, TaskOptions().withIsolation(MainActor::shared()));`
//   - a class:      derive from `Actor` built with `MainActor::shared().executor()`
//   - a hop:        `co_await platform::MainActor::hop();` (rest of the function)
//   - a closure:    `auto call = platform::MainActor::run([] { return 1; });`
//                   `int n = co_await call;`
//
// Jobs of the main actor and `MainRunLoop` go through the process's installed
// main loop (MainLoop.hpp): the Asio one by default, the GLib one once a
// windowing backend installs it. Code above them never sees which.

#include <chrono>
#include <functional>
#include <source_location>
#include <type_traits>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns when a template argument lives in an anonymous
// namespace, so that warning is silenced for the coroutines defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace platform {

class MainActor final : public Actor {
 public:
  /// The main actor (alive for the whole process).
  static MainActor& shared();

  /// Whether the calling thread is the process's main thread.
  static bool isMainThread() noexcept;

  /// Stops the process unless the calling code runs on the main thread.
  static void assertIsolated(std::source_location where = std::source_location::current());

  /// `co_await MainActor::hop()`: the rest of the calling `Async` function
  /// runs on the main actor.
  static HopAwaiter hop() { return hopTo(shared().executor()); }

  /// Runs `body` on the main actor and returns its result to the caller,
  /// which then continues on its own executor. Name the call, then await it.
  template <class Body>
  static AsyncCallOf<std::invoke_result_t<Body&>> run(Body body) {
    return AsyncCallOf<std::invoke_result_t<Body&>>(runOnMain(std::move(body)));
  }

 private:
  template <class Body>
  static Async<std::invoke_result_t<Body&>> runOnMain(Body body) {
    co_await hop();
    co_return body();
  }

  MainActor();
};

/// The main thread's run loop. Every function here must be called on the
/// main thread, and not from inside a job of the main actor.
class MainRunLoop {
 public:
  static constexpr std::chrono::milliseconds defaultTimeLimit{30000};

  /// Runs main-actor jobs until `stop()`.
  static void run();
  /// Makes `run()` return, or the next `run()` return at once when none is
  /// running (callable from any thread). `runUntil` ignores it.
  static void stop();

  /// Runs main-actor jobs until `condition` holds; false when `timeLimit`
  /// (real time, a guard against hangs) passed first. `condition` is checked
  /// before each job and at least every millisecond.
  static bool runUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeLimit = defaultTimeLimit);

  /// Runs main-actor jobs until `task` has finished and returns its value
  /// (or rethrows its error); throws `std::runtime_error` when `timeLimit`
  /// passes first.
  template <class T>
  static T waitFor(const Task<T>& task, std::chrono::milliseconds timeLimit = defaultTimeLimit) {
    waitUntilFinished(*task.state(), timeLimit);
    return task.state()->get();
  }

 private:
  static void waitUntilFinished(detail::TaskState& task, std::chrono::milliseconds timeLimit);
};

}  // namespace platform

#pragma GCC diagnostic pop
