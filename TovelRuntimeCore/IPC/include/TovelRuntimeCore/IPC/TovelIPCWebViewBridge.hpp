#pragma once
// The web-view bridge: the one router between the page frames that talk to
// the app's backend and the backend connection.
//
// A page frame connects under a client id (`registerWebView`); from then on
// the bridge knows its web view, its frame (none for a main frame), its frame
// key (the frame routing identifier, 0 for a main frame), its window id and
// its frame's security origin. The frame's messages for the backend go out
// through `forwardMessage` with a bridge id ("<client id>:<request id>") in
// place of their id and the sender in `meta.sender`; the backend's answers
// come back through `handleBackendMessageData`, which puts the page's own id
// back and delivers them to the sender; notifications go to a target client,
// to the main frames of a target window or to every frame.
//
// A client id belongs to the frame that registered it (its web view and
// frame key): a claim of it from any other frame (connect, message or
// disconnect) is refused and the owner keeps its registration and pending
// requests; the caller of the page call answers the refusal
// (`clientIdRefusal`, `messageRefusal`). The owning frame may register again
// after it navigated elsewhere, and its registration then takes the frame's
// new origin. A registration whose web view is gone owns nothing.
//
// Delivery evaluates the receive script (resources/PageScripts/ipc-receive.js)
// in the target frame's page world with the message text as its argument
// `messageJSON`: the page's JSON receiver, else its object receiver, else a
// window "message" event gets it.
//
// Every operation runs on the main actor; the tables have no lock. Web views
// are held weakly: registrations of a web view that is gone are purged the
// next time the tables are walked. Operations never throw; failures are
// logged in the IPC domain.
//
// "TOVEL_IPC_TRACE" = "1" turns on trace lines; "TOVEL_IPC_PERF_TRACE" or
// "TOVEL_AUTOTEST_IPC_BENCHMARK" = "1" the timing of large deliveries. The
// shared bridge reads them once, when it is made.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"

namespace platform {
class WebView;
}  // namespace platform

namespace tovel {

class TovelStdioClient;

class TovelIPCWebViewBridge {
 public:
  /// A page request forwarded to the backend whose answer is still due.
  struct PendingRequest {
    std::string clientId;
    /// The id the page used, as text.
    std::string originalId;
    friend bool operator==(const PendingRequest&, const PendingRequest&) = default;
  };
  /// Bridge id to pending request.
  using PendingRequestTable = std::unordered_map<std::string, PendingRequest>;

  /// One live registration; holds its web view for as long as it exists.
  struct WebViewRegistration {
    std::string clientId;
    std::shared_ptr<platform::WebView> webView;
    /// None for a main-frame client.
    std::optional<platform::FrameInfo> frame;
    std::int64_t frameKey = 0;
  };

  struct Switches {
    bool traceEnabled = false;
    bool perfTraceEnabled = false;
    /// From the environment as `lookup` answers it (a variable counts only
    /// with the value "1").
    static Switches fromEnvironment(const std::function<const char*(const char*)>& lookup);
  };

  /// Takes backend messages in place of the page routing (empty: none).
  using BackendMessageRouter = std::function<platform::Async<void>(const std::string& message)>;

  /// The answer to a page call that claims another frame's client id.
  static constexpr std::string_view clientIdRefusal = "IPC client id belongs to another frame";
  /// Deliveries of at least this many bytes are timed when timing is on.
  static constexpr std::size_t perfTraceMinimumBytes = 262144;

  /// The bridge, created on first use: switches from the environment,
  /// forwarding to `TovelIPC::nodeStdio()`.
  static TovelIPCWebViewBridge& shared();
  /// A bridge of its own that forwards to `backend` (tests and benchmarks).
  static std::unique_ptr<TovelIPCWebViewBridge> make(Switches switches, std::shared_ptr<TovelStdioClient> backend);

  bool traceEnabled() const noexcept { return switches_.traceEnabled; }
  bool perfTraceEnabled() const noexcept { return switches_.perfTraceEnabled; }

  // Registrations.

