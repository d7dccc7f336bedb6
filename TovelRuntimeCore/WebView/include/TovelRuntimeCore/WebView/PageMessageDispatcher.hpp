#pragma once
// The page's request channel into native code. A page posts an object
// {id, method, params} to the script-message handler "pelmora" or
// "tovel-ipc"; the web view's controller hands each message, in a task of
// its own, to `handlePelmoraMessage`, which checks it and dispatches on the
// method name:
//
//   "tovel.inspector.send", "tovel.inspector.sendDirect",
//   "tovel.inspector.updateQueuedTask", "tovel.inspector.deleteQueuedTask",
//   "tovel.inspector.cancel", "tovel.inspector.state"
//                                  the shared element inspector
//   "tovel.inspector.popover.requestOpen", "...shakeRequest",
//   "...requestClose", "...repositionTick"
//                                  the process's annotation popover host
//   "tovel.ipc.connect", "tovel.ipc.disconnect", "tovel.ipc.message"
//                                  the frame's client of the web-view bridge
//   any other name                 the native method of that name
//
// Native calls and the built-ins are answered in the page's top-level
// document with the script "  window.postMessage(<reply>, '*');", where the
// reply is {"id", "result"} or {"id", "error": <text>}. Where the engine
// gave the message an answer road (`platform::ScriptMessageAnswer`), the
// reply goes by it instead: the page gets the same event with the same
// data, in the same order among the scripts the view evaluates, without
// the evaluation. "tovel.ipc.message"
// is answered by the backend through the bridge; its malformed payloads get
// the bridge's JSON-RPC error {-32603, "Invalid IPC payload"}.
//
// Who may call: a message posted to the page world runs only when its frame
// is the app's own (`isTrustedOrigin` on the frame's security origin; about:
// and blob: documents carry their creator's origin, opaque origins never
// pass). The preload world's "tovel-ipc" is not checked: only preload-world
// code posts there (the runtime's scripts and the app's preload), and what
// an app's preload relays to it is the app's choice. A message without frame
// information is refused in every world. Refusals are logged as "Refused:
// untrusted origin" (never with the message's parameters) and answered like
// any failure: {id, error} for native calls and built-ins, and for
// "tovel.ipc.message" the bridge's JSON-RPC error with the inner message's
// id in the main frame (`TovelIPCWebViewBridge::messageRefusal`), or {id,
// error} when the inner message has no usable id. A client id that belongs
// to another origin is refused by the bridge and answered the same way with
// "IPC client id belongs to another frame".
//
// Main actor only. The dispatcher keeps no state of its own; its owner (the
// host) and the dispatcher must outlive every call in progress.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"
#include "Platform/WebKit/UserContentController.hpp"

namespace platform {
class WebView;
class Window;
}  // namespace platform

namespace tovel {

class FrameRoutingTable;
class NativeMethodRegistry;
class TovelIPCWebViewBridge;

/// What the dispatcher needs of the web view's controller.
class PageMessageHost {
 public:
  virtual ~PageMessageHost() = default;
  /// The controller's web view; null once it is gone.
  virtual std::shared_ptr<platform::WebView> pageWebView() = 0;
  /// The window that shows the web view now; null when it is in none.
  virtual std::shared_ptr<platform::Window> pageWindow() = 0;
  /// The window identifier text: "main", "aiAgent" or the custom window's
  /// identifier.
  virtual std::string windowIdentifierText() = 0;
  /// The controller's frame routing table.
  virtual FrameRoutingTable& frameRoutingTable() = 0;
  /// The process identifier of the web view's content process; 0 when there
  /// is none.
  virtual std::int64_t webProcessIdentifier() = 0;
};

class PageMessageDispatcher {
 public:
  /// The answer to a message from a frame that may not call.
  static constexpr std::string_view untrustedOriginRefusal = "Refused: untrusted origin";
  /// The text of the bridge error for a malformed "tovel.ipc.message".
  static constexpr std::string_view invalidPayloadMessage = "Invalid IPC payload";

  /// Calls the process's native-method registry and web-view bridge, both
  /// reached at the first message that needs them.
  explicit PageMessageDispatcher(PageMessageHost& host);
  /// Calls `registry` and `bridge` instead (tests and benchmarks).
  PageMessageDispatcher(PageMessageHost& host, NativeMethodRegistry& registry, TovelIPCWebViewBridge& bridge);

  PageMessageDispatcher(const PageMessageDispatcher&) = delete;
  PageMessageDispatcher& operator=(const PageMessageDispatcher&) = delete;

  /// Handles one script message: `body` as the page posted it (anything but
  /// a dictionary is ignored), the sending frame (none when the engine gave
  /// none), the content world it was posted in and the engine's road for
  /// its answer (null: the reply script). Completes once its reply, if any,
  /// has been evaluated in the page or handed to the answer road. Never
  /// throws.
  platform::Async<void> handlePelmoraMessage(platform::CFTypeRef body, std::optional<platform::FrameInfo> frameInfo,
                                             std::shared_ptr<platform::ContentWorld> world,
                                             std::shared_ptr<platform::ScriptMessageAnswer> answer = nullptr);

  /// Posts {"id": id, "result": result} into the page.
  platform::Async<void> postResponse(std::string id, boost::json::value result);
  /// Posts {"id": id, "error": message} into the page.
  platform::Async<void> postErrorResponse(std::string id, std::string message);

  /// The script that posts `reply` to the top-level window: "  window.postMessage("
  /// + its compact JSON + ", '*');"; none when it has no JSON form.
  static std::optional<std::string> replyScript(const boost::json::object& reply);

 private:
  struct Request;

  NativeMethodRegistry& registry();
  TovelIPCWebViewBridge& bridge();

  platform::Async<void> dispatch(Request request);
  platform::Async<void> refuse(Request request, std::string_view text);
  platform::Async<void> connect(Request request);
  platform::Async<void> disconnect(Request request);
  platform::Async<void> forward(Request request);
  platform::Async<void> callNativeMethod(Request request);
  /// The bridge's JSON-RPC error "Invalid IPC payload" into the main frame.
  platform::Async<void> sendInvalidPayload(Request request);
  /// `reply` by `answer` where it takes it, else by the reply script.
  platform::Async<void> answerRequest(std::shared_ptr<platform::ScriptMessageAnswer> answer, boost::json::object reply);
  platform::Async<void> evaluateReply(const boost::json::object& reply);

  PageMessageHost& host_;
  NativeMethodRegistry* registry_ = nullptr;
  TovelIPCWebViewBridge* bridge_ = nullptr;
};

}  // namespace tovel
