/*
 * Lets scripts in one JavaScript world use an API whose functions live in the preload script's
 * world. The register handler turns an API shape into a script and runs it in the target world;
 * the call handler runs a function in the preload world and replies with its result; the callback
 * handler runs a callback in the world its message names. Each handler starts a main-actor task
 * that ends in runScript, where WebKit's completion callback becomes an awaitable result.
 * PreloadBridge remembers the worlds to which it added the call handler, and
 * removeDynamicallyRegisteredCallHandlers takes them out again.
 */
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/PageBridges/PortalTrace.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/PageBridges/ScriptCallCompletion.hpp"

namespace tovel {

namespace {

namespace json = boost::json;
using platform::CFArray;
using platform::CFBoolean;
using platform::CFDictionary;
using platform::CFDictionaryRef;
using platform::CFNull;
using platform::CFNumber;
using platform::CFString;
using platform::CFTypeRef;
using platform::cfCast;

// Where the codec script is used below it comes first in the joined text, so the script after it
// can rely on what the codec defines.
constexpr std::string_view codecScriptPath = "PageScripts/bridge-structured-clone.js";
constexpr std::string_view registryScriptPath = "PageScripts/preload-bridge-registry.js";
constexpr std::string_view registerScriptPath = "PageScripts/preload-bridge-register.js";
constexpr std::string_view callScriptPath = "PageScripts/preload-bridge-call.js";
constexpr std::string_view callbackScriptPath = "PageScripts/preload-bridge-callback.js";
constexpr std::string_view pageStubScriptPath = "PageScripts/preload-bridge-page-stub.js";

constexpr std::string_view webViewGoneMessage = "WebView deallocated";
constexpr std::string_view unknownErrorMessage = "Unknown error";
constexpr std::string_view unsubscribeType = "unsubscribe";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

/// The text of a number as a JavaScript literal: integers in decimal,
/// floating-point values in their shortest exact form (locale-independent),
/// not-a-number and the infinities by their global names.
std::string numberLiteral(const CFNumber& number) {
  if (!number.isFloatType()) {
    // Unsigned types need the unsigned getter: 18446744073709551615 read as a signed 64-bit number
    // would come out as -1.
    const bool isUnsigned = number.type() == platform::CFNumberType::uInt8 ||
                            number.type() == platform::CFNumberType::uInt16 ||
                            number.type() == platform::CFNumberType::uInt32 ||
                            number.type() == platform::CFNumberType::uInt64;
    return isUnsigned ? std::to_string(number.unsignedLongLongValue()) : std::to_string(number.longLongValue());
  }
  const double value = number.doubleValue();
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The shortest exact form of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so the conversion cannot run out of room and its error code needs no
  // check.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/// `value` as JSON when it is valid JSON data (strings, finite numbers,
/// booleans, null, arrays, dictionaries with string keys); none otherwise.
std::optional<json::value> jsonValue(const CFTypeRef& value, std::size_t depth) {
  // The depth limit bounds the recursion, as each nested item is converted at one level more than
  // its container. A null reference is refused, unlike CFNull, which becomes a JSON null.
  if (!value || depth > platform::JSONSerialization::maximumNestingDepth) return std::nullopt;
  switch (platform::CFGetTypeID(value)) {
    case platform::cf_type_id::null:
      return json::value(nullptr);
    case platform::cf_type_id::boolean:
      return json::value(cfCast<CFBoolean>(value)->value());
    case platform::cf_type_id::string:
      return json::value(cfCast<CFString>(value)->string());
    case platform::cf_type_id::number: {
      const auto number = cfCast<CFNumber>(value);
      if (number->isFloatType()) {
        const double d = number->doubleValue();
        // JSON has no text for not-a-number or the infinities. One such number makes the whole
        // value around it unconvertible.
        if (!std::isfinite(d)) return std::nullopt;
        return json::value(d);
      }
      // The narrower unsigned types take the signed path below, which holds all their values.
      if (number->type() == platform::CFNumberType::uInt64 || number->type() == platform::CFNumberType::uInt32) {
        return json::value(number->unsignedLongLongValue());
      }
      return json::value(number->longLongValue());
    }
    case platform::cf_type_id::array: {
      json::array array;
      for (const CFTypeRef& item : *cfCast<CFArray>(value)) {
        auto converted = jsonValue(item, depth + 1);
        // One unconvertible item rejects the whole array, so the positions of the other items
        // never shift. Dictionaries follow the same rule for their keys and values.
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return json::value(std::move(array));
    }
    case platform::cf_type_id::dictionary: {
      json::object object;
      for (const auto& entry : *cfCast<CFDictionary>(value)) {
        const auto key = cfCast<CFString>(entry.key);
        if (!key) return std::nullopt;
        auto converted = jsonValue(entry.value, depth + 1);
        if (!converted) return std::nullopt;
        object[key->string()] = std::move(*converted);
      }
      return json::value(std::move(object));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> stringValue(const CFTypeRef& value) {
  if (auto string = cfCast<CFString>(value)) return string->string();
  return std::nullopt;
}

/// A world id field: its integer value when it is a number, else 0.
std::int64_t worldIdValue(const CFTypeRef& value) {
  if (auto number = cfCast<CFNumber>(value)) return number->integerValue();
  // A missing or non-numeric id therefore selects the page's own world.
  return PreloadBridge::pageWorldId;
}

// Strict on purpose of type: the number 1, the string "true" and a missing field all count as
// false.
bool isTrue(const CFTypeRef& value) {
  auto boolean = cfCast<CFBoolean>(value);
  return boolean && boolean->value();
}

/// The frame a message's scripts run in: none for the main frame.
std::optional<platform::FrameInfo> messageFrame(const platform::ScriptMessage& message) {
  // WebKit takes an absent frame to mean the main frame, so only subframes need to be passed
  // along.
  if (message.frameInfo.isMainFrame) return std::nullopt;
  return message.frameInfo;
}

/// The subscription id of an unsubscribe request, or none when `body` is
/// no such request.
std::optional<std::string> unsubscribeRequest(const CFDictionary& body) {
  if (stringValue(body.get("type")) != unsubscribeType) return std::nullopt;
  // An "unsubscribe" body without a string subId also gives none, and the caller then goes on to
  // read it as an ordinary request.
  return stringValue(body.get("subId"));
}

/// Runs `body` as an async function with `arguments` in `frame` and `world`
/// of the web view, without keeping the web view alive while it runs.
platform::Async<CFTypeRef> runScript(std::weak_ptr<platform::WebView> weakWebView, std::string body,
                                     platform::JavaScriptArguments arguments,
                                     std::optional<platform::FrameInfo> frame,
                                     std::shared_ptr<platform::ContentWorld> world) {
  // The parameters are captured by reference, which holds because they live in the coroutine frame
  // until the await below has finished. The strong web view reference exists only inside the block
  // and is gone while the script runs.
  auto call = platform::withCheckedThrowingContinuation<CFTypeRef>(
      [&](platform::CheckedThrowingContinuation<CFTypeRef> continuation) {
        // Shared between this block and WebKit's callback. A checked continuation must be resumed
        // exactly once, so either the early exit completes it or the callback does.
        auto completion = std::make_shared<ScriptCallCompletion>(std::move(continuation));
        auto webView = weakWebView.lock();
        if (!webView) {
          completion->complete(nullptr, scriptCallError(std::string(webViewGoneMessage)));
          return;
        }
        webView->callAsyncJavaScript(body, arguments, frame, world,
                                     [completion](CFTypeRef result, std::optional<platform::Error> error) {
                                       completion->complete(std::move(result), std::move(error));
                                     });
      });
  CFTypeRef result = co_await call;
  co_return result;
}

std::string describe(std::exception_ptr failure) {
  return platform::Error::fromException(failure).localizedDescription();
}

// Nobody waits for the operation, so it has to capture by value all that it needs and deal with
// its own failures. The function is moved into the task, not called here, because the captures of
// a coroutine lambda live in the lambda object and must last until the coroutine ends.
void startOnMainActor(std::function<platform::Async<void>()> operation) {
  platform::Task<void> task(std::move(operation), platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

// Sorting makes the log text independent of the dictionary's order: keys "stack" and "code" give
// "code,stack". Only key names are listed, not their values.
std::string sortedKeys(const CFDictionary& dictionary) {
  std::vector<std::string> keys;
  for (const auto& entry : dictionary) {
    if (auto key = cfCast<CFString>(entry.key)) keys.push_back(key->string());
  }
  std::sort(keys.begin(), keys.end());
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += ',';
    text += key;
  }
  return text;
}

// Turns a shape node into a JavaScript expression. A node with a string "type" is a leaf; any
// other node is an object whose dictionary entries are compiled in turn. In world 0, {add: {type:
// "function", id: "f1"}} becomes an object whose add property is __tovelMakeStub(0, "f1"). A
// member that is itself called "type" still works, because its value is a dictionary and not a
// string.
std::string compile(const CFDictionary& node, std::int64_t worldId, std::size_t depth) {
  // Stops the recursion before a deep shape can exhaust the stack. The exception surfaces in
  // handleRegister, which logs it and injects nothing.
  if (depth > PreloadBridge::maximumShapeDepth) throw std::length_error("The API shape is nested too deeply");
  if (auto type = stringValue(node.get("type"))) {
    if (*type == "function") {
      const std::string fnId = stringValue(node.get("id")).value_or("unknown");
      return joined({"__tovelMakeStub(", decimal(worldId), ", ", PreloadBridge::quoted(fnId), ")"});
    }
    // The source becomes part of the script as it stands, so it must be a single JavaScript
    // expression; a syntax error in it would keep the whole registration script from running.
    if (*type == "page-function") return stringValue(node.get("source")).value_or("undefined");
    if (*type == "data") return joined({"__tovelBridgeFreeze(", PreloadBridge::scriptLiteral(node.get("value")), ")"});
    // An unknown type still yields a valid expression, so the other members of the object are not
    // affected.
    return "undefined";
  }
  std::vector<std::pair<std::string, CFDictionaryRef>> entries;
  for (const auto& entry : node) {
    auto key = cfCast<CFString>(entry.key);
    auto child = cfCast<CFDictionary>(entry.value);
    // Entries that are not dictionaries describe no member and are left out.
    if (key && child) entries.emplace_back(key->string(), child);
  }
  // Sorted by key, so the same shape gives the same script text whatever the dictionary's order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "(function () {\nconst o = {};\n";
  for (const auto& [key, child] : entries) {
    // defineProperty makes an own property even for a name such as "__proto__", where a plain
    // assignment would set the prototype. The freeze at the end turns writable and configurable
    // off again.
    text += joined({"Object.defineProperty(o, ", PreloadBridge::quoted(key), ", { value: ",
                    compile(*child, worldId, depth + 1),
                    ", writable: true, configurable: true, enumerable: true });\n"});
  }
  text += "return Object.freeze(o);\n})()";
  return text;
}

using TraceMetadata = std::map<std::string, std::string, std::less<>>;

/// What every bridge trace line says about the web view: its current URL
/// ("nil" without one) and its identity as an address.
TraceMetadata bridgeTraceMetadata(const std::weak_ptr<platform::WebView>& weakWebView) {
  TraceMetadata metadata;
  const auto webView = weakWebView.lock();
  const auto url = webView ? webView->url() : std::nullopt;
  metadata["url"] = url ? url->absoluteString() : "nil";
  // Room for "0x", two hexadecimal digits per byte and the terminator: 2 + 16 + 1 = 19 with 8-byte
  // pointers. snprintf cuts off anything longer instead of writing past the end.
  char address[2 + 2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(webView.get()));
  metadata["webView"] = address;
  return metadata;
}

}  // namespace

// ---------------------------------------------------------------- worlds

std::shared_ptr<platform::ContentWorld> preloadBridgeContentWorld(
    std::int64_t worldId, const std::shared_ptr<platform::ContentWorld>& preloadWorld) {
  // Two ids are reserved; any other is mapped to a world by name. WebKit returns the same world
  // for the same name, so id 7 leads to one world however often it is looked up.
  if (worldId == PreloadBridge::preloadWorldId) return preloadWorld;
  if (worldId == PreloadBridge::pageWorldId) return platform::ContentWorld::page();
  return platform::ContentWorld::world(joined({PreloadBridge::namedWorldPrefix, decimal(worldId)}));
}

PreloadBridge::PreloadBridge(std::shared_ptr<platform::ContentWorld> preloadWorld,
                             std::weak_ptr<platform::WebView> webView)
    : preloadWorld_(std::move(preloadWorld)), webView_(std::move(webView)) {}

std::shared_ptr<platform::ContentWorld> PreloadBridge::contentWorld(std::int64_t worldId) const {
  return preloadBridgeContentWorld(worldId, preloadWorld_);
}

// Makes the call handler reachable from a world before stubs are installed there. It must be given
// the world that belongs to worldId, since removal later finds the world through the id alone.
void PreloadBridge::ensureBridgeCallHandlerRegistered(std::int64_t worldId,
                                                      const std::shared_ptr<platform::ContentWorld>& world) {
  platform::MainActor::assertIsolated();
  // WebKit refuses a second handler of the same name in a world, so a world that is already in the
  // set is skipped. The page world is never registered here.
  if (worldId == pageWorldId || dynamicallyRegisteredWorldIds_.contains(worldId)) return;
  auto webView = webView_.lock();
  // Held weakly because the call handler owns its bridge through a shared_ptr; a strong reference
  // back would keep both alive.
  auto handler = callHandler_.lock();
  auto configuration = webView ? webView->configuration() : nullptr;
  auto controller = configuration ? configuration->userContentController() : nullptr;
  // The world is not recorded in this case, so the next registration for it tries again.
  if (!controller || !handler) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Cannot register context bridge call handler",
                           {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["worldId"] = decimal(worldId); }});
    return;
  }
  controller->addScriptMessageHandlerWithReply(handler, world, std::string(callHandlerName));
  dynamicallyRegisteredWorldIds_.insert(worldId);
}

// Takes out only the handlers that ensureBridgeCallHandlerRegistered added, so ones registered
// elsewhere stay. Clearing the set allows the same worlds to be registered again.
void PreloadBridge::removeDynamicallyRegisteredCallHandlers(platform::UserContentController& controller) {
  platform::MainActor::assertIsolated();
  for (std::int64_t worldId : dynamicallyRegisteredWorldIds_) {
    controller.removeScriptMessageHandler(std::string(callHandlerName), contentWorld(worldId));
  }
  dynamicallyRegisteredWorldIds_.clear();
}

// ---------------------------------------------------------------- operations

platform::Async<void> PreloadBridge::handleRegister(std::int64_t worldId, std::string apiKey, CFDictionaryRef shape,
                                                    std::optional<platform::FrameInfo> frame) {
  platform::MainActor::assertIsolated();
  if (!webView_.lock()) co_return;
  auto world = contentWorld(worldId);
  // Carried out of the try block so that failure and success share the trace fields built below.
  std::exception_ptr failure;
  CFTypeRef outcome;
  try {
    // The handler goes in before the script runs, because a stub can be called as soon as the
    // script has installed it.
    ensureBridgeCallHandlerRegistered(worldId, world);
    std::string script = registerScript(worldId, apiKey, *shape);
    auto run = runScript(webView_, std::move(script), {}, frame, world);
    outcome = co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  TraceMetadata trace = bridgeTraceMetadata(webView_);
  trace["apiKey"] = apiKey;
  trace["worldId"] = decimal(worldId);
  if (failure) {
    trace["error"] = describe(failure);
    PortalTrace::log("Preload bridge registration threw", trace);
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to inject API bridge into target world",
                           {.underlying = pelmora::AnyError::fromException(failure)});
    co_return;
  }
  auto result = cfCast<CFDictionary>(outcome);
  auto ok = result ? cfCast<CFBoolean>(result->get("__ok")) : nullptr;
  trace["alreadyDefined"] = result && isTrue(result->get("alreadyDefined")) ? "true" : "false";
  trace["previousType"] = result ? stringValue(result->get("previousType")).value_or("unknown") : "unknown";
  // Only an explicit "__ok" of false counts as a refusal. A result that is no dictionary, or one
  // without a boolean "__ok", is reported as registered.
  if (ok && !ok->value()) {
    const std::string reason = stringValue(result->get("reason")).value_or("unknown");
    trace["reason"] = reason;
    PortalTrace::log("Preload bridge registration failed", trace);
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to inject API bridge into target world",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["apiKey"] = apiKey;
                             event.metadata["worldId"] = decimal(worldId);
                             event.metadata["reason"] = reason;
                           }});
    co_return;
  }
  PortalTrace::log("Preload bridge registered", trace);
  pelmora::logger::debug(pelmora::Log::Domains::app, "Injected API bridge into target world",
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["apiKey"] = apiKey;
                           event.metadata["worldId"] = decimal(worldId);
                         }});
}

