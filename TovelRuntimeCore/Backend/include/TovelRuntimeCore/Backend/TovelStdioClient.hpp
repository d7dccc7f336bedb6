#pragma once
// The runtime's end of the connection to the app's backend: it owns the
// handle of the backend's standard input, two byte-capped outbound queues
// drained by one writer task per connection, the requests awaiting replies
// and the delivery lanes of page traffic towards the web-view bridge. It
// builds every message the runtime sends and recognises every line the
// backend writes (see TovelStdioWireProtocol.hpp).
//
// An actor isolated to the main actor: every operation runs on the main
// thread, where the backend's output is read (BackendOutputReader.hpp), its
// native calls run and page traffic is delivered, so that handing a line,
// a call or an answer on takes no hop. The process has one,
// `TovelIPC::nodeStdio()` (TovelIPC.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Backend/TovelIPCError.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioWireProtocol.hpp"

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns about template arguments in anonymous namespaces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace tovel {

class TovelStdioClientSink;

/// A request as the typed request operation writes it: "id", "method" and,
/// when given, "params".
template <class Params>
struct TovelStdioRequest {
  std::string id;
  std::string method;
  std::optional<Params> params;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.container<platform::AnyCodingKey>();
    container.encode(id, "id");
    container.encode(method, "method");
    container.encodeIfPresent(params, "params");
  }
};

/// The error object of a reply; both members are required.
struct TovelStdioErrorInfo {
  std::string message;
  std::int64_t code = 0;

  static TovelStdioErrorInfo decode(platform::Decoder& decoder) {
    auto container = decoder.container<platform::AnyCodingKey>();
    TovelStdioErrorInfo info;
    info.message = container.decode<std::string>("message");
    info.code = container.decode<std::int64_t>("code");
    return info;
  }
};

/// A reply to a request: a string "id", and an optional "result" and
/// "error" (null counts as absent).
template <class Result>
struct TovelStdioResponse {
  std::string id;
  std::optional<Result> result;
  std::optional<TovelStdioErrorInfo> error;

  static TovelStdioResponse decode(platform::Decoder& decoder) {
    auto container = decoder.container<platform::AnyCodingKey>();
    TovelStdioResponse response;
    response.id = container.decode<std::string>("id");
    response.result = container.decodeIfPresent<Result>("result");
    response.error = container.decodeIfPresent<TovelStdioErrorInfo>("error");
    return response;
  }
};

class TovelStdioClient final : public platform::Actor {
 public:
  /// A frame is one message followed by one line feed.
  using Frame = std::shared_ptr<const std::string>;
  /// Writes one whole frame to the handle, or throws.
  using FrameWriter =
      std::function<platform::Async<void>(Frame frame, std::shared_ptr<platform::FileHandle> handle)>;

  /// Byte caps of the outbound queues (frames, line feed included).
  static constexpr std::int64_t maximumPriorityOutboundBytes = 65536;
  static constexpr std::int64_t maximumOutboundBytes = 16777216;
  /// How long a request waits for its reply.
  static constexpr std::chrono::seconds requestTimeout{30};

  /// A disconnected client. `identifier` names it in logs ("host" for the
  /// shared one); without a writer, frames are written by `writeOffActor`.
  /// Tracing is on when "TOVEL_IPC_TRACE" is "1" at creation.
  static std::shared_ptr<TovelStdioClient> make(std::string identifier, FrameWriter frameWriter = {});

  /// Installs the sink that every client hands page lines and native calls
  /// to (TovelStdioClientSink.hpp); answers the one it replaces. The sink
  /// must outlive its use; null uninstalls it.
  static TovelStdioClientSink* installSink(TovelStdioClientSink* sink);
  /// The installed sink; a process without one ends with a fatal error.
  static TovelStdioClientSink& sink();

  /// The default writer: the blocking write runs on the blocking pool.
  static platform::Async<void> writeOffActor(Frame frame, std::shared_ptr<platform::FileHandle> handle);

  const std::string& identifier() const noexcept { return identifier_; }
  bool traceEnabled() const noexcept { return traceEnabled_; }

  // Connection.

  /// Connects to the standard input of a (new) backend; a new generation
  /// begins and both queues start empty. Waiting requests and delivery lanes
  /// are left as they are.
  platform::Async<void> connect(std::shared_ptr<platform::FileHandle> stdinHandle);
  /// Drops the handle (without closing it) and the queued frames, fails the
  /// waiting requests with `platform::CancellationError` and cancels the
  /// delivery lanes.
  platform::Async<void> disconnect();
  /// `disconnect()` when connected to exactly `handle`; whether it was.
  platform::Async<bool> disconnect(std::shared_ptr<platform::FileHandle> handle);

