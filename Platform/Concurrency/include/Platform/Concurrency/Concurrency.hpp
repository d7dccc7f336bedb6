#pragma once
// The whole concurrency runtime. Prefer including the one header you need:
//
//   Async.hpp          `Async<T>`, the return type of asynchronous functions;
//                      `hopTo`, `yield`; two g++ 12 pitfalls to avoid.
//   Task.hpp           `Task<T>` (spawn, `value()`, `cancel()`), `TaskOptions`,
//                      `CancellationError`, `checkCancellation()`,
//                      `isCurrentTaskCancelled()`, `withTaskCancellationHandler`,
//                      `TaskLocal<T>`, `TaskPriority`.
//   TaskGroup.hpp      `withTaskGroup` / `withThrowingTaskGroup`.
//   Continuation.hpp   `withCheckedContinuation`, `withCheckedThrowingContinuation`.
//   AsyncSequence.hpp  the `AsyncSequence` concept, `Never`, `AnyError`.
//   AsyncStream.hpp    `AsyncStream<T>`, `AsyncThrowingStream<T>`.
//   Clock.hpp          `ContinuousClock`, `SuspendingClock`, the `Clock` concept.
//   ManualClock.hpp    the test clock that drives both clocks and `Date::now()`.
//   Actor.hpp          `Actor`, `Isolation`.
//   MainActor.hpp      `MainActor`, `MainRunLoop` (run, stop, runUntil, waitFor).
//   MainLoop.hpp       `MainLoop`: the loop that drives the main thread (Asio
//                      or GLib), installed once at start-up.
//   DispatchQueue.hpp  `DispatchQueue`, `performBlocking`.
//   Executor.hpp       `Executor`, `SerialExecutor`, the two pools.
//   Lock.hpp           `UnfairLock`, `Mutex<State>`.
//   Shutdown.hpp       `RootTaskScope`: long-lived tasks and the process shutdown.
//   Channel.hpp        `Channel<T>`: a bounded channel whose `send` waits when full.

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Lock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Shutdown.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
