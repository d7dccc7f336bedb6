#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <span>
#include <variant>
#include <string_view>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/JSONSerializationStorage.hpp"
#include "Platform/IO/Sigpipe.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Runtime/InstalledImplementation.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClientSink.hpp"

namespace tovel {

namespace json = boost::json;
using pelmora::Log::MessageEvent;

namespace {

constexpr auto& ipcDomain = pelmora::Log::Domains::tovelIPC;
constexpr std::string_view traceVariable = "TOVEL_IPC_TRACE";
/// The platform's domain of OSStatus codes.
constexpr std::string_view osStatusErrorDomain = "NSOSStatusErrorDomain";
constexpr std::string_view failedToSendMessage = "[TovelStdio] Failed to send message";
constexpr std::string_view cannotSendEvent = "[TovelStdio] Cannot send event - not connected";

bool traceFromEnvironment() {
  const char* value = std::getenv(traceVariable.data());
  return value != nullptr && std::string_view(value) == "1";
}

/// Seconds on the continuous clock (system uptime; a test's manual clock).
double uptimeSeconds() {
  return std::chrono::duration<double>(platform::ContinuousClock::now().time_since_epoch()).count();
}

/// Whole milliseconds between two uptimes, truncated toward zero.
std::string elapsedMilliseconds(double from, double to) {
  return std::to_string(static_cast<long long>((to - from) * 1000.0));
}

/// The parameters of an event or request: the bytes' JSON when they parse to
/// an object or array (or, with fragments allowed, to any value).
std::optional<json::value> parsedParams(const std::optional<std::string>& data, bool fragmentsAllowed = false) {
  if (!data) return std::nullopt;
  try {
    return platform::JSONSerialization::jsonObject(std::string_view(*data), {.fragmentsAllowed = fragmentsAllowed});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// One warning for native calls of a gone backend that were not started.
void logDroppedNativeCalls(std::size_t count) {
  const auto calls = std::to_string(count);
  pelmora::logger::warning(ipcDomain, "[TovelStdio] Dropping native calls of a backend that is gone",
                           {.event = [&](MessageEvent& event) { event.metadata["count"] = calls; }});
}

void failPendingRequests(std::unordered_map<std::string, platform::CheckedThrowingContinuation<std::string>> pending,
                         const std::exception_ptr& error) {
  for (auto& [id, continuation] : pending) continuation.resumeThrowing(error);
}

}  // namespace

NativeErrorDomainAndCode nativeErrorDomainAndCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const pelmora::OSError& osError) {
    return {std::string(osStatusErrorDomain), static_cast<std::int64_t>(osError.status())};
  } catch (...) {
  }
  platform::Error record = platform::Error::fromException(error);
  if (const auto* underlying = record.userInfo().get<platform::Error>(platform::NSUnderlyingErrorKey);
      underlying != nullptr && underlying->domain() == osStatusErrorDomain) {
    return {underlying->domain(), underlying->code()};
  }
  return {record.domain(), record.code()};
}

namespace {

using WriterFunction = platform::Async<void> (*)(TovelStdioClient::Frame, std::shared_ptr<platform::FileHandle>);

bool isDefaultWriter(const TovelStdioClient::FrameWriter& writer) {
  const auto* function = writer.target<WriterFunction>();
  return function != nullptr && *function == &TovelStdioClient::writeOffActor;
}

/// Starts an answer's text with `{"id":"<id>",` when the id needs no
/// escaping (printable ASCII without quote or backslash, as ids are);
/// whether it did.
bool appendAnswerStart(std::string& text, std::string_view id) {
  for (const char character : id) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') return false;
  }
  text.reserve(id.size() + 40);
  text += "{\"id\":\"";
  text += id;
  text += "\",";
  return true;
}

/// Appends the JSON text of `value` (any kind); throws as the serializer.
void appendJSON(std::string& text, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      text += "null";
      return;
    case json::kind::bool_:
      text += value.get_bool() ? "true" : "false";
      return;
    default:
      text += platform::JSONSerialization::string(value, {.fragmentsAllowed = true});
      return;
  }
}

}  // namespace

struct TovelStdioClient::NativeCall {
  std::string requestId;
  std::string nativeName;
  /// The call's parameter object; absent when it sent none or no object.
  std::optional<json::object> parameters;
  double receivedAt = 0;
  /// The generation of the connection the call arrived on.
  platform::UUID generation;
};

/// A new delivery lane, delivered from its first message on.
struct TovelStdioClient::LaneStart {
  std::shared_ptr<DeliveryLane> lane;
  std::string laneKey;
  bool trace = false;
};

/// What the lines asked to start, in their order; touched on the main actor
/// only, where the client lives.
struct TovelStdioClient::InboundStarts {
  std::vector<std::variant<NativeCall, LaneStart>> waiting;
  /// A task that takes `waiting` is started and has not taken it.
  bool runQueued = false;
};

/// The calls and lanes one main-actor task started; touched on the main
/// actor only (a call or lane that suspends comes back there to end).
struct TovelStdioClient::InboundRun {
  std::weak_ptr<TovelStdioClient> client;
  /// While the task starts the calls: the answers of those that finished
  /// at once, written together afterwards.
  bool starting = true;
  std::vector<NativeAnswer> finished;
  /// Calls and lanes that have not ended yet. The task ends after the last
  /// of them, so that those that suspend resume as part of a live task.
  std::size_t running = 0;
  std::optional<platform::CheckedContinuation<void>> allEnded;
};

