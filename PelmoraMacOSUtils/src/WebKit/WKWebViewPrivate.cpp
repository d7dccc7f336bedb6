/*
 * Sends private selectors to a web view and its inspector, testing first that the receiver
 * responds to them. A missing selector is reported by kind of operation: the waits log it and
 * return, killing and purging throw, and the readers and the snapshot answer with an empty value
 * or zero. Both waits share one path: the public function checks the selector, `waitLogged`
 * applies the time limit and absorbs failures, and `onePass` ties a single engine callback to the
 * cancellation of the waiting task. Both must be entered on the main actor.
 */
#include "PelmoraMacOSUtils/WebKit/WKWebViewPrivate.hpp"

#include <any>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "WebKit/WebKitPrivateSupport.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora::WKWebView {
namespace {

using webkit_private::failure;
using webkit_private::sourceFile;

constexpr std::string_view inspectorKey = "inspector";
// Each colon in a selector stands for one argument, and the list given to `perform` has to match:
// `_windowSnapshotInRect:withOptions:` gets two values, `_processDidResumeForTesting` gets none.
constexpr std::string_view presentationSelector = "_doAfterNextPresentationUpdate:";
constexpr std::string_view activityStateSelector = "_doAfterActivityStateUpdate:";
constexpr std::string_view snapshotSelector = "_windowSnapshotInRect:withOptions:";
constexpr std::string_view killSelector = "_killWebContentProcessAndResetState";
constexpr std::string_view processIdentifierSelector = "_webProcessIdentifier";
constexpr std::string_view suspendSelector = "_processWillSuspendForTesting:";
constexpr std::string_view resumeSelector = "_processDidResumeForTesting";

constexpr std::string_view presentationOperation = "nextPresentationUpdate(count:timeout:tolerance:)";
constexpr std::string_view activityStateOperation = "nextActivityStateUpdate(timeout:)";

/// One pass of a wait: the waiting task's continuation, resumed exactly once
/// by whichever of the engine's block, cancellation and a finish before the
/// installation comes first.
class WebViewPresentationContinuationState {
 public:
  // Stores the continuation for `finish`, or resumes it at once when `finish` has already run.
  // Without the second case a task cancelled before this call would wait for a resume that had
  // already been spent.
  void install(platform::CheckedContinuation<void> continuation) {
    // Declared outside the locked block so that the resume below happens after the mutex is
    // released; code run by the resume may then take the mutex again.
    std::optional<platform::CheckedContinuation<void>> setAside;
    {
      std::lock_guard lock(mutex_);
      if (finished_) {
        setAside.emplace(std::move(continuation));
      } else {
        continuation_.emplace(std::move(continuation));
      }
    }
    if (setAside) setAside->resume();
  }

  // The first call wins and later ones return at the flag. If cancellation comes first, the
  // engine's block still arrives later, finds `finished_` set and does nothing, so the
  // continuation is not resumed twice.
  void finish() {
    std::optional<platform::CheckedContinuation<void>> taken;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      taken = std::move(continuation_);
      // Moving from an optional leaves it engaged with a moved-from value, so it has to be emptied
      // explicitly.
      continuation_.reset();
    }
    if (taken) taken->resume();
  }

 private:
  std::mutex mutex_;
  std::optional<platform::CheckedContinuation<void>> continuation_;
  // Guarded by `mutex_` like the continuation. Once true it stays true, so a new pass needs a new
  // state object.
  bool finished_ = false;
};

/// Suspends until the engine calls the block sent with `selector`, or the
/// task is cancelled.
platform::Async<void> suspendUntilUpdate(std::shared_ptr<WebViewPresentationContinuationState> state,
                                         std::shared_ptr<platform::WebView> webView, std::string_view selector) {
  auto call = platform::withCheckedContinuation<void>(
      [state, webView, selector](platform::CheckedContinuation<void> continuation) {
        // Installed before the selector is sent, so a block that the engine calls straight away
        // finds the continuation in place.
        state->install(std::move(continuation));
        // The block owns a share of the state, which keeps it alive when the engine calls back
        // after the wait has ended.
        std::function<void()> completion = [state] { state->finish(); };
        webView->perform(selector, {std::any(std::move(completion))});
      },
      "nextPresentationUpdate");
  co_await call;
}

