#pragma once
// The one piece of work the agent does for the client it accepted: the
// handler of the client's session. It takes the client's one request (an
// update or a restart of the main application), starts the operation as a
// detached task, stores and announces each step the operation reaches,
// decides what a lost session means at that step, and ends the process when
// the work is over (`finalize`).
//
// Every member but `announce` runs on the service queue (ServiceActor.hpp);
// `announce` is awaited by the operation and hops there itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "PelmoraLog/Error/AnyError.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

namespace tovel::updater {

class Service;
class Work;

/// What a work runs for a request: the update pipeline and the restart. The
/// agent's own by default; tests give theirs.
struct WorkOperations {
  std::function<platform::Async<void>(std::shared_ptr<Work>, pelmora::Updater::Request::Update)> update;
  std::function<platform::Async<void>(std::shared_ptr<Work>, pelmora::Updater::Request::Restart)> restart;
};

/// The agent's own operations: the update pipeline and the restart of the
/// main application.
WorkOperations defaultWorkOperations();

class Work : public std::enable_shared_from_this<Work> {
 public:
  /// Connected, no request yet.
  struct Unspecified {
    friend bool operator==(Unspecified, Unspecified) = default;
  };
  /// What the client asked for, and the step stored last.
  using Kind = std::variant<Unspecified, pelmora::Updater::UpdateStep, pelmora::Updater::RestartStep>;

  /// How a work ends: success with a reason text, or a failure.
  struct Outcome {
    static Outcome success(std::string reason) { return Outcome{std::move(reason), std::nullopt}; }
    static Outcome failure(pelmora::AnyError error) { return Outcome{std::nullopt, std::move(error)}; }
    std::optional<std::string> reason;
    std::optional<pelmora::AnyError> error;
  };

  Work(std::shared_ptr<Service> service, WorkOperations operations);
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // On the service queue:

  const Kind& kind() const noexcept { return kind_; }
  const std::optional<platform::XPCSession>& session() const noexcept { return session_; }
  /// Makes `session` the client's session (the one the work was made for,
  /// or the relaunched application's); the previous one is dropped, not
  /// cancelled.
  void attach(platform::XPCSession session);
  /// The handlers to accept a session with: both hold the work.
  platform::XPCSession::IncomingMessageHandler incomingMessageHandler();
  platform::XPCSession::CancellationHandler cancellationHandler();

  void handleIncomingRequest(const platform::XPCReceivedMessage& message);
  void handleCancellation(const platform::XPCRichError& error);
  /// Ends the work, and the process with it.
  void finalize(Outcome outcome);
  /// Takes the running operation (leaving none), for the service's teardown.
  std::optional<platform::Task<void>> takeOperation();

  // From the operation (any executor):

  /// Stores `step` and sends it to the client when one is attached. Throws
  /// `CancellationError` when the calling task is cancelled (nothing stored
  /// or sent) and the send's error.
  platform::Async<void> announce(pelmora::Updater::UpdateStep step);
  platform::Async<void> announce(pelmora::Updater::RestartStep step);

 private:
  void processMessage(const platform::XPCReceivedMessage& message);
  void processCancellation();
  void fail(std::string_view text);
  template <class Request>
  void startOperation(Request request);
  template <class Step, class Announcement>
  void storeAndSend(Step step);

  std::shared_ptr<Service> service_;
  WorkOperations operations_;
  Kind kind_;
  std::optional<platform::XPCSession> session_;
  std::optional<platform::Task<void>> operation_;
};

}  // namespace tovel::updater
