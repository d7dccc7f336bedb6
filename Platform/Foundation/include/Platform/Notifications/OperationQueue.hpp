#pragma once
// Where an observer wants its notifications run: anything that accepts
// closures and runs them later, in order (the main thread's queue, a serial
// worker). Implemented by the concurrency layer's queues.

#include <functional>
#include <memory>

namespace platform {

class OperationQueue {
 public:
  virtual ~OperationQueue() = default;
  /// Runs `operation` later on the queue; never runs it inside this call.
  virtual void addOperation(std::function<void()> operation) = 0;

  /// The main operation queue: its operations run one after another on the
  /// main actor (the main thread, while its run loop runs), in the order
  /// added, after the main actor's work queued before them.
  static const std::shared_ptr<OperationQueue>& main();
};

}  // namespace platform
