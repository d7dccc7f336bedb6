/*
 * Finds the window, web host and web view behind an id, runs JavaScript in the web view and turns
 * its answers into JSON, and offers helpers for editing commands, drags, the inspector and page
 * history. A method enters through execute, which moves to the main actor before perform runs.
 * perform then resolves its target by one of the two lookups and passes the web view on to the
 * other helpers. Script calls turn the engine's completion handler into something a coroutine can
 * await, and a failed call arrives there as an exception. Nothing is stored here between calls:
 * windows are looked up afresh in the window manager and the application.
 */
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowDragMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelRuntimeCore/PageBridges/ScriptCallCompletion.hpp"

namespace tovel {
namespace webcontentsframe {

constexpr std::string_view wrapperScriptPath = "PageScripts/execute-javascript-wrapper.js";
constexpr std::string_view wrapperCodeMarker = "__tovelCodeLiteral__";
constexpr std::string_view undefinedMarkerKey = "__tovelNativeUndefined";

WebContentsTarget targetOf(std::shared_ptr<platform::Window> window, WebHost& host) {
  WebContentsTarget target;
  target.window = std::move(window);
  // Only the host's address is taken here, while the window is held by a shared pointer.
  target.host = &host;
  target.controller = host.webViewController();
  // A host without a controller leaves webView unset, so a caller has to test it before use, as
  // printToPDF does.
  if (target.controller) target.webView = target.controller->webView();
  return target;
}


std::string isoDate(const platform::Date& date) {
  platform::DateISO8601FormatStyle style;
  // Without the fraction, the milliseconds of a JavaScript date would be lost.
  style.includingFractionalSeconds = true;
  std::string text = style.format(date);
  // Years the format cannot write keep the platform's own description.
  if (text.empty()) text = platform::CFDate(date).description();
  return text;
}

/// A value JSON cannot hold, as JSON whose leaves JSON cannot hold are
/// texts: dates in ISO 8601, other values by their description.
boost::json::value describedValue(const platform::CFTypeRef& value) {
  if (!value) return nullptr;
  // The whole value is tried first, so a container is taken apart only when something inside it
  // has no JSON form. An array of 1 and a date then goes element by element: 1 stays a number and
  // the date becomes text.
  if (auto json = platform::jsonFromPropertyList(value)) return std::move(*json);
  if (auto date = platform::cfCast<platform::CFDate>(value)) return boost::json::string(isoDate(date->date()));
  if (auto array = platform::cfCast<platform::CFArray>(value)) {
    boost::json::array described;
    described.reserve(array->count());
    for (const auto& element : *array) described.push_back(describedValue(element));
    return described;
  }
  if (auto dictionary = platform::cfCast<platform::CFDictionary>(value)) {
    boost::json::object described;
    for (const auto& entry : *dictionary) {
      const auto key = platform::cfCast<platform::CFString>(entry.key);
      // JSON keys must be texts, so any other key is written by its description. If two keys end
      // up with the same text, the later entry replaces the earlier one.
      described[key ? key->string() : platform::CFCopyDescription(entry.key)] = describedValue(entry.value);
    }
    return described;
  }
  return boost::json::string(value->description());
}

}  // namespace webcontentsframe

using namespace webcontentsframe;

platform::Async<boost::json::value> WebContentsMethod::execute(const boost::json::object* params,
                                                              platform::Window* window) {
  // The hop has to come before perform, because perform works with windows and web views, and the
  // script calls below assert that they run on the main actor.
  co_await platform::MainActor::hop();
  auto work = perform(params, window);
  boost::json::value result = co_await std::move(work);
  co_return result;
}

// ------------------------------------------------------------ lookups

WebContentsTarget windowTableTarget(const std::string& id) {
  // Looks in the manager's table alone, unlike findWebHostWindow, which also considers the calling
  // window and the application's other windows.
  auto& manager = DynamicWindowManager::shared();
  auto window = manager.window(id);
  WebHost* host = manager.webHost(id);
  // A window that has no web host is reported as not found too, since there would be no page to
  // work on.
  if (!window || host == nullptr) throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + id);
  return targetOf(std::move(window), *host);
}

