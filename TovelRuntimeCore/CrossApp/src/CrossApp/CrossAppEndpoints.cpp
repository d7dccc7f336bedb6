/*
 * Serves requests that arrive over cross-app connections by passing them to the backend and
 * returning its JSON answer as bytes. An exported object receives the message, starts a task on
 * the main actor, and replies with either data or an error text. The handlers check the incoming
 * bytes, wrap them with session or caller details as JSON text inside an envelope, and await the
 * backend over its stdio channel. The answer is checked again before it goes back to the peer.
 * Controller requests also need the caller's signed identity, read before the task starts, and one
 * ping method is answered without the backend.
 */
#include "TovelRuntimeCore/CrossApp/CrossAppEndpoints.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "CrossApp/CrossAppErrors.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace tovel {
namespace crossappendpoints {

// Texts ending in NotUTF8 are kept separate for requests, caller and responses, so a peer can tell
// which side of the exchange held the bad bytes.
constexpr std::string_view kRequestNotUTF8 = "Failed to encode cross-app request payload";
constexpr std::string_view kResponseNotUTF8 = "Cross-app response was not valid UTF-8";
constexpr std::string_view kMissingConnection = "Missing current XPC connection for cross-app controller request";
constexpr std::string_view kControllerRequestNotObject = "Cross-app controller request was not a JSON object";
constexpr std::string_view kControllerRequestNotUTF8 = "Failed to encode cross-app controller request payload";
constexpr std::string_view kCallerNotUTF8 = "Failed to encode cross-app controller caller identity";
constexpr std::string_view kControllerResponseNotUTF8 = "Cross-app controller response was not valid UTF-8";

// The view borrows the bytes, so the data must outlive it. The handlers below meet this by taking
// the request by value, which keeps it in the coroutine frame across the backend wait.
std::string_view endpointBytesText(const platform::XPCData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

platform::XPCData endpointTextBytes(std::string_view text) { return platform::XPCData(text.begin(), text.end()); }

/// The backend's answer as JSON bytes: UTF-8 (else `notUTF8`) and an object
/// or an array (else the reader's error).
platform::XPCData endpointCheckedAnswer(const std::string& json, std::string_view notUTF8) {
  // Encoding is checked before parsing, so bad bytes give the caller's own text instead of a
  // reader error. The parse result is dropped and the original text is returned, which keeps its
  // spacing and key order.
  if (!platform::utf8::isValid(json)) throw NativeMethodError::executionFailed(std::string(notUTF8));
  (void)platform::JSONSerialization::jsonObject(json);
  return endpointTextBytes(json);
}

/// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whatever the locale.
std::string endpointIso8601Now() {
  // Rounds down to a whole second: a clock at 12:00:07.900 gives 12:00:07Z.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are printed as 2024-01.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buffer;
}

// Gives an empty string when there is no main bundle or it has no identifier, so the ping reply
// keeps its key in either case.
std::string endpointMainBundleIdentifier() {
  const auto bundle = platform::Bundle::main();
  if (!bundle) return {};
  return bundle->bundleIdentifier().value_or(std::string());
}

/// Runs `handle` in a task on the main actor and gives its outcome to `reply`.
template <class Handle>
void endpointReplyFromMainActor(Handle handle, CrossAppSessionProtocol::Reply reply) {
  // The lambda is mutable so that data and error can be moved into the reply.
  platform::Task<void>(
      [handle = std::move(handle), reply = std::move(reply)]() mutable -> platform::Async<void> {
        std::optional<platform::XPCData> data;
        std::optional<std::string> error;
        try {
          data = co_await handle();
        } catch (...) {
          error = crossAppErrorDescription(std::current_exception());
        }
        // Called outside the try, so an exception from the reply itself is not turned into a
        // second reply.
        reply(std::move(data), std::move(error));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

}  // namespace crossappendpoints

using namespace crossappendpoints;

// Both fields are strings that contain JSON, not nested objects, so the receiver has to parse each
// one again after reading the envelope.
void CrossAppBackendRequestEnvelope::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(requestJSON, "requestJSON");
  container.encode(sessionJSON, "sessionJSON");
}

void CrossAppControllerBackendRequestEnvelope::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(requestJSON, "requestJSON");
  container.encode(callerJSON, "callerJSON");
}

void CrossAppControllerCallerIdentity::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(bundleIdentifier, "bundleIdentifier");
  container.encode(executablePath, "executablePath");
}

CrossAppBackendResponseEnvelope CrossAppBackendResponseEnvelope::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  CrossAppBackendResponseEnvelope envelope;
  envelope.json = container.decode<std::string>("json");
  return envelope;
}

// Rebuilds objects and arrays recursively. An absent input gives an absent result, while a JSON
// null is a value and is kept: {"a":[1,null]} comes out with the same content.
std::optional<boost::json::value> sanitizedJSONValue(const std::optional<boost::json::value>& value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::object: {
      boost::json::object sanitized;
      for (const auto& member : value->get_object()) {
        auto inner = sanitizedJSONValue(member.value());
        if (inner) sanitized[member.key()] = std::move(*inner);
      }
      return boost::json::value(std::move(sanitized));
    }
    case boost::json::kind::array: {
      boost::json::array sanitized;
      // Elements keep their positions, so an index into the source array stays valid for the copy.
      sanitized.reserve(value->get_array().size());
      for (const auto& element : value->get_array()) {
        auto inner = sanitizedJSONValue(element);
        sanitized.push_back(inner ? std::move(*inner) : boost::json::value(nullptr));
      }
      return boost::json::value(std::move(sanitized));
    }
    default:
      // Null, strings, numbers and Booleans pass as they are.
      return *value;
  }
}