// Folds the possible endings into one outcome in which either result or errorMessage is set. A
// script that fails therefore reaches the caller as a message and not as an exception.
platform::Async<PreloadBridgeCallOutcome> PreloadBridge::handleCall(std::string fnId, CFTypeRef args,
                                                                   std::optional<std::string> subId,
                                                                   std::optional<platform::FrameInfo> frame) {
  platform::MainActor::assertIsolated();
  PreloadBridgeCallOutcome outcome;
  if (!webView_.lock()) {
    outcome.errorMessage = std::string(webViewGoneMessage);
    co_return outcome;
  }
  platform::JavaScriptArguments arguments;
  arguments.emplace("fnId", CFString::create(fnId));
  // The arguments travel as named values, not as script text, so they need no quoting. A missing
  // one is sent as null and not omitted, because the script would otherwise meet an undefined
  // name.
  arguments.emplace("args", args ? args : CFTypeRef(platform::kCFNull()));
  arguments.emplace("subId", subId ? CFTypeRef(CFString::create(*subId)) : CFTypeRef(platform::kCFNull()));
  std::exception_ptr failure;
  CFTypeRef returned;
  try {
    auto run = runScript(webView_, callScript(), std::move(arguments), frame, preloadWorld_);
    returned = co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = describe(failure);
    TraceMetadata trace = bridgeTraceMetadata(webView_);
    trace["error"] = error;
    trace["fnId"] = fnId;
    PortalTrace::log("Preload bridge call threw", trace);
    pelmora::logger::error(pelmora::Log::Domains::app, "Preload bridge call failed",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["fnId"] = fnId;
                             event.metadata["error"] = error;
                           }});
    outcome.errorMessage = error;
    co_return outcome;
  }
  auto record = cfCast<CFDictionary>(returned);
  CFTypeRef ok = record ? record->get("__ok") : nullptr;
  if (!ok) {
    // A value without "__ok" is not one of the bridge's own records and is passed on unchanged.
    outcome.result = PreloadBridgeCallResult{returned, false};
    co_return outcome;
  }
  if (isTrue(ok)) {
    // A marker tells undefined apart from null: {__ok: true, __undefined: true} gives an undefined
    // result, while {__ok: true, v: 5} gives 5.
    if (isTrue(record->get("__undefined"))) {
      outcome.result = PreloadBridgeCallResult{nullptr, true};
    } else {
      outcome.result = PreloadBridgeCallResult{record->get("v"), false};
    }
    co_return outcome;
  }
  // Reached when "__ok" is present but is not the boolean true. The record then describes the
  // error in "msg" and, optionally, "details".
  const std::string error = stringValue(record->get("msg")).value_or(std::string(unknownErrorMessage));
  if (auto details = cfCast<CFDictionary>(record->get("details"))) outcome.errorDetails = details;
  const std::string detailKeys = sortedKeys(*outcome.errorDetails);
  TraceMetadata trace = bridgeTraceMetadata(webView_);
  trace["error"] = error;
  trace["errorDetailKeys"] = detailKeys;
  trace["fnId"] = fnId;
  PortalTrace::log("Preload bridge call failed", trace);
  pelmora::logger::error(pelmora::Log::Domains::app, "Preload bridge call failed",
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["fnId"] = fnId;
                           event.metadata["error"] = error;
                           if (!outcome.errorDetails->empty()) event.metadata["errorDetailKeys"] = detailKeys;
                         }});
  outcome.errorMessage = error;
  co_return outcome;
}