// Waits for a single engine callback. Cancellation ends the wait through the same `finish` as the
// callback, so this returns normally in both cases and callers must check for cancellation
// themselves.
platform::Async<void> onePass(std::shared_ptr<platform::WebView> webView, std::string_view selector) {
  auto state = std::make_shared<WebViewPresentationContinuationState>();
  auto call = platform::withTaskCancellationHandler(suspendUntilUpdate(state, std::move(webView), selector),
                                                    [state] { state->finish(); });
  co_await call;
}

// The texts and log level that tell one kind of wait from another. The coroutine `waitLogged`
// takes this by reference and reads it after suspending, so an instance must outlive the wait;
// both callers use a static.
struct WaitMessages {
  Log::Level unsupportedLevel;
  const char* unsupported;
  std::vector<std::string> unsupportedIds;
  const char* timeout;
  const char* failed;
  std::string_view operation;
};

/// Runs `wait` under the time limit and logs how it ended (see the header).
platform::Async<void> waitLogged(std::function<platform::Async<void>()> wait, platform::Duration timeout,
                                 std::optional<platform::Duration> tolerance, const WaitMessages& messages,
                                 std::uint_least32_t line) {
  // The line comes from the caller, so the log entry points at the public operation and not at
  // this helper.
  const Log::SourceCodeLocation location(sourceFile, messages.operation, line, 0);
  auto call = withTaskTimeout(timeout, tolerance, std::move(wait), platform::MainActor::shared());
  try {
    co_await std::move(call);
  } catch (const TimeoutError&) {
    logger::warning(Log::Domains::desktopUtils, messages.timeout, {}, location);
  } catch (const platform::CancellationError&) {
    // The caller was cancelled: nothing to report.
  } catch (...) {
    // Any other error is logged with its cause and goes no further, so callers cannot tell from
    // the outcome whether the update really happened.
    logger::warning(Log::Domains::desktopUtils, messages.failed, {.underlying = AnyError::current()}, location);
  }
}

void logUnsupported(const WaitMessages& messages, std::uint_least32_t line) {
  logger::log(Log::Domains::desktopUtils, messages.unsupportedLevel, messages.unsupported,
              {.submit = Log::Submission(messages.unsupportedIds)},
              Log::SourceCodeLocation(sourceFile, messages.operation, line, 0));
}

}  // namespace

// Empty when the selector is missing or the answer is not held as a `bool`. The pointer form of
// `any_cast` yields null on a mismatch instead of throwing, and it converts nothing: an `int` of 1
// gives an empty result, not true.
std::optional<bool> WKInspector::readBool(std::string_view selector) const {
  if (!object_->respondsToSelector(selector)) return std::nullopt;
  const std::any answer = object_->perform(selector);
  const bool* value = std::any_cast<bool>(&answer);
  return value != nullptr ? std::optional<bool>(*value) : std::nullopt;
}

