/*
 * Turns an XPC session's callbacks into a stream that one consumer reads with `next`. A
 * lock-guarded state moves from Inactive to Buffering or Awaiting while the session runs, then to
 * Failed, which holds the ending error and unread messages, and to Completed once that error was
 * delivered. Session handlers, `activate`, `deactivate` and `next` all meet in this state; they
 * decide under the lock, then resume consumers or call the session after releasing it.
 */
#include "PelmoraMacOSUtils/XPC/XPCSessionStream.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

// Shifts the bridged code by 4096, so a bridged code of 1 becomes 4097, the interrupted connection
// below.
std::int64_t code(const platform::XPCRichError& error) noexcept { return error.bridgedCode() + 4096; }

std::string_view description(const platform::XPCRichError& error) noexcept {
  switch (code(error)) {
    case 4097: return "The connection was interrupted";
    case 4099: return "The connection is invalid";
    case 4101: return "The reply message is invalid";
    case 4102: return "The code signing requirement check failed";
    default: return "An unknown XPC error occurred";
  }
}

namespace XPCSession {
namespace {

constexpr const char* kNoLongerInterested = "Client is no longer interested in receiving messages";

}  // namespace

const char* Stream::InvalidSessionError::what() const noexcept { return "The XPC session stream has ended"; }

Stream::Stream(Target target, platform::XPCSession session)
    : target_(std::move(target)), session_(std::move(session)), state_(Inactive{}) {}

std::shared_ptr<Stream> Stream::make(Target target, bool inactive, std::optional<platform::DispatchQueue> targetQueue) {
  platform::XPCHandlerQueue queue;
  if (targetQueue) {
    queue = [queue = std::move(*targetQueue)](std::function<void()> job) { queue.async(std::move(job)); };
  }
  // The session starts inactive even when `inactive` is false: both handlers must be installed
  // before the first message can arrive. Activation follows at the end.
  const platform::XPCSession::InitializationOptions options{.inactive = true};
  platform::XPCSession session = target.kind() == Target::Kind::xpc
                                     ? platform::XPCSession::forXPCService(target.name(), std::move(queue), options)
                                     : platform::XPCSession::forMachService(target.name(), std::move(queue), options);
  std::shared_ptr<Stream> stream(new Stream(std::move(target), std::move(session)));
  // The handlers hold the stream weakly: the session never keeps it alive.
  std::weak_ptr<Stream> weak = stream;
  stream->session_.setIncomingMessageHandler([weak](const Message& message) {
    received(weak, message);
    return std::optional<platform::XPCDictionary>();  // replying is up to the consumer
  });
  stream->session_.setCancellationHandler([weak](const platform::XPCRichError& error) {
    if (std::shared_ptr<Stream> alive = weak.lock()) alive->cancelled(error);
  });
  if (!inactive) stream->activate();
  return stream;
}

std::shared_ptr<Stream> makeStream(Target target, bool inactive, std::optional<platform::DispatchQueue> targetQueue) {
  return Stream::make(std::move(target), inactive, std::move(targetQueue));
}

// Unread messages are dropped, and a session still running is cancelled.
Stream::~Stream() { deactivate(true); }

// Moves `state` to its end and returns what the caller must do once the lock is released. The
// first ending wins: a stream already Failed or Completed keeps its error, and at most loses its
// stored messages. `wasActive` is set only for Awaiting and Buffering, so just one caller sees it.
Stream::Finish Stream::finish(State& state, std::exception_ptr error, bool ignoring) {
  Finish result;
  if (std::holds_alternative<Inactive>(state)) {
    state = Failed{std::move(error), {}};
  } else if (auto* awaiting = std::get_if<Awaiting>(&state)) {
    result.wasActive = true;
    result.consumer = std::move(awaiting->consumer);
    state = Failed{std::move(error), {}};
  } else if (auto* buffering = std::get_if<Buffering>(&state)) {
    result.wasActive = true;
    std::deque<Message> remaining;
    // Unless they are to be ignored, buffered messages outlive the ending and are read before the
    // error.
    if (!ignoring) remaining = std::move(buffering->messages);
    state = Failed{std::move(error), std::move(remaining)};
  } else if (auto* failed = std::get_if<Failed>(&state)) {
    if (ignoring) failed->remaining.clear();
  } else if (auto* completed = std::get_if<Completed>(&state)) {
    if (ignoring) completed->messages.clear();
  }
  return result;
}

void Stream::received(const std::weak_ptr<Stream>& weak, const Message& message) {
  std::shared_ptr<Stream> stream = weak.lock();
  if (!stream) {
    const bool sync = message.isSync();
    const bool expectsReply = message.expectsReply();
    logger::warning(Log::Domains::desktopUtils, "XPC session received a message after being finished",
                    {.submit = Log::Submission(false), .event = [&](Log::MessageEvent& event) {
                       event.metadata["Sync"] = sync;
                       event.metadata["Expects reply"] = expectsReply;
                     }});
    return;
  }
  // A waiting consumer gets the message directly and the state returns to Buffering for the ones
  // that follow. Otherwise the message is queued.
  std::optional<Consumer> consumer = stream->state_.withLock([&](State& state) -> std::optional<Consumer> {
    if (std::holds_alternative<Inactive>(state)) {
      platform::fatalError("XPC Session received a message before being active");
    }
    if (auto* awaiting = std::get_if<Awaiting>(&state)) {
      Consumer taken = std::move(awaiting->consumer);
      state = Buffering{};
      return taken;
    }
    if (auto* buffering = std::get_if<Buffering>(&state)) buffering->messages.push_back(message);
    if (auto* completed = std::get_if<Completed>(&state)) completed->messages.push_back(message);
    return std::nullopt;  // finished(failed): dropped
  });
  // Resumed outside the lock, because the consumer's following `next` takes the same lock.
  if (consumer) consumer->resume(std::optional<Message>(message));
}

// After `deactivate` this changes nothing, since the state has already ended with the cancellation
// error.
void Stream::cancelled(const platform::XPCRichError& error) {
  std::exception_ptr ending = std::make_exception_ptr(error);
  Finish finished = state_.withLock([&](State& state) { return finish(state, ending, false); });
  if (finished.consumer) finished.consumer->resumeThrowing(ending);
}

void Stream::activationFailed(std::exception_ptr error) {
  Finish finished = state_.withLock([&](State& state) { return finish(state, error, true); });
  if (finished.consumer) finished.consumer->resumeThrowing(error);
}

void Stream::activate() {
  const bool activating = state_.withLock([](State& state) {
    if (std::holds_alternative<Inactive>(state)) {
      // The state must change before the session is activated: a message that arrives while it is
      // still Inactive is fatal.
      state = Buffering{};
      return true;
    }
    if (std::holds_alternative<Failed>(state) || std::holds_alternative<Completed>(state)) throw InvalidSessionError();
    // Buffering or Awaiting means the session was activated before, so a repeated call does
    // nothing.
    return false;
  });
  if (!activating) return;
  try {
    session_.activate();
  } catch (...) {
    // The error reaches the caller by the rethrow and is also stored for `next`.
    activationFailed(std::current_exception());
    throw;
  }
}

// With two messages buffered and `ignoringStoredMessages` false, `next` gives both messages, then
// throws the cancellation error once, then returns nullopt.
void Stream::deactivate(bool ignoringStoredMessages) {
  std::exception_ptr cancellation = std::make_exception_ptr(platform::CancellationError());
  Finish finished = state_.withLock([&](State& state) { return finish(state, cancellation, ignoringStoredMessages); });
  // Only the call that ended a running stream cancels the session, so repeated calls and the
  // destructor don't cancel it again.
  if (finished.wasActive) session_.cancel(kNoLongerInterested);
  if (finished.consumer) finished.consumer->resumeThrowing(cancellation);
}

platform::Async<std::optional<platform::XPCReceivedMessage>> Stream::next() {
  std::weak_ptr<Stream> weak = weak_from_this();
  auto call = platform::withTaskCancellationHandler(waitForNext(), [weak] {
    // Cancelling the reading task ends the whole stream, not just this wait, and drops the stored
    // messages.
    if (std::shared_ptr<Stream> alive = weak.lock()) alive->deactivate(true);
  });
  co_return co_await call;
}

platform::Async<std::optional<platform::XPCReceivedMessage>> Stream::waitForNext() {
  platform::checkCancellation();
  // The continuation has to be resumed exactly once: here for `yield`, otherwise by whoever takes
  // the consumer out of the Awaiting state.
  auto wait = platform::withCheckedThrowingContinuation<std::optional<Message>>([this](Consumer consumer) {
    enum class Action { yield, activate, await };
    Action action = Action::await;
    std::optional<Message> message;
    std::exception_ptr error;
    state_.withLock([&](State& state) {
      auto takeFirst = [&](std::deque<Message>& messages) {
        action = Action::yield;
        message = std::move(messages.front());
        messages.pop_front();
      };
      if (std::holds_alternative<Inactive>(state)) {
        // The first read activates an inactive stream. The consumer is stored beforehand, so a
        // message arriving during activation finds it.
        state = Awaiting{consumer};
        action = Action::activate;
      } else if (auto* buffering = std::get_if<Buffering>(&state)) {
        if (!buffering->messages.empty()) {
          takeFirst(buffering->messages);
        } else {
          state = Awaiting{consumer};
        }
      } else if (std::holds_alternative<Awaiting>(state)) {
        platform::fatalError("XPC Session Stream is not re-entrant");
      } else if (auto* failed = std::get_if<Failed>(&state)) {
        if (!failed->remaining.empty()) {
          takeFirst(failed->remaining);
        } else {
          action = Action::yield;
          error = failed->error;
          // The error is thrown once; later reads find Completed.
          state = Completed{};
        }
      } else if (auto* completed = std::get_if<Completed>(&state)) {
        action = Action::yield;
        // Messages that came in after the error was delivered are still handed out. With none
        // left, `message` stays empty and the consumer gets nullopt.
        if (!completed->messages.empty()) takeFirst(completed->messages);
      }
    });
    switch (action) {
      case Action::yield:
        if (error) {
          consumer.resumeThrowing(error);
        } else {
          consumer.resume(std::move(message));
        }
        return;
      case Action::activate:
        try {
          session_.activate();
        } catch (...) {
          // Goes through the state instead of resuming `consumer` here, as a cancellation may have
          // taken and resumed it already.
          activationFailed(std::current_exception());
        }
        return;
      case Action::await: return;
    }
  });
  co_return co_await wait;
}

}  // namespace XPCSession
}  // namespace pelmora
