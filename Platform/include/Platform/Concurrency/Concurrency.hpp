#pragma once
// The whole concurrency runtime. Prefer including the one header you need.

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Lock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