  // Sending. Nothing here waits for the bytes to reach the pipe.

  /// An event on the normal queue; "params" when `paramsData` parses to an
  /// object or array. Logs a warning when not connected.
  platform::Async<void> sendEventData(std::string method, std::optional<std::string> paramsData);
  /// As `sendEventData`, on the priority queue; whether it was queued.
  platform::Async<bool> sendPriorityEventData(std::string method, std::optional<std::string> paramsData);
  /// One complete message from the web-view bridge, queued unchanged; whether
  /// it was queued.
  platform::Async<bool> sendRawMessageData(std::string message);
  /// An event whose "params" is the JSON form of `params`, whatever its kind.
  template <platform::Encodable Params>
  platform::Async<void> sendEvent(std::string method, std::optional<Params> params);

  /// A request whose params are JSON bytes (used when they parse to an object
  /// or array); returns the decoded result or throws `TovelIPCError`,
  /// `platform::CancellationError` (disconnect) or the decoder's error.
  template <platform::Decodable Result>
  platform::Async<Result> sendData(std::string method, std::optional<std::string> paramsData);
  /// A request whose params are encoded with the default JSON encoder (left
  /// out when absent); returns and throws as `sendData`.
  template <platform::Decodable Result, platform::Encodable Params>
  platform::Async<Result> send(std::string method, std::optional<Params> params);
  template <platform::Decodable Result>
  platform::Async<Result> send(std::string method);

  // Receiving.

  /// One line of the backend's output (without its line feed): whether it
  /// was a protocol message. Lines that are not belong to the backend log.
  platform::Async<bool> handleLineData(std::string line);
  /// One line read from the backend whose standard input is `backend`. Only
  /// the connected backend's lines are messages: once another backend is
  /// connected (or none), the lines its reader still finds are the gone
  /// backend's output, logged and never run or answered.
  platform::Async<bool> handleLineData(std::string line, std::shared_ptr<platform::FileHandle> backend);
  /// `handleLineData(line, backend)` for code already isolated to the client
  /// (the main actor); `line` is left as it was when it was no message. The
  /// native calls and new delivery lanes of the lines taken wait for
  /// `startTakenWork()`.
  bool takeLine(std::string& line, const std::shared_ptr<platform::FileHandle>& backend);
  /// After lines read together were taken: starts their native calls and
  /// new delivery lanes right here, in the order of their lines, each
  /// running until it ends or first suspends, in one task that begins at
  /// once (the client's executor is the current one). Work that a task
  /// already queued will take is left to it.
  void startTakenWork();
  /// Resumes the request waiting for `id` with the reply line; whether one
  /// was waiting.
  platform::Async<bool> completePendingRequest(std::string id, std::string data);

  /// What the connection holds at the moment (diagnostics and tests).
  struct State {
    bool isConnected = false;
    std::size_t normalFrames = 0;
    std::size_t normalHeadIndex = 0;
    std::int64_t normalBytes = 0;
    std::size_t priorityFrames = 0;
    std::size_t priorityHeadIndex = 0;
    std::int64_t priorityBytes = 0;
    bool writerRunning = false;
    bool didLogOutboundBackpressure = false;
    std::size_t pendingRequests = 0;
    std::size_t deliveryLanes = 0;
    std::unordered_map<std::string, std::int64_t> deliveryLaneDepths;
  };
  platform::Async<State> state();

  explicit TovelStdioClient(std::string identifier, FrameWriter frameWriter, bool traceEnabled);

 private:
  struct OutboundQueue {
    std::vector<Frame> frames;
    std::size_t headIndex = 0;
    std::int64_t bytes = 0;
  };

  /// The messages of one lane key that wait for their delivery, handed to
  /// the bridge one after the other by the lane's one task.
  struct DeliveryLane {
    /// The messages from `head` on wait; the room before it is taken again
    /// once all are out (a lane mostly carries one message).
    std::vector<std::string> messages;
    std::size_t head = 0;
    /// One message is inside the bridge.
    bool delivering = false;
    /// Set when the lanes are cleared (disconnect, write failure): the task
    /// delivers nothing more.
    bool withdrawn = false;

