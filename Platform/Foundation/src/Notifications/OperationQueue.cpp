#include "Platform/Notifications/OperationQueue.hpp"

#include "Platform/Concurrency/DispatchQueue.hpp"

namespace platform {
namespace {

/// The main dispatch queue as an operation queue.
class MainOperationQueue final : public OperationQueue {
 public:
  void addOperation(std::function<void()> operation) override { DispatchQueue::main().async(std::move(operation)); }
};

}  // namespace

const std::shared_ptr<OperationQueue>& OperationQueue::main() {
  static const auto* queue = new std::shared_ptr<OperationQueue>(std::make_shared<MainOperationQueue>());  // alive for the whole process
  return *queue;
}

}  // namespace platform
