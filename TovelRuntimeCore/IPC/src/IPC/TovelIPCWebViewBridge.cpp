/*
 * Carries JSON messages between page frames and the backend connection, keeping three tables in
 * step: registrations, window ids and pending requests, all keyed by or tied to a client id. A
 * page message registers its sender, gets an entry in the pending table and goes out with a
 * combined id; the backend's answer is matched against that table and ends in a script evaluation
 * in the sender's frame. Backend messages are routed from a scan of their text where that
 * suffices, and are parsed otherwise. Deliveries suspend, so the code copies what it needs out of
 * the tables before each await and looks entries up again by key afterwards.
 */
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/JSONSerializationStorage.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridgeText.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace json = boost::json;
namespace logger = pelmora::logger;
using pelmora::Log::MessageEvent;
using platform::JSONSerialization;

// All log lines of the bridge go to this one domain, whichever bridge instance writes them.
constexpr auto bridgeLogDomain = pelmora::Log::Domains::tovelIPC;
// Stands in trace lines for a routing value the message did not have; it takes no part in routing.
constexpr std::string_view none = "none";
// An answer of this type leaves its request pending, because further answers to the same id are
// expected.
constexpr std::string_view chunkType = "chunk";
// Logged as the type of an undeliverable answer that named none.
constexpr std::string_view responseType = "response";
// JSON-RPC 2.0 reserves this code for internal errors. The errors that the bridge makes itself all
// carry it, so only their message text tells the causes apart.
constexpr std::int64_t internalErrorCode = -32603;

// The text is loaded at the first delivery and kept in a static, so the returned reference stays
// valid across suspensions.
const std::string& receiveScript() {
  static const std::string script(resources::requiredText("PageScripts/ipc-receive.js"));
  return script;
}

// Writes an origin for log lines. Port 0 means no explicit port and adds nothing, while port 8080
// adds ":8080"; an opaque origin has no usable parts and becomes "null".
std::string originText(const platform::SecurityOrigin& origin) {
  if (origin.opaque) return "null";
  std::string text = origin.protocol + "://" + origin.host;
  if (origin.port != 0) text += ":" + std::to_string(origin.port);
  return text;
}

