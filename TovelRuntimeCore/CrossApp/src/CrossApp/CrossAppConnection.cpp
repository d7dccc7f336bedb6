#include "CrossApp/CrossAppConnection.hpp"

#include <exception>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"
#include "TovelRuntimeCore/CrossApp/LinkBrokerLauncher.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/AnswerOrCancellation.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace crossappconnection {

bool isTrue(const platform::XPCObject& value) {
  if (const bool* flag = value.boolean()) return *flag;
  if (const std::int64_t* number = value.int64()) return *number != 0;
  if (const std::uint64_t* number = value.uint64()) return *number != 0;
  if (const double* number = value.doubleValue()) return *number != 0.0;
  return false;
}

bool accepts(CrossAppReplyRule rule, const std::optional<platform::XPCObject>& value) {
  switch (rule) {
    case CrossAppReplyRule::anything:
      return true;
    case CrossAppReplyRule::nonEmptyString:
      return value && value->string() != nullptr && !value->string()->empty();
    case CrossAppReplyRule::endpoint:
      return value && value->endpoint() != nullptr;
    case CrossAppReplyRule::data:
      return value && value->data() != nullptr;
    case CrossAppReplyRule::trueNumber:
      return value && isTrue(*value);
  }
  return false;
}

}  // namespace crossappconnection

using namespace crossappconnection;

std::shared_ptr<CrossAppConnection> CrossAppConnection::toBroker(std::optional<EndMessages> messages) {
  auto connection = std::make_shared<CrossAppConnection>();
  platform::XPCSession::CancellationHandler handler;
  if (messages) {
    handler = [messages = *messages](const platform::XPCRichError& error) {
      namespace Log = pelmora::Log;
      const bool interrupted = error.kind() == platform::XPCRichError::Kind::connectionInterrupted;
      pelmora::logger::warning(Log::Domains::app, interrupted ? messages.interrupted : messages.invalidated,
                               {.submit = false});
    };
  }
  // Only the broker the main application installed may hear what is sent
  // to it (tokens and endpoints): whoever else took its name in the
  // per-user folder, such as another process of this user while the broker
  // does not run, fails the session before anything but the constant
  // preamble is written. This holds
  // in every build flavor: a development build lowers how deeply a peer's
  // signature is validated, never which program a peer must be, and the
  // broker runs from its installed copy in every flavor.
  platform::XPCSession::InitializationOptions options{.inactive = true,
                                                      .listenerExecutable = LinkBrokerLauncher::installedExecutable()};
  try {
    connection->session_ =
        platform::XPCSession::forMachService(brokerServiceName(), {}, std::move(options), std::move(handler));
  } catch (const platform::XPCRichError& error) {
    connection->failure_ = error;
  }
  connection->resume();
  return connection;
}

std::shared_ptr<CrossAppConnection> CrossAppConnection::toEndpoint(const platform::XPCEndpoint& endpoint) {
  auto connection = std::make_shared<CrossAppConnection>();
  try {
    connection->session_ = platform::XPCSession::forEndpoint(endpoint, {}, {.inactive = true});
  } catch (const platform::XPCRichError& error) {
    connection->failure_ = error;
  }
  connection->resume();
  return connection;
}

void CrossAppConnection::resume() {
  if (!session_) return;
  try {
    session_->activate();
  } catch (const platform::XPCRichError& error) {
    failure_ = error;
  }
}

void CrossAppConnection::invalidate(const std::string& reason) {
  if (session_) session_->cancel(reason);
  // Calls made afterwards fail as on an ended connection.
  if (!failure_)
    failure_ =
        platform::XPCRichError(platform::XPCRichError::Kind::connectionInvalid, "The session was cancelled: " + reason);
}

void CrossAppConnection::call(platform::XPCRemoteCall call, std::function<void(platform::XPCRemoteOutcome)> done,
                              std::function<void(std::exception_ptr)> error) const {
  if (failure_ || !session_) {
    done(failure_.value_or(
        platform::XPCRichError(platform::XPCRichError::Kind::connectionInvalid, "The connection could not be made")));
    return;
  }
  try {
    platform::callRemote(*session_, std::move(call), std::move(done));
  } catch (...) {
    error(std::current_exception());
  }
}

platform::Async<platform::XPCObject> waitForPeer(std::shared_ptr<CrossAppConnection> connection, std::string method,
                                                 platform::XPCArray arguments, CrossAppReplyRule rule,
                                                 std::string refusal) {
  platform::XPCRemoteCall call;
  call.method = std::move(method);
  call.arguments = std::move(arguments);
  // Cancelling the waiting task ends the wait at once with the cancellation
  // error; the call's outcome, when it comes later, is dropped.
  auto wait = waitForAnswerOrCancellation<platform::XPCRemoteOutcome>(
      [&connection, &call](WaitAnswer<platform::XPCRemoteOutcome> answer) {
        connection->call(
            std::move(call), [answer](platform::XPCRemoteOutcome outcome) { answer.succeed(std::move(outcome)); },
            [answer](std::exception_ptr error) { answer.fail(std::move(error)); });
      });
  platform::XPCRemoteOutcome outcome = co_await wait;
  if (auto* failure = std::get_if<platform::XPCRichError>(&outcome)) throw *failure;
  auto& reply = std::get<platform::XPCRemoteReply>(outcome);
  if (reply.error) throw NativeMethodError::executionFailed(*reply.error);
  if (!accepts(rule, reply.value)) throw NativeMethodError::executionFailed(refusal);
  co_return reply.value.value_or(platform::XPCObject());
}

}  // namespace tovel