  /// Registers `frame` of `webView` (none: its main frame) under
  /// `clientId`, replacing the client's earlier registration and every other
  /// client of the same web view and frame key, and purging clients whose
  /// web view is gone. Without `windowId` the client keeps its earlier one.
  /// False, changing nothing, when a live registration of `clientId` is of
  /// another frame (web view and frame key); `callerOrigin` is recorded.
  bool registerWebView(const std::shared_ptr<platform::WebView>& webView, const std::string& clientId,
                       const std::optional<std::string>& windowId, const std::optional<platform::FrameInfo>& frame,
                       std::int64_t frameKey, const platform::SecurityOrigin& callerOrigin);
  /// Forgets the client with its window id and pending requests (an unknown
  /// client changes nothing). False, changing nothing, when its live
  /// registration is of another frame than `frameKey` of `webView`.
  bool unregisterClient(const std::string& clientId, const platform::WebView& webView, std::int64_t frameKey,
                        const platform::SecurityOrigin& callerOrigin);
  /// Forgets every client of `webView` as `unregisterClient` does (the web
  /// view is closing).
  void releaseClients(const platform::WebView& webView);

  /// The live registrations, one per web view and frame key (the latest
  /// registration wins), and how many client ids were purged: those whose
  /// web view is gone and those that lost to a later one.
  std::pair<std::vector<WebViewRegistration>, std::size_t> currentWebViewRegistrations();
  /// The registration of `targetClientId` when it is live; else the
  /// main-frame registrations of `targetWindowId`; else none.
  std::vector<WebViewRegistration> registrations(const std::optional<std::string>& targetClientId,
                                                 const std::optional<std::string>& targetWindowId);

  // Page messages to the backend.

  /// Registers the sender as `registerWebView` does, then forwards the page
  /// message `messageJSON` (an object whose `id` is a string or number) to
  /// the backend with the bridge id and the sender (client id, window id and
  /// `frameMetadata`, read before the first suspension) in `meta.sender`.
  /// An invalid message is logged and not answered; a message the
  /// connection does not take is answered with a JSON-RPC error in the
  /// sender's main frame. False, doing nothing else, when the registration
  /// is refused.
  platform::Async<bool> forwardMessage(std::string clientId, std::string windowId, std::string messageJSON,
                                       std::shared_ptr<platform::WebView> webView,
                                       const boost::json::object* frameMetadata,
                                       std::optional<platform::FrameInfo> frame, std::int64_t frameKey,
                                       const platform::SecurityOrigin& callerOrigin);
  /// The answer to a refused page message: the JSON-RPC error (code -32603,
  /// `text`) with the inner message's id as text, to be delivered into the
  /// sender's main frame; none when the message has no string or number
  /// `id` or is no JSON object, in which case the page call itself is
  /// answered.
  static std::optional<std::string> messageRefusal(std::string_view messageJSON, std::string_view text);

  // Delivery into page frames. Each awaits the script evaluation; several
  // frames are served one after the other.

  /// Into `frame` (none: the main frame) of `webView`; a failed evaluation
  /// is logged.
  platform::Async<void> send(std::string jsonString, std::shared_ptr<platform::WebView> webView,
                             std::optional<platform::FrameInfo> frame);
  platform::Async<void> send(boost::json::object payload, std::shared_ptr<platform::WebView> webView,
                             std::optional<platform::FrameInfo> frame);
  /// Into the client's frame: whether its web view was alive. An unknown
  /// client, or one whose web view is gone, is forgotten.
  platform::Async<bool> sendToClient(std::string clientId, std::string jsonString);
  platform::Async<bool> sendToClient(std::string clientId, boost::json::object payload);
  /// Into the frames `registrations(targetClientId, targetWindowId)` selects.
  platform::Async<void> sendToTarget(std::optional<std::string> targetClientId,
                                     std::optional<std::string> targetWindowId, std::string jsonString);
  platform::Async<void> sendToTarget(std::optional<std::string> targetClientId,
                                     std::optional<std::string> targetWindowId, boost::json::object payload);
  /// Into every registered frame, subframes included.
  platform::Async<void> broadcast(std::string jsonString);
  platform::Async<void> broadcast(boost::json::object payload);
  /// The notification {"jsonrpc": "2.0", "method", "params" (when given,
  /// read before the first suspension)} into the window's main frames:
  /// whether there was one.
  platform::Async<bool> sendNotification(std::string windowId, std::string method, const boost::json::value* params);
  /// Into the window's frames whose frame key is `frameRoutingId` (0: main
  /// frames): whether there was one.
  platform::Async<bool> sendToFrame(std::string windowId, std::int64_t frameRoutingId, boost::json::object payload);

