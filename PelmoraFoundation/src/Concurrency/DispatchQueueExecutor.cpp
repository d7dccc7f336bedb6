#include "PelmoraFoundation/Concurrency/DispatchQueueExecutor.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora {

platform::DispatchQueue makeDispatchQueue(const ReverseDNS& dns, platform::DispatchQoS qos) {
  return platform::DispatchQueue(dns.rawValue(), qos);
}

std::shared_ptr<DispatchQueueExecutor> DispatchQueueExecutor::make(const ReverseDNS& label, platform::DispatchQoS qos) {
  return std::make_shared<DispatchQueueExecutor>(PrivateTag{}, makeDispatchQueue(label, qos));
}

void DispatchQueueExecutor::enqueue(platform::Job job) {
  // Blocks are copyable functions, so the job travels in a shared box.
  auto box = std::make_shared<platform::Job>(std::move(job));
  queue.async([self = shared_from_this(), box] { box->run(*self); });
}

bool DispatchQueueExecutor::isCurrent() const noexcept { return Executor::isCurrent() || queue.isCurrent(); }

void DispatchQueueExecutor::checkIsolated(std::source_location where) const {
  if (!isCurrent()) platform::fatalError("Not running on the dispatch queue \"" + queue.label() + "\"", where);
}

}  // namespace pelmora
