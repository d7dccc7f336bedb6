#pragma once
// A serial dispatch queue named by a reverse-DNS identifier, usable as the
// executor of an actor (and as a task's executor preference): every job runs
// on the queue's serial executor, as the queue's blocks do, one at a time, in
// submission order. Inside a job the current executor is the queue's, so a
// call into the actor from its own job hops once onto the queue.
//
//   auto executor = pelmora::DispatchQueueExecutor::make(ReverseDNS("com.example.io"));
//   class Reader : public platform::Actor {
//    public:
//     explicit Reader(std::shared_ptr<platform::Executor> e) : Actor(std::move(e)) {}
//   };
//   auto reader = std::make_shared<Reader>(executor);

#include <memory>
#include <source_location>
#include <string>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Executor.hpp"

namespace pelmora {

/// A new serial queue labelled with `dns`'s raw value.
platform::DispatchQueue makeDispatchQueue(const ReverseDNS& dns,
                                          platform::DispatchQoS qos = platform::DispatchQoS::unspecified);

class DispatchQueueExecutor final : public platform::Executor {
  struct PrivateTag {};

 public:
  /// An executor owning a new serial queue labelled with `label`'s raw value.
  static std::shared_ptr<DispatchQueueExecutor> make(const ReverseDNS& label,
                                                     platform::DispatchQoS qos = platform::DispatchQoS::unspecified);

  DispatchQueueExecutor(PrivateTag, platform::DispatchQueue queue) : queue(std::move(queue)) {}

  /// Hands `job` to the queue's serial executor.
  void enqueue(platform::Job job) override;

  /// True inside a job of this executor or a block of its queue.
  bool isCurrent() const noexcept override;
  bool isSerial() const noexcept override { return true; }
  /// The queue's label.
  const std::string& label() const noexcept override { return queue.label(); }

  /// Stops the process unless the calling code runs on the queue.
  void checkIsolated(std::source_location where = std::source_location::current()) const;

  /// This executor, as its serial and its task executor (not owned).
  platform::Executor& asUnownedSerialExecutor() noexcept { return *this; }
  platform::Executor& asUnownedTaskExecutor() noexcept { return *this; }

  const platform::DispatchQueue queue;
};

}  // namespace pelmora
