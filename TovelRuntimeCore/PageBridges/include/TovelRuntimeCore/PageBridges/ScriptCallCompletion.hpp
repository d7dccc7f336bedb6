#pragma once
// The engine's answer to one script call, handed once to the coroutine that
// waits for it. Shared by the rooms that run scripts in pages.
//
//   auto call = platform::withCheckedThrowingContinuation<platform::CFTypeRef>([&](auto continuation) {
//     auto completion = std::make_shared<ScriptCallCompletion>(std::move(continuation));
//     webView->evaluateJavaScript(script, [completion](auto result, auto error) {
//       completion->complete(std::move(result), std::move(error));
//     });
//   });

#include <optional>
#include <string>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace tovel {

/// The error a script call ends with when the engine cannot answer it.
inline platform::Error scriptCallError(std::string description) {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::move(description));
  return platform::Error(std::string(platform::WKErrorDomain),
                         static_cast<std::int64_t>(platform::WKErrorCode::webViewInvalidated), std::move(info));
}

/// Resumes a script call once: with the engine's answer, or, when the engine
/// drops the completion without answering, with an error.
class ScriptCallCompletion {
 public:
  explicit ScriptCallCompletion(platform::CheckedThrowingContinuation<platform::CFTypeRef> continuation)
      : continuation_(std::move(continuation)) {}
  ScriptCallCompletion(const ScriptCallCompletion&) = delete;
  ScriptCallCompletion& operator=(const ScriptCallCompletion&) = delete;
  ~ScriptCallCompletion() {
    if (!resumed_) continuation_.resumeThrowing(scriptCallError("The script call was abandoned"));
  }

  void complete(platform::CFTypeRef result, std::optional<platform::Error> error) {
    if (resumed_) return;
    resumed_ = true;
    if (error) {
      continuation_.resumeThrowing(std::move(*error));
    } else {
      continuation_.resume(std::move(result));
    }
  }

 private:
  platform::CheckedThrowingContinuation<platform::CFTypeRef> continuation_;
  bool resumed_ = false;
};

}  // namespace tovel
