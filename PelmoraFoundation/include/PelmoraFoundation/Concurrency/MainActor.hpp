#pragma once
// Running main-actor work from code that may or may not be on the main
// thread.

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

struct MainActor {
  MainActor() = delete;

  /// On the main thread: runs `current` at once (after checking that the
  /// caller may act for the main actor) and drops `orAsync`. Elsewhere:
  /// starts a main-actor task that awaits `orAsync()` (inheriting the
  /// caller's priority and task-local values) and returns without waiting;
  /// `current` does not run.
  template <class Current, class OrAsync>
    requires std::invocable<Current&> && std::invocable<OrAsync&>
  static void run(Current&& current, OrAsync orAsync,
                  std::source_location where = std::source_location::current()) {
    if (platform::MainActor::isMainThread()) {
      platform::MainActor::assertIsolated(where);
      std::forward<Current>(current)();
      return;
    }
    platform::Task<void>([operation = std::move(orAsync)]() mutable -> platform::Async<void> { co_await operation(); },
                         platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  /// Runs `body` on the main thread and returns its value: in place on the
  /// main thread, otherwise by blocking the calling thread until the main
  /// queue has run it. Never call it from a thread the main thread may be
  /// waiting for. `Error` is the one error type `body` throws (any, by
  /// default); it reaches the caller unchanged, and anything else thrown
  /// stops the process ("Unexpected raised error: ...").
  template <class Error = platform::AnyError, class Body>
    requires std::invocable<Body&>
  static std::invoke_result_t<Body&> runSync(Body body, std::source_location where = std::source_location::current()) {
    auto checked = [&body]() -> std::invoke_result_t<Body&> {
      if constexpr (std::is_same_v<Error, platform::AnyError>) {
        return body();
      } else {
        try {
          return body();
        } catch (const Error&) {
          throw;
        } catch (const std::exception& error) {
          platform::fatalErrorWithoutLocation(std::string("Unexpected raised error: ") + error.what());
        } catch (...) {
          platform::fatalErrorWithoutLocation("Unexpected raised error: an exception of an unknown type");
        }
      }
    };
    if (platform::MainActor::isMainThread()) {
      platform::MainActor::assertIsolated(where);
      return checked();
    }
    return platform::DispatchQueue::main().sync(checked);
  }
};

}  // namespace pelmora
