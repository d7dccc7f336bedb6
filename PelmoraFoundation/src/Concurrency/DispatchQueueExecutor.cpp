/*
 * Ties an executor to one dispatch queue: jobs go to the queue's own executor, and the isolation
 * check asks that same queue.
 */
#include "PelmoraFoundation/Concurrency/DispatchQueueExecutor.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora {

platform::DispatchQueue makeDispatchQueue(const ReverseDNS& dns, platform::DispatchQoS qos) {
  return platform::DispatchQueue(dns.rawValue(), qos);
}

std::shared_ptr<DispatchQueueExecutor> DispatchQueueExecutor::make(const ReverseDNS& label, platform::DispatchQoS qos) {
  return std::make_shared<DispatchQueueExecutor>(PrivateTag{}, makeDispatchQueue(label, qos));
}

void DispatchQueueExecutor::enqueue(platform::Job job) { queue.executor()->enqueue(std::move(job)); }

bool DispatchQueueExecutor::isCurrent() const noexcept { return queue.isCurrent(); }

// Being on the wrong queue is fatal here; callers that only want to ask use isCurrent.
void DispatchQueueExecutor::checkIsolated(std::source_location where) const {
  if (!isCurrent()) platform::fatalError("Not running on the dispatch queue \"" + queue.label() + "\"", where);
}

}  // namespace pelmora