platform::Async<void> PreloadBridge::handleUnsubscribe(std::string subId, std::optional<platform::FrameInfo> frame) {
  platform::MainActor::assertIsolated();
  // A web view that has gone took its scripts with it, so there is nothing left to unsubscribe.
  if (!webView_.lock()) co_return;
  platform::JavaScriptArguments arguments;
  arguments.emplace("subId", CFString::create(subId));
  std::exception_ptr failure;
  try {
    auto run = runScript(webView_, std::string(unsubscribeScript), std::move(arguments), frame, preloadWorld_);
    co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure is logged and not passed on, so the caller continues the same way in both cases.
  if (!failure) co_return;
  const std::string error = describe(failure);
  pelmora::logger::error(pelmora::Log::Domains::app, "Preload bridge unsubscribe failed",
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["subId"] = subId;
                           event.metadata["error"] = error;
                         }});
}

// ---------------------------------------------------------------- script texts

std::string PreloadBridge::quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  // Going byte by byte keeps UTF-8 intact, because the four escaped characters are ASCII and
  // cannot occur inside a multi-byte sequence. The text a"b becomes "a\"b" with its outer quotes.
  // Escaping the backslash itself keeps it from joining up with the character after it.
  for (char c : text) {
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '"':
        result += "\\\"";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        result += c;
    }
  }
  result += '"';
  return result;
}