CrossAppLocalSessionManager& CrossAppLocalSessionManager::shared() {
  static auto* manager = new CrossAppLocalSessionManager();
  return *manager;
}

void LinkBrokerExportedObject::handleRequest(platform::XPCData request, const platform::XPCReceivedMessage&,
                                             Reply reply) {
  endpointReplyFromMainActor(
      [request = std::move(request)]() {
        // The metadata is read inside the main-actor task, so the backend gets what it holds when
        // the task runs, not when the message arrived.
        return handleSessionRequest(request, CrossAppLocalSessionManager::shared().sessionMetadata);
      },
      std::move(reply));
}

// The request must be a JSON object or array; otherwise the reader's error is thrown before the
// metadata is serialized. The request text is forwarded as received, not written out again from
// the parsed value.
platform::Async<platform::XPCData> handleSessionRequest(platform::XPCData request, boost::json::object metadata) {
  const std::string_view requestText = endpointBytesText(request);
  (void)platform::JSONSerialization::jsonObject(requestText);
  std::string sessionText = platform::JSONSerialization::string(metadata);
  if (!platform::utf8::isValid(requestText) || !platform::utf8::isValid(sessionText)) {
    throw NativeMethodError::executionFailed(std::string(kRequestNotUTF8));
  }
  std::optional<CrossAppBackendRequestEnvelope> params = CrossAppBackendRequestEnvelope();
  params->requestJSON = std::string(requestText);
  params->sessionJSON = std::move(sessionText);
  auto sending = TovelIPC::nodeStdio()->send<CrossAppBackendResponseEnvelope>(std::string(kCrossAppHandleRequestMethod),
                                                                              std::move(params));
  const CrossAppBackendResponseEnvelope response = co_await std::move(sending);
  co_return endpointCheckedAnswer(response.json, kResponseNotUTF8);
}

void CrossAppControllerExportedObject::handleRequest(platform::XPCData request,
                                                     const platform::XPCReceivedMessage& message, Reply reply) {
  // The caller is read here, on the connection's own queue.
  CrossAppCallerIdentity caller;
  // A caller that cannot be identified gets its error reply at once, and no main-actor task is
  // started for its request.
  try {
    if (!message.session()) throw NativeMethodError::executionFailed(std::string(kMissingConnection));
    caller = controllerCallerIdentity(CrossAppPeerConnection::of(message.peer()));
  } catch (...) {
    reply(std::nullopt, crossAppErrorDescription(std::current_exception()));
    return;
  }
  endpointReplyFromMainActor(
      [request = std::move(request), caller = std::move(caller)]() { return handleControllerRequest(request, caller); },
      std::move(reply));
}

// Describes this process, so a controller can confirm which application and pid answered.
boost::json::object crossAppPingMainReply() {
  boost::json::object reply;
  reply["bundleIdentifier"] = endpointMainBundleIdentifier();
  reply["method"] = kCrossAppPingMainMethod;
  reply["pid"] = static_cast<std::int32_t>(::getpid());
  reply["pong"] = true;
  reply["receivedAt"] = endpointIso8601Now();
  return reply;
}

// Stricter than the session handler: an array parses but is refused, because the method name is
// looked up in an object.
platform::Async<platform::XPCData> handleControllerRequest(platform::XPCData request, CrossAppCallerIdentity caller) {
  const std::string_view requestText = endpointBytesText(request);
  const boost::json::value parsed = platform::JSONSerialization::jsonObject(requestText);
  if (!parsed.is_object()) throw NativeMethodError::executionFailed(std::string(kControllerRequestNotObject));
  const boost::json::value* method = parsed.get_object().if_contains("method");
  // The ping returns before the backend is contacted, so it works even when the backend cannot
  // answer. A missing or non-string method is not an error here; the request simply goes on to the
  // backend.
  if (method && method->is_string() && method->get_string() == kCrossAppPingMainMethod) {
    co_return endpointTextBytes(platform::JSONSerialization::string(crossAppPingMainReply()));
  }
  if (!platform::utf8::isValid(requestText)) {
    throw NativeMethodError::executionFailed(std::string(kControllerRequestNotUTF8));
  }
  // The caller's details come from the peer's signing information and travel in their own field,
  // so nothing written in the request text can replace them.
  CrossAppControllerCallerIdentity identity;
  identity.bundleIdentifier = std::move(caller.bundleIdentifier);
  identity.executablePath = std::move(caller.executablePath);
  const platform::Data encoded = platform::JSONEncoder().encode(identity);
  // An executable path is raw bytes on disk and need not be UTF-8, so the encoded identity is
  // checked before it is put in a string field.
  if (!platform::utf8::isValid(encoded.asStringView())) {
    throw NativeMethodError::executionFailed(std::string(kCallerNotUTF8));
  }
  std::optional<CrossAppControllerBackendRequestEnvelope> params = CrossAppControllerBackendRequestEnvelope();
  params->requestJSON = std::string(requestText);
  params->callerJSON = std::string(encoded.asStringView());
  auto sending = TovelIPC::nodeStdio()->send<CrossAppBackendResponseEnvelope>(
      std::string(kCrossAppHandleControllerRequestMethod), std::move(params));
  const CrossAppBackendResponseEnvelope response = co_await std::move(sending);
  co_return endpointCheckedAnswer(response.json, kControllerResponseNotUTF8);
}

}  // namespace tovel

#pragma GCC diagnostic pop
