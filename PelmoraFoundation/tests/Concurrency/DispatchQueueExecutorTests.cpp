/*
 * Exercises an actor whose executor is a dispatch queue: its jobs must run one at a time on the
 * named queue, blocks submitted straight to that queue must count as isolated, and an isolation
 * check made elsewhere must end the process. The first test starts eight tasks against one
 * recorder, gathers the queue label each call saw, and afterwards asks the actor for its values
 * through a task of their own.
 */
#include "PelmoraFoundation/Concurrency/DispatchQueueExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

class Recorder final : public platform::Actor {
 public:
  explicit Recorder(std::shared_ptr<platform::Executor> executor) : Actor(std::move(executor)) {}

  platform::Async<std::string> record(int value) {
    // A second call arriving before the decrement below would see 2 here. The counter is atomic so
    // that this detection still works if the jobs do overlap.
    if (++inside_ != 1) overlapped_ = true;
    values_.push_back(value);
    // The unchecked downcast relies on the recorder having been built with a
    // DispatchQueueExecutor.
    std::static_pointer_cast<DispatchQueueExecutor>(executor())->checkIsolated();
    --inside_;
    co_return platform::DispatchQueue::currentLabel().value_or("");
  }

  platform::Async<std::vector<int>> values() { co_return values_; }
  bool overlapped() const { return overlapped_; }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::vector<int> values_;
};

TEST(DispatchQueueExecutorTest, AnActorRunsItsJobsOneAtATimeOnTheNamedQueue) {
  auto executor = DispatchQueueExecutor::make(ReverseDNS("com.example.recorder"));
  EXPECT_EQ(executor->queue.label(), "com.example.recorder");
  EXPECT_TRUE(executor->isSerial());
  auto recorder = std::make_shared<Recorder>(executor);

  auto labels = platform::MainRunLoop::waitFor(platform::Task([recorder]() -> platform::Async<std::vector<std::string>> {
    std::vector<platform::Task<std::string>> calls;
    for (int i = 0; i < 8; ++i) {
      // The recorder and the index are captured by value, because the task may run after this loop
      // iteration has ended.
      calls.emplace_back([recorder, i]() -> platform::Async<std::string> { co_return co_await recorder->record(i); });
    }
    std::vector<std::string> out;
    for (auto& call : calls) out.push_back(co_await call.value());
    co_return out;
  }));
  for (const auto& label : labels) EXPECT_EQ(label, "com.example.recorder");
  EXPECT_FALSE(recorder->overlapped());
  auto values = platform::MainRunLoop::waitFor(
      platform::Task([recorder]() -> platform::Async<std::vector<int>> { co_return co_await recorder->values(); }));
  // The order of the values is left open, since the tasks may reach the actor in a different order
  // than they were created.
  EXPECT_EQ(values.size(), 8u);
}

TEST(DispatchQueueExecutorTest, BlocksOfTheQueueItselfCountAsIsolated) {
  auto executor = DispatchQueueExecutor::make(ReverseDNS("com.example.blocks"));
  EXPECT_FALSE(executor->isCurrent());
  bool inside = executor->queue.sync([&] {
    executor->checkIsolated();
    return executor->isCurrent();
  });
  EXPECT_TRUE(inside);
  EXPECT_EQ(makeDispatchQueue(ReverseDNS("com.example.plain")).label(), "com.example.plain");
}

TEST(DispatchQueueExecutorDeathTest, CheckingIsolationOffTheQueueStopsTheProcess) {
  auto executor = DispatchQueueExecutor::make(ReverseDNS("com.example.elsewhere"));
  // The second argument is a pattern matched against the dying process's error output, so the
  // message has to name the expected queue.
  EXPECT_DEATH(executor->checkIsolated(), "com.example.elsewhere");
}

}  // namespace
}  // namespace pelmora