std::string_view PreloadBridge::pageStubBaseScript() { return resources::requiredText(pageStubScriptPath); }

// The base script has to come first, as it must define the function that the last line calls. For
// the key "demo" that line reads window.__installTovelBridgeStub("demo");
std::string PreloadBridge::pageStubScript(std::string_view apiKey) {
  return joined({pageStubBaseScript(), "\nwindow.__installTovelBridgeStub(", quoted(apiKey), ");"});
}

const std::string& PreloadBridge::preloadBridgeScript() {
  // Joined on first use and kept until the process ends, so the returned reference stays valid.
  // C++ runs the initialiser once even if several threads arrive together. callScript and
  // callbackScript work the same way.
  static const std::string script =
      joined({resources::requiredText(codecScriptPath), "\n", resources::requiredText(registryScriptPath)});
  return script;
}

const std::string& PreloadBridge::callScript() {
  static const std::string script =
      joined({resources::requiredText(codecScriptPath), "\n", resources::requiredText(callScriptPath)});
  return script;
}

const std::string& PreloadBridge::callbackScript() {
  static const std::string script =
      joined({resources::requiredText(codecScriptPath), "\n", resources::requiredText(callbackScriptPath)});
  return script;
}

// Builds the body of an async function: the codec, then a return of the register script called
// with the key and a factory. The register script must therefore be a single function expression.
// The factory's two parameters carry the names that compile writes into the API expression, so
// both places have to change together.
std::string PreloadBridge::registerScript(std::int64_t worldId, std::string_view apiKey,
                                          const platform::CFDictionary& shape) {
  const std::string expression = apiExpression(shape, worldId);
  return joined({resources::requiredText(codecScriptPath), "\nreturn (\n", resources::requiredText(registerScriptPath),
                 "\n)(", quoted(apiKey), ", function (__tovelBridgeFreeze, __tovelMakeStub) {\nreturn ", expression,
                 ";\n});\n"});
}