  // Backend messages to pages.

  /// Routes one backend message (one JSON object, without its line feed):
  /// an answer to its request's sender with the page's id put back, a
  /// notification to its target or to every frame. Messages that are not
  /// UTF-8, not JSON or not routable are dropped. Completes when every
  /// delivery it started has.
  platform::Async<void> handleBackendMessageData(std::string message);
  /// Installs a router that takes the backend's messages instead (empty:
  /// the page routing again); the backend connection's tests record with it.
  void setBackendMessageRouter(BackendMessageRouter router);

  /// The entries of `table` whose client is not `clientId` (compared
  /// exactly), keys and values unchanged.
  static PendingRequestTable pendingRequestsExcluding(PendingRequestTable table, std::string_view clientId);

  // What the tables hold (diagnostics and tests).

  const PendingRequestTable& pendingRequests() const noexcept { return pendingRequests_; }
  bool hasRegistration(const std::string& clientId) const { return webViews_.contains(clientId); }
  std::optional<std::uint64_t> registrationIndex(const std::string& clientId) const;
  std::optional<std::string> windowId(const std::string& clientId) const;
  std::size_t registrationCount() const noexcept { return webViews_.size(); }

  ~TovelIPCWebViewBridge();

 private:
  struct WeakWebView {
    std::weak_ptr<platform::WebView> webView;
    std::uint64_t registrationIndex = 0;
    std::optional<platform::FrameInfo> frame;
    std::int64_t frameKey = 0;
    /// The origin of the frame that registered.
    platform::SecurityOrigin origin;
  };

  /// A message as text or as an object.
  struct Outgoing;

  TovelIPCWebViewBridge(Switches switches, std::shared_ptr<TovelStdioClient> backend);

  /// Whether frame `frameKey` of `webView` may claim `clientId`: it is
  /// unknown, its web view is gone, or that frame registered it. Logs a
  /// refusal with both origins.
  bool mayClaim(const std::string& clientId, const platform::WebView& webView, std::int64_t frameKey,
                const platform::SecurityOrigin& callerOrigin);
  /// Removes the client from all three tables.
  void removeClient(const std::string& clientId);

  platform::Async<void> deliver(Outgoing message, std::shared_ptr<platform::WebView> webView,
                                std::optional<platform::FrameInfo> frame);
  platform::Async<bool> deliverToClient(std::string clientId, Outgoing message);
  platform::Async<void> deliverToTarget(std::optional<std::string> targetClientId,
                                        std::optional<std::string> targetWindowId, Outgoing message);
  platform::Async<void> deliverToAll(Outgoing message);

  platform::Async<void> routeBackendMessage(std::string message);
  platform::Async<void> routeParsedBackendMessage(const std::string& text);
  /// Delivers an answer that carries the page's id again; `pending`: the
  /// request was in the table (else the bridge id was split).
  platform::Async<void> deliverAnswer(Outgoing message, const std::string& bridgeId, const PendingRequest& request,
                                      const std::optional<std::string>& type, bool pending);

  Switches switches_;
  std::shared_ptr<TovelStdioClient> backend_;
  std::map<std::string, std::shared_ptr<WeakWebView>> webViews_;
  std::map<std::string, std::string> windowIdsByClientId_;
  PendingRequestTable pendingRequests_;
  std::uint64_t nextRegistrationIndex_ = 0;
  BackendMessageRouter router_;
};

}  // namespace tovel
