#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"

#include <optional>
#include <utility>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"

namespace tovel {

const std::shared_ptr<PersonalDataChangeEmitter>& PersonalDataChangeEmitter::shared() {
  static const auto* const instance =
      new std::shared_ptr<PersonalDataChangeEmitter>(std::make_shared<PersonalDataChangeEmitter>());
  return *instance;
}

platform::Async<void> PersonalDataChangeEmitter::noteChange(std::string domain) {
  if (!pending_.insert(domain).second) co_return;
  auto self = std::static_pointer_cast<PersonalDataChangeEmitter>(shared_from_this());
  // The task owns its operation until it ends, so the hold is let go only
  // after the event has been sent or dropped.
  auto send = [self, domain, hold = holdUnsettled()]() -> platform::Async<void> {
    co_await self->sendAfterWindow(domain);
  };
  // Not kept: the event goes out whatever becomes of the note's caller.
  platform::Task<void> task(std::move(send), platform::TaskOptions().withIsolation(*this));
  co_return;
}

platform::Async<bool> PersonalDataChangeEmitter::isPending(std::string domain) {
  co_return pending_.contains(domain);
}

std::shared_ptr<void> PersonalDataChangeEmitter::holdUnsettled() {
  unsettled_->fetch_add(1, std::memory_order_acq_rel);
  return std::shared_ptr<void>(nullptr, [count = unsettled_](void*) { count->fetch_sub(1, std::memory_order_acq_rel); });
}

bool PersonalDataChangeEmitter::isSettled() const { return unsettled_->load(std::memory_order_acquire) == 0; }

platform::Async<void> PersonalDataChangeEmitter::sendAfterWindow(std::string domain) {
  try {
    co_await platform::ContinuousClock().sleep(window);
  } catch (...) {
    // A wait that ends early still leads to the event.
  }
  pending_.erase(domain);
  std::string method = "notify:" + domain + ":changed";
  std::optional<std::string> params = std::string(R"({"reason":"store-changed"})");
  co_await TovelIPC::nodeStdio()->sendEventData(std::move(method), std::move(params));
}

}  // namespace tovel