// Tries the calling window, then the manager's table, then every window of the application, and
// stops at the first match. No match gives none rather than an exception; resolveWebView is the
// variant that throws.
std::optional<WebContentsTarget> findWebHostWindow(const std::string& id, platform::Window* callingWindow) {
  if (callingWindow != nullptr) {
    // The cast gives null for a window that hosts no web content, and the search then goes on.
    if (auto* host = dynamic_cast<WebHost*>(callingWindow); host != nullptr && host->id().rawValue() == id) {
      return targetOf(callingWindow->sharedWindow(), *host);
    }
  }
  auto& manager = DynamicWindowManager::shared();
  if (auto window = manager.window(id)) {
    // A table entry without a host does not end the search; the scan below may still find the id.
    if (auto* host = manager.webHost(id)) return targetOf(std::move(window), *host);
  }
  for (const auto& window : platform::Application::shared()->windows()) {
    auto* host = dynamic_cast<WebHost*>(window.get());
    if (host != nullptr && host->id().rawValue() == id) return targetOf(window, *host);
  }
  return std::nullopt;
}

// Throws when no window matches the id. A returned target can still lack a web view, because only
// the host is checked here.
WebContentsTarget resolveWebView(const boost::json::object* params, platform::Window* callingWindow) {
  const std::string id = windowparams::requiredId(params);
  auto target = findWebHostWindow(id, callingWindow);
  if (!target) throw NativeMethodError::executionFailed(std::string(webContentsNotFoundPrefix) + id);
  return std::move(*target);
}

// ------------------------------------------------------------ scripts

std::shared_ptr<platform::ContentWorld> executeJavaScriptWorld() {
  return platform::ContentWorld::world(std::string(executeJavaScriptWorldName));
}

// Puts the code into the wrapper as a JavaScript string literal, not as bare source: 1+1 arrives
// as a quoted text that the wrapper receives as data. Only the first marker is replaced, and it is
// located before the code goes in, so marker text within the code itself is left alone.
std::string wrappedJavaScriptBody(std::string_view code) {
  std::string body(resources::requiredText(wrapperScriptPath));
  const auto marker = body.find(wrapperCodeMarker);
  // This depends on the embedded script and not on the caller's code, hence a logic error instead
  // of a method failure.
  if (marker == std::string::npos) throw std::logic_error("the evaluation wrapper has no place for the code");
  body.replace(marker, wrapperCodeMarker.size(), javaScriptStringLiteral(code));
  return body;
}

// Both parameters are taken by value so that they live in the coroutine's frame while it is
// suspended; the lambda below refers to them there.
platform::Async<platform::CFTypeRef> evaluatePageScript(std::shared_ptr<platform::WebView> webView,
                                                        std::string script) {
  platform::MainActor::assertIsolated();
  auto call = platform::withCheckedThrowingContinuation<platform::CFTypeRef>(
      [&](platform::CheckedThrowingContinuation<platform::CFTypeRef> continuation) {
        // The handler shares ownership of the completion, which therefore lives as long as the
        // engine keeps the handler.
        auto answer = std::make_shared<ScriptCallCompletion>(std::move(continuation));
        webView->evaluateJavaScript(script, [answer](platform::CFTypeRef result, std::optional<platform::Error> error) {
          answer->complete(std::move(result), std::move(error));
        });
      });
  platform::CFTypeRef result = co_await call;
  co_return result;
}

// Unlike evaluatePageScript, this runs the text as the body of an async function, so it can use
// return and await. No arguments are passed, and having no frame selects the main frame.
platform::Async<platform::CFTypeRef> callAsyncScript(std::shared_ptr<platform::WebView> webView, std::string body,
                                                     std::shared_ptr<platform::ContentWorld> world) {
  platform::MainActor::assertIsolated();
  auto call = platform::withCheckedThrowingContinuation<platform::CFTypeRef>(
      [&](platform::CheckedThrowingContinuation<platform::CFTypeRef> continuation) {
        auto answer = std::make_shared<ScriptCallCompletion>(std::move(continuation));
        webView->callAsyncJavaScript(body, {}, std::nullopt, world,
                                     [answer](platform::CFTypeRef result, std::optional<platform::Error> error) {
                                       answer->complete(std::move(result), std::move(error));
                                     });
      });
  platform::CFTypeRef result = co_await call;
  co_return result;
}