std::string PreloadBridge::apiExpression(const platform::CFDictionary& node, std::int64_t worldId) {
  return compile(node, worldId, 0);
}

// Scalars are written directly, while containers go through JSON.parse. Their text is encoded
// twice, first as JSON and then as a JavaScript string: [1,"a"] becomes JSON.parse("[1,\"a\"]").
// In contrast to an object literal, JSON.parse treats "__proto__" as an ordinary key.
std::string PreloadBridge::scriptLiteral(const CFTypeRef& value) {
  switch (platform::CFGetTypeID(value)) {
    case platform::cf_type_id::string:
      return quoted(cfCast<CFString>(value)->string());
    case platform::cf_type_id::boolean:
      return cfCast<CFBoolean>(value)->value() ? "true" : "false";
    case platform::cf_type_id::number:
      return numberLiteral(*cfCast<CFNumber>(value));
    case platform::cf_type_id::array:
    case platform::cf_type_id::dictionary: {
      // Starts at depth 1, so the outermost container already counts as a level.
      auto converted = jsonValue(value, 1);
      // Nothing is converted in part. A lone not-a-number is written as NaN, but an array that
      // contains one becomes null as a whole.
      if (!converted) return "null";
      try {
        return joined({"JSON.parse(", quoted(platform::JSONSerialization::string(*converted)), ")"});
      } catch (const platform::JSONSerializationError&) {
        return "null";
      }
    }
    default:
      return "null";
  }
}

