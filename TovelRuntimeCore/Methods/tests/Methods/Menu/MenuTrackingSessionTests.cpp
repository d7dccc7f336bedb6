/*
 * Checks runMenuTrackingSession, which runs a coroutine body on the main actor in a separate task
 * while the caller awaits its outcome. One test compares thread and task identity from inside the
 * body, the other follows an exception and a body without a result back to the caller. The calling
 * tasks are driven by the main run loop.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuTrackingSession.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::Async;
using platform::MainRunLoop;
using platform::Task;

TEST(MenuTrackingSession, TheBodyRunsOnTheMainLoopOutsideTheCallerAndHandsBackItsResult) {
  // Called from a task on the shared pool, the body still runs on the main
  // actor, in a task of its own.
  auto calls = std::make_shared<std::vector<std::string>>();
  Task<int> caller([calls]() -> Async<int> {
    // Kept just to be compared with the task the body finds itself in.
    const auto* callerTask = platform::detail::currentTask();
    std::function<Async<int>()> body = [calls, callerTask]() -> Async<int> {
      calls->push_back(platform::MainActor::isMainThread() ? "main" : "elsewhere");
      calls->push_back(platform::detail::currentTask() == callerTask ? "caller's task" : "own task");
      co_return 42;
    };
    auto session = runMenuTrackingSession<int>(std::move(body));
    const int result = co_await std::move(session);
    co_return result;
  });
  EXPECT_EQ(MainRunLoop::waitFor(caller), 42);
  EXPECT_EQ(*calls, (std::vector<std::string>{"main", "own task"}));
}

TEST(MenuTrackingSession, ErrorsAndBodiesWithoutAResultReachTheCaller) {
  Task<void> failing([]() -> Async<void> {
    std::function<Async<bool>()> body = []() -> Async<bool> {
      throw std::runtime_error("tracking failed");
      // Not reached, but the co_return makes this lambda a coroutine, so the error is raised
      // inside the awaited body and not by the plain call.
      co_return false;
    };
    auto session = runMenuTrackingSession<bool>(std::move(body));
    co_await std::move(session);
  });
  EXPECT_THROW(MainRunLoop::waitFor(failing), std::runtime_error);

  // A popup tracked to its end: the caller resumes once the menu closed.
  auto menu = std::make_shared<platform::Menu>("popup");
  // Keeps the menu open until cancelTracking, so the test can see the caller still waiting.
  platform::MenuTrackingScript::hold();
  auto closed = std::make_shared<bool>(false);
  Task<void> tracking([menu, closed]() -> Async<void> {
    std::function<Async<void>()> body = [menu, closed]() -> Async<void> {
      auto call = menu->popUp(nullptr, platform::CGPoint{}, nullptr);
      co_await std::move(call);
      *closed = true;
    };
    auto session = runMenuTrackingSession<void>(std::move(body));
    co_await std::move(session);
  });
  // Cancelling makes sense only once tracking has begun, hence the wait for the active session.
  ASSERT_TRUE(MainRunLoop::runUntil([] { return platform::MenuTrackingSession::active().size() == 1; }));
  EXPECT_FALSE(tracking.state()->isFinished());
  menu->cancelTracking();
  MainRunLoop::waitFor(tracking);
  // Set after popUp returned, so it shows that the body ran to its end before the caller's task
  // finished.
  EXPECT_TRUE(*closed);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
