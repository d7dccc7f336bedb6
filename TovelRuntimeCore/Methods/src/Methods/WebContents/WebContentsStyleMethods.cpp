// Style sheets added to the document a window's web view shows, as `style`
// elements the runtime keeps no list of: they last as long as the document.

#include <memory>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

namespace tovel {
namespace webcontentsstyles {

// The text behind each path must end in a function expression, since the builders below append the
// argument list straight after it.
constexpr std::string_view insertScriptPath = "PageScripts/insert-css.js";
constexpr std::string_view removeScriptPath = "PageScripts/remove-inserted-css.js";

/// "user" only for an `options` object whose `cssOrigin` is exactly "user".
std::string cssOrigin(const boost::json::object* params) {
  // Missing `options`, a missing `cssOrigin` and other spellings such as "User" all give "author";
  // none of them is an error.
  const auto options = appparams::dictionary(params, "options");
  if (options && appparams::string(&*options, "cssOrigin") == "user") return "user";
  return "author";
}

}  // namespace webcontentsstyles

// A fresh UUID for each call: inserting the same CSS twice gives two keys, so either copy can be
// removed without the other.
std::string newStyleKey() { return "tovel-css-" + platform::UUID().uuidString(); }

// Builds the script's function text followed by its call, as in `<text>("tovel-css-…", "author",
// "p{}");`. The order key, origin, CSS has to match the function's parameters. The values go in as
// string literals, so quotes and line breaks in the CSS do not end the argument early.
std::string insertCSSScript(std::string_view key, std::string_view origin, std::string_view css) {
  std::string script(resources::requiredText(webcontentsstyles::insertScriptPath));
  script += "(" + javaScriptStringLiteral(key) + ", " + javaScriptStringLiteral(origin) + ", " +
            javaScriptStringLiteral(css) + ");\n";
  return script;
}

// Built like the insertion script, with the key as the one argument; it must be the key that
// `webContents.insertCSS` answered.
std::string removeInsertedCSSScript(std::string_view key) {
  std::string script(resources::requiredText(webcontentsstyles::removeScriptPath));
  script += "(" + javaScriptStringLiteral(key) + ");\n";
  return script;
}

// Inserts one style sheet and answers the key by which it can be removed. The caller has to keep
// that key, as nothing here records it.
class WebContentsInsertCSSMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    auto id = windowparams::string(params, "id");
    auto css = windowparams::string(params, "css");
    if (!id || !css) throw NativeMethodError::invalidParams("id and css are required");
    const WebContentsTarget target = windowTableTarget(*id);
    const std::string key = newStyleKey();
    // The key is made before the script, since it is written into the call.
    std::string script = insertCSSScript(key, webcontentsstyles::cssOrigin(params), *css);
    platform::CFTypeRef result;
    std::exception_ptr failure;
    try {
      auto evaluation = evaluatePageScript(target.webView, std::move(script));
      result = co_await std::move(evaluation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) throw NativeMethodError::executionFailed("Failed to insert CSS: " + scriptErrorDescription(failure));
    // A string answered by the script takes precedence over the key made above; for any other
    // result the made key is the answer, so `key` is always a string.
    const auto answered = platform::cfCast<platform::CFString>(result);
    co_return boost::json::object{{"key", answered ? answered->string() : key}};
  }
};

// Takes out a style sheet by the key its insertion answered.
class WebContentsRemoveInsertedCSSMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    auto [id, key] = windowparams::idAndString(params, "key");
    const WebContentsTarget target = windowTableTarget(id);
    std::exception_ptr failure;
    try {
      auto evaluation = evaluatePageScript(target.webView, removeInsertedCSSScript(key));
      // The script's result is dropped. Success therefore means that the script ran without
      // failing, not that it found a sheet with this key.
      co_await std::move(evaluation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      throw NativeMethodError::executionFailed("Failed to remove inserted CSS: " + scriptErrorDescription(failure));
    }
    co_return windowparams::success();
  }
};

// Both methods must stay registered together, because a key from the first is of use only to the
// second.
void registerWebContentsStyleMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsInsertCSSMethod>("webContents.insertCSS"));
  registry.registerMethod(std::make_shared<WebContentsRemoveInsertedCSSMethod>("webContents.removeInsertedCSS"));
}

}  // namespace tovel