// ---------------------------------------------------------------- handlers

PreloadBridgeRegisterHandler::PreloadBridgeRegisterHandler(std::shared_ptr<PreloadBridge> bridge)
    : bridge_(std::move(bridge)) {}

void PreloadBridgeRegisterHandler::didReceiveScriptMessage(platform::UserContentController&,
                                                           const platform::ScriptMessage& message) {
  platform::MainActor::assertIsolated();
  auto body = cfCast<CFDictionary>(message.body);
  // This kind of handler has no reply channel, so a malformed message, here or below, is dropped
  // without an answer.
  if (!body) return;
  auto frame = messageFrame(message);
  // The tasks below capture this copy, which keeps the bridge alive until they finish even if the
  // handler is gone by then.
  auto bridge = bridge_;
  // Tested first, because an unsubscribe request needs no apiKey or shape and would be dropped by
  // the check below.
  if (auto subId = unsubscribeRequest(*body)) {
    startOnMainActor([bridge, subId = *subId, frame]() -> platform::Async<void> {
      co_await bridge->handleUnsubscribe(subId, frame);
    });
    return;
  }
  auto apiKey = stringValue(body->get("apiKey"));
  auto shape = cfCast<CFDictionary>(body->get("shape"));
  if (!apiKey || !shape) return;
  const std::int64_t worldId = worldIdValue(body->get("worldId"));
  startOnMainActor([bridge, worldId, apiKey = *apiKey, shape, frame]() -> platform::Async<void> {
    co_await bridge->handleRegister(worldId, apiKey, shape, frame);
  });
}

