#pragma once
// Owner checks: a `LAContext` asks whether a policy (the biometric owner
// check) can be evaluated now, and evaluates it with a reason shown in the
// prompt; the reply comes once, on a thread of the authenticator's own.
//
// Who answers is the installed `LocalAuthenticator`. Linux offers
// applications no biometric owner check, so the only authenticator is a
// scriptable one (`HeadlessLocalAuthenticator`): unavailable, without an
// error, until a test (or a tool) says otherwise; when available, each
// evaluation shows a prompt that waits until it is answered with success, a
// failure or a cancellation. A context takes the authenticator installed
// when the context is made.
//
//   platform::LAContext context;
//   std::optional<platform::Error> why;
//   if (context.canEvaluatePolicy(platform::LAPolicy::deviceOwnerAuthenticationWithBiometrics, &why))
//     context.evaluatePolicy(policy, "unlock the vault", [](bool success, std::optional<platform::Error> error) {...});

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Error.hpp"

namespace platform {

/// The error domain of owner-check failures.
inline constexpr std::string_view LAErrorDomain = "LAErrorDomain";

enum class LAPolicy : std::int64_t { deviceOwnerAuthenticationWithBiometrics = 1, deviceOwnerAuthentication = 2 };

/// The codes of `LAErrorDomain` errors.
enum class LAError : std::int64_t {
  authenticationFailed = -1,
  userCancel = -2,
  userFallback = -3,
  systemCancel = -4,
  passcodeNotSet = -5,
  biometryNotAvailable = -6,
  biometryNotEnrolled = -7,
};

/// An error of `LAErrorDomain` with `code` and the description.
Error localAuthenticationError(LAError code, std::string description);

class LocalAuthenticator {
 public:
  /// Called once: success, or failure with the error when the system gave one.
  using Reply = std::function<void(bool success, std::optional<Error> error)>;

  virtual ~LocalAuthenticator() = default;

  /// The installed authenticator (a fresh headless one until another is installed).
  static std::shared_ptr<LocalAuthenticator> current();
  /// Installs `authenticator`; null brings a fresh headless one back.
  static void install(std::shared_ptr<LocalAuthenticator> authenticator);

  /// Whether `policy` can be evaluated now; when not, `error` may say why.
  virtual bool canEvaluatePolicy(LAPolicy policy, std::optional<Error>& error) = 0;
  /// Shows the prompt with `localizedReason`; `reply` runs once, off the caller.
  virtual void evaluatePolicy(LAPolicy policy, const std::string& localizedReason, Reply reply) = 0;
};

/// One owner check's context.
class LAContext {
 public:
  LAContext();

  /// Whether `policy` can be evaluated now; when not and `error` is given,
  /// it receives the reason (or none).
  bool canEvaluatePolicy(LAPolicy policy, std::optional<Error>* error = nullptr) const;
  void evaluatePolicy(LAPolicy policy, const std::string& localizedReason, LocalAuthenticator::Reply reply) const;

 private:
  std::shared_ptr<LocalAuthenticator> authenticator_;
};

/// The scriptable authenticator. Thread-safe; replies run on a serial queue
/// of their own.
class HeadlessLocalAuthenticator final : public LocalAuthenticator {
 public:
  /// Prompts still open are cancelled by the system.
  ~HeadlessLocalAuthenticator() override;

  /// Whether the biometric check can be used, and the error reported when
  /// not (none by default).
  void setAvailability(bool available, std::optional<Error> error = std::nullopt);

  /// The reason of every prompt shown so far, in order.
  std::vector<std::string> prompts() const;
  /// The prompts shown and not answered yet.
  std::size_t openPrompts() const;

  /// The user passes the oldest open prompt; false when none is open.
  bool succeed();
  /// The check fails, with `error` or none; false when no prompt is open.
  bool fail(std::optional<Error> error);
  /// The user cancels ("Authentication was cancelled by the user.",
  /// `userCancel`); false when no prompt is open.
  bool cancel();

  bool canEvaluatePolicy(LAPolicy policy, std::optional<Error>& error) override;
  void evaluatePolicy(LAPolicy policy, const std::string& localizedReason, Reply reply) override;

 private:
  bool answer(bool success, std::optional<Error> error);

  mutable std::mutex mutex_;
  bool available_ = false;
  std::optional<Error> unavailableError_;
  std::vector<std::string> prompts_;
  std::deque<Reply> open_;
};

}  // namespace platform
