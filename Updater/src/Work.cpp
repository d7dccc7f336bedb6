/*
 * Carries one client's restart or update from its first message to the teardown of the service.
 * The message fixes the kind of work and starts a detached operation, which announces its steps
 * through the session. The operation's end, a bad message or a lost client leads to finalize,
 * which cancels what is left. The session handlers and the coroutines reach kind_, session_ and
 * operation_ on the service queue, so a coroutine has to hop there first.
 */
#include "Updater/Work.hpp"

#include <exception>
#include <string>
#include <utility>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Concurrency.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "Updater/Service.hpp"
#include "Updater/ServiceActor.hpp"
#include "Updater/UpdaterLogDomain.hpp"

namespace tovel::updater {
namespace agentwork {

using pelmora::Log::Domains::updater;
namespace logger = pelmora::logger;
namespace Updater = pelmora::Updater;

template <class Request>
constexpr std::string_view successReason() {
  if constexpr (std::is_same_v<Request, Updater::Request::Restart>) {
    return "Successful restart";
  } else {
    return "Successful update";
  }
}

/// Runs the operation, then ends the work on the service queue with its
/// outcome. Holds the work until then.
template <class Request>
platform::Async<void> runOperation(std::shared_ptr<Work> work, platform::Async<void> operation) {
  // The exception is carried out of the handler because C++ allows no co_await inside a catch
  // block, and finalize may run only after the hop to the service queue.
  std::exception_ptr failure;
  try {
    co_await std::move(operation);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await platform::hopTo(ServiceActor::shared().queue().executor());
  if (failure) {
    work->finalize(Work::Outcome::failure(pelmora::AnyError::fromException(failure)));
  } else {
    work->finalize(Work::Outcome::success(std::string(successReason<Request>())));
  }
}

}  // namespace agentwork

using namespace agentwork;

Work::Work(std::shared_ptr<Service> service, WorkOperations operations)
    : service_(std::move(service)), operations_(std::move(operations)), kind_(Unspecified{}) {}

// After finalize both members are empty, so this cancels only what a work dropped before its end
// still holds.
Work::~Work() {
  logger::debug(updater, "Work deinitialized");
  if (operation_) operation_->cancel();
  if (session_) session_->cancel("Work has been deinitialized");
}

void Work::attach(platform::XPCSession session) { session_ = std::move(session); }

// The handler owns a reference to the work, so the work lives at least as long as the handler is
// kept. It returns no reply; the client hears of progress through announcements.
platform::XPCSession::IncomingMessageHandler Work::incomingMessageHandler() {
  return [work = shared_from_this()](const platform::XPCReceivedMessage& message) {
    ServiceActor::shared().assumeIsolated([&] { work->handleIncomingRequest(message); });
    return std::optional<platform::XPCDictionary>();
  };
}

platform::XPCSession::CancellationHandler Work::cancellationHandler() {
  return [work = shared_from_this()](const platform::XPCRichError& error) {
    ServiceActor::shared().assumeIsolated([&] { work->handleCancellation(error); });
  };
}

void Work::handleIncomingRequest(const platform::XPCReceivedMessage& message) {
  logger::info(updater, "LaunchAgent received a message");
  processMessage(message);
}

void Work::handleCancellation(const platform::XPCRichError& error) {
  logger::info(updater, "LaunchAgent received cancellation", {.underlying = pelmora::AnyError(error)});
  processCancellation();
}

// A work takes one request. The first valid one moves kind_ off Unspecified, and a second message,
// for example during MountingDiskImage, ends the running work as a failure.
void Work::processMessage(const platform::XPCReceivedMessage& message) {
  if (std::holds_alternative<Updater::RestartStep>(kind_)) return fail("Unexpected message received during restart");
  if (std::holds_alternative<Updater::UpdateStep>(kind_)) return fail("Unexpected message received during update");

  auto decodeAs = [&]<class T>() { return platform::decodeMessage<T>(message); };
  auto request = pelmora::XPC::decodeFirst<Updater::Request::Restart, Updater::Request::Update>(decodeAs);
  if (!request) return fail("Unrecognized message received");
  if (auto* restart = std::get_if<Updater::Request::Restart>(&*request)) {
    kind_ = Updater::RestartStep{Updater::RestartStep::Preparation{}};
    startOperation(std::move(*restart));
    return;
  }
  // Checked before kind_ is set, so a refused update leaves the work Unspecified and finalize
  // records no failed step.
  if (message.expectsReply()) return fail("During bootstrapping messages aren't handled synchronously");
  // Set before the operation starts, because performUpdate refuses to run unless it reads
  // Kickstart here.
  kind_ = Updater::UpdateStep{Updater::UpdateStep::Kickstart{}};
  startOperation(std::get<Updater::Request::Update>(std::move(*request)));
}

template <class Request>
void Work::startOperation(Request request) {
  // The operation gets the work to announce its steps through, and runOperation gets it to
  // finalize; each holds its own reference.
  auto self = shared_from_this();
  platform::Async<void> operation = [&] {
    if constexpr (std::is_same_v<Request, Updater::Request::Restart>) {
      return operations_.restart(self, std::move(request));
    } else {
      return operations_.update(self, std::move(request));
    }
  }();
  auto shared = std::make_shared<platform::Async<void>>(std::move(operation));
  operation_ = platform::Task<void>::detached([self, shared]() mutable {
    return runOperation<Request>(std::move(self), std::move(*shared));
  });
}

void Work::processCancellation() {
  // The session has already ended. With the member empty, finalize does not cancel it again and
  // later steps are recorded without being sent.
  session_.reset();
  if (std::holds_alternative<Unspecified>(kind_)) return fail("Client disconnected before specifying the required work");
  if (const auto* restart = std::get_if<Updater::RestartStep>(&kind_)) {
    if (restart->is<Updater::RestartStep::Preparation>()) {
      return fail("Client disconnected before restart command was executed");
    }
    // The restart itself ends the main app, so losing the client at this step must not stop the
    // work before the app is launched again.
    if (restart->is<Updater::RestartStep::AwaitingRestart>()) {
      logger::info(updater, "XPCSession removed in the server, but restart continues");
      return;
    }
    return finalize(Outcome::success("Client disconnected after successful restart"));
  }
  const auto& step = std::get<Updater::UpdateStep>(kind_);
  if (step.is<Updater::UpdateStep::ShuttingDownApp>() || step.is<Updater::UpdateStep::ReplacingApplicationBundle>()) {
    logger::info(updater, "XPCSession removed in the Server, but update continues");
    return;
  }
  if (step.is<Updater::UpdateStep::FinishedSuccessfully>() || step.is<Updater::UpdateStep::Failed>()) {
    return finalize(Outcome::success("Client disconnected after successful update"));
  }
  // Reached from VerifyingArchive or MountingDiskImage, for instance. finalize cancels the
  // operation, which then stops at its next announce.
  fail("Client disconnected in the middle of the update process");
}

void Work::fail(std::string_view text) {
  finalize(Outcome::failure(pelmora::AnyError(pelmora::CommonError(updater, pelmora::Log::Message(std::string(text))))));
}

// Runs on the service queue. Each member is emptied before its content is cancelled, so a call
// that comes back here finds nothing to cancel twice. An error on a work that is still Unspecified
// changes no step.
void Work::finalize(Outcome outcome) {
  if (operation_) {
    auto operation = std::move(*operation_);
    operation_.reset();
    operation.cancel();
  }
  std::string reason;
  if (outcome.error) {
    reason = outcome.error->bridged().localizedDescription();
    if (std::holds_alternative<Updater::UpdateStep>(kind_)) {
      kind_ = Updater::UpdateStep::failed(reason);
      logger::warning(updater, "Update was aborted", {.underlying = *outcome.error});
    } else if (std::holds_alternative<Updater::RestartStep>(kind_)) {
      kind_ = Updater::RestartStep::failed(reason);
      logger::warning(updater, "Restart was aborted", {.underlying = *outcome.error});
    }
  } else {
    reason = outcome.reason.value_or("");
  }
  // The reason is the client's last word on the outcome: "Successful update", say, or the error's
  // description.
  if (session_) {
    auto session = std::move(*session_);
    session_.reset();
    session.cancel(reason);
  }
  // Keeps this work alive through the teardown, which may drop the service's
  // reference to it.
  auto self = shared_from_this();
  service_->tearDown(0);
}

// Moving from an optional leaves it engaged, hence the reset. Once taken, the operation is no
// longer cancelled by finalize or the destructor.
std::optional<platform::Task<void>> Work::takeOperation() {
  auto operation = std::move(operation_);
  operation_.reset();
  return operation;
}

template <class Step, class Announcement>
void Work::storeAndSend(Step step) {
  // Stored before sending, and also without a session, so that processCancellation judges a lost
  // client by the step that is about to run.
  kind_ = step;
  if (!session_) return;
  try {
    platform::sendMessage(*session_, Announcement{{}, std::move(step)});
  } catch (const platform::XPCRichError& ended) {
    // The client went away (the application being shut down does so) and its
    // cancellation is still on its way to this queue: that, not the failed
    // announcement, decides whether the work goes on at this step.
    logger::debug(updater, "The step could not be announced to a client that has gone: " + ended.detail());
  }
}

platform::Async<void> Work::announce(Updater::UpdateStep step) {
  co_await platform::hopTo(ServiceActor::shared().queue().executor());
  // Checked after the hop: a finalize that ran on the queue in the meantime has cancelled the
  // operation, and throwing here keeps the new step from overwriting its failed one.
  platform::checkCancellation();
  storeAndSend<Updater::UpdateStep, Updater::Announcement::Update>(std::move(step));
}

platform::Async<void> Work::announce(Updater::RestartStep step) {
  co_await platform::hopTo(ServiceActor::shared().queue().executor());
  platform::checkCancellation();
  storeAndSend<Updater::RestartStep, Updater::Announcement::Restart>(std::move(step));
}

}  // namespace tovel::updater