platform::Async<platform::CFTypeRef> executeWrappedJavaScript(std::shared_ptr<platform::WebView> webView,
                                                              std::string code,
                                                              std::shared_ptr<platform::ContentWorld> world) {
  // A null world means the shared world for executed scripts, not the page's own.
  if (!world) world = executeJavaScriptWorld();
  auto call = callAsyncScript(std::move(webView), wrappedJavaScriptBody(code), std::move(world));
  platform::CFTypeRef result = co_await std::move(call);
  co_return result;
}

// True only for a real Boolean true: a number 1, a text or no result all give false. A script that
// fails throws instead of giving false.
platform::Async<bool> evaluateJavaScriptReturningBool(std::shared_ptr<platform::WebView> webView,
                                                      std::string script) {
  auto call = evaluatePageScript(std::move(webView), std::move(script));
  const platform::CFTypeRef result = co_await std::move(call);
  const auto boolean = platform::cfCast<platform::CFBoolean>(result);
  co_return boolean && boolean->value();
}

// Keeps "no result" apart from a result: a missing one gives an object holding just the marker
// key, while 5 gives {"value":5}.
boost::json::value scriptResultEnvelope(const platform::CFTypeRef& result) {
  if (!result) return boost::json::object{{undefinedMarkerKey, true}};
  return boost::json::object{{"value", jsonSafeScriptValue(result)}};
}

// Values with a JSON form pass through unchanged. A container with a leaf that has none comes back
// as one text holding serialized JSON, not as a container, so an array of 1 and a date arrives as
// a string.
boost::json::value jsonSafeScriptValue(const platform::CFTypeRef& result) {
  if (!result) return nullptr;
  if (auto json = platform::jsonFromPropertyList(result)) return std::move(*json);
  const boost::json::value described = describedValue(result);
  // A lone date or description is already text; serializing it would add a second pair of quotes.
  if (const auto* text = described.if_string()) return *text;
  return boost::json::string(boost::json::serialize(described));
}

std::string scriptErrorDescription(std::exception_ptr failure) {
  return platform::Error::fromException(failure).localizedDescription();
}

// ------------------------------------------------------------ other helpers

