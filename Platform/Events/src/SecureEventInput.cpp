/*
 * Offers a replaceable current object for switching secure event input on and off, with a headless
 * version that keeps the state in memory.
 */
#include "Platform/Events/SecureEventInput.hpp"

#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace {

using SecureEventInputSlot = InstalledBackend<SecureEventInput, HeadlessSecureEventInput>;

}  // namespace

std::shared_ptr<SecureEventInput> SecureEventInput::current() { return SecureEventInputSlot::current(); }

void SecureEventInput::install(std::shared_ptr<SecureEventInput> input) {
  SecureEventInputSlot::install(std::move(input));
}

// A request is counted even when it fails, and a failing one leaves the enabled state as it was.
std::int32_t HeadlessSecureEventInput::change(bool enabled) {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (failureStatus_ != 0) return failureStatus_;
  enabled_ = enabled;
  return 0;
}

std::int32_t HeadlessSecureEventInput::enable() { return change(true); }

std::int32_t HeadlessSecureEventInput::disable() { return change(false); }

bool HeadlessSecureEventInput::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

// A nonzero status makes later requests fail with it; zero lets them succeed again.
void HeadlessSecureEventInput::setFailureStatus(std::int32_t status) {
  std::lock_guard lock(mutex_);
  failureStatus_ = status;
}

int HeadlessSecureEventInput::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace platform