    bool hasWaiting() const { return head < messages.size(); }
    /// Messages queued or inside the bridge.
    std::int64_t depth() const { return static_cast<std::int64_t>(messages.size() - head) + (delivering ? 1 : 0); }
  };

  using ReplyContinuation = platform::CheckedThrowingContinuation<std::string>;

  std::shared_ptr<TovelStdioClient> self() {
    return std::static_pointer_cast<TovelStdioClient>(shared_from_this());
  }
  bool connected() const noexcept { return isConnected_ && stdinHandle_ != nullptr; }

  // Outbound writer.
  bool writeMessageData(std::string message, const std::shared_ptr<platform::FileHandle>& handle, bool priority);
  bool writeAtOnceIfNothingWaits(const std::string& frame, bool priority);
  void writeWaitingFramesNow();
  bool writePayload(const boost::json::value& payload, const std::shared_ptr<platform::FileHandle>& handle,
                    bool priority);
  void startOutboundWriterIfNeeded();
  platform::Async<void> runOutboundWriter(platform::UUID generation);
  std::size_t writeWaitingFramesAtOnce(std::exception_ptr& failure);
  void advanceAfterWrite(bool fromPriority, std::int64_t frameSize);
  static void compact(OutboundQueue& queue);
  void handleOutboundWriteFailure(std::exception_ptr error, platform::UUID generation);
  void emptyOutboundQueues();
  void cancelDeliveryLanes();

  // Events.
  platform::Async<void> sendEventValueData(std::string method, std::optional<std::string> encodedParams);

  // Receiving.
  bool handleLine(std::string& line);

  // Requests.
  static std::string buildDictionaryRequest(const std::string& id, const std::string& method,
                                            const std::optional<std::string>& paramsData);
  platform::Async<std::string> awaitReply(std::string id, std::string request, const char* label);
  void beginRequest(const std::string& id, std::string request, ReplyContinuation continuation);
  bool resumePendingRequest(const std::string& id, std::string data);
  platform::Async<void> expireRequest(std::string id);
  template <class Result>
  static Result interpretReply(const std::string& reply);

  // Native calls.
  /// Starts the native call; takes the parameters out of `params` (the
  /// line's parsed "params" member, if any).
  void handleBackendRequest(std::string requestId, std::string method, boost::json::value* params);
  platform::Async<void> runWorkerCall(std::string requestId, std::string nativeName,
                                      std::optional<std::string> paramsData, double receivedAt,
                                      platform::UUID generation);
  struct NativeCall;
  struct LaneStart;
  struct InboundStarts;
  struct InboundRun;
  struct DetachedStart;
  struct NativeAnswer;
  struct NativeAnswers;
  /// Queues a native call to start. Native calls and new delivery lanes
  /// queued before a task takes them start together, in the order they came.
  void dispatchNativeCall(NativeCall call);
  /// Starts a task for the queued starts unless one is queued already, or
  /// lines are being taken (`startTakenWork` does it then).
  void scheduleInboundStarts();
  /// On the main actor: starts every native call and delivery lane queued so
  /// far, one after the other, and answers the calls that finish at once
  /// together. Ends after the last of them.
  static platform::Async<void> runInboundStarts(std::weak_ptr<TovelStdioClient> client,
                                                std::shared_ptr<InboundStarts> starts);
  /// One call of a run: starts at once, ends whenever the method does.
  static DetachedStart runNativeCall(std::shared_ptr<InboundRun> run, NativeCall call);
  /// One lane of a run: starts at once, ends with the lane.
  static DetachedStart runDeliveryLane(std::shared_ptr<InboundRun> run, LaneStart start);
  /// From any thread: queues the answers of finished native calls for the
  /// actor, which writes queued answers in the order they came.
  void queueNativeAnswers(std::vector<NativeAnswer> answers);
  void writeQueuedNativeAnswers();
  void sendResponse(const std::string& requestId, const boost::json::value& result, const platform::UUID& generation);
  void sendErrorResponse(const std::string& requestId, const std::exception_ptr& error,
                         const platform::UUID& generation);
  bool answerStillBelongsHere(const std::string& requestId, const platform::UUID& generation);

  // Delivery lanes.
  void enqueueBridgeMessageDelivery(std::string message, std::string laneKey);
  /// A lane's deliveries: its messages one after the other until none
  /// waits, then the lane ends.
  static platform::Async<void> drainDeliveryLane(std::weak_ptr<TovelStdioClient> client,
                                                 std::shared_ptr<DeliveryLane> lane, std::string laneKey, bool trace);
  void retireDeliveryLane(const std::string& laneKey, const std::shared_ptr<DeliveryLane>& lane);

