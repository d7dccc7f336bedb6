/*
 * Takes messages a page posts, checks their shape and the sender's world or origin, and routes
 * them by method name. handlePelmoraMessage() turns the page's values into a Request, and
 * dispatch() passes it to the IPC client methods, to an inspector or popover handler, or to the
 * native method registry. Replies carry the request's id and go through answerRequest(), which
 * prefers the engine's answer object and otherwise evaluates a script in the page. Refused or
 * malformed IPC messages are instead answered through the bridge. The Request is moved from step
 * to step, so a step must read what it needs before passing it on.
 */
#include "TovelRuntimeCore/WebView/PageMessageDispatcher.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/PageBridges/TrustedOrigins.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/AnnotationPopoverSeam.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"

namespace tovel {
namespace pagedispatch {

namespace json = boost::json;
namespace logger = pelmora::logger;
using pelmora::Log::MessageEvent;
using platform::CFTypeRef;

constexpr auto appDomain = pelmora::Log::Domains::app;

// dispatch() compares these names for exact equality; a method that equals none of them goes to
// the native method registry.
constexpr std::string_view inspectorSend = "tovel.inspector.send";
constexpr std::string_view inspectorSendDirect = "tovel.inspector.sendDirect";
constexpr std::string_view inspectorUpdateQueuedTask = "tovel.inspector.updateQueuedTask";
constexpr std::string_view inspectorDeleteQueuedTask = "tovel.inspector.deleteQueuedTask";
constexpr std::string_view inspectorCancel = "tovel.inspector.cancel";
constexpr std::string_view inspectorState = "tovel.inspector.state";
constexpr std::string_view popoverRequestOpen = "tovel.inspector.popover.requestOpen";
constexpr std::string_view popoverShakeRequest = "tovel.inspector.popover.shakeRequest";
constexpr std::string_view popoverRequestClose = "tovel.inspector.popover.requestClose";
constexpr std::string_view popoverRepositionTick = "tovel.inspector.popover.repositionTick";
constexpr std::string_view ipcConnect = "tovel.ipc.connect";
constexpr std::string_view ipcDisconnect = "tovel.ipc.disconnect";
constexpr std::string_view ipcMessage = "tovel.ipc.message";

// The JSON-RPC 2.0 code for an internal error, used by sendInvalidPayload().
constexpr std::int64_t internalErrorCode = -32603;

/// A page value as JSON: null, Booleans, numbers (non-finite ones kept, so
/// that a reply or message holding one fails to serialise as it would on
/// the page's side), strings, arrays and dictionaries with string keys. None
/// for any other kind, and beyond the JSON nesting limit.
std::optional<json::value> pageJSONValue(const CFTypeRef& value, std::size_t depth) {
  // A missing reference gives none, whereas a page's explicit null arrives as the null type below
  // and becomes JSON null. The depth test comes before the type switch, so even a plain string
  // beyond the limit fails.
  if (!value || depth > platform::JSONSerialization::maximumNestingDepth) return std::nullopt;
  switch (platform::CFGetTypeID(value)) {
    case platform::cf_type_id::null:
      return json::value(nullptr);
    case platform::cf_type_id::boolean:
      return json::value(platform::cfCast<platform::CFBoolean>(value)->value());
    case platform::cf_type_id::string:
      return json::value(platform::cfCast<platform::CFString>(value)->string());
    case platform::cf_type_id::number: {
      const auto number = platform::cfCast<platform::CFNumber>(value);
      // Tested first so that 2.5 is not cut to 2 by the integer reads below.
      if (number->isFloatType()) return json::value(number->doubleValue());
      // The unsigned read keeps 64-bit values above 9223372036854775807, which a signed read could
      // not hold.
      if (number->type() == platform::CFNumberType::uInt64 || number->type() == platform::CFNumberType::uInt32) {
        return json::value(number->unsignedLongLongValue());
      }
      return json::value(number->longLongValue());
    }
    case platform::cf_type_id::array: {
      json::array array;
      for (const CFTypeRef& item : *platform::cfCast<platform::CFArray>(value)) {
        std::optional<json::value> converted = pageJSONValue(item, depth + 1);
        // One item without a JSON form fails the whole array; leaving it out would shift the
        // positions of the items after it.
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return json::value(std::move(array));
    }
    case platform::cf_type_id::dictionary: {
      json::object object;
      for (const auto& entry : *platform::cfCast<platform::CFDictionary>(value)) {
        const auto key = platform::cfCast<platform::CFString>(entry.key);
        // JSON objects allow string keys only, so another kind of key fails the whole dictionary,
        // and with it the containers around it.
        if (!key) return std::nullopt;
        std::optional<json::value> converted = pageJSONValue(entry.value, depth + 1);
        if (!converted) return std::nullopt;
        object[key->string()] = std::move(*converted);
      }
      return json::value(std::move(object));
    }
    default:
      return std::nullopt;
  }
}

// Does not convert other kinds to text: an id sent as the number 7 gives none, and
// handlePelmoraMessage() then drops the message.
std::optional<std::string> pageString(const CFTypeRef& value) {
  const auto text = platform::cfCast<platform::CFString>(value);
  if (!text) return std::nullopt;
  return text->string();
}

std::optional<std::string> stringMember(const std::optional<json::object>& params, std::string_view key) {
  if (!params) return std::nullopt;
  const json::value* value = params->if_contains(key);
  // An absent member and one of another type look the same to the caller, so connect() makes a new
  // client id for a numeric "clientId" too.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

/// The message text of a "tovel.ipc.message": a string member as it is,
/// any other value as its compact JSON; none when absent or without a JSON
/// text (a fragment, a non-finite number).
std::optional<std::string> messageText(const std::optional<json::object>& params) {
  if (!params) return std::nullopt;
  const json::value* message = params->if_contains("message");
  if (message == nullptr) return std::nullopt;
  if (message->is_string()) return std::string(message->get_string());
  try {
    return platform::JSONSerialization::string(*message);
  } catch (const platform::JSONSerializationError&) {
    return std::nullopt;
  }
}

// Text for the warning about a refused message. An opaque origin has no usable protocol and host,
// so it reads "null", as browsers write it.
std::string originText(const platform::SecurityOrigin& origin) {
  if (origin.opaque) return "null";
  std::string text = origin.protocol + "://" + origin.host;
  // Port 0 stands for no port given and is left out; port 8443 adds ":8443".
  if (origin.port != 0) text += ":" + std::to_string(origin.port);
  return text;
}

/// A reply's compact JSON text; none when it has none (a non-finite number).
std::optional<std::string> replyText(const json::object& reply) {
  try {
    return platform::JSONSerialization::string(json::value(reply));
  } catch (const platform::JSONSerializationError&) {
    return std::nullopt;
  }
}

// Compares the world objects by identity. The null test comes first because two null pointers
// would compare equal, and a message without a world would then pass as one from the preload
// world.
bool isPreloadWorld(const std::shared_ptr<platform::ContentWorld>& world) {
  return world != nullptr && world == preloadContentWorld();
}

/// Resumes a reply's evaluation once: when the engine answers, or when it
/// drops the completion without answering.
class ReplyCompletion {
 public:
  // Takes over the continuation; from here on this object alone resumes it.
  explicit ReplyCompletion(platform::CheckedContinuation<void> continuation)
      : continuation_(std::move(continuation)) {}
  // A copy would carry its own resumed_ flag and its own destructor, and the one continuation
  // would be resumed twice.
  ReplyCompletion(const ReplyCompletion&) = delete;
  ReplyCompletion& operator=(const ReplyCompletion&) = delete;
  // Covers a callback that is destroyed without having run; otherwise the coroutine awaiting the
  // evaluation would stay suspended for good.
  ~ReplyCompletion() { complete(); }

  void complete() {
    if (resumed_) return;
    // Set before resume(), so that a further call, or the destructor after a normal answer, finds
    // the work done.
    resumed_ = true;
    continuation_.resume();
  }

 private:
  platform::CheckedContinuation<void> continuation_;
  bool resumed_ = false;
};

}  // namespace pagedispatch

namespace json = boost::json;

/// A checked message.
struct PageMessageDispatcher::Request {
  // Chosen by the page and copied unchanged into the replies, which lets the page pair a reply
  // with its call.
  std::string id;
  std::string method;
  /// None when the page sent none, or no object.
  std::optional<json::object> params;
  /// Present: a message without one is refused before dispatch.
  platform::FrameInfo frame;
  // A strong reference, so the web view stays alive while a handler is suspended. It is not null:
  // handlePelmoraMessage() returns before building a request without one.
  std::shared_ptr<platform::WebView> webView;
  /// The engine's road for the message's answer; null without one.
  std::shared_ptr<platform::ScriptMessageAnswer> answer;

  // Gives the inspector and popover handlers an object in either case. The reference points into
  // this request or to the shared empty object, so it must not be used after params has been moved
  // away.
  const json::object& paramsOrEmpty() const {
    static const json::object empty;
    return params ? *params : empty;
  }
};

PageMessageDispatcher::PageMessageDispatcher(PageMessageHost& host) : host_(host) {}

// Keeps pointers to the given registry and bridge without owning them; both must outlive the
// dispatcher.
PageMessageDispatcher::PageMessageDispatcher(PageMessageHost& host, NativeMethodRegistry& registry,
                                             TovelIPCWebViewBridge& bridge)
    : host_(host), registry_(&registry), bridge_(&bridge) {}

// A null registry_ means the shared instance, which is looked up on each call and not stored.
NativeMethodRegistry& PageMessageDispatcher::registry() {
  return registry_ != nullptr ? *registry_ : NativeMethodRegistry::shared();
}

TovelIPCWebViewBridge& PageMessageDispatcher::bridge() {
  return bridge_ != nullptr ? *bridge_ : TovelIPCWebViewBridge::shared();
}

// The checks run from the cheapest to the decision about the sender. A body that is no dictionary,
// lacks a string id or method, or arrives without a web view ends here with no reply; a sender
// that may not call gets a refusal carrying its id. The parameters are taken by value because the
// coroutine outlives the caller's expressions once it suspends.
platform::Async<void> PageMessageDispatcher::handlePelmoraMessage(platform::CFTypeRef body,
                                                                  std::optional<platform::FrameInfo> frameInfo,
                                                                  std::shared_ptr<platform::ContentWorld> world,
                                                                  std::shared_ptr<platform::ScriptMessageAnswer> answer) {
  platform::MainActor::assertIsolated();
  const auto dictionary = platform::cfCast<platform::CFDictionary>(body);
  if (!dictionary) co_return;
  std::optional<std::string> id = pagedispatch::pageString(dictionary->get("id"));
  std::optional<std::string> method = pagedispatch::pageString(dictionary->get("method"));
  if (dictionary->empty() || !id || !method) {
    pagedispatch::logger::debug(pagedispatch::appDomain, "Invalid IPC message format");
    co_return;
  }
  std::shared_ptr<platform::WebView> webView = host_.pageWebView();
  if (!webView) co_return;

  Request request;
  request.id = std::move(*id);
  request.method = std::move(*method);
  request.webView = std::move(webView);
  request.answer = std::move(answer);
  if (const auto params = platform::cfCast<platform::CFDictionary>(dictionary->get("params"))) {
    // Params holding something without a JSON form count as not sent, and the call still goes on.
    // get_object() is valid because a dictionary converts to an object or to none.
    std::optional<json::value> converted = pagedispatch::pageJSONValue(params, 1);
    if (converted) request.params = std::move(converted->get_object());
  }

  // A frame is required in both cases, since it becomes request.frame below. With one, the preload
  // world may call whatever the frame's origin is; other worlds depend on isTrustedOrigin().
  const bool mayCall =
      frameInfo.has_value() && (pagedispatch::isPreloadWorld(world) || isTrustedOrigin(frameInfo->securityOrigin));
  if (!mayCall) {
    const std::string origin = frameInfo ? pagedispatch::originText(frameInfo->securityOrigin) : "none";
    // Logged before refuse(), because the event reads request.method and the request is moved away
    // right after.
    pagedispatch::logger::warning(pagedispatch::appDomain, std::string(untrustedOriginRefusal),
                                  {.event = [&](pagedispatch::MessageEvent& event) {
                                    event.metadata["method"] = request.method;
                                    event.metadata["frameOrigin"] = origin;
                                  }});
    co_await refuse(std::move(request), untrustedOriginRefusal);
    co_return;
  }
  // The dereference is valid because mayCall includes frameInfo.has_value().
  request.frame = std::move(*frameInfo);
  co_await dispatch(std::move(request));
}

platform::Async<void> PageMessageDispatcher::dispatch(Request request) {
  using namespace pagedispatch;
  // A reference into request. Each branch that moves the request away must end without reading the
  // name again, which is why those branches return directly.
  const std::string& method = request.method;
  if (method == ipcConnect) {
    co_await connect(std::move(request));
    co_return;
  }
  if (method == ipcDisconnect) {
    co_await disconnect(std::move(request));
    co_return;
  }
  if (method == ipcMessage) {
    co_await forward(std::move(request));
    co_return;
  }

  // The inspector's and popover's handlers run at once; the reply follows
  // whatever they did (they log their own failures).
  const json::object& params = request.paramsOrEmpty();
  // Stays true unless the chain reaches its last branch, so a new built-in method needs a branch
  // there and nothing else to get its reply.
  bool builtIn = true;
  if (method == inspectorSend) {
    ElementInspectorSeam::shared().handleSend(params);
  } else if (method == inspectorSendDirect) {
    ElementInspectorSeam::shared().handleSendDirect(params);
  } else if (method == inspectorUpdateQueuedTask) {
    ElementInspectorSeam::shared().handleUpdateQueuedTask(params);
  } else if (method == inspectorDeleteQueuedTask) {
    ElementInspectorSeam::shared().handleDeleteQueuedTask(params);
  } else if (method == inspectorCancel) {
    ElementInspectorSeam::shared().handleCancel(nullptr, ElementInspectorSeam::CancelReason::user);
  } else if (method == inspectorState) {
    ElementInspectorSeam::shared().handleStateMessage(params);
  } else if (method == popoverRequestOpen) {
    AnnotationPopoverSeam::shared().handleRequestOpen(params, request.webView);
  } else if (method == popoverShakeRequest) {
    AnnotationPopoverSeam& popover = AnnotationPopoverSeam::shared();
    // A shake request without an open panel does nothing and still gets the ok reply.
    if (popover.hasPanel()) popover.shakePanel();
  } else if (method == popoverRequestClose) {
    AnnotationPopoverSeam::shared().dismissPopover();
  } else if (method == popoverRepositionTick) {
    AnnotationPopoverSeam::shared().handleRepositionTick(params);
  } else {
    builtIn = false;
  }
  if (builtIn) {
    json::object reply{{"id", std::move(request.id)}, {"result", json::object{{"ok", true}}}};
    co_await answerRequest(std::move(request.answer), std::move(reply));
    co_return;
  }
  // An unknown name is not refused here; whether such a method exists is left to the registry, and
  // a failure there comes back as an error reply.
  co_await callNativeMethod(std::move(request));
}

// Answers a request that may not go on. For an IPC message the refusal is made from the message
// the page wrapped inside it and sent through the bridge. Other methods, and a wrapped message for
// which no refusal can be made, get an ordinary reply with the text under "error".
platform::Async<void> PageMessageDispatcher::refuse(Request request, std::string_view text) {
  if (request.method == pagedispatch::ipcMessage) {
    const std::optional<std::string> message = pagedispatch::messageText(request.params);
    std::optional<std::string> refusal =
        message ? TovelIPCWebViewBridge::messageRefusal(*message, text) : std::nullopt;
    if (refusal) {
      // This takes the place of the reply, so nothing is posted for the outer request's id on this
      // path.
      co_await bridge().send(std::move(*refusal), request.webView, std::nullopt);
      co_return;
    }
  }
  json::object reply{{"id", std::move(request.id)}, {"error", text}};
  co_await answerRequest(std::move(request.answer), std::move(reply));
}

// Registers the sending frame as a client of the bridge and tells the page its client id and
// routing number. A new UUID serves as the id when the page names none, so the page has to take
// the id from the reply.
platform::Async<void> PageMessageDispatcher::connect(Request request) {
  std::optional<std::string> clientId = pagedispatch::stringMember(request.params, "clientId");
  if (!clientId) clientId = platform::UUID().uuidString();
  const bool isMainFrame = request.frame.isMainFrame;
  // Matching by URL is off: two frames that show the same URL must not share a number here.
  // disconnect() and forward() ask with the same arguments, so a frame already recorded by its
  // frame id gets the same number there.
  const std::int64_t routingId = host_.frameRoutingTable().frameRoutingId(request.frame, isMainFrame, false, std::nullopt);
  // The bridge is given no frame for the main frame; a subframe is passed as a copy, as the
  // request is still needed for the reply.
  const std::optional<platform::FrameInfo> frame =
      isMainFrame ? std::nullopt : std::optional<platform::FrameInfo>(request.frame);
  const bool registered = bridge().registerWebView(request.webView, *clientId, host_.windowIdentifierText(), frame,
                                                   routingId, request.frame.securityOrigin);
  if (!registered) {
    // The method is not the IPC message one, so this refusal becomes a plain error reply with the
    // request's id.
    co_await refuse(std::move(request), TovelIPCWebViewBridge::clientIdRefusal);
    co_return;
  }
  json::object result{{"ok", true}, {"clientId", *clientId}, {"frameRoutingId", routingId}};
  json::object reply{{"id", std::move(request.id)}, {"result", std::move(result)}};
  co_await answerRequest(std::move(request.answer), std::move(reply));
}

// Removes the client named in the params, passing the frame's number and origin along with the web
// view for the bridge to judge by. Without a client id there is nothing to remove, and the page
// still gets ok.
platform::Async<void> PageMessageDispatcher::disconnect(Request request) {
  const std::optional<std::string> clientId = pagedispatch::stringMember(request.params, "clientId");
  if (clientId) {
    const std::int64_t routingId =
        host_.frameRoutingTable().frameRoutingId(request.frame, request.frame.isMainFrame, false, std::nullopt);
    const bool removed =
        bridge().unregisterClient(*clientId, *request.webView, routingId, request.frame.securityOrigin);
    if (!removed) {
      co_await refuse(std::move(request), TovelIPCWebViewBridge::clientIdRefusal);
      co_return;
    }
  }
  json::object reply{{"id", std::move(request.id)}, {"result", json::object{{"ok", true}}}};
  co_await answerRequest(std::move(request.answer), std::move(reply));
}

// Hands the wrapped message to the bridge together with a description of the sending frame. When
// the bridge takes it, no reply is built here; when it does not, the client id is refused.
platform::Async<void> PageMessageDispatcher::forward(Request request) {
  std::optional<std::string> clientId = pagedispatch::stringMember(request.params, "clientId");
  std::optional<std::string> message = pagedispatch::messageText(request.params);
  if (!clientId || !message) {
    co_await sendInvalidPayload(std::move(request));
    co_return;
  }
  const bool isMainFrame = request.frame.isMainFrame;
  FrameRoutingTable& table = host_.frameRoutingTable();
  // The number first: it records a new frame, so the metadata names the
  // same number as the frame key.
  const std::int64_t routingId = table.frameRoutingId(request.frame, isMainFrame, false, std::nullopt);
  const std::optional<platform::URL> currentURL = request.webView->url();
  // The bridge gets the address of this object. As a local of the coroutine it lives until the
  // awaited call has ended, so it must stay outside a narrower scope.
  const json::object metadata =
      table.frameMetadata(request.frame, host_.webProcessIdentifier(),
                          currentURL ? std::optional<std::string>(currentURL->absoluteString()) : std::nullopt);
  std::optional<platform::FrameInfo> frame =
      isMainFrame ? std::nullopt : std::optional<platform::FrameInfo>(request.frame);
  const platform::SecurityOrigin origin = request.frame.securityOrigin;
  // The web view is copied and not moved, because the refusal below still needs a complete
  // request.
  const bool forwarded = co_await bridge().forwardMessage(*clientId, host_.windowIdentifierText(), *message,
                                                          request.webView, &metadata, std::move(frame), routingId,
                                                          origin);
  if (!forwarded) co_await refuse(std::move(request), TovelIPCWebViewBridge::clientIdRefusal);
}

// The error uses the outer request's id. It goes through the bridge like the other answers to IPC
// messages, and request.answer stays unused.
platform::Async<void> PageMessageDispatcher::sendInvalidPayload(Request request) {
  json::object payload{{"jsonrpc", "2.0"},
                       {"id", std::move(request.id)},
                       {"error", json::object{{"code", pagedispatch::internalErrorCode},
                                              {"message", invalidPayloadMessage}}}};
  co_await bridge().send(std::move(payload), std::move(request.webView), std::nullopt);
}

// Runs a method of the registry and turns its result or its exception into a reply, so a failing
// method does not throw out of the dispatcher.
platform::Async<void> PageMessageDispatcher::callNativeMethod(Request request) {
  // The strong reference keeps the window alive while the method is suspended. Without a window,
  // the method receives a null pointer.
  std::shared_ptr<platform::Window> window = host_.pageWindow();
  // C++ allows no co_await inside a catch handler, so the exception is kept here and answered
  // after the try block.
  std::exception_ptr failure;
  json::value result;
  try {
    // Null params tell the method that the page sent none, which differs from an empty object.
    result = co_await registry().execute(request.method, request.params ? &*request.params : nullptr, window.get());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    json::object reply{{"id", std::move(request.id)}, {"result", std::move(result)}};
    co_await answerRequest(std::move(request.answer), std::move(reply));
    co_return;
  }
  // The log receives the exception itself, the page only its localized description.
  pagedispatch::logger::error(pagedispatch::appDomain, "Error executing method " + request.method,
                              {.underlying = pelmora::AnyError::fromException(failure)});
  std::string description = platform::Error::fromException(failure).localizedDescription();
  json::object reply{{"id", std::move(request.id)}, {"error", std::move(description)}};
  co_await answerRequest(std::move(request.answer), std::move(reply));
}

// For replies without a Request at hand, and so without an answer object: they go directly to the
// script. evaluateReply() takes the reply by reference; it lives in this coroutine, which waits
// for the end.
platform::Async<void> PageMessageDispatcher::postResponse(std::string id, boost::json::value result) {
  const json::object reply{{"id", std::move(id)}, {"result", std::move(result)}};
  co_await evaluateReply(reply);
}

platform::Async<void> PageMessageDispatcher::postErrorResponse(std::string id, std::string message) {
  const json::object reply{{"id", std::move(id)}, {"error", std::move(message)}};
  co_await evaluateReply(reply);
}

// JSON text serves as a JavaScript literal here: a reply with id "7" and a null result becomes
// window.postMessage({"id":"7","result":null}, '*'); with two spaces in front. None when the reply
// has no JSON text.
std::optional<std::string> PageMessageDispatcher::replyScript(const boost::json::object& reply) {
  std::optional<std::string> text = pagedispatch::replyText(reply);
  if (!text) return std::nullopt;
  return "  window.postMessage(" + *text + ", '*');";
}

platform::Async<void> PageMessageDispatcher::answerRequest(std::shared_ptr<platform::ScriptMessageAnswer> answer,
                                                           boost::json::object reply) {
  platform::MainActor::assertIsolated();
  if (answer) {
    std::optional<std::string> text = pagedispatch::replyText(reply);
    // Such a reply has no text for the script either, so the request ends without an answer.
    if (!text) co_return;
    // The script's object literal reads a "__proto__" key as the object's
    // prototype, which JSON's reading does not: such a reply keeps to the
    // script, so that the page gets the same data either way.
    if (text->find("\"__proto__\"") == std::string::npos && answer->post(*text)) co_return;
  }
  // Reached without an answer object, for a reply containing the key above, or when post()
  // returned false.
  co_await evaluateReply(reply);
}

platform::Async<void> PageMessageDispatcher::evaluateReply(const boost::json::object& reply) {
  platform::MainActor::assertIsolated();
  std::optional<std::string> script = replyScript(reply);
  if (!script) co_return;
  // Asks the host anew and does not use the request's web view, so the reply goes to the web view
  // the host has now, and is dropped when there is none.
  std::shared_ptr<platform::WebView> webView = host_.pageWebView();
  if (!webView) co_return;
  auto evaluation = platform::withCheckedContinuation<void>(
      [webView, script = std::move(*script)](platform::CheckedContinuation<void> continuation) {
        // Shared, because the callback holds it: when the engine lets go of the callback unused,
        // the last reference falls and the destructor resumes the wait.
        auto completion = std::make_shared<pagedispatch::ReplyCompletion>(std::move(continuation));
        // The value and the error are both ignored; a script that failed ends the wait just as one
        // that ran.
        webView->evaluateJavaScript(script, [completion](platform::CFTypeRef, std::optional<platform::Error>) {
          completion->complete();
        });
      });
  co_await evaluation;
}

}  // namespace tovel