/// A page's or backend's `id` as text: a string as it is, a number (a
/// Boolean counts as one) in its shortest form.
std::optional<std::string> idText(const json::value& id) {
  // The kind of the id is not kept: 7 and "7" both give the text 7, and the answer later carries
  // it as a string. Null, arrays and objects give none, which callers treat as a message without
  // an id.
  switch (id.kind()) {
    case json::kind::string: return std::string(id.get_string());
    case json::kind::int64: return std::to_string(id.get_int64());
    case json::kind::uint64: return std::to_string(id.get_uint64());
    case json::kind::bool_: return id.get_bool() ? "1" : "0";
    case json::kind::double_: {
      // A bare number is no object or array, so the writer has to be told to accept a fragment. A
      // number it refuses counts as no id.
      platform::JSONWritingOptions options;
      options.fragmentsAllowed = true;
      try {
        return JSONSerialization::string(id, options);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    default: return std::nullopt;
  }
}

/// The object of `text` when it is a JSON object, else none; its memory
/// comes from `storage` (the default resource when none).
std::optional<json::object> parseObject(std::string_view text, json::storage_ptr storage = {}) {
  // Parse errors and JSON that is not an object end alike, as none. The object is moved out
  // together with its memory resource, so a result parsed into a caller's buffer must not outlive
  // that buffer.
  try {
    json::value value = platform::jsonObjectIn(text, {}, std::move(storage));
    if (value.is_object()) return std::move(value.get_object());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Takes the object by value so that a caller done with it can move it in. A value that the
// serializer rejects gives none instead of an exception, and each caller decides what to report.
std::optional<std::string> encode(json::object object) {
  try {
    return JSONSerialization::string(json::value(std::move(object)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// The page's request `text` (parsed: `message`) as the backend gets it,
/// written without parsing it again: its members' text as the page wrote
/// them, the id's value replaced by `bridgeId`, then "jsonrpc" when it has
/// none and "meta" with `sender`. False when the text cannot be kept (a
/// "meta" of the page's own, a key written with an escape or given twice):
/// the parsed message is written instead. `encoded` is none when `sender`
/// cannot be written.
bool forwardedText(std::string_view text, const json::object& message, std::string_view bridgeId,
                   const json::value& sender, std::optional<std::string>& encoded) {
  // The sender has to be merged into a "meta" that the page already wrote, which needs the parsed
  // form.
  if (message.contains("meta")) return false;
  // The scan yields views into `text`, in the order of the page's members, so the page's text must
  // stay unchanged until the output is complete.
  const std::optional<std::vector<ipctext::MemberText>> members = ipctext::scanObjectMembers(text);
  // A key given twice is one member of the parsed message.
  if (!members || members->size() != message.size()) return false;
  bool hasJsonrpc = false;
  for (const ipctext::MemberText& member : *members) {
    if (member.key.find('\\') != std::string_view::npos) return false;
    hasJsonrpc = hasJsonrpc || member.key == "jsonrpc";
  }
  std::optional<std::string> senderText;
  try {
    // The bridge id is spliced in as raw bytes, past the serializer's own checks, so its encoding
    // is checked here. Invalid UTF-8 leaves `senderText` empty.
    if (platform::utf8::isValid(bridgeId)) senderText = JSONSerialization::string(sender);
  } catch (const std::exception&) {
  }
  if (!senderText) {
    // True with nothing encoded tells the caller that the message cannot be written at all, so it
    // reports a failure and does not try the parsed form.
    encoded.reset();
    return true;
  }
  const std::string escapedId = ipctext::jsonEscaped(bridgeId);
  std::string out;
  // The 40 bytes cover the fixed additions: 16 for the "jsonrpc" member, 18 for the opening of
  // "meta", 2 closing braces and 2 quotes around the id, 38 together. The string is thus normally
  // allocated once, even for large messages.
  out.reserve(text.size() + escapedId.size() + senderText->size() + 40);
  out += '{';
  // With bridge id "c1:7", {"id":7,"method":"x"} becomes
  // {"id":"c1:7","method":"x","jsonrpc":"2.0","meta":{"sender":...}}. Values are copied as
  // written, so large numbers and spacing inside nested values do not change.
  for (const ipctext::MemberText& member : *members) {
    // A size above 1 means that a member already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ',';
    out += '"';
    out += member.key;
    out += "\":";
    if (member.key == "id") {
      out += '"';
      out += escapedId;
      out += '"';
    } else {
      out += text.substr(member.valueOffset, member.valueLength);
    }
  }
  // The leading commas here and below rely on at least one member being written before; the caller
  // guarantees it by forwarding only messages that have an `id`.
  if (!hasJsonrpc) out += R"(,"jsonrpc":"2.0")";
  out += R"(,"meta":{"sender":)";
  out += *senderText;
  // Closes "meta" and then the message itself.
  out += "}}";
  encoded = std::move(out);
  return true;
}

// The id is written as text, just as in the answers that come from the backend, so a request sent
// with 7 fails with "7" and the page can match both in the same way.
json::object errorObject(const std::string& id, std::string_view message) {
  json::object error;
  error["code"] = internalErrorCode;
  error["message"] = message;
  json::object object;
  object["jsonrpc"] = "2.0";
  object["id"] = id;
  object["error"] = std::move(error);
  return object;
}

std::string textOr(std::optional<std::string_view> value, std::string_view fallback) {
  return std::string(value ? *value : fallback);
}

std::string textOr(const std::optional<std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

// Uses a fixed two digits: 12.3456 gives "12.35". `std::to_chars` ignores the locale and writes no
// terminating zero, hence the string is built from the end pointer; a value too long for the
// buffer gives "0.00".
std::string millisecondsText(double milliseconds) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 2);
  return error == std::errc() ? std::string(buffer, end) : std::string("0.00");
}

/// Evaluates the receive script with `message` as `messageJSON` in the page
/// world of `frame` (none: the main frame); the evaluation's failure, if any.
platform::Async<std::optional<platform::Error>> evaluateReceiveScript(std::shared_ptr<platform::WebView> webView,
                                                                      std::string message,
                                                                      std::optional<platform::FrameInfo> frame) {
  platform::JavaScriptArguments arguments;
  // The message travels as a script argument and is never spliced into the script's source, so its
  // quotes and line breaks need no escaping for JavaScript.
  arguments.emplace("messageJSON", platform::CFString::create(std::move(message)));
  // Turns the completion handler into an awaitable: the caller stays suspended until the handler
  // passes its error, or none, to the continuation. The closure holds its own reference to the web
  // view, and the script's result value is ignored.
  auto evaluation = platform::withCheckedContinuation<std::optional<platform::Error>>(
      [webView, arguments = std::move(arguments),
       frame = std::move(frame)](platform::CheckedContinuation<std::optional<platform::Error>> continuation) {
        webView->callAsyncJavaScript(receiveScript(), arguments, frame, platform::ContentWorld::page(),
                                     [continuation](platform::CFTypeRef, std::optional<platform::Error> error) {
                                       continuation.resume(std::move(error));
                                     });
      });
  std::optional<platform::Error> failure = co_await evaluation;
  co_return failure;
}

/// Identity of a web view and a frame key.
struct FrameClientKey {
  // Serves as an identity only and is not dereferenced. The address cannot be reused by another
  // web view while a key is in use, because the walk that builds the keys also holds the web views
  // strongly.
  const platform::WebView* webView = nullptr;
  std::int64_t frameKey = 0;
  friend bool operator==(const FrameClientKey&, const FrameClientKey&) = default;
};

// Both fields of the key enter the hash, in step with the equality above; a field added to one
// must be considered in the other.
struct FrameClientKeyHash {
  std::size_t operator()(const FrameClientKey& key) const noexcept {
    const std::size_t identity = std::hash<const void*>()(key.webView);
    // Mixes the frame key into the pointer's hash, so that several frames of one web view do not
    // all get the same value.
    return identity ^ (std::hash<std::int64_t>()(key.frameKey) + 0x9e3779b97f4a7c15ULL + (identity << 6) + (identity >> 2));
  }
};

}  // namespace

// Creation.

TovelIPCWebViewBridge::Switches TovelIPCWebViewBridge::Switches::fromEnvironment(
    const std::function<const char*(const char*)>& lookup) {
  const auto on = [&](const char* name) {
    const char* value = lookup(name);
    return value != nullptr && std::string_view(value) == "1";
  };
  Switches switches;
  switches.traceEnabled = on("TOVEL_IPC_TRACE");
  switches.perfTraceEnabled = on("TOVEL_IPC_PERF_TRACE") || on("TOVEL_AUTOTEST_IPC_BENCHMARK");
  return switches;
}

// Private, so that instances come only from `shared` and `make`. A null `backend` is allowed:
// every forwarded request is then answered as not connected.
TovelIPCWebViewBridge::TovelIPCWebViewBridge(Switches switches, std::shared_ptr<TovelStdioClient> backend)
    : switches_(switches), backend_(std::move(backend)) {}

TovelIPCWebViewBridge::~TovelIPCWebViewBridge() = default;

TovelIPCWebViewBridge& TovelIPCWebViewBridge::shared() {
  // Allocated once and not deleted, so the reference stays valid for code that still runs while
  // the process is shutting down.
  static TovelIPCWebViewBridge* bridge = new TovelIPCWebViewBridge(
      Switches::fromEnvironment([](const char* name) { return std::getenv(name); }), TovelIPC::nodeStdio());
  return *bridge;
}

std::unique_ptr<TovelIPCWebViewBridge> TovelIPCWebViewBridge::make(Switches switches,
                                                                   std::shared_ptr<TovelStdioClient> backend) {
  // `std::make_unique` cannot reach the private constructor, so the object is created here and
  // handed to the pointer directly.
  return std::unique_ptr<TovelIPCWebViewBridge>(new TovelIPCWebViewBridge(switches, std::move(backend)));
}

// Registrations.

bool TovelIPCWebViewBridge::mayClaim(const std::string& clientId, const platform::WebView& webView,
                                     std::int64_t frameKey, const platform::SecurityOrigin& callerOrigin) {
  const auto found = webViews_.find(clientId);
  if (found == webViews_.end()) return true;
  // The lock fails once the web view is gone, which frees the id for a claim from any frame.
  const std::shared_ptr<platform::WebView> owner = found->second->webView.lock();
  // The frame that registered the id owns it, whatever it shows by now.
  if (!owner || (owner.get() == &webView && found->second->frameKey == frameKey)) return true;
  // The origins are for the log only; web view and frame key decide. If frame key 0 registered
  // "c1", a claim from frame key 12 of the same web view is refused even when both show the same
  // origin.
  const std::string caller = originText(callerOrigin);
  const std::string ownerOrigin = originText(found->second->origin);
  logger::warning(bridgeLogDomain, "[TovelIPCBridge] IPC client id belongs to another frame",
                  {.event = [&](MessageEvent& event) {
                    event.metadata["clientId"] = clientId;
                    event.metadata["callerOrigin"] = caller;
                    event.metadata["ownerOrigin"] = ownerOrigin;
                  }});
  return false;
}

bool TovelIPCWebViewBridge::registerWebView(const std::shared_ptr<platform::WebView>& webView,
                                            const std::string& clientId, const std::optional<std::string>& windowId,
                                            const std::optional<platform::FrameInfo>& frame, std::int64_t frameKey,
                                            const platform::SecurityOrigin& callerOrigin) {
  platform::MainActor::assertIsolated();
  // Checked before anything is changed, so a refused claim leaves the tables as they were.
  if (!mayClaim(clientId, *webView, frameKey, callerOrigin)) return false;

  // The ids are collected first because `removeClient` erases from the map being walked, which
  // would invalidate the loop's iterator.
  std::vector<std::string> stale;
  for (const auto& [id, registration] : webViews_) {
    // The client itself is left out, so registering again keeps its pending requests and its
    // window id.
    if (id == clientId) continue;
    const std::shared_ptr<platform::WebView> live = registration->webView.lock();
    // Two reasons make an entry stale: its web view is gone, or it names the very frame that now
    // registers under a new id, as a reloaded page may do. The requests of such an entry are
    // dropped with it.
    if (!live || (live == webView && registration->frameKey == frameKey)) stale.push_back(id);
  }
  for (const std::string& id : stale) {
    removeClient(id);
    if (traceEnabled()) {
      logger::info(bridgeLogDomain, "[IPCTrace] Removed stale clientId for same webView", {.event = [&](MessageEvent& event) {
                     event.metadata["staleClientId"] = id;
                     event.metadata["newClientId"] = clientId;
                   }});
    }
  }

  // Has to be read before the insertion below, which makes the client known in any case.
  const bool known = webViews_.contains(clientId);
  auto registration = std::make_shared<WeakWebView>();
  registration->webView = webView;
  // Incremented before use, so the first registration gets 1 and a later one always has the higher
  // number. `currentWebViewRegistrations` relies on that to tell which of two is newer.
  registration->registrationIndex = ++nextRegistrationIndex_;
  registration->frame = frame;
  registration->frameKey = frameKey;
  registration->origin = callerOrigin;
  webViews_.insert_or_assign(clientId, std::move(registration));
  // Written only when given, so a registration without a window id does not wipe out the one known
  // before.
  if (windowId) windowIdsByClientId_.insert_or_assign(clientId, *windowId);
  if (!known && traceEnabled()) {
    logger::info(bridgeLogDomain, "[TovelIPCBridge] Registered webView with new clientId: " + clientId + " (total: " +
                                std::to_string(webViews_.size()) + ")");
  }
  return true;
}

bool TovelIPCWebViewBridge::unregisterClient(const std::string& clientId, const platform::WebView& webView,
                                             std::int64_t frameKey, const platform::SecurityOrigin& callerOrigin) {
  platform::MainActor::assertIsolated();
  // An unknown client passes this check too; the removal then finds nothing and the call still
  // returns true.
  if (!mayClaim(clientId, webView, frameKey, callerOrigin)) return false;
  removeClient(clientId);
  return true;
}

// Matches by address, so it must run while something still owns the web view. Once the last owner
// is gone the lock yields null and nothing matches here; those entries then go at the next walk of
// the tables.
void TovelIPCWebViewBridge::releaseClients(const platform::WebView& webView) {
  platform::MainActor::assertIsolated();
  std::vector<std::string> clients;
  for (const auto& [id, registration] : webViews_) {
    if (registration->webView.lock().get() == &webView) clients.push_back(id);
  }
  for (const std::string& id : clients) removeClient(id);
}

// The one place where a client leaves the bridge. All three tables are cleared together, so no
// pending request or window id remains for a client without a registration.
void TovelIPCWebViewBridge::removeClient(const std::string& clientId) {
  const std::string id = clientId;  // the argument may live in a table entry removed here
  webViews_.erase(id);
  windowIdsByClientId_.erase(id);
  // The table is moved out, filtered and assigned back without a suspension in between, so no
  // other code sees it empty.
  pendingRequests_ = pendingRequestsExcluding(std::move(pendingRequests_), id);
}

TovelIPCWebViewBridge::PendingRequestTable TovelIPCWebViewBridge::pendingRequestsExcluding(PendingRequestTable table,
                                                                                         std::string_view clientId) {
  // Compares the stored client id and not the start of the bridge id: "a:b:1" of client "a:b" also
  // starts with "a:", but must survive the removal of client "a".
  std::erase_if(table, [&](const auto& entry) { return entry.second.clientId == clientId; });
  return table;
}

std::pair<std::vector<TovelIPCWebViewBridge::WebViewRegistration>, std::size_t>
TovelIPCWebViewBridge::currentWebViewRegistrations() {
  platform::MainActor::assertIsolated();
  // Holds the web view strongly, so one found alive stays alive until the result has been built.
  struct Chosen {
    std::string clientId;
    std::shared_ptr<WeakWebView> registration;
    std::shared_ptr<platform::WebView> webView;
  };
  std::vector<Chosen> chosen;
  // Maps a frame to its position in `chosen`. A position stays right when the vector grows, where
  // a pointer to the element would not.
  std::unordered_map<FrameClientKey, std::size_t, FrameClientKeyHash> chosenByKey;
  std::vector<std::string> purged;

  // The map is walked in the order of client ids, which says nothing about age, so duplicates are
  // settled by registration index below.
  for (const auto& [id, registration] : webViews_) {
    std::shared_ptr<platform::WebView> live = registration->webView.lock();
    if (!live) {
      if (traceEnabled()) {
        logger::info(bridgeLogDomain, "[TovelIPCBridge] Skipping stale clientId (webView deallocated): " + id);
      }
      purged.push_back(id);
      continue;
    }
    // Built before `live` is moved into `chosen`, since the move empties it.
    const FrameClientKey key{live.get(), registration->frameKey};
    // The current size is the position that the entry takes if it is appended. If the frame
    // already has an entry, nothing is inserted and `slot` leads to the holder.
    const auto [slot, inserted] = chosenByKey.try_emplace(key, chosen.size());
    if (inserted) {
      chosen.push_back(Chosen{id, registration, std::move(live)});
      continue;
    }
    Chosen& holder = chosen[slot->second];
    std::string loser;
    // If "a" has index 5 and "b" index 3 for the same frame, "a" keeps the place and "b" is
    // purged; with index 7, "b" takes over the place and "a" is purged. `registerWebView` applies
    // the same rule when a frame registers.
    if (registration->registrationIndex >= holder.registration->registrationIndex) {
      loser = holder.clientId;
      holder = Chosen{id, registration, std::move(live)};
    } else {
      loser = id;
    }
    if (traceEnabled()) logger::info(bridgeLogDomain, "[TovelIPCBridge] Skipping duplicate clientId for same frame: " + loser);
    purged.push_back(std::move(loser));
  }
  // Done after the walk, since removing an entry during it would invalidate the iterator. The
  // pending requests of purged clients go as well.
  for (const std::string& id : purged) removeClient(id);

  // The result owns its web views and is independent of the tables, so callers can go through it
  // across suspensions while registrations change.
  std::vector<WebViewRegistration> registrations;
  registrations.reserve(chosen.size());
  for (Chosen& entry : chosen) {
    registrations.push_back(WebViewRegistration{std::move(entry.clientId), std::move(entry.webView),
                                                entry.registration->frame, entry.registration->frameKey});
  }
  return {std::move(registrations), purged.size()};
}

std::vector<TovelIPCWebViewBridge::WebViewRegistration> TovelIPCWebViewBridge::registrations(
    const std::optional<std::string>& targetClientId, const std::optional<std::string>& targetWindowId) {
  // The walk purges first, so the window ids read below belong to clients that are still
  // registered.
  auto [all, purged] = currentWebViewRegistrations();
  // A client target wins over a window target. When the client is not live the search goes on:
  // client "c9" gone and window "2" given selects the main frames of window "2".
  if (targetClientId) {
    for (WebViewRegistration& registration : all) {
      if (registration.clientId == *targetClientId) return {std::move(registration)};
    }
  }
  std::vector<WebViewRegistration> selected;
  if (targetWindowId) {
    for (WebViewRegistration& registration : all) {
      // A window target is meant for the page as a whole, so subframes are passed over;
      // `sendToFrame` reaches those.
      if (registration.frameKey != 0) continue;
      const auto window = windowIdsByClientId_.find(registration.clientId);
      if (window != windowIdsByClientId_.end() && window->second == *targetWindowId) {
        selected.push_back(std::move(registration));
      }
    }
  }
  return selected;
}

// Reads the table as it stands and purges nothing, so it also answers for a client whose web view
// is gone but not yet removed.
std::optional<std::uint64_t> TovelIPCWebViewBridge::registrationIndex(const std::string& clientId) const {
  const auto found = webViews_.find(clientId);
  if (found == webViews_.end()) return std::nullopt;
  return found->second->registrationIndex;
}

// None means either an unknown client or one that registered without ever giving a window id.
std::optional<std::string> TovelIPCWebViewBridge::windowId(const std::string& clientId) const {
  const auto found = windowIdsByClientId_.find(clientId);
  if (found == windowIdsByClientId_.end()) return std::nullopt;
  return found->second;
}

// Page messages to the backend.

platform::Async<bool> TovelIPCWebViewBridge::forwardMessage(std::string clientId, std::string windowId,
                                                            std::string messageJSON,
                                                            std::shared_ptr<platform::WebView> webView,
                                                            const boost::json::object* frameMetadata,
                                                            std::optional<platform::FrameInfo> frame,
                                                            std::int64_t frameKey,
                                                            const platform::SecurityOrigin& callerOrigin) {
  platform::MainActor::assertIsolated();
  // Registration comes first, so the answer finds a frame to go to. From here to the send to the
  // backend nothing suspends, which is why `frameMetadata` and `callerOrigin` can be borrowed from
  // the caller.
  if (!registerWebView(webView, clientId, windowId, frame, frameKey, callerOrigin)) co_return false;

  // The message lives only until it is written out again: its members take
  // their memory from a buffer of this call.
  unsigned char buffer[2048];
  // Must be declared before `message`, which is destroyed first and uses this memory. A message
  // that outgrows the buffer continues in memory from the default resource.
  json::monotonic_resource scratch(buffer, sizeof buffer);
  std::optional<json::object> message = parseObject(messageJSON, &scratch);
  std::optional<std::string> id;
  if (message) {
    if (const json::value* value = message->if_contains("id")) id = idText(*value);
  }
  // Without an id there is no request to answer, so the message is only logged. The result is
  // still true, because it reports on the registration and not on the message.
  if (!id) {
    logger::error(bridgeLogDomain, "[TovelIPCBridge] Invalid renderer IPC message");
    co_return true;
  }
  if (traceEnabled()) {
    const json::value* method = message->if_contains("method");
    const std::string methodText = method != nullptr && method->is_string() ? std::string(method->get_string())
                                                                             : std::string("unknown");
    logger::info(bridgeLogDomain, "[IPCTrace] Forwarding renderer IPC", {.event = [&](MessageEvent& event) {
                   event.metadata["clientId"] = clientId;
                   event.metadata["id"] = *id;
                   event.metadata["method"] = methodText;
                 }});
  }

  // Uses the same storage as the message, so that it can be moved into "meta" below; between
  // different storages Boost.JSON would copy it.
  json::value senderValue(json::object_kind, message->storage());
  json::object& sender = senderValue.get_object();
  sender["clientId"] = clientId;
  sender["windowId"] = windowId;
  if (frameMetadata != nullptr) {
    for (const auto& member : *frameMetadata) sender[member.key()] = member.value();
  }
  // Client "c1" and page id 7 give "c1:7". The prefix keeps equal ids of different pages apart and
  // lets an answer be routed even when the pending entry is missing.
  const std::string bridgeId = clientId + ":" + *id;
  // Entered before sending, because the answer may arrive while the send is still suspended. A
  // page that uses an id again replaces its earlier entry.
  pendingRequests_.insert_or_assign(bridgeId, PendingRequest{clientId, *id});

  std::optional<std::string> encoded;
  // The text form is tried first and spares writing the whole message anew. When it returns false
  // the parsed message is still untouched and is completed here.
  if (!forwardedText(messageJSON, *message, bridgeId, senderValue, encoded)) {
    if (!message->contains("jsonrpc")) (*message)["jsonrpc"] = "2.0";
    json::object meta(message->storage());
    // Members of the page's own "meta" are kept: {"trace":1} becomes {"trace":1,"sender":...}. A
    // "meta" that is no object is replaced.
    if (json::value* pageMeta = message->if_contains("meta"); pageMeta != nullptr && pageMeta->is_object()) {
      meta = std::move(pageMeta->get_object());
    }
    // Written after the page's members were taken over, so a "sender" that the page supplied is
    // overwritten by the bridge's.
    meta["sender"] = std::move(senderValue);
    (*message)["meta"] = std::move(meta);
    (*message)["id"] = bridgeId;
    encoded = encode(std::move(*message));
  }
  std::optional<std::string> failure;
  if (!encoded) {
    failure = "Failed to encode IPC request";
  } else {
    bool accepted = false;
    // Without a backend `accepted` stays false, so a missing connection and a refused message give
    // the page the same error.
    if (backend_) accepted = co_await backend_->sendRawMessageData(std::move(*encoded));
    if (!accepted) failure = "IPC backend not connected";
  }
  if (failure) {
    // No answer will come for this request, so its entry must not stay behind. It is erased by
    // key, since the table may have changed during the send.
    pendingRequests_.erase(bridgeId);
    json::object error = errorObject(*id, *failure);
    // No frame is passed, so the error goes to the main frame even when a subframe sent the
    // request.
    co_await send(std::move(error), std::move(webView), std::nullopt);
  }
  co_return true;
}

std::optional<std::string> TovelIPCWebViewBridge::messageRefusal(std::string_view messageJSON, std::string_view text) {
  std::optional<json::object> message = parseObject(messageJSON);
  if (!message) return std::nullopt;
  const json::value* value = message->if_contains("id");
  const std::optional<std::string> id = value != nullptr ? idText(*value) : std::nullopt;
  if (!id) return std::nullopt;
  // A message with id 7 yields an error whose id is "7". The result is none as well when that
  // error cannot be written as JSON.
  return encode(errorObject(*id, text));
}

// Delivery into page frames.

platform::Async<void> TovelIPCWebViewBridge::send(std::string jsonString, std::shared_ptr<platform::WebView> webView,
                                                  std::optional<platform::FrameInfo> frame) {
  platform::MainActor::assertIsolated();
  // Taken now because the string is moved into the evaluation.
  const std::size_t bytes = jsonString.size();
  // A steady clock is not affected when the system time is set, so the measured duration cannot be
  // distorted by it.
  const auto started = std::chrono::steady_clock::now();
  std::optional<platform::Error> failure =
      co_await evaluateReceiveScript(std::move(webView), std::move(jsonString), std::move(frame));
  // A failed delivery ends here with a log line; it is not thrown, so a loop over several frames
  // goes on with the next one.
  if (failure) {
    logger::error(bridgeLogDomain, "[TovelIPCBridge] Failed to post message to WebView",
                  {.underlying = pelmora::AnyError::fromPlatformError(*failure)});
    co_return;
  }
  // The threshold is 256 KiB and inclusive: 262143 bytes are not timed, 262144 are. The time
  // covers the whole evaluation, including the wait for its completion.
  if (perfTraceEnabled() && bytes >= perfTraceMinimumBytes) {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    const std::string bytesText = std::to_string(bytes);
    const std::string durationText = millisecondsText(elapsed.count());
    logger::info(bridgeLogDomain, "[IPCPerf] send-to-webview completed", {.event = [&](MessageEvent& event) {
                   event.metadata["payloadBytes"] = bytesText;
                   event.metadata["durationMs"] = durationText;
                 }});
  }
}

// Encodes first and then takes the same path as text. If encoding fails nothing reaches the page
// and only the log tells.
platform::Async<void> TovelIPCWebViewBridge::send(boost::json::object payload,
                                                  std::shared_ptr<platform::WebView> webView,
                                                  std::optional<platform::FrameInfo> frame) {
  platform::MainActor::assertIsolated();
  std::optional<std::string> text = encode(std::move(payload));
  if (!text) {
    logger::error(bridgeLogDomain, "[TovelIPCBridge] Failed to encode payload for WebView");
    co_return;
  }
  co_await send(std::move(*text), std::move(webView), std::move(frame));
}

// The text and object variants share their steps; only the last one, the
// delivery into a frame, differs.
struct TovelIPCWebViewBridge::Outgoing {
  explicit Outgoing(std::string text) : body(std::move(text)) {}
  explicit Outgoing(json::object object) : body(std::move(object)) {}
  // An object stays unencoded until `send`, so one that goes to three frames is encoded three
  // times, whereas text is only copied.
  std::variant<std::string, json::object> body;
};

// Picks the `send` overload that fits the form the message holds, moving the content out since
// `message` is this call's own copy.
platform::Async<void> TovelIPCWebViewBridge::deliver(Outgoing message, std::shared_ptr<platform::WebView> webView,
                                                     std::optional<platform::FrameInfo> frame) {
  if (auto* text = std::get_if<std::string>(&message.body)) {
    co_await send(std::move(*text), std::move(webView), std::move(frame));
  } else {
    co_await send(std::move(std::get<json::object>(message.body)), std::move(webView), std::move(frame));
  }
}

platform::Async<bool> TovelIPCWebViewBridge::deliverToClient(std::string clientId, Outgoing message) {
  platform::MainActor::assertIsolated();
  std::shared_ptr<platform::WebView> webView;
  std::optional<platform::FrameInfo> frame;
  // Web view and frame are copied out of the entry, because it may be replaced or removed while
  // the delivery is suspended.
  if (const auto found = webViews_.find(clientId); found != webViews_.end()) {
    webView = found->second->webView.lock();
    frame = found->second->frame;
  }
  // An unknown client and one whose web view is gone are handled alike. The removal also drops all
  // of the client's pending requests, not just the one being answered.
  if (!webView) {
    removeClient(clientId);
    if (traceEnabled()) {
      logger::info(bridgeLogDomain, "[IPCTrace] No webview for clientId",
                   {.event = [&](MessageEvent& event) { event.metadata["clientId"] = clientId; }});
    }
    co_return false;
  }
  co_await deliver(std::move(message), std::move(webView), std::move(frame));
  // True says that a live web view was there, not that the script succeeded; `send` logs that
  // failure on its own.
  co_return true;
}

platform::Async<void> TovelIPCWebViewBridge::deliverToTarget(std::optional<std::string> targetClientId,
                                                             std::optional<std::string> targetWindowId,
                                                             Outgoing message) {
  platform::MainActor::assertIsolated();
  // The selection is fixed here: a frame that registers while the loop is suspended does not get
  // this message.
  std::vector<WebViewRegistration> selected = registrations(targetClientId, targetWindowId);
  for (WebViewRegistration& registration : selected) {
    // The message is copied for each frame because the next one needs it again; the web view is
    // used once and can be moved.
    co_await deliver(message, std::move(registration.webView), std::move(registration.frame));
  }
  if (selected.empty() && traceEnabled()) {
    logger::info(bridgeLogDomain, "[IPCTrace] No webview for targeted backend notification",
                 {.event = [&](MessageEvent& event) {
                   event.metadata["targetClientId"] = textOr(targetClientId, none);
                   event.metadata["targetWindowId"] = textOr(targetWindowId, none);
                 }});
  }
}

platform::Async<void> TovelIPCWebViewBridge::deliverToAll(Outgoing message) {
  platform::MainActor::assertIsolated();
  if (traceEnabled()) {
    // Counts client ids before the purge, so it can exceed the number sent to. With three ids, one
    // of them without a web view, the lines report 3 registered, 2 sent and 1 removed.
    logger::info(bridgeLogDomain, "[TovelIPCBridge] broadcast() starting with " + std::to_string(webViews_.size()) +
                                " registered client(s)");
  }
  auto [all, purged] = currentWebViewRegistrations();
  for (WebViewRegistration& registration : all) {
    if (traceEnabled()) {
      logger::info(bridgeLogDomain, "[TovelIPCBridge] Sending to webView via clientId: " + registration.clientId);
    }
    // Waits for each frame before the next, so a slow page delays those after it.
    co_await deliver(message, std::move(registration.webView), std::move(registration.frame));
  }
  if (traceEnabled()) {
    logger::info(bridgeLogDomain, "[TovelIPCBridge] broadcast() complete: sent to " + std::to_string(all.size()) +
                                " webView(s), removed " + std::to_string(purged) + " stale clientId(s)");
  }
}

// This and the five public functions that follow only wrap their argument as an `Outgoing`;
// selection, purging and tracing are in the `deliverTo...` functions they call.
platform::Async<bool> TovelIPCWebViewBridge::sendToClient(std::string clientId, std::string jsonString) {
  Outgoing message(std::move(jsonString));
  co_return co_await deliverToClient(std::move(clientId), std::move(message));
}

platform::Async<bool> TovelIPCWebViewBridge::sendToClient(std::string clientId, boost::json::object payload) {
  Outgoing message(std::move(payload));
  co_return co_await deliverToClient(std::move(clientId), std::move(message));
}

platform::Async<void> TovelIPCWebViewBridge::sendToTarget(std::optional<std::string> targetClientId,
                                                          std::optional<std::string> targetWindowId,
                                                          std::string jsonString) {
  Outgoing message(std::move(jsonString));
  co_await deliverToTarget(std::move(targetClientId), std::move(targetWindowId), std::move(message));
}

platform::Async<void> TovelIPCWebViewBridge::sendToTarget(std::optional<std::string> targetClientId,
                                                          std::optional<std::string> targetWindowId,
                                                          boost::json::object payload) {
  Outgoing message(std::move(payload));
  co_await deliverToTarget(std::move(targetClientId), std::move(targetWindowId), std::move(message));
}

platform::Async<void> TovelIPCWebViewBridge::broadcast(std::string jsonString) {
  Outgoing message(std::move(jsonString));
  co_await deliverToAll(std::move(message));
}

platform::Async<void> TovelIPCWebViewBridge::broadcast(boost::json::object payload) {
  Outgoing message(std::move(payload));
  co_await deliverToAll(std::move(message));
}

platform::Async<bool> TovelIPCWebViewBridge::sendNotification(std::string windowId, std::string method,
                                                              const boost::json::value* params) {
  platform::MainActor::assertIsolated();
  json::object notification;
  notification["jsonrpc"] = "2.0";
  notification["method"] = method;
  // Copied before the first await, so the caller's value is needed only until then. Without
  // `params` the member is left out and not written as null.
  if (params != nullptr) notification["params"] = *params;
  // With no client target, the selection rests on the window alone and so holds main frames only.
  std::vector<WebViewRegistration> selected = registrations(std::nullopt, windowId);
  for (WebViewRegistration& registration : selected) {
    co_await send(notification, std::move(registration.webView), std::move(registration.frame));
  }
  if (selected.empty() && traceEnabled()) {
    logger::info(bridgeLogDomain, "[IPCTrace] No webview for webContents.send", {.event = [&](MessageEvent& event) {
                   event.metadata["method"] = method;
                   event.metadata["targetWindowId"] = windowId;
                 }});
  }
  // The loop moved out of the elements but removed none, so emptiness still tells whether a frame
  // was selected.
  co_return !selected.empty();
}

platform::Async<bool> TovelIPCWebViewBridge::sendToFrame(std::string windowId, std::int64_t frameRoutingId,
                                                         boost::json::object payload) {
  platform::MainActor::assertIsolated();
  auto [all, purged] = currentWebViewRegistrations();
  std::vector<WebViewRegistration> kept;
  // Both conditions must hold: routing id 7 and window "1" select only clients with frame key 7
  // whose window id is "1". A client without a window id is never selected.
  for (WebViewRegistration& registration : all) {
    if (registration.frameKey != frameRoutingId) continue;
    const auto window = windowIdsByClientId_.find(registration.clientId);
    if (window != windowIdsByClientId_.end() && window->second == windowId) kept.push_back(std::move(registration));
  }
  // A separate loop, so the selection is complete before the first suspension, during which the
  // window ids may change.
  for (WebViewRegistration& registration : kept) {
    co_await send(payload, std::move(registration.webView), std::move(registration.frame));
  }
  if (kept.empty() && traceEnabled()) {
    const std::string routingText = std::to_string(frameRoutingId);
    logger::info(bridgeLogDomain, "[IPCTrace] No frame client for sendToFrame", {.event = [&](MessageEvent& event) {
                   event.metadata["targetWindowId"] = windowId;
                   event.metadata["frameRoutingId"] = routingText;
                 }});
  }
  co_return !kept.empty();
}

// Backend messages to pages.

void TovelIPCWebViewBridge::setBackendMessageRouter(BackendMessageRouter router) {
  platform::MainActor::assertIsolated();
  router_ = std::move(router);
}

platform::Async<void> TovelIPCWebViewBridge::handleBackendMessageData(std::string message) {
  platform::MainActor::assertIsolated();
  // A copy, so that the router being run stays alive if another one is installed while it is
  // suspended.
  BackendMessageRouter router = router_;
  std::exception_ptr failure;
  // An exception from either path ends here as a log line, and the caller sees a normal
  // completion, so one bad message does not stop those after it.
  try {
    if (router) {
      // The router gets a reference to this coroutine's own string, which lives until the await is
      // over.
      co_await router(message);
    } else {
      co_await routeBackendMessage(std::move(message));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger::error(bridgeLogDomain, "[TovelIPCBridge] Failed to route a backend message",
                  {.underlying = pelmora::AnyError::fromException(failure)});
  }
}

platform::Async<void> TovelIPCWebViewBridge::routeBackendMessage(std::string message) {
  // Dropped without a log line; the scan and the text replacement below work on bytes and expect
  // valid UTF-8.
  if (!platform::utf8::isValid(message)) co_return;
  // The fields are views into `message`. They become unusable once the text is changed or moved,
  // so each branch below first copies what it still needs.
  const std::optional<ipctext::BackendMessageFields> fields = ipctext::scanBackendMessage(message);
  if (traceEnabled()) {
    const std::string id = fields ? textOr(fields->id, none) : std::string(none);
    const std::string method = fields ? textOr(fields->method, none) : std::string(none);
    const std::string type = fields ? textOr(fields->type, none) : std::string(none);
    logger::info(bridgeLogDomain, "[IPCTrace] Backend message", {.event = [&](MessageEvent& event) {
                   event.metadata["id"] = id;
                   event.metadata["method"] = method;
                   event.metadata["type"] = type;
                 }});
  }

  // An escape sequence would make the raw text differ from the real value, so such messages skip
  // both branches and are parsed instead.
  if (fields && !fields->hasEscapedRoutingValue && fields->id) {
    // An answer: the page's id goes in place of the bridge id, in the text.
    const std::string bridgeId(*fields->id);
    const auto [offset, length] = *fields->idRange;
    // Copied because the replacement below shifts the text that the view points into.
    const std::optional<std::string> type = fields->type ? std::optional<std::string>(*fields->type) : std::nullopt;
    if (const auto found = pendingRequests_.find(bridgeId); found != pendingRequests_.end()) {
      // A copy, since the table entry can be erased while the answer is being delivered.
      const PendingRequest request = found->second;
      // The range lies between the quotes, which stay in place: {"id":"c1:7","result":true}
      // becomes {"id":"7","result":true}. The rest of the text is passed on unparsed, which
      // matters for large answers.
      message.replace(offset, length, ipctext::jsonEscaped(request.originalId));
      Outgoing answer(std::move(message));
      co_await deliverAnswer(std::move(answer), bridgeId, request, type, true);
      co_return;
    }
    // No pending entry exists, for instance because the request was already completed, but the id
    // itself names the client: "c1:7" gives client "c1" and page id "7".
    if (const auto parts = ipctext::splitBridgeId(bridgeId)) {
      const PendingRequest request{std::string(parts->first), std::string(parts->second)};
      message.replace(offset, length, ipctext::jsonEscaped(request.originalId));
      Outgoing answer(std::move(message));
      co_await deliverAnswer(std::move(answer), bridgeId, request, type, false);
      co_return;
    }
  } else if (fields && !fields->hasEscapedRoutingValue && fields->method) {
    // Only the presence of a method matters for routing; its text is used in the trace lines.
    const std::string method(*fields->method);
    std::optional<std::string> targetClientId;
    std::optional<std::string> targetWindowId;
    if (fields->targetClientId) targetClientId.emplace(*fields->targetClientId);
    if (fields->targetWindowId) targetWindowId.emplace(*fields->targetWindowId);
    // One target is enough. A target that matches no frame reaches nobody; it does not turn the
    // message into a broadcast.
    if (targetClientId || targetWindowId) {
      if (traceEnabled()) {
        logger::info(bridgeLogDomain, "[IPCTrace] Sending targeted backend notification", {.event = [&](MessageEvent& event) {
                       event.metadata["method"] = method;
                       event.metadata["targetClientId"] = textOr(targetClientId, none);
                       event.metadata["targetWindowId"] = textOr(targetWindowId, none);
                     }});
      }
      co_await sendToTarget(std::move(targetClientId), std::move(targetWindowId), std::move(message));
    } else {
      if (traceEnabled()) {
        const std::string count = std::to_string(webViews_.size());
        logger::info(bridgeLogDomain, "[IPCTrace] Broadcasting backend notification", {.event = [&](MessageEvent& event) {
                       event.metadata["method"] = method;
                       event.metadata["webViewCount"] = count;
                     }});
      }
      co_await broadcast(std::move(message));
    }
    co_return;
  }
  // Reached when the scan did not accept the text, when a routing value holds an escape, when a
  // string id is neither pending nor splittable, or when there is neither a string id nor a
  // method.
  co_await routeParsedBackendMessage(message);
}

platform::Async<void> TovelIPCWebViewBridge::deliverAnswer(Outgoing message, const std::string& bridgeId,
                                                           const PendingRequest& request,
                                                           const std::optional<std::string>& type, bool pending) {
  // Read before the message is moved into the delivery; the failure text below still needs it.
  const bool asText = std::holds_alternative<std::string>(message.body);
  if (asText && traceEnabled()) {
    logger::info(bridgeLogDomain,
                 pending ? "[IPCTrace] Backend response matched pending"
                         : "[IPCTrace] Backend response using bridge fallback",
                 {.event = [&](MessageEvent& event) {
                   event.metadata["clientId"] = request.clientId;
                   event.metadata["bridgeId"] = bridgeId;
                   event.metadata["originalId"] = request.originalId;
                 }});
  }
  // `request` must be the caller's copy and not the table entry, because a failed delivery removes
  // the client together with its entries.
  const bool delivered = co_await deliverToClient(request.clientId, std::move(message));
  if (!delivered) {
    const char* failure = asText ? (pending ? "[TovelIPCBridge] Failed to deliver backend IPC message to client"
                                            : "[TovelIPCBridge] Failed to deliver backend IPC message via bridge fallback")
                                 : (pending ? "[TovelIPCBridge] Failed to deliver backend IPC payload to client"
                                            : "[TovelIPCBridge] Failed to deliver backend IPC payload via bridge fallback");
    logger::warning(bridgeLogDomain, failure, {.event = [&](MessageEvent& event) {
                      event.metadata["clientId"] = request.clientId;
                      event.metadata["bridgeId"] = bridgeId;
                      event.metadata["originalId"] = request.originalId;
                      event.metadata["type"] = textOr(type, responseType);
                    }});
  }
  // For answers typed "chunk", "chunk", "response" the entry survives the first two and goes with
  // the third. An answer without a type also ends the request. The erase is by key and does
  // nothing if the failed delivery already removed the entry.
  if (pending && (!delivered || type != chunkType)) pendingRequests_.erase(bridgeId);
}

platform::Async<void> TovelIPCWebViewBridge::routeParsedBackendMessage(const std::string& text) {
  // Text that is no JSON object is dropped here without a log line.
  std::optional<json::object> message = parseObject(text);
  if (!message) co_return;

  const json::value* idValue = message->if_contains("id");
  if (const std::optional<std::string> id = idValue != nullptr ? idText(*idValue) : std::nullopt) {
    const json::value* typeValue = message->if_contains("type");
    // Copied out of the message, which is moved into the delivery before the type is needed.
    const std::optional<std::string> type =
        typeValue != nullptr && typeValue->is_string() ? std::optional<std::string>(typeValue->get_string())
                                                       : std::nullopt;
    std::optional<PendingRequest> request;
    bool pending = false;
    // The same order as for text: the pending table first, then the split of the id. An answer
    // that neither can place has an id and is therefore dropped further down.
    if (const auto found = pendingRequests_.find(*id); found != pendingRequests_.end()) {
      request = found->second;
      pending = true;
    } else if (const auto parts = ipctext::splitBridgeId(*id)) {
      request = PendingRequest{std::string(parts->first), std::string(parts->second)};
    }
    if (request) {
      (*message)["id"] = request->originalId;
      // The answer goes on as an object, so `send` writes it as JSON again; that is the cost the
      // text path avoids.
      Outgoing answer(std::move(*message));
      co_await deliverAnswer(std::move(answer), *id, *request, type, pending);
      co_return;
    }
  }

  // Notifications; the bridge does not route the backend's requests to pages.
  if (!message->contains("method") || message->contains("id")) co_return;
  std::optional<std::string> targetClientId;
  std::optional<std::string> targetWindowId;
  // A "meta" that is no object, or a target that is no string, counts as absent, and without a
  // usable target the notification goes to every frame.
  if (const json::value* meta = message->if_contains("meta"); meta != nullptr && meta->is_object()) {
    const json::value* client = meta->get_object().if_contains("targetClientId");
    const json::value* window = meta->get_object().if_contains("targetWindowId");
    if (client != nullptr && client->is_string()) targetClientId.emplace(client->get_string());
    if (window != nullptr && window->is_string()) targetWindowId.emplace(window->get_string());
  }
  if (targetClientId || targetWindowId) {
    // Both targets are passed on together, so the window can still serve when the client is gone.
    co_await sendToTarget(std::move(targetClientId), std::move(targetWindowId), std::move(*message));
  } else {
    co_await broadcast(std::move(*message));
  }
}

}  // namespace tovel
