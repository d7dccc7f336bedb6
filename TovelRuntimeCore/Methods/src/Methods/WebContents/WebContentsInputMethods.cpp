// Synthetic input: a description of a key, mouse or wheel event becomes a
// DOM event that one page script dispatches on the focused element or the
// element under the point (typed characters are inserted too). Nothing goes
// through the windowing system.
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsEditingScripts.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/PageBridges/ScriptCallCompletion.hpp"

namespace tovel {
namespace webcontentsinput {

/// Runs `body` in the page world of the main frame with the one argument
/// "inputEvent".
platform::Async<platform::CFTypeRef> callWithInputEvent(std::shared_ptr<platform::WebView> webView, std::string body,
                                                        platform::CFTypeRef inputEvent) {
  platform::JavaScriptArguments arguments;
  // callAsyncJavaScript offers each argument to the script as a variable of that name. The event
  // thus travels as a value and needs no quoting into the source, but the script must use exactly
  // the name "inputEvent".
  arguments.emplace("inputEvent", std::move(inputEvent));
  // Turns WebKit's callback into something a coroutine can await. The lambda may capture by
  // reference because the parameters and arguments live in this coroutine's frame until it ends.
  auto call = platform::withCheckedThrowingContinuation<platform::CFTypeRef>(
      [&](platform::CheckedThrowingContinuation<platform::CFTypeRef> continuation) {
        // The completion is shared so that the callback can keep it alive after this lambda has
        // returned.
        auto answer = std::make_shared<ScriptCallCompletion>(std::move(continuation));
        webView->callAsyncJavaScript(body, arguments, std::nullopt, platform::ContentWorld::page(),
                                     [answer](platform::CFTypeRef result, std::optional<platform::Error> error) {
                                       answer->complete(std::move(result), std::move(error));
                                     });
      });
  // Execution waits here until the callback completes the continuation.
  platform::CFTypeRef result = co_await call;
  co_return result;
}

// Passes the event description on as it came: only its being an object is checked here, and the
// fields are left to the page script.
class WebContentsSendInputEventMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    // The parameters may be missing altogether, which is treated like a missing inputEvent.
    const boost::json::value* inputEvent = params != nullptr ? params->if_contains("inputEvent") : nullptr;
    if (inputEvent == nullptr || !inputEvent->is_object()) {
      throw NativeMethodError::invalidParams("id and inputEvent are required");
    }
    const WebContentsTarget target = resolveWebView(params, caller);
    // WebKit takes script arguments as property-list values, so the JSON is converted before the
    // call.
    platform::CFTypeRef description = platform::propertyListFromJSON(*inputEvent);
    auto call = callWithInputEvent(target.webView, sendInputEventBody(), std::move(description));
    const platform::CFTypeRef answer = co_await std::move(call);
    // Success needs an actual true from the script; null or a value of another type counts as
    // false.
    const auto boolean = platform::cfCast<platform::CFBoolean>(answer);
    co_return windowparams::success(boolean && boolean->value());
  }
};

}  // namespace webcontentsinput

// The text is used as a function body, not as a whole script, so it has to return its result
// explicitly.
std::string sendInputEventBody() { return std::string(resources::requiredText("PageScripts/send-input-event.js")); }

void registerWebContentsInputMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(
      std::make_shared<webcontentsinput::WebContentsSendInputEventMethod>("webContents.sendInputEvent"));
}

}  // namespace tovel