std::optional<std::string> WKInspector::windowTitle() const {
  if (!object_->respondsToSelector("_windowTitle")) return std::nullopt;
  const std::any answer = object_->perform("_windowTitle");
  const std::string* value = std::any_cast<std::string>(&answer);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

// Returns false only when the selector is missing; true means that the title was sent, not that it
// was read back.
bool WKInspector::setWindowTitle(const std::string& title) {
  if (!object_->respondsToSelector("_setWindowTitle:")) return false;
  object_->perform("_setWindowTitle:", {std::any(title)});
  return true;
}

// Wraps the view's inspector object once it conforms to `inspectorProtocol`. An object that does
// not conform has the protocol added to its class, which affects other instances of that class
// too; if it has no class to extend, this throws.
WKInspector inspector(platform::WebView& webView) {
  auto object = safeValue<std::shared_ptr<platform::RuntimeObject>>(webView, inspectorKey);
  if (object->conformsToProtocol(inspectorProtocol)) return WKInspector(std::move(object));
  if (webkit_private::addProtocol(*object, inspectorProtocol)) return WKInspector(std::move(object));
  throw failure("Failed to add _WKInspector protocol to inspector instance.", "_inspector");
}

// Null stands for each way of having no picture: missing selector, answer of another type, null
// image or no bitmap behind it.
std::shared_ptr<platform::Image> windowSnapshotInRect(platform::WebView& webView, platform::CGRect rect,
                                                      std::uint32_t options) {
  if (!webView.respondsToSelector(snapshotSelector)) return nullptr;
  std::any answer = webView.perform(snapshotSelector, {std::any(rect), std::any(options)});
  const auto* image = std::any_cast<std::shared_ptr<platform::Image>>(&answer);
  if (image == nullptr || !*image) return nullptr;
  auto bitmap = (*image)->cgImage();
  if (!bitmap) return nullptr;
  // The bitmap is wrapped anew with the size of `rect`, whatever its pixel dimensions. A request
  // for 800 by 600 gives an image of size 800 by 600 even if the bitmap holds 1600 by 1200 pixels.
  return std::make_shared<platform::Image>(std::move(bitmap), platform::CGSize{rect.width(), rect.height()});
}

// Waits for `count` updates one after the other under a single time limit. A count of 3 runs
// passes 0, 1 and 2; zero or a negative count runs none.
platform::Async<void> nextPresentationUpdate(std::shared_ptr<platform::WebView> webView, std::int64_t count,
                                             platform::Duration timeout, std::optional<platform::Duration> tolerance) {
  platform::MainActor::assertIsolated();
  // Static because the wait keeps a reference to it across suspensions.
  static const WaitMessages messages{Log::Level::error,
                                     "Cannot synchronize with web view presentation update",
                                     {"webview", "presentation", "sync", "unsupported"},
                                     "Timeout while waiting for web view presentation update",
                                     "Failed to synchronize with web view presentation update",
                                     presentationOperation};
  if (!webView->respondsToSelector(presentationSelector)) {
    logUnsupported(messages, __LINE__);
    co_return;
  }
  std::function<platform::Async<void>()> wait = [webView, count]() -> platform::Async<void> {
    for (std::int64_t pass = 0; pass < count; ++pass) {
      // A cancelled pass returns normally, so without this check the loop would go on to send the
      // selector again for each remaining pass.
      if (platform::isCurrentTaskCancelled()) co_return;
      auto update = onePass(webView, presentationSelector);
      co_await std::move(update);
    }
  };
  auto call = waitLogged(std::move(wait), timeout, tolerance, messages, __LINE__);
  co_await std::move(call);
}

platform::Async<void> nextActivityStateUpdate(std::shared_ptr<platform::WebView> webView, platform::Duration timeout) {
  platform::MainActor::assertIsolated();
  static const WaitMessages messages{Log::Level::warning,
                                     "Cannot synchronize with web view activity state update",
                                     {"webview", "activity-state", "sync", "unsupported"},
                                     "Timeout while waiting for web view activity state update",
                                     "Failed to synchronize with web view activity state update",
                                     activityStateOperation};
  if (!webView->respondsToSelector(activityStateSelector)) {
    logUnsupported(messages, __LINE__);
    co_return;
  }
  std::function<platform::Async<void>()> wait = [webView]() -> platform::Async<void> {
    auto update = onePass(webView, activityStateSelector);
    co_await std::move(update);
  };
  auto call = waitLogged(std::move(wait), timeout, std::nullopt, messages, __LINE__);
  co_await std::move(call);
}

void killWebContentProcessAndResetState(platform::WebView& webView) {
  if (!webView.respondsToSelector(killSelector)) {
    throw failure("Unable to kill web content process", "_killWebContentProcessAndResetState()");
  }
  webView.perform(killSelector);
}

// Zero means that no identifier could be read. The value may be bridged as a 32-bit or a 64-bit
// number, so the narrower form is tried first and the wider one is cast down.
std::int32_t webProcessIdentifier(platform::WebView& webView) {
  if (!webView.respondsToSelector(processIdentifierSelector)) return 0;
  platform::CFTypeRef value = webView.valueForKey(processIdentifierSelector);
  if (auto number = platform::bridgedValue<std::int32_t>(value)) return *number;
  if (auto wide = platform::bridgedValue<std::int64_t>(value)) return static_cast<std::int32_t>(*wide);
  return 0;
}

void purgeWebContentMemory(platform::WebView& webView) {
  // Both selectors are checked before either is sent, so the process is not told to suspend when
  // there is no way to tell it to resume.
  if (!webView.respondsToSelector(suspendSelector) || !webView.respondsToSelector(resumeSelector)) {
    throw failure("Unable to purge web content process memory", "_purgeWebContentMemory()");
  }
  // The suspend selector takes a completion block. This one does nothing, and the resume is sent
  // without waiting for it.
  std::function<void()> ignored = [] {};
  webView.perform(suspendSelector, {std::any(std::move(ignored))});
  webView.perform(resumeSelector);
}

}  // namespace pelmora::WKWebView

#pragma GCC diagnostic pop
