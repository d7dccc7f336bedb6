// Scripts run for the backend or a page in a window's web view, and the two
// hooks of the parity autotests.

#include <memory>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace webcontentsscripts {

/// "//# sourceURL=" and `url` without its line breaks, on a line of its own.
std::string withSourceURL(std::string code, const std::string& url) {
  // A line break in `url` would end the `//` comment, and what follows it would be parsed as
  // script. So '\n' and '\r' are left out while the other characters stay in order: "a.js\nrun()"
  // becomes "a.jsrun()".
  std::string cleaned;
  cleaned.reserve(url.size());
  for (const char c : url) {
    if (c != '\n' && c != '\r') cleaned += c;
  }
  // The leading line break is needed because `code` may end in a line comment of its own: after
  // "go() // done" the directive on the same line would be part of that comment and name nothing.
  code += "\n//# sourceURL=";
  code += cleaned;
  return code;
}

}  // namespace webcontentsscripts

/// Runs `code` in the runtime's isolated world of a backend window's page;
/// answers the result envelope.
class WebContentsExecuteJavaScriptMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  // The calling window is ignored; `id` alone picks the page, through `windowTableTarget`. Both
  // parameters are checked before that lookup, so a call lacking `code` gets the parameter error
  // whatever its `id` is.
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    auto id = windowparams::string(params, "id");
    auto code = windowparams::string(params, "code");
    if (!id || !code) throw NativeMethodError::invalidParams("id and code are required");
    const WebContentsTarget target = windowTableTarget(*id);
    platform::CFTypeRef result;
    // The handler below only stores the exception. The throw after it turns the stored one into a
    // single `executionFailed` error, so callers get a described failure and not whatever type the
    // evaluation threw.
    std::exception_ptr failure;
    try {
      // `code` is moved from here, so its text must not be read again further down, for instance
      // in an error message.
      auto evaluation = executeWrappedJavaScript(target.webView, std::move(*code));
      result = co_await std::move(evaluation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      throw NativeMethodError::executionFailed("Failed to execute JavaScript: " + scriptErrorDescription(failure));
    }
    co_return scriptResultEnvelope(result);
  }
};

/// Runs a list of scripts, one after another, in the world numbered
/// `worldId`; answers the last one's envelope.
class WebContentsExecuteJavaScriptInIsolatedWorldMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  // Scripts are checked as the loop reaches them, not beforehand. With three scripts of which the
  // second lacks `code`, the first has already run when the call fails, and the third does not
  // run; effects of the first are not undone.
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    auto id = windowparams::string(params, "id");
    // Each read is tried only if the one before it succeeded; whichever is missing, the same error
    // below names all three.
    const auto worldNumber = id ? windowparams::number(params, "worldId") : std::nullopt;
    auto scripts = worldNumber ? appparams::dictionaryArray(params, "scripts") : std::nullopt;
    if (!id || !worldNumber || !scripts) {
      throw NativeMethodError::invalidParams("id, worldId, and scripts are required");
    }
    const WebContentsTarget target = windowTableTarget(*id);
    // The world is chosen once, before the loop, so the scripts of one call share it and a later
    // script can use globals an earlier one left there.
    const auto world = contentWorldForWorldId(ScreenCoordinateSpace::truncatedInteger(*worldNumber));
    // Overwritten by each script, so the envelope at the end holds the last result and the earlier
    // ones are dropped. If the list has no scripts, the loop is skipped and this initial value is
    // what gets wrapped.
    platform::CFTypeRef result;
    for (const auto& script : *scripts) {
      const auto* code = script.if_contains("code");
      if (code == nullptr || !code->is_string()) {
        throw NativeMethodError::invalidParams("Each script must include code");
      }
      std::string source(code->get_string());
      // `url` is optional: when it is absent or not a string the script runs without a source
      // name, whereas a bad `code` above ends the call.
      if (const auto* url = script.if_contains("url"); url != nullptr && url->is_string()) {
        source = webcontentsscripts::withSourceURL(std::move(source), std::string(url->get_string()));
      }
      // Declared inside the loop, so it starts out empty for each script. The first failure throws
      // below and ends the list there.
      std::exception_ptr failure;
      try {
        auto evaluation = executeWrappedJavaScript(target.webView, std::move(source), world);
        // Waiting here before the next turn keeps the scripts in order: the next one is not
        // started until this one has answered.
        result = co_await std::move(evaluation);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        throw NativeMethodError::executionFailed("Failed to execute JavaScript in isolated world: " +
                                                 scriptErrorDescription(failure));
      }
    }
    co_return scriptResultEnvelope(result);
  }
};

/// How the web view would treat dialogs of `origins` (parity autotests).
class WebContentsAutotestJavaScriptDialogPolicyMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  // Here the calling window matters: it goes to `findWebHostWindow` along with the id. `origins`
  // is checked before the id is read, so a call lacking both reports the origins.
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto origins = appparams::stringArray(params, "origins");
    if (!origins) throw NativeMethodError::invalidParams("origins are required");
    const std::string id = windowparams::requiredId(params);
    const auto target = findWebHostWindow(id, caller);
    // A window without a web view controller gets the same error as an unknown id, so the text
    // alone does not tell the two apart.
    if (!target || !target->controller) {
      throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + id);
    }
    // An absent flag counts as false.
    const bool checkSuppression = windowparams::boolean(params, "checkSuppression").value_or(false);
    boost::json::array policies;
    // The policies are moved into the answer in the order the controller gives them.
    for (auto& policy : target->controller->autotestJavaScriptDialogPolicies(*origins, checkSuppression)) {
      policies.push_back(std::move(policy));
    }
    co_return policies;
  }
};

/// Presets the files the web view's next open panel answers with (parity
/// autotests).
class WebContentsAutotestSetOpenPanelPathsMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto paths = appparams::stringArray(params, "paths");
    // This refuses a missing list; a list that is present but empty passes on to the controller.
    if (!paths) throw NativeMethodError::invalidParams("paths are required");
    const std::string id = windowparams::requiredId(params);
    const auto target = findWebHostWindow(id, caller);
    if (!target || !target->controller) {
      throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + id);
    }
    // The paths are handed to the controller of the window found, so they apply to that web view.
    // The answer confirms the handover and says nothing about a panel.
    target->controller->autotestSetOpenPanelPaths(*paths);
    co_return windowparams::success();
  }
};

// The names given here are the ones callers use; they reach the base class through the inherited
// constructors. A new method in this group needs a class above and a line here.
void registerWebContentsScriptMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsExecuteJavaScriptMethod>("webContents.executeJavaScript"));
  registry.registerMethod(std::make_shared<WebContentsExecuteJavaScriptInIsolatedWorldMethod>(
      "webContents.executeJavaScriptInIsolatedWorld"));
  registry.registerMethod(std::make_shared<WebContentsAutotestJavaScriptDialogPolicyMethod>(
      "webContents.autotestJavaScriptDialogPolicy"));
  registry.registerMethod(
      std::make_shared<WebContentsAutotestSetOpenPanelPathsMethod>("webContents.autotestSetOpenPanelPaths"));
}

}  // namespace tovel