std::optional<platform::CGRect> rectFromParameters(const boost::json::object* params) {
  const auto x = windowparams::number(params, "x");
  const auto y = windowparams::number(params, "y");
  const auto width = windowparams::number(params, "width");
  const auto height = windowparams::number(params, "height");
  // All four numbers are required. Writing the size test as a negated comparison also refuses NaN,
  // which fails every comparison; x and y may be negative.
  if (!x || !y || !width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
  return platform::CGRect(*x, *y, *width, *height);
}

// The match is exact and case-sensitive, and an unknown command gives none. The returned view
// points at a string literal, so it stays valid after the call.
std::optional<std::string_view> editingCommandSelector(std::string_view command) {
  static constexpr std::pair<std::string_view, std::string_view> selectors[] = {
      {"undo", "undo:"},
      {"redo", "redo:"},
      {"cut", "cut:"},
      {"copy", "copy:"},
      {"centerSelection", "centerSelectionInVisibleArea:"},
      {"paste", "paste:"},
      {"pasteAndMatchStyle", "pasteAsPlainText:"},
      {"delete", "delete:"},
      {"selectAll", "selectAll:"},
  };
  for (const auto& [name, selector] : selectors) {
    if (name == command) return selector;
  }
  return std::nullopt;
}

// Offers the action to the focused view inside the web view, then to the web view itself, and last
// to the application, stopping at the first that accepts it.
bool performEditingSelector(std::string_view action, platform::WebView& webView) {
  const std::any sender = webView.platform::Responder::shared_from_this();
  const auto window = webView.window();
  if (window) {
    const auto responder = window->firstResponder();
    const auto* view = dynamic_cast<const platform::View*>(responder.get());
    // A focused view outside this web view, such as a text field beside it, must not receive the
    // command.
    if (view != nullptr && view->isDescendantOf(webView) && responder->tryToPerform(action, {})) return true;
    // Moves the focus to the web view before the remaining attempts, also when the focused view
    // inside it declined the action.
    window->makeFirstResponder(webView.platform::Responder::shared_from_this());
  }
  if (webView.tryToPerform(action, {})) return true;
  // With no target named, the application looks for a receiver along the responder chain.
  return platform::Application::shared()->sendAction(action, nullptr, sender);
}

std::optional<platform::Event> dragMouseEvent(const platform::Window& window) {
  const auto& current = platform::Application::shared()->currentEvent();
  // The current event is reused only if it is a left press or drag in this very window; otherwise
  // one is built from the pointer's position.
  if (current && current->windowNumber == window.windowNumber() &&
      (current->type == platform::EventType::leftMouseDown ||
       current->type == platform::EventType::leftMouseDragged)) {
    return *current;
  }
  const platform::CGPoint pointer = platform::Event::mouseLocation();
  const platform::CGRect frame = window.frame();
  // Screen to window coordinates: a pointer at (500, 400) over a frame with its origin at (300,
  // 100) gives (200, 300).
  platform::CGPoint location{pointer.x - frame.origin.x, pointer.y - frame.origin.y};
  if (const auto content = window.contentView()) {
    const platform::CGRect bounds = content->bounds();
    // Keeps the point within the content's size: with a width of 150, an x of 200 becomes 150 and
    // an x of -20 becomes 0.
    location.x = std::min(std::max(location.x, 0.0), bounds.size.width);
    location.y = std::min(std::max(location.y, 0.0), bounds.size.height);
  }
  return makeDragEvent(window, location);
}

std::shared_ptr<platform::Window> inspectorWindow(const platform::WebView& webView,
                                                  std::span<const std::shared_ptr<platform::Window>> windows) {
  for (const auto& window : windows) {
    // The class is checked first, so that the key is read only from inspector windows.
    if (!window || window->className() != inspectorWindowClassName) continue;
    std::shared_ptr<platform::RuntimeObject> inspected;
    try {
      inspected = pelmora::safeValue<std::shared_ptr<platform::RuntimeObject>>(*window, inspectedWebViewKey);
    } catch (const std::exception&) {
      // A window whose key cannot be read is passed over, and the search continues with the next.
      continue;
    }
    // Compares identity: the inspector must belong to this same web view object, not to one like
    // it.
    if (inspected.get() == static_cast<const platform::RuntimeObject*>(&webView)) return window;
  }
  return nullptr;
}

std::shared_ptr<platform::Window> inspectorWindow(const platform::WebView& webView) {
  // The local copy keeps the windows alive while the span refers to them.
  const auto windows = platform::Application::shared()->windows();
  return inspectorWindow(webView, windows);
}

// Joins the history in the order back, current, forward, so the current item's index equals the
// length of the back list: two back, one current and three forward give six items with the current
// one at index 2.
std::vector<std::shared_ptr<platform::BackForwardListItem>> backForwardItems(const platform::WebView& webView) {
  const auto list = webView.backForwardList();
  auto items = list->backList();
  // There is no current item before the first navigation.
  if (auto current = list->currentItem()) items.push_back(std::move(current));
  const auto forward = list->forwardList();
  items.insert(items.end(), forward.begin(), forward.end());
  return items;
}

// A null item gives none, whereas a missing title becomes an empty text, so both keys are present
// in every entry.
std::optional<boost::json::object> navigationEntry(const std::shared_ptr<platform::BackForwardListItem>& item) {
  if (!item) return std::nullopt;
  return boost::json::object{{"url", item->url().absoluteString()}, {"title", item->title().value_or("")}};
}

}  // namespace tovel
