#pragma once
// Where an observer wants its notifications run: anything that accepts
// closures and runs them later, in order (the main thread's queue, a serial
// worker). Implemented by the concurrency layer's queues.

#include <functional>

namespace platform {

class OperationQueue {
 public:
  virtual ~OperationQueue() = default;
  /// Runs `operation` later on the queue; never runs it inside this call.
  virtual void addOperation(std::function<void()> operation) = 0;
};

}  // namespace platform