PreloadBridgeCallHandler::PreloadBridgeCallHandler(std::shared_ptr<PreloadBridge> bridge)
    : bridge_(std::move(bridge)) {}

// Gives the page a record marked "__tovelBridgeReply". A result of 5 becomes ok true with value 5,
// an undefined result becomes ok true with undefined true, and a failure becomes ok false with a
// message.
CFDictionaryRef PreloadBridgeCallHandler::replyObject(const PreloadBridgeCallOutcome& outcome) {
  auto reply = CFDictionary::create();
  reply->set("__tovelBridgeReply", platform::kCFBooleanTrue());
  if (outcome.result) {
    reply->set("ok", platform::kCFBooleanTrue());
    if (outcome.result->isUndefined) {
      reply->set("undefined", platform::kCFBooleanTrue());
    } else {
      // A null reference is replaced by CFNull, so the "value" key is still there and the page can
      // tell null from undefined.
      reply->set("value", outcome.result->value ? outcome.result->value : CFTypeRef(platform::kCFNull()));
    }
    return reply;
  }
  reply->set("ok", platform::kCFBooleanFalse());
  reply->set("message", CFString::create(outcome.errorMessage.value_or(std::string(unknownErrorMessage))));
  if (outcome.errorDetails && !outcome.errorDetails->empty()) reply->set("details", outcome.errorDetails);
  return reply;
}