/// A coroutine that starts when called and frees itself when it ends.
struct TovelStdioClient::DetachedStart {
  struct promise_type {
    DetachedStart get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

struct TovelStdioClient::NativeAnswer {
  std::string requestId;
  platform::UUID generation;
  json::value result;
  /// Set when the call failed.
  std::exception_ptr error;
};

struct TovelStdioClient::NativeAnswers {
  std::mutex mutex;
  std::vector<NativeAnswer> waiting;
  /// A job of the actor that writes `waiting` is queued and has not begun.
  bool writeQueued = false;
  /// Native calls on the main actor that have not queued their answer yet.
  std::size_t running = 0;
};

namespace {

constinit InstalledImplementation<TovelStdioClientSink> installedSink{
    "The backend client has no sink for pages and native calls: the runtime was not assembled"};

}  // namespace

TovelStdioClientSink* TovelStdioClient::installSink(TovelStdioClientSink* sink) {
  return installedSink.install(sink);
}

TovelStdioClientSink& TovelStdioClient::sink() { return installedSink.installed(); }

TovelStdioClient::TovelStdioClient(std::string identifier, FrameWriter frameWriter, bool traceEnabled)
    : platform::Actor(platform::MainActor::shared().executor()),
      identifier_(std::move(identifier)),
      frameWriter_(std::move(frameWriter)),
      writesSmallFramesDirectly_(isDefaultWriter(frameWriter_)),
      traceEnabled_(traceEnabled),
      inboundStarts_(std::make_shared<InboundStarts>()),
      nativeAnswers_(std::make_shared<NativeAnswers>()) {}

std::shared_ptr<TovelStdioClient> TovelStdioClient::make(std::string identifier, FrameWriter frameWriter) {
  if (!frameWriter) frameWriter = &TovelStdioClient::writeOffActor;
  return std::make_shared<TovelStdioClient>(std::move(identifier), std::move(frameWriter), traceFromEnvironment());
}

namespace {

/// Whether the descriptor has room: a pipe that reports room takes up to
/// PIPE_BUF bytes at once.
bool pollsWritable(int descriptor) {
  pollfd entry{};
  entry.fd = descriptor;
  entry.events = POLLOUT;
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0 &&
         (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

/// The system refused a write that must not wait (an older kernel): from
/// then on the room is asked for first.
std::atomic<bool> writesThatMustNotWaitRefused{false};

/// Writes a frame of at most PIPE_BUF bytes when the descriptor takes it
/// without waiting, which a pipe does all at once or not at all; whether it
/// was written. Throws the write's error.
bool writeWithoutWaiting(platform::FileHandle& handle, const char* data, std::size_t size) {
  const int descriptor = handle.fileDescriptor();
  if (descriptor < 0 || size > PIPE_BUF) return false;
  if (!writesThatMustNotWaitRefused.load(std::memory_order_relaxed)) {
    platform::io::blockSigpipeOnThisThread();  // EPIPE instead of the signal
    iovec bytes{const_cast<char*>(data), size};
    for (;;) {
      const ssize_t count = ::pwritev2(descriptor, &bytes, 1, -1, RWF_NOWAIT);
      if (count >= 0) {
        const auto written = static_cast<std::size_t>(count);
        // Only a descriptor other than a pipe takes part of it.
        if (written < size) {
          handle.write(std::span(reinterpret_cast<const std::uint8_t*>(data) + written, size - written));
        }
        return true;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return false;
      if (error == EOPNOTSUPP) {
        writesThatMustNotWaitRefused.store(true, std::memory_order_relaxed);
        break;
      }
      if (error == EPIPE) platform::io::discardRaisedSigpipe();
      throw platform::Error::posix(error);
    }
  }
  if (!pollsWritable(descriptor)) return false;
  handle.write(std::span(reinterpret_cast<const std::uint8_t*>(data), size));
  return true;
}

void writeFrame(const TovelStdioClient::Frame& frame, const std::shared_ptr<platform::FileHandle>& handle) {
  handle->write(std::span(reinterpret_cast<const std::uint8_t*>(frame->data()), frame->size()));
}

}  // namespace

platform::Async<void> TovelStdioClient::writeOffActor(Frame frame, std::shared_ptr<platform::FileHandle> handle) {
  // A small frame that fits the pipe now is written at once; anything that
  // may wait for the backend to read is written on the blocking pool, so the
  // actor is never held up by a backend that does not read.
  if (writeWithoutWaiting(*handle, frame->data(), frame->size())) co_return;
  auto write = platform::performBlocking([frame, handle] { writeFrame(frame, handle); });
  co_await write;
}

// Connection.

platform::Async<void> TovelStdioClient::connect(std::shared_ptr<platform::FileHandle> stdinHandle) {
  if (outboundWriterTask_) outboundWriterTask_->cancel();
  outboundWriterTask_.reset();
  connectionGeneration_ = platform::UUID();
  stdinHandle_ = std::move(stdinHandle);
  isConnected_ = true;
  emptyOutboundQueues();
  didLogOutboundBackpressure_ = false;
  if (traceEnabled_) {
    pelmora::logger::info(ipcDomain, "[TovelStdio] Connected to stdio transport (" + identifier_ + ")");
  }
  co_return;
}

platform::Async<void> TovelStdioClient::disconnect() {
  isConnected_ = false;
  connectionGeneration_ = platform::UUID();
  if (outboundWriterTask_) outboundWriterTask_->cancel();
  outboundWriterTask_.reset();
  emptyOutboundQueues();
  didLogOutboundBackpressure_ = false;
  stdinHandle_.reset();
  failPendingRequests(std::exchange(pendingRequests_, {}), std::make_exception_ptr(platform::CancellationError()));
  cancelDeliveryLanes();
  co_return;
}

platform::Async<bool> TovelStdioClient::disconnect(std::shared_ptr<platform::FileHandle> handle) {
  if (stdinHandle_ == nullptr || stdinHandle_ != handle) co_return false;
  co_await disconnect();
  co_return true;
}

void TovelStdioClient::emptyOutboundQueues() {
  for (OutboundQueue* queue : {&outbound_, &priorityOutbound_}) {
    queue->frames.clear();
    queue->headIndex = 0;
    queue->bytes = 0;
  }
}

void TovelStdioClient::cancelDeliveryLanes() {
  // Messages not yet handed to the bridge are withdrawn; one inside the
  // bridge call runs to its end.
  for (auto& [key, lane] : deliveryLanes_) {
    lane->messages.clear();
    lane->head = 0;
    lane->withdrawn = true;
  }
  deliveryLanes_.clear();
}

// Outbound writer.

bool TovelStdioClient::writeMessageData(std::string message, const std::shared_ptr<platform::FileHandle>& handle,
                                        bool priority) {
  if (!isConnected_ || stdinHandle_ == nullptr || handle != stdinHandle_) return false;
  const auto frameSize = static_cast<std::int64_t>(message.size()) + 1;
  OutboundQueue& queue = priority ? priorityOutbound_ : outbound_;
  const std::int64_t cap = priority ? maximumPriorityOutboundBytes : maximumOutboundBytes;
  if (cap - queue.bytes < frameSize) {
    if (!priority) {
      if (didLogOutboundBackpressure_) return false;
      didLogOutboundBackpressure_ = true;
    }
    const auto buffered = std::to_string(queue.bytes);
    const auto messageBytes = std::to_string(frameSize);
    const auto maximum = std::to_string(cap);
    pelmora::logger::error(ipcDomain,
                           priority ? "[TovelStdio] Priority outbound buffer full; dropping message"
                                    : "[TovelStdio] Outbound buffer full; dropping message",
                           {.event = [&](MessageEvent& event) {
                             event.metadata["buffered_bytes"] = buffered;
                             event.metadata["message_bytes"] = messageBytes;
                             event.metadata["maximum_bytes"] = maximum;
                           }});
    return false;
  }
  message.push_back('\n');
  if (!collectingFrames_ && writeAtOnceIfNothingWaits(message, priority)) return true;
  queue.frames.push_back(std::make_shared<const std::string>(std::move(message)));
  queue.bytes += frameSize;
  if (!collectingFrames_) startOutboundWriterIfNeeded();
  return true;
}

void TovelStdioClient::writeWaitingFramesNow() {
  // Only while no writer runs: otherwise a frame may be in flight.
  if (!writesSmallFramesDirectly_ || outboundWriterTask_ || !connected()) return;
  for (;;) {
    std::exception_ptr failure;
    const std::size_t written = writeWaitingFramesAtOnce(failure);
    if (failure) {
      handleOutboundWriteFailure(failure, connectionGeneration_);
      return;
    }
    if (written == 0) return;
  }
}

bool TovelStdioClient::writeAtOnceIfNothingWaits(const std::string& frame, bool priority) {
  // With nothing queued and no writer running, a frame the pipe takes at once
  // is written now, as the writer would write it next, without starting the
  // writer task.
  if (!writesSmallFramesDirectly_ || outboundWriterTask_ ||
      priorityOutbound_.headIndex < priorityOutbound_.frames.size() ||
      outbound_.headIndex < outbound_.frames.size()) {
    return false;
  }
  try {
    if (!writeWithoutWaiting(*stdinHandle_, frame.data(), frame.size())) return false;
  } catch (...) {
    handleOutboundWriteFailure(std::current_exception(), connectionGeneration_);
    return true;
  }
  // The normal queue is empty again, below half its cap.
  if (!priority) didLogOutboundBackpressure_ = false;
  return true;
}

bool TovelStdioClient::writePayload(const json::value& payload, const std::shared_ptr<platform::FileHandle>& handle,
                                    bool priority) {
  std::string text;
  try {
    text = platform::JSONSerialization::string(payload);
  } catch (const std::exception&) {
    pelmora::logger::error(ipcDomain, failedToSendMessage, {.underlying = pelmora::AnyError::current()});
    return false;
  }
  return writeMessageData(std::move(text), handle, priority);
}

void TovelStdioClient::startOutboundWriterIfNeeded() {
  if (outboundWriterTask_) return;
  if (priorityOutbound_.headIndex >= priorityOutbound_.frames.size() &&
      outbound_.headIndex >= outbound_.frames.size()) {
    return;
  }
  std::weak_ptr<TovelStdioClient> weak = self();
  platform::UUID generation = connectionGeneration_;
  outboundWriterTask_.emplace(
      [weak, generation]() -> platform::Async<void> {
        auto client = weak.lock();
        if (!client) co_return;
        co_await client->runOutboundWriter(generation);
      },
      platform::TaskOptions().withIsolation(platform::Isolation(executor())).withName("backend outbound writer"));
}

platform::Async<void> TovelStdioClient::runOutboundWriter(platform::UUID generation) {
  for (;;) {
    if (platform::isCurrentTaskCancelled() || !isConnected_ || connectionGeneration_ != generation ||
        stdinHandle_ == nullptr) {
      break;
    }
    const bool fromPriority = priorityOutbound_.headIndex < priorityOutbound_.frames.size();
    if (!fromPriority && outbound_.headIndex >= outbound_.frames.size()) break;

    if (writesSmallFramesDirectly_) {
      std::exception_ptr failure;
      const std::size_t written = writeWaitingFramesAtOnce(failure);
      if (failure) {
        handleOutboundWriteFailure(failure, generation);
        co_return;
      }
      if (written > 0) continue;
    }

    OutboundQueue& source = fromPriority ? priorityOutbound_ : outbound_;
    Frame frame = source.frames[source.headIndex];
    std::shared_ptr<platform::FileHandle> handle = stdinHandle_;

    std::exception_ptr failure;
    try {
      auto write = frameWriter_(frame, handle);
      co_await std::move(write);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      handleOutboundWriteFailure(failure, generation);
      co_return;
    }
    // The connection was replaced or closed while the frame was written: the
    // queues belong to someone else now.
    if (connectionGeneration_ != generation) co_return;

    OutboundQueue& written = fromPriority ? priorityOutbound_ : outbound_;
    if (written.headIndex >= written.frames.size()) co_return;
    advanceAfterWrite(fromPriority, static_cast<std::int64_t>(frame->size()));
  }
  if (connectionGeneration_ == generation) {
    outboundWriterTask_.reset();
    startOutboundWriterIfNeeded();
  }
}

std::size_t TovelStdioClient::writeWaitingFramesAtOnce(std::exception_ptr& failure) {
  // The frames that go next, in the order the loop would write them one by
  // one (priority frames first), as long as together they fit one atomic
  // pipe write. The write happens within this turn of the actor, so nothing
  // can be queued or reconnected between the frames: writing them together
  // is the same as writing them one after the other.
  std::size_t total = 0;
  std::size_t priorityCount = 0;
  std::size_t normalCount = 0;
  for (std::size_t index = priorityOutbound_.headIndex; index < priorityOutbound_.frames.size(); ++index) {
    const std::size_t size = priorityOutbound_.frames[index]->size();
    if (total + size > PIPE_BUF) break;
    total += size;
    ++priorityCount;
  }
  if (priorityOutbound_.headIndex + priorityCount == priorityOutbound_.frames.size()) {
    for (std::size_t index = outbound_.headIndex; index < outbound_.frames.size(); ++index) {
      const std::size_t size = outbound_.frames[index]->size();
      if (total + size > PIPE_BUF) break;
      total += size;
      ++normalCount;
    }
  }
  const std::size_t count = priorityCount + normalCount;
  if (count == 0) return 0;

  const std::string* bytes = nullptr;
  if (count == 1) {
    bytes = priorityCount == 1 ? priorityOutbound_.frames[priorityOutbound_.headIndex].get()
                               : outbound_.frames[outbound_.headIndex].get();
  } else {
    batchBuffer_.clear();
    for (std::size_t index = 0; index < priorityCount; ++index) {
      batchBuffer_ += *priorityOutbound_.frames[priorityOutbound_.headIndex + index];
    }
    for (std::size_t index = 0; index < normalCount; ++index) {
      batchBuffer_ += *outbound_.frames[outbound_.headIndex + index];
    }
    bytes = &batchBuffer_;
  }
  try {
    if (!writeWithoutWaiting(*stdinHandle_, bytes->data(), bytes->size())) return 0;
  } catch (...) {
    failure = std::current_exception();
    return 0;
  }
  for (std::size_t index = 0; index < priorityCount; ++index) {
    advanceAfterWrite(true, static_cast<std::int64_t>(priorityOutbound_.frames[priorityOutbound_.headIndex]->size()));
  }
  for (std::size_t index = 0; index < normalCount; ++index) {
    advanceAfterWrite(false, static_cast<std::int64_t>(outbound_.frames[outbound_.headIndex]->size()));
  }
  return count;
}

void TovelStdioClient::advanceAfterWrite(bool fromPriority, std::int64_t frameSize) {
  OutboundQueue& written = fromPriority ? priorityOutbound_ : outbound_;
  written.headIndex += 1;
  compact(written);
  const std::int64_t remaining = written.bytes - frameSize;
  written.bytes = std::max<std::int64_t>(remaining, 0);
  if (!fromPriority && remaining < maximumOutboundBytes / 2) didLogOutboundBackpressure_ = false;
}

void TovelStdioClient::compact(OutboundQueue& queue) {
  if (queue.headIndex == queue.frames.size()) {
    queue.frames.clear();
    queue.headIndex = 0;
  } else if (queue.headIndex >= 1024 && queue.headIndex >= queue.frames.size() / 2) {
    queue.frames.erase(queue.frames.begin(), queue.frames.begin() + static_cast<std::ptrdiff_t>(queue.headIndex));
    queue.headIndex = 0;
  }
}

void TovelStdioClient::handleOutboundWriteFailure(std::exception_ptr error, platform::UUID generation) {
  if (connectionGeneration_ != generation) return;
  pelmora::logger::error(ipcDomain, failedToSendMessage, {.underlying = pelmora::AnyError::fromException(error)});
  isConnected_ = false;
  connectionGeneration_ = platform::UUID();
  outboundWriterTask_.reset();
  emptyOutboundQueues();
  if (auto handle = std::exchange(stdinHandle_, nullptr)) {
    try {
      handle->close();
    } catch (...) {
      // The connection is gone either way.
    }
  }
  failPendingRequests(std::exchange(pendingRequests_, {}), std::make_exception_ptr(TovelIPCError::notConnected()));
  cancelDeliveryLanes();
}

// Sending.

platform::Async<void> TovelStdioClient::sendEventData(std::string method, std::optional<std::string> paramsData) {
  if (!connected()) {
    pelmora::logger::warning(ipcDomain, cannotSendEvent);
    co_return;
  }
  json::object event;
  event["method"] = method;
  if (auto params = parsedParams(paramsData)) event["params"] = std::move(*params);
  writePayload(json::value(std::move(event)), stdinHandle_, false);
}

platform::Async<void> TovelStdioClient::sendEventValueData(std::string method,
                                                           std::optional<std::string> encodedParams) {
  if (!connected()) {
    pelmora::logger::warning(ipcDomain, cannotSendEvent);
    co_return;
  }
  json::object event;
  event["method"] = method;
  if (auto params = parsedParams(encodedParams, /*fragmentsAllowed=*/true)) event["params"] = std::move(*params);
  writePayload(json::value(std::move(event)), stdinHandle_, false);
}

platform::Async<bool> TovelStdioClient::sendPriorityEventData(std::string method,
                                                              std::optional<std::string> paramsData) {
  if (!connected()) {
    pelmora::logger::warning(ipcDomain, "[TovelStdio] Cannot send priority event - not connected");
    co_return false;
  }
  json::object event;
  event["method"] = method;
  if (auto params = parsedParams(paramsData)) event["params"] = std::move(*params);
  co_return writePayload(json::value(std::move(event)), stdinHandle_, true);
}

platform::Async<bool> TovelStdioClient::sendRawMessageData(std::string message) {
  if (!connected()) {
    pelmora::logger::warning(ipcDomain, "[TovelStdio] Cannot send raw message - not connected");
    co_return false;
  }
  co_return writeMessageData(std::move(message), stdinHandle_, false);
}

// Requests.

std::string TovelStdioClient::buildDictionaryRequest(const std::string& id, const std::string& method,
                                                     const std::optional<std::string>& paramsData) {
  json::object request;
  request["id"] = id;
  request["method"] = method;
  if (auto params = parsedParams(paramsData)) request["params"] = std::move(*params);
  return platform::JSONSerialization::string(json::value(std::move(request)));
}

platform::Async<std::string> TovelStdioClient::awaitReply(std::string id, std::string request, const char* label) {
  auto call = platform::withCheckedThrowingContinuation<std::string>(
      [this, &id, &request](ReplyContinuation continuation) {
        beginRequest(id, std::move(request), std::move(continuation));
      },
      label);
  std::string reply = co_await call;
  co_return reply;
}

void TovelStdioClient::beginRequest(const std::string& id, std::string request, ReplyContinuation continuation) {
  if (!connected()) {
    continuation.resumeThrowing(TovelIPCError::notConnected());
    return;
  }
  pendingRequests_.insert_or_assign(id, continuation);
  if (!writeMessageData(std::move(request), stdinHandle_, false)) {
    pendingRequests_.erase(id);
    continuation.resumeThrowing(TovelIPCError::outboundBufferFull());
    return;
  }
  std::weak_ptr<TovelStdioClient> weak = self();
  platform::Task<void> timeout(
      [weak, id]() -> platform::Async<void> {
        platform::ContinuousClock clock;
        auto sleep = clock.sleep(std::chrono::duration_cast<platform::Duration>(requestTimeout));
        try {
          co_await sleep;
        } catch (const platform::CancellationError&) {
          // Only the end of the process cancels it; the request ends with
          // the connection.
        }
        auto client = weak.lock();
        if (!client) co_return;
        co_await client->expireRequest(id);
      },
      platform::TaskOptions().withName("backend request time-out"));
}

platform::Async<void> TovelStdioClient::expireRequest(std::string id) {
  auto found = pendingRequests_.find(id);
  if (found == pendingRequests_.end()) co_return;
  ReplyContinuation continuation = std::move(found->second);
  pendingRequests_.erase(found);
  continuation.resumeThrowing(TovelIPCError::timeout());
}

bool TovelStdioClient::resumePendingRequest(const std::string& id, std::string data) {
  auto found = pendingRequests_.find(id);
  if (found == pendingRequests_.end()) return false;
  ReplyContinuation continuation = std::move(found->second);
  pendingRequests_.erase(found);
  continuation.resume(std::move(data));
  return true;
}

platform::Async<bool> TovelStdioClient::completePendingRequest(std::string id, std::string data) {
  co_return resumePendingRequest(id, std::move(data));
}

// Receiving.

platform::Async<bool> TovelStdioClient::handleLineData(std::string line) { co_return handleLine(line); }

platform::Async<bool> TovelStdioClient::handleLineData(std::string line,
                                                       std::shared_ptr<platform::FileHandle> backend) {
  // A line of a backend that is not the connected one is that gone
  // backend's own output.
  if (backend == nullptr || backend != stdinHandle_) co_return false;
  co_return handleLine(line);
}

bool TovelStdioClient::takeLine(std::string& line, const std::shared_ptr<platform::FileHandle>& backend) {
  assertIsolated();
  // A line of a backend that is not the connected one is that gone
  // backend's own output.
  if (backend == nullptr || backend != stdinHandle_) return false;
  takingLines_ = true;
  return handleLine(line);
}

bool TovelStdioClient::handleLine(std::string& line) {
  if (!isConnected_) return false;
  // The parsed line lives only while it is classified: its memory comes from
  // a buffer here (what a native call keeps is copied out of it).
  unsigned char buffer[2048];
  json::monotonic_resource scratch(buffer, sizeof buffer);
  std::optional<json::value> parsedLine;
  try {
    parsedLine.emplace(platform::jsonObjectIn(std::string_view(line), {}, &scratch));
  } catch (const std::exception&) {
    if (stdio::looksLikeProtocolLine(line)) {
      const auto bytes = std::to_string(line.size());
      pelmora::logger::error(ipcDomain, "[TovelStdio] Dropping jsonrpc-shaped line that failed JSON parsing",
                             {.underlying = pelmora::AnyError::current(),
                              .event = [&](MessageEvent& event) { event.metadata["bytes"] = bytes; }});
    }
  }
  if (!parsedLine || !parsedLine->is_object()) return false;
  json::value& parsed = *parsedLine;
  const json::object& object = parsed.get_object();
  stdio::BackendLine message = stdio::classifyBackendMessage(object);

  switch (message.kind) {
    case stdio::BackendLineKind::logOutput:
      return false;
    case stdio::BackendLineKind::reply: {
      const bool handled = resumePendingRequest(*message.id, line);
      if (traceEnabled_) {
        pelmora::logger::info(ipcDomain, "[IPCTrace] Stdio response received", {.event = [&](MessageEvent& event) {
                                event.metadata["id"] = *message.id;
                                event.metadata["handled"] = std::string(handled ? "true" : "false");
                              }});
      }
      if (!handled) enqueueBridgeMessageDelivery(std::move(line), message.laneKey);
      return true;
    }
    case stdio::BackendLineKind::nativeCall:
    case stdio::BackendLineKind::bridgeTraffic:
      break;
  }

  const bool native = message.kind == stdio::BackendLineKind::nativeCall;
  if (traceEnabled_) {
    pelmora::logger::info(ipcDomain, "[IPCTrace] Stdio message received", {.event = [&](MessageEvent& event) {
                            event.metadata["id"] = message.id.value_or("none");
                            event.metadata["method"] = message.method.value_or("unknown");
                            event.metadata["jsonrpc"] = std::string(message.hasJsonrpc ? "true" : "false");
                            event.metadata["native"] = std::string(native ? "true" : "false");
                          }});
  }
  if (native) {
    handleBackendRequest(std::move(*message.id), std::move(*message.method),
                         parsed.get_object().if_contains("params"));
  } else {
    enqueueBridgeMessageDelivery(std::move(line), message.laneKey);
  }
  return true;
}

// Native calls.

void TovelStdioClient::handleBackendRequest(std::string requestId, std::string method, json::value* params) {
  std::string nativeName(std::string_view(method).substr(stdio::nativeMethodPrefix.size()));
  const double receivedAt = uptimeSeconds();
  if (traceEnabled_) {
    pelmora::logger::info(ipcDomain, "[TovelStdio] Backend calling native method: " + nativeName);
  }
  // The answer belongs to the backend that asked: it carries the generation
  // of the connection the call arrived on.
  const platform::UUID generation = connectionGeneration_;

  if (sink().runsOnWorker(nativeName)) {
    std::weak_ptr<TovelStdioClient> weak = self();
    std::optional<std::string> paramsData;
    if (params != nullptr && (params->is_object() || params->is_array())) {
      try {
        paramsData = platform::JSONSerialization::string(*params);
      } catch (const std::exception&) {
        paramsData.reset();
      }
    }
    platform::Task<void> call(
        [weak, requestId, nativeName, paramsData, receivedAt, generation]() -> platform::Async<void> {
          auto client = weak.lock();
          if (!client) co_return;
          co_await client->runWorkerCall(requestId, nativeName, paramsData, receivedAt, generation);
        },
        platform::TaskOptions().withName("backend safe-storage call"));
    return;
  }

  // The method takes an object as its parameters; an array or anything else
  // means none. The line's parsed value lives only while the line is
  // handled: the object is copied out of its memory.
  std::optional<json::object> parameters;
  if (params != nullptr && params->is_object()) parameters.emplace(std::move(params->get_object()), json::storage_ptr());
  dispatchNativeCall(NativeCall{std::move(requestId), std::move(nativeName), std::move(parameters), receivedAt,
                                generation});
}

void TovelStdioClient::dispatchNativeCall(NativeCall call) {
  inboundStarts_->waiting.emplace_back(std::move(call));
  scheduleInboundStarts();
}

void TovelStdioClient::scheduleInboundStarts() {
  if (takingLines_ || inboundStarts_->runQueued) return;
  inboundStarts_->runQueued = true;
  // One task of the main actor starts everything queued by the time it runs:
  // calls and lanes read together cost one task, not one each.
  std::weak_ptr<TovelStdioClient> weak = self();
  std::shared_ptr<InboundStarts> starts = inboundStarts_;
  platform::Task<void> run(
      [weak, starts]() -> platform::Async<void> { co_await runInboundStarts(weak, starts); },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("backend inbound work"));
}

void TovelStdioClient::startTakenWork() {
  assertIsolated();
  takingLines_ = false;
  if (inboundStarts_->waiting.empty() || inboundStarts_->runQueued) return;
  inboundStarts_->runQueued = true;
  // Started right here, as the task would start them when it ran next,
  // without a turn of the main loop in between.
  std::weak_ptr<TovelStdioClient> weak = self();
  std::shared_ptr<InboundStarts> starts = inboundStarts_;
  platform::Task<void> run(
      [weak, starts]() -> platform::Async<void> { co_await runInboundStarts(weak, starts); },
      platform::TaskOptions()
          .withIsolation(platform::MainActor::shared())
          .withName("backend inbound work")
          .startingImmediately());
}

platform::Async<void> TovelStdioClient::runInboundStarts(std::weak_ptr<TovelStdioClient> client,
                                                         std::shared_ptr<InboundStarts> starts) {
  std::vector<std::variant<NativeCall, LaneStart>> taken;
  taken.swap(starts->waiting);
  starts->runQueued = false;
  std::size_t calls = 0;
  for (const auto& item : taken) calls += std::holds_alternative<NativeCall>(item) ? 1 : 0;
  auto owner = client.lock();
  if (owner && calls > 0) {
    std::lock_guard lock(owner->nativeAnswers_->mutex);
    owner->nativeAnswers_->running += calls;
  }
  auto run = std::make_shared<InboundRun>();
  run->client = client;
  run->running = taken.size();
  run->finished.reserve(calls);
  // Each call or lane runs until it ends or first suspends before the next
  // begins, as when each had a task of its own started in this order. A call
  // of a backend that is gone (disconnected or replaced since it asked) is
  // not started: its answer could go nowhere.
  std::size_t dropped = 0;
  for (auto& item : taken) {
    if (auto* lane = std::get_if<LaneStart>(&item)) {
      runDeliveryLane(run, std::move(*lane));
      continue;
    }
    NativeCall& call = std::get<NativeCall>(item);
    if (owner && call.generation != owner->connectionGeneration_) {
      ++dropped;
      --run->running;
      continue;
    }
    runNativeCall(run, std::move(call));
  }
  run->starting = false;
  if (owner && dropped > 0) {
    {
      std::lock_guard lock(owner->nativeAnswers_->mutex);
      owner->nativeAnswers_->running -= std::min(owner->nativeAnswers_->running, dropped);
    }
    logDroppedNativeCalls(dropped);
  }
  if (owner && !run->finished.empty()) owner->queueNativeAnswers(std::exchange(run->finished, {}));
  owner.reset();
  // The list's room serves the next starts.
  taken.clear();
  if (starts->waiting.empty() && starts->waiting.capacity() < taken.capacity()) starts->waiting.swap(taken);
  if (run->running == 0) co_return;
  auto ended = platform::withCheckedContinuation<void>(
      [run](platform::CheckedContinuation<void> continuation) { run->allEnded = std::move(continuation); },
      "backend inbound work");
  co_await ended;
}

TovelStdioClient::DetachedStart TovelStdioClient::runDeliveryLane(std::shared_ptr<InboundRun> run, LaneStart start) {
  co_await drainDeliveryLane(run->client, std::move(start.lane), std::move(start.laneKey), start.trace);
  if (--run->running == 0 && run->allEnded) std::exchange(run->allEnded, std::nullopt)->resume();
}

TovelStdioClient::DetachedStart TovelStdioClient::runNativeCall(std::shared_ptr<InboundRun> run, NativeCall call) {
  const double startedAt = uptimeSeconds();
  std::exception_ptr failure;
  json::value result;
  try {
    result = co_await sink().callNativeMethod(call.nativeName, call.parameters ? &*call.parameters : nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const double failedAt = uptimeSeconds();
    pelmora::logger::error(ipcDomain, "[BackendNativeBridge] " + call.nativeName + " failed native request",
                           {.underlying = pelmora::AnyError::fromException(failure),
                            .event = [&](MessageEvent& event) {
                              event.metadata["request_id"] = call.requestId;
                              event.metadata["method"] = call.nativeName;
                              event.metadata["queued_ms"] = elapsedMilliseconds(call.receivedAt, startedAt);
                              event.metadata["total_ms"] = elapsedMilliseconds(call.receivedAt, failedAt);
                            }});
  }
  NativeAnswer answer{std::move(call.requestId), call.generation, std::move(result), failure};
  if (run->starting) {
    run->finished.push_back(std::move(answer));
  } else if (auto client = run->client.lock()) {
    // The answer goes to the client's actor without waiting for it.
    std::vector<NativeAnswer> one;
    one.push_back(std::move(answer));
    client->queueNativeAnswers(std::move(one));
  }
  if (--run->running == 0 && run->allEnded) std::exchange(run->allEnded, std::nullopt)->resume();
}

platform::Async<void> TovelStdioClient::runWorkerCall(std::string requestId, std::string nativeName,
                                                           std::optional<std::string> paramsData, double receivedAt,
                                                           platform::UUID generation) {
  if (generation != connectionGeneration_) {
    logDroppedNativeCalls(1);
    co_return;
  }
  const double startedAt = uptimeSeconds();
  std::exception_ptr failure;
  json::value result;
  try {
    std::string bytes = co_await sink().callOnWorker(nativeName, paramsData);
    result = platform::JSONSerialization::jsonObject(std::string_view(bytes));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    sendResponse(requestId, result, generation);
    co_return;
  }
  const double failedAt = uptimeSeconds();
  pelmora::logger::error(ipcDomain, "[BackendNativeBridge] " + nativeName + " failed safe-storage request",
                         {.underlying = pelmora::AnyError::fromException(failure),
                          .event = [&](MessageEvent& event) {
                            event.metadata["request_id"] = requestId;
                            event.metadata["method"] = nativeName;
                            event.metadata["execution_lane"] = std::string("safe_storage_worker");
                            event.metadata["queued_ms"] = elapsedMilliseconds(receivedAt, startedAt);
                            event.metadata["total_ms"] = elapsedMilliseconds(receivedAt, failedAt);
                          }});
  sendErrorResponse(requestId, failure, generation);
}

bool TovelStdioClient::answerStillBelongsHere(const std::string& requestId, const platform::UUID& generation) {
  if (stdinHandle_ == nullptr) return false;
  if (generation != connectionGeneration_) {
    // The backend that asked is gone and another one is connected: its ids
    // mean nothing to the new backend.
    pelmora::logger::warning(ipcDomain, "[TovelStdio] Dropping native call answer for a replaced backend",
                             {.event = [&](MessageEvent& event) { event.metadata["request_id"] = requestId; }});
    return false;
  }
  return true;
}

void TovelStdioClient::queueNativeAnswers(std::vector<NativeAnswer> answers) {
  const std::shared_ptr<NativeAnswers>& queue = nativeAnswers_;
  const std::size_t count = answers.size();
  bool last = false;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->waiting.empty()) {
      queue->waiting = std::move(answers);
    } else {
      for (NativeAnswer& answer : answers) queue->waiting.push_back(std::move(answer));
    }
    queue->running -= std::min(queue->running, count);
    last = queue->running == 0;
    if (queue->writeQueued) return;
    queue->writeQueued = true;
  }
  // On the client's executor already (native methods run on the main
  // actor): written now, without another turn.
  if (isIsolated()) {
    writeQueuedNativeAnswers();
    return;
  }
  // One job of the actor writes every answer queued until it runs, so the
  // answers of calls that finish together go out together. The answer of the
  // last call still running has nothing to wait for: when the actor is free
  // this thread writes it at once, as the actor, instead of waking a thread
  // for it.
  std::weak_ptr<TovelStdioClient> weak = self();
  platform::Job write([weak] {
    if (auto client = weak.lock()) client->writeQueuedNativeAnswers();
  });
  if (last && executor()->runHereIfIdle(write)) return;
  executor()->enqueue(std::move(write));
}

void TovelStdioClient::writeQueuedNativeAnswers() {
  std::vector<NativeAnswer> taken;
  {
    std::lock_guard lock(nativeAnswers_->mutex);
    taken.swap(nativeAnswers_->waiting);
    nativeAnswers_->writeQueued = false;
  }
  // Queued first and written together: one write for as many as fit.
  collectingFrames_ = true;
  for (NativeAnswer& answer : taken) {
    try {
      if (answer.error) {
        sendErrorResponse(answer.requestId, answer.error, answer.generation);
      } else {
        sendResponse(answer.requestId, answer.result, answer.generation);
      }
    } catch (...) {
      pelmora::logger::error(ipcDomain, failedToSendMessage, {.underlying = pelmora::AnyError::current()});
    }
  }
  collectingFrames_ = false;
  writeWaitingFramesNow();
  startOutboundWriterIfNeeded();
}

void TovelStdioClient::sendResponse(const std::string& requestId, const json::value& result,
                                    const platform::UUID& generation) {
  if (!answerStillBelongsHere(requestId, generation)) return;
  const bool wrapped = !result.is_object() && !result.is_array();
  if (wrapped && traceEnabled_) pelmora::logger::info(ipcDomain, "[TovelStdio] Wrapped non-dict result in dict");
  // The answer's shape is fixed: its text is put together directly, the
  // result written where it stands instead of copied into a message first.
  std::string text;
  try {
    if (!appendAnswerStart(text, requestId)) {
      bool ignored = false;
      json::object answer;
      answer["id"] = requestId;
      answer["result"] = stdio::nativeResultPayload(result, ignored);
      writePayload(json::value(std::move(answer)), stdinHandle_, false);
      return;
    }
    text += "\"result\":";
    if (wrapped) text += "{\"value\":";
    appendJSON(text, result);
    if (wrapped) text += '}';
    text += '}';
  } catch (const std::exception&) {
    pelmora::logger::error(ipcDomain, failedToSendMessage, {.underlying = pelmora::AnyError::current()});
    return;
  }
  writeMessageData(std::move(text), stdinHandle_, false);
}

void TovelStdioClient::sendErrorResponse(const std::string& requestId, const std::exception_ptr& error,
                                         const platform::UUID& generation) {
  if (!answerStillBelongsHere(requestId, generation)) return;
  NativeErrorDomainAndCode origin = nativeErrorDomainAndCode(error);
  json::object details;
  details["message"] = platform::Error::fromException(error).localizedDescription();
  details["code"] = 500;
  details["nativeErrorDomain"] = origin.domain;
  details["nativeErrorCode"] = origin.code;
  json::object answer;
  answer["id"] = requestId;
  answer["error"] = std::move(details);
  writePayload(json::value(std::move(answer)), stdinHandle_, false);
}

// Delivery lanes.

void TovelStdioClient::enqueueBridgeMessageDelivery(std::string message, std::string laneKey) {
  // One table holds the lanes: a lane is there while it has messages queued
  // or one inside the bridge, and its depth counts them.
  const bool trace = traceEnabled_;
  if (auto found = deliveryLanes_.find(laneKey); found != deliveryLanes_.end()) {
    // Its task takes the message after those before it.
    DeliveryLane& lane = *found->second;
    lane.messages.push_back(std::move(message));
    if (trace) {
      const auto depthText = std::to_string(lane.depth());
      pelmora::logger::info(ipcDomain, "[IPCTrace] Bridge delivery lane backlog", {.event = [&](MessageEvent& event) {
                              event.metadata["lane"] = laneKey;
                              event.metadata["depth"] = depthText;
                            }});
    }
    return;
  }
  auto lane = std::make_shared<DeliveryLane>();
  lane->messages.push_back(std::move(message));
  deliveryLanes_.emplace(laneKey, lane);
  inboundStarts_->waiting.emplace_back(LaneStart{std::move(lane), std::move(laneKey), trace});
  scheduleInboundStarts();
}

platform::Async<void> TovelStdioClient::drainDeliveryLane(std::weak_ptr<TovelStdioClient> client,
                                                          std::shared_ptr<DeliveryLane> lane, std::string laneKey,
                                                          bool trace) {
  // On the main actor, the client's executor: the lane's state is the
  // client's and is touched here directly. A lane withdrawn while a message
  // is inside the bridge has left the table and lets that one end.
  while (lane->hasWaiting() && !lane->withdrawn) {
    std::string message = std::move(lane->messages[lane->head]);
    if (++lane->head == lane->messages.size()) {
      lane->messages.clear();
      lane->head = 0;
    }
    lane->delivering = true;
    if (trace) {
      const auto bytes = std::to_string(message.size());
      pelmora::logger::info(ipcDomain, "[IPCTrace] Bridge delivery started", {.event = [&](MessageEvent& event) {
                              event.metadata["lane"] = laneKey;
                              event.metadata["bytes"] = bytes;
                            }});
    }
    co_await sink().deliverPageMessage(std::move(message));
    lane->delivering = false;
  }
  if (auto owner = client.lock()) owner->retireDeliveryLane(laneKey, lane);
}

void TovelStdioClient::retireDeliveryLane(const std::string& laneKey, const std::shared_ptr<DeliveryLane>& lane) {
  if (auto found = deliveryLanes_.find(laneKey); found != deliveryLanes_.end() && found->second == lane) {
    deliveryLanes_.erase(found);
  }
}

platform::Async<TovelStdioClient::State> TovelStdioClient::state() {
  State state;
  state.isConnected = isConnected_;
  state.normalFrames = outbound_.frames.size();
  state.normalHeadIndex = outbound_.headIndex;
  state.normalBytes = outbound_.bytes;
  state.priorityFrames = priorityOutbound_.frames.size();
  state.priorityHeadIndex = priorityOutbound_.headIndex;
  state.priorityBytes = priorityOutbound_.bytes;
  state.writerRunning = outboundWriterTask_.has_value();
  state.didLogOutboundBackpressure = didLogOutboundBackpressure_;
  state.pendingRequests = pendingRequests_.size();
  state.deliveryLanes = deliveryLanes_.size();
  for (const auto& [key, lane] : deliveryLanes_) {
    if (const std::int64_t depth = lane->depth(); depth > 0) state.deliveryLaneDepths.emplace(key, depth);
  }
  co_return state;
}

}  // namespace tovel
