/*
 * Forwards owner checks from a context to the authenticator it took when made, and implements the
 * scriptable authenticator. There, an evaluation either queues its reply as an open prompt or,
 * when unavailable, fails at once; answers then go to the oldest prompt first. One mutex guards
 * the availability, the prompt history and the open replies. Replies are handed to a shared serial
 * queue after the lock is released, so a reply can call back into the authenticator without
 * deadlocking.
 */
#include "Platform/LocalAuthentication/LocalAuthentication.hpp"

#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {

namespace {

using AuthenticatorSlot = InstalledBackend<LocalAuthenticator, HeadlessLocalAuthenticator>;

/// Where the headless authenticator's replies run: off every caller, in the
/// order they were given, and alive for the whole process.
const DispatchQueue& replies() {
  // Never deleted, so an authenticator destroyed during process exit can still queue its
  // cancellations here.
  static const auto* queue = new DispatchQueue("tovel.platform.local-authentication.replies");
  return *queue;
}

}  // namespace

Error localAuthenticationError(LAError code, std::string description) {
  UserInfo userInfo;
  userInfo.set(std::string(NSLocalizedDescriptionKey), std::move(description));
  return Error(std::string(LAErrorDomain), static_cast<std::int64_t>(code), std::move(userInfo));
}

std::shared_ptr<LocalAuthenticator> LocalAuthenticator::current() { return AuthenticatorSlot::current(); }

void LocalAuthenticator::install(std::shared_ptr<LocalAuthenticator> authenticator) {
  AuthenticatorSlot::install(std::move(authenticator));
}

LAContext::LAContext() : authenticator_(LocalAuthenticator::current()) {}

bool LAContext::canEvaluatePolicy(LAPolicy policy, std::optional<Error>* error) const {
  std::optional<Error> reported;
  const bool can = authenticator_->canEvaluatePolicy(policy, reported);
  // Success clears whatever error the caller's variable held before, and a refusal without a
  // reason clears it too.
  if (error != nullptr) *error = can ? std::nullopt : std::move(reported);
  return can;
}

void LAContext::evaluatePolicy(LAPolicy policy, const std::string& localizedReason,
                               LocalAuthenticator::Reply reply) const {
  authenticator_->evaluatePolicy(policy, localizedReason, std::move(reply));
}

HeadlessLocalAuthenticator::~HeadlessLocalAuthenticator() {
  std::deque<Reply> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
  }
  // Nobody may wait forever for a prompt that went away with its authenticator.
  for (auto& reply : open) {
    // The lambda owns the reply and captures nothing of the authenticator, which is gone by the
    // time it runs.
    replies().async([reply = std::move(reply)] {
      reply(false, localAuthenticationError(LAError::systemCancel, "Authentication was cancelled by the system."));
    });
  }
}

// Affects later checks and evaluations only: prompts already open stay open and can still be
// answered.
void HeadlessLocalAuthenticator::setAvailability(bool available, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  available_ = available;
  unavailableError_ = std::move(error);
}

std::vector<std::string> HeadlessLocalAuthenticator::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::size_t HeadlessLocalAuthenticator::openPrompts() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool HeadlessLocalAuthenticator::succeed() { return answer(true, std::nullopt); }

bool HeadlessLocalAuthenticator::fail(std::optional<Error> error) { return answer(false, std::move(error)); }

bool HeadlessLocalAuthenticator::cancel() {
  return answer(false, localAuthenticationError(LAError::userCancel, "Authentication was cancelled by the user."));
}

// Taking the reply out under the lock ensures that two threads answering at once get different
// prompts. True means that the reply was queued, not that it has run. With "first" and "second"
// open, succeed() followed by cancel() passes "first" and cancels "second".
bool HeadlessLocalAuthenticator::answer(bool success, std::optional<Error> error) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    if (open_.empty()) return false;
    reply = std::move(open_.front());
    open_.pop_front();
  }
  replies().async([reply = std::move(reply), success, error = std::move(error)] { reply(success, error); });
  return true;
}

bool HeadlessLocalAuthenticator::canEvaluatePolicy(LAPolicy, std::optional<Error>& error) {
  std::lock_guard lock(mutex_);
  if (available_) return true;
  // Assigned even when no error was set, so an older value in `error` does not survive.
  error = unavailableError_;
  return false;
}

void HeadlessLocalAuthenticator::evaluatePolicy(LAPolicy, const std::string& localizedReason, Reply reply) {
  std::optional<Error> error;
  {
    // Availability is tested and the prompt recorded under one lock, so setAvailability cannot
    // come in between. The history only grows while open_ shrinks with each answer: after four
    // prompts and three answers, prompts() has four entries and openPrompts() is 1.
    std::lock_guard lock(mutex_);
    if (available_) {
      prompts_.push_back(localizedReason);
      open_.push_back(std::move(reply));
      return;
    }
    // Copied while locked because it is used after the lock is released. canEvaluatePolicy may
    // report no reason, but an evaluation refused here always gets an error.
    error = unavailableError_;
  }
  // Nothing to show the prompt with.
  if (!error) error = localAuthenticationError(LAError::biometryNotAvailable, "Biometry is not available.");
  replies().async([reply = std::move(reply), error = std::move(error)] { reply(false, error); });
}

}  // namespace platform