// Each path ends in one call of replyHandler, at once for a malformed payload and otherwise at the
// end of the started task; the page's promise stays pending until then. Only a malformed payload
// rejects that promise. A failed bridge call is an ordinary reply whose "ok" is false.
void PreloadBridgeCallHandler::didReceiveScriptMessage(platform::UserContentController&,
                                                       const platform::ScriptMessage& message,
                                                       ReplyHandler replyHandler) {
  platform::MainActor::assertIsolated();
  auto body = cfCast<CFDictionary>(message.body);
  if (!body) {
    replyHandler(nullptr, std::string(invalidPayloadMessage));
    return;
  }
  auto frame = messageFrame(message);
  auto bridge = bridge_;
  if (auto subId = unsubscribeRequest(*body)) {
    startOnMainActor([bridge, subId = *subId, frame, replyHandler]() -> platform::Async<void> {
      co_await bridge->handleUnsubscribe(subId, frame);
      // Sent whether or not the unsubscribe script worked, so the page's promise is settled and
      // does not wait forever.
      replyHandler(nullptr, std::nullopt);
    });
    return;
  }
  auto fnId = stringValue(body->get("fnId"));
  if (!fnId) {
    replyHandler(nullptr, std::string(invalidPayloadMessage));
    return;
  }
  // May be missing: handleCall then passes null to the script.
  CFTypeRef args = body->get("args");
  auto subId = stringValue(body->get("subId"));
  startOnMainActor([bridge, fnId = *fnId, args, subId, frame, replyHandler]() -> platform::Async<void> {
    PreloadBridgeCallOutcome outcome = co_await bridge->handleCall(fnId, args, subId, frame);
    replyHandler(replyObject(outcome), std::nullopt);
  });
}

PreloadBridgeCallbackHandler::PreloadBridgeCallbackHandler(std::weak_ptr<platform::WebView> webView,
                                                           std::shared_ptr<platform::ContentWorld> preloadWorld)
    : webView_(std::move(webView)), preloadWorld_(std::move(preloadWorld)) {}

std::shared_ptr<platform::ContentWorld> PreloadBridgeCallbackHandler::contentWorld(std::int64_t worldId) const {
  return preloadBridgeContentWorld(worldId, preloadWorld_);
}

void PreloadBridgeCallbackHandler::didReceiveScriptMessage(platform::UserContentController&,
                                                           const platform::ScriptMessage& message) {
  platform::MainActor::assertIsolated();
  auto body = cfCast<CFDictionary>(message.body);
  if (!body) return;
  auto cbId = stringValue(body->get("cbId"));
  CFTypeRef args = body->get("args");
  // Here "args" is required, unlike in the call handler, and a message without it is dropped.
  if (!cbId || !args) return;
  const std::int64_t worldId = worldIdValue(body->get("worldId"));
  auto frame = messageFrame(message);
  // The task captures these copies and not the handler itself, so it can run after the handler has
  // gone. The web view stays weak, so a waiting task does not keep it alive.
  std::weak_ptr<platform::WebView> webView = webView_;
  auto world = contentWorld(worldId);
  startOnMainActor([webView, world, worldId, cbId = *cbId, args, frame]() -> platform::Async<void> {
    // A web view that went away in the meantime is no error, so the task ends before runScript
    // could turn it into a logged failure.
    if (!webView.lock()) co_return;
    platform::JavaScriptArguments arguments;
    arguments.emplace("cbId", CFString::create(cbId));
    arguments.emplace("args", args);
    std::exception_ptr failure;
    try {
      auto run = runScript(webView, PreloadBridge::callbackScript(), std::move(arguments), frame, world);
      co_await std::move(run);
    } catch (...) {
      failure = std::current_exception();
    }
    // The callback's return value is not used, and the page that sent the message learns nothing
    // of a failure, which goes to the log only.
    if (!failure) co_return;
    const std::string error = describe(failure);
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to invoke context bridge callback",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["cbId"] = cbId;
                             event.metadata["error"] = error;
                             event.metadata["worldId"] = decimal(worldId);
                           }});
  });
}

}  // namespace tovel