  const std::string identifier_;
  FrameWriter frameWriter_;
  /// The default writer is in use: small frames that fit the pipe are then
  /// written by the writer loop itself, several with one system call.
  const bool writesSmallFramesDirectly_;
  /// Holds the frames of one such write; kept for its capacity.
  std::string batchBuffer_;
  /// While set, queued frames wait to be written together afterwards.
  bool collectingFrames_ = false;
  std::shared_ptr<platform::FileHandle> stdinHandle_;
  bool isConnected_ = false;
  std::unordered_map<std::string, ReplyContinuation> pendingRequests_;
  std::unordered_map<std::string, std::shared_ptr<DeliveryLane>> deliveryLanes_;
  OutboundQueue outbound_;
  OutboundQueue priorityOutbound_;
  std::optional<platform::Task<void>> outboundWriterTask_;
  platform::UUID connectionGeneration_;
  bool didLogOutboundBackpressure_ = false;
  /// Advances whenever the delivery lanes are cleared, so that deliveries
  /// queued before leave the lanes created afterwards alone.
  const bool traceEnabled_;
  /// Native calls and new delivery lanes waiting to start.
  const std::shared_ptr<InboundStarts> inboundStarts_;
  /// Set while the output reader takes lines: what they start waits for
  /// `startTakenWork`.
  bool takingLines_ = false;
  /// Answers of native calls on their way from the main actor to this one.
  const std::shared_ptr<NativeAnswers> nativeAnswers_;
};

/// The domain and code a failed native call reports to the backend.
struct NativeErrorDomainAndCode {
  std::string domain;
  std::int64_t code = 0;
};
/// An `OSError` gives the OSStatus domain and its status; an error whose
/// underlying platform error is in the OSStatus domain gives that one's
/// domain and code; any other error its own platform domain and code.
NativeErrorDomainAndCode nativeErrorDomainAndCode(const std::exception_ptr& error);

// Templates.

template <platform::Encodable Params>
platform::Async<void> TovelStdioClient::sendEvent(std::string method, std::optional<Params> params) {
  std::optional<std::string> encoded;
  if (params) {
    try {
      encoded = std::string(platform::JSONEncoder().encode(*params).asStringView());
    } catch (const std::exception&) {
      encoded.reset();
    }
  }
  co_await sendEventValueData(std::move(method), std::move(encoded));
}

template <class Result>
Result TovelStdioClient::interpretReply(const std::string& reply) {
  auto response = platform::JSONDecoder().decode<TovelStdioResponse<Result>>(std::string_view(reply));
  if (response.error) throw TovelIPCError::serverError(response.error->message, response.error->code);
  if (response.result) return std::move(*response.result);
  throw TovelIPCError::invalidResponse();
}

template <platform::Decodable Result>
platform::Async<Result> TovelStdioClient::sendData(std::string method, std::optional<std::string> paramsData) {
  if (!connected()) throw TovelIPCError::notConnected();
  std::string id = stdio::newRequestId();
  std::string request = buildDictionaryRequest(id, method, paramsData);
  std::string reply = co_await awaitReply(std::move(id), std::move(request), "sendData(_:paramsData:)");
  co_return interpretReply<Result>(reply);
}

template <platform::Decodable Result, platform::Encodable Params>
platform::Async<Result> TovelStdioClient::send(std::string method, std::optional<Params> params) {
  if (!connected()) throw TovelIPCError::notConnected();
  TovelStdioRequest<Params> record;
  record.id = stdio::newRequestId();
  record.method = std::move(method);
  record.params = std::move(params);
  std::string request(platform::JSONEncoder().encode(record).asStringView());
  std::string reply = co_await awaitReply(std::move(record.id), std::move(request), "send(_:params:)");
  co_return interpretReply<Result>(reply);
}

template <platform::Decodable Result>
platform::Async<Result> TovelStdioClient::send(std::string method) {
  if (!connected()) throw TovelIPCError::notConnected();
  TovelStdioRequest<bool> record;
  record.id = stdio::newRequestId();
  record.method = std::move(method);
  std::string request(platform::JSONEncoder().encode(record).asStringView());
  std::string reply = co_await awaitReply(std::move(record.id), std::move(request), "send(_:params:)");
  co_return interpretReply<Result>(reply);
}

}  // namespace tovel

#pragma GCC diagnostic pop
