/*
 * Answers whether Touch ID can be used and runs the Touch ID prompt. The prompt first makes the
 * same availability check, then bridges the callback of the system's evaluation to the coroutine
 * through a continuation. Success gives true; an unavailable sensor or a failed evaluation throws
 * with the system's text, or a fixed one when there is none.
 */
#include "TovelRuntimeCore/Methods/Permission/TouchIDMethods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/LocalAuthentication/LocalAuthentication.hpp"

namespace tovel {

namespace {

// Shared by the check and the prompt, so both ask about the same kind of authentication.
constexpr platform::LAPolicy touchIDPolicy = platform::LAPolicy::deviceOwnerAuthenticationWithBiometrics;
constexpr const char* touchIDUnavailableText = "Touch ID is not available on this Mac";
constexpr const char* touchIDFailedText = "Touch ID authentication failed";

}  // namespace

platform::Async<boost::json::value> SystemPreferencesCanPromptTouchIDMethod::perform(const boost::json::object*) {
  const platform::LAContext context;
  co_return context.canEvaluatePolicy(touchIDPolicy);  // the reason of a "no" is not needed here
}

platform::Async<boost::json::value> SystemPreferencesPromptTouchIDMethod::perform(const boost::json::object* params) {
  const std::string reason = appparams::required<appparams::string>(params, "reason");
  const platform::LAContext context;
  std::optional<platform::Error> unavailable;
  if (!context.canEvaluatePolicy(touchIDPolicy, &unavailable)) {
    throw NativeMethodError::executionFailed(unavailable ? unavailable->localizedDescription() : touchIDUnavailableText);
  }
  // The reply comes on a thread of the system's while the main actor goes on.
  auto evaluating = platform::withCheckedThrowingContinuation<bool>(
      [&context, &reason](platform::CheckedThrowingContinuation<bool> continuation) {
        // The context and reason are captured by reference; they live in the coroutine's frame,
        // which lasts until the await below has finished.
        context.evaluatePolicy(touchIDPolicy, reason,
                               [continuation](bool success, std::optional<platform::Error> error) {
                                 // A checked continuation must be resumed exactly once, so the
                                 // return keeps a success from also reaching the throwing resume.
                                 if (success) {
                                   continuation.resume(true);
                                   return;
                                 }
                                 continuation.resumeThrowing(NativeMethodError::executionFailed(
                                     error ? error->localizedDescription() : touchIDFailedText));
                               });
      });
  // A failure is rethrown here, so the line after it is reached only on success.
  co_await evaluating;
  co_return true;
}

void registerSystemPreferencesTouchIDMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SystemPreferencesCanPromptTouchIDMethod>("systemPreferences.canPromptTouchID"));
  registry.registerMethod(std::make_shared<SystemPreferencesPromptTouchIDMethod>("systemPreferences.promptTouchID"));
}

}  // namespace tovel
