#pragma once
// The messages one XPC client session receives, as an asynchronous sequence
// with a single consumer.
//
//   auto stream = XPCSession::makeStream(XPCSession::Target::xpc(name), false, queue);
//   for (;;) {
//     std::optional<platform::XPCReceivedMessage> message = co_await stream->next();
//     if (!message) break;
//     ...
//   }
//
// The stream owns its session. It activates the session on request, or on
// the first wait for a message; messages that arrive while nobody waits are
// all kept and handed out first in, first out. The sequence ends with the
// session's error (after the messages received before it), with a
// cancellation error after `deactivate` or the cancellation of the waiting
// task, or when the stream is released; after the ending error has been
// handed out once, every `next` returns no message.
//
// One consumer: a second `next` while one waits stops the process.
//
// Also here: the numeric code and the text of an XPC error that the service
// clients log (`code`, `description`).

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Lock.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace pelmora {

/// The numeric code of an XPC error: its platform code plus 4096.
std::int64_t code(const platform::XPCRichError& error) noexcept;
/// The text of an XPC error, chosen by its `code`.
std::string_view description(const platform::XPCRichError& error) noexcept;

namespace XPCSession {

/// Where a session connects.
class Target {
 public:
  enum class Kind { xpc, mach };

  /// An XPC service of the app.
  static Target xpc(std::string name) { return Target(Kind::xpc, std::move(name)); }
  /// A Mach service registered with the service manager.
  static Target mach(std::string name) { return Target(Kind::mach, std::move(name)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& name() const noexcept { return name_; }
  friend bool operator==(const Target&, const Target&) = default;

 private:
  Target(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  using Element = platform::XPCReceivedMessage;
  using Failure = platform::AnyError;

  /// Thrown by `activate` once the stream has ended.
  class InvalidSessionError : public std::exception {
   public:
    const char* what() const noexcept override;
  };

  /// Iterates the stream it was made from.
  class Iterator {
   public:
    using Element = platform::XPCReceivedMessage;
    explicit Iterator(std::shared_ptr<Stream> stream) noexcept : stream_(std::move(stream)) {}
    platform::Async<std::optional<Element>> next() { return stream_->next(); }
    platform::Async<std::optional<Element>> next(const platform::Isolation&) { return stream_->next(); }

   private:
    std::shared_ptr<Stream> stream_;
  };

  /// Creates the session for `target` (inactive) with its handlers on
  /// `targetQueue` (a serial queue of the session's own when absent), and
  /// activates it unless `inactive`. Throws what creating or activating the
  /// session throws.
  static std::shared_ptr<Stream> make(Target target, bool inactive,
                                      std::optional<platform::DispatchQueue> targetQueue = std::nullopt);

  /// Ends the stream (dropping unread messages) before letting go of it.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  /// Activates the session once; does nothing when active. Throws
  /// `InvalidSessionError` when the stream has ended, or the activation's
  /// error, which also ends the stream (dropping unread messages).
  void activate();
  /// Ends the stream with a cancellation error; with `ignoringStoredMessages`
  /// unread messages are dropped, else handed out first. An active session
  /// is cancelled.
  void deactivate(bool ignoringStoredMessages);

  /// The next message, nothing at the end, or the error that ended the
  /// stream. Cancelling the waiting task deactivates the stream, dropping
  /// unread messages.
  platform::Async<std::optional<platform::XPCReceivedMessage>> next();
  Iterator makeAsyncIterator() { return Iterator(shared_from_this()); }

  const Target& target() const noexcept { return target_; }
  const platform::XPCSession& session() const noexcept { return session_; }

 private:
  using Message = platform::XPCReceivedMessage;
  using Consumer = platform::CheckedThrowingContinuation<std::optional<Message>>;

  // active(buffering): nobody waits; messages wait here (maybe none).
  struct Buffering {
    std::deque<Message> messages;
  };
  // active(awaiting): one consumer is suspended in `next`.
  struct Awaiting {
    Consumer consumer;
  };
  // finished(failed): the error comes after the remaining messages.
  struct Failed {
    std::exception_ptr error;
    std::deque<Message> remaining;
  };
  // finished(completed): the error has been handed out; messages that
  // arrived since still are, then the end.
  struct Completed {
    std::deque<Message> messages;
  };
  struct Inactive {};
  using State = std::variant<Inactive, Buffering, Awaiting, Failed, Completed>;

  struct Finish {
    bool wasActive = false;
    std::optional<Consumer> consumer;
  };

  Stream(Target target, platform::XPCSession session);
  static Finish finish(State& state, std::exception_ptr error, bool ignoring);
  static void received(const std::weak_ptr<Stream>& weak, const Message& message);
  void cancelled(const platform::XPCRichError& error);
  void activationFailed(std::exception_ptr error);
  platform::Async<std::optional<Message>> waitForNext();

  Target target_;
  platform::XPCSession session_;
  platform::Mutex<State> state_;
};

/// The same as `Stream::make`.
std::shared_ptr<Stream> makeStream(Target target, bool inactive,
                                   std::optional<platform::DispatchQueue> targetQueue = std::nullopt);

}  // namespace XPCSession
}  // namespace pelmora
