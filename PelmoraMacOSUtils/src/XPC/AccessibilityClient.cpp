/*
 * Sends requests to the accessibility helper service over one XPC session, opened on first need
 * and kept for later requests. Each operation hops to the queue in `State` before it touches that
 * session. `session` then checks the accessibility permission and hands out or opens a session,
 * the message is sent, and an XPC error gets one further attempt after `handleRetry`. Failures
 * that the service reports inside a reply are thrown to the caller without another attempt.
 * Injections follow the same steps but await their reply instead of blocking for it.
 */
#include "PelmoraMacOSUtils/XPC/AccessibilityClient.hpp"

#include "HelperServiceName.hpp"

#include <exception>
#include <string>
#include <utility>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElement.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "PelmoraMacOSUtils/XPC/SentryConfiguration.hpp"
#include "PelmoraMacOSUtils/XPC/WindowLists.hpp"
#include "PelmoraMacOSUtils/XPC/XPCSessionStream.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace pelmora::XPC::Accessibility {

// Held through a shared pointer by the client and by each running operation, so an operation can
// finish after its client is gone. `session` has no lock of its own: it relies on operations
// hopping to `queue` first.
struct Client::State {
  platform::DispatchQueue queue{"pelmora.xpc.accessibility-client", platform::DispatchQoS::userInitiated};
  std::optional<platform::XPCSession> session;
};

namespace accessibilityclient {

using Log::Domains::desktopUtils;

constexpr std::string_view kServiceSuffix = "accessibility";
// The first two texts are thrown to callers; the third is the reason given to the session being
// cancelled.
constexpr std::string_view kNotTrustedAtStart = "Accessibility permision was revoked.";  // so spelled
constexpr std::string_view kRevoked = "Accessibility permission was revoked.";
constexpr std::string_view kRevokedWhileRunning = "Accessibility permission was revoked while the service was running.";

using State = Client::State;

// The default argument is evaluated where `fail` is called, so the error carries the caller's
// location.
[[noreturn]] void fail(std::string_view text, Log::SourceCodeLocation location = std::source_location::current()) {
  throw CommonError(desktopUtils, Log::Message(std::string(text)), {}, location);
}

bool trusted() { return AXUIElement::isProcessTrusted(); }

/// Clears the session held and cancels it with `reason`.
void dropSession(State& state, std::string_view reason) {
  if (!state.session) return;
  platform::XPCSession session = std::move(*state.session);
  // Emptied before the cancel, so nothing set off by the cancel can find the ended session still
  // stored. The local copy keeps it alive until then.
  state.session.reset();
  session.cancel(std::string(reason));
}

/// The session held, or a new one with its warm-up sent.
platform::XPCSession start(State& state) {
  // A session already held is returned with neither a trust check nor a warm-up; `session` is the
  // entry that repeats the check.
  if (state.session) return *state.session;
  if (!trusted()) fail(kNotTrustedAtStart);
  const std::string name = detail::helperServiceName(kServiceSuffix);
  state.session = platform::XPCSession::forXPCService(name);
  // Not retried, and a failure leaves the session stored: the next request
  // uses it without another warm-up.
  const Request::WarmUp warmUp{{}, SentryConfiguration::current()};
  platform::sendMessage(*state.session, warmUp);
  return *state.session;
}

/// The session to send on, after the trust check.
platform::XPCSession session(State& state) {
  if (state.session) {
    if (trusted()) return *state.session;
    dropSession(state, kRevokedWhileRunning);
    fail(kRevoked);
  }
  return start(state);
}

/// Returns when the request may be sent again; throws what a restart throws.
void handleRetry(State& state, const platform::XPCRichError& error) {
  const std::string code = std::to_string(pelmora::code(error));
  const std::string description(pelmora::description(error));
  auto metadata = [&](Log::MessageEvent& event) {
    event.metadata["Code"] = code;
    event.metadata["Description"] = description;
  };
  if (error.canRetry()) {
    logger::warning(desktopUtils, "XPC request failed. Retrying...", {.event = metadata});
    // The session whose service went away has ended here: the retry opens
    // a new one.
    state.session.reset();
    return;
  }
  logger::warning(desktopUtils, "XPC request failed with non-retriable error. Restarting service...",
                  {.event = metadata});
  dropSession(state, "Restarting service due to error: " + description + " (code: " + code + ")");
  // If this throws, for instance because the permission is gone, that error replaces the one being
  // handled and no second attempt is made.
  start(state);
}

/// Runs `attempt` on the session; an XPC error gets one more attempt after
/// `handleRetry`, whose outcome goes to the caller unchanged.
template <class Attempt>
auto withRetry(State& state, Attempt attempt) {
  try {
    // Opening the session lies inside the `try`, so an XPC error from the warm-up is retried too.
    // Errors of other types, such as those from `fail`, pass straight through.
    const platform::XPCSession current = session(state);
    return attempt(current);
  } catch (const platform::XPCRichError& error) {
    handleRetry(state, error);
  }
  // Fetched again because `handleRetry` has dropped or replaced the first session. The second
  // attempt is outside the `try`, which limits a request to two attempts.
  const platform::XPCSession current = session(state);
  return attempt(current);
}

template <class Message>
void sendWithoutReply(State& state, const Message& message) {
  withRetry(state, [&](const platform::XPCSession& current) { platform::sendMessage(current, message); });
}

// Blocks until the reply arrives. Callers are on the client's queue, so other operations wait for
// it meanwhile.
template <class Reply, class Message>
Reply sendWithSyncReply(State& state, const Message& message) {
  return withRetry(state,
                   [&](const platform::XPCSession& current) { return platform::sendMessageSync<Reply>(current, message); });
}

/// A window action: the window's frame as the window server knows it.
template <class Action>
platform::Async<void> windowAction(std::shared_ptr<State> state, std::string id) {
  co_await platform::hopTo(state->queue.executor());
  // The frame is looked up once, before sending, and a second attempt reuses it.
  const Action request{{}, id, windowBounds(id)};
  auto result = sendWithSyncReply<Response::Navigation::ActionResult>(*state, request);
  // Thrown outside `withRetry`, so a failed action reported by the service is not repeated.
  if (result.failure) throw *result.failure;
}

/// A request whose reply carries an optional failure, thrown in its place.
template <class Reply, class Message>
platform::Async<Reply> request(std::shared_ptr<State> state, Message message) {
  // State and message are taken by value so that they live in the coroutine and survive this
  // suspension.
  co_await platform::hopTo(state->queue.executor());
  Reply reply = sendWithSyncReply<Reply>(*state, message);
  if (reply.failure) throw *reply.failure;
  co_return reply;
}

// Completes once the message has been handed to the session. With no reply to read, only errors in
// sending reach the caller, not what the service made of the request.
template <class Message>
platform::Async<void> oneWay(std::shared_ptr<State> state, Message message) {
  co_await platform::hopTo(state->queue.executor());
  sendWithoutReply(*state, message);
}

/// One attempt of an injection: waits for the reply without holding the
/// client's queue.
platform::Async<Response::InjectSnippet> sendInjectionOnce(std::shared_ptr<State> state,
                                                           Request::StartSnippetInjection request) {
  const platform::XPCSession current = session(*state);
  auto wait = platform::withCheckedContinuation<platform::XPCDecodedReply<Response::InjectSnippet>>(
      [current, request](platform::CheckedContinuation<platform::XPCDecodedReply<Response::InjectSnippet>> done) {
        try {
          platform::sendMessage<Response::InjectSnippet>(
              current, request, [done](platform::XPCDecodedReply<Response::InjectSnippet> reply) {
                done.resume(std::move(reply));
              });
        } catch (...) {
          // A send that throws will not bring a reply, so the error is passed on through the
          // continuation; otherwise the task would stay suspended. `co_await` then yields either
          // the error or the reply as one variant.
          done.resume(std::current_exception());
        }
      });
  platform::XPCDecodedReply<Response::InjectSnippet> reply = co_await wait;
  if (auto* error = std::get_if<std::exception_ptr>(&reply)) std::rethrow_exception(*error);
  co_return std::get<Response::InjectSnippet>(std::move(reply));
}

platform::Async<Response::InjectSnippet> performSnippetInjection(std::shared_ptr<State> state,
                                                                 Request::StartSnippetInjection request) {
  co_await platform::hopTo(state->queue.executor());
  // Checked here even when no session is held, so an injection without permission fails with the
  // text for a revoked one and not with the text from `start`.
  if (!trusted()) {
    dropSession(*state, kRevokedWhileRunning);
    fail(kRevoked);
  }
  std::optional<Response::InjectSnippet> reply;
  // C++ does not allow `co_await` inside a catch handler, so the error is kept and the second
  // attempt is made after the handler has ended.
  std::exception_ptr failure;
  try {
    reply = co_await sendInjectionOnce(state, request);
  } catch (const platform::XPCRichError&) {
    failure = std::current_exception();
  }
  if (reply) co_return std::move(*reply);
  try {
    // Rethrown only to get the typed error back for `handleRetry`; what that throws leaves the
    // coroutine and ends the injection.
    std::rethrow_exception(failure);
  } catch (const platform::XPCRichError& error) {
    handleRetry(*state, error);
  }
  // The first attempt was given a copy of the request, so the original can be moved now. An error
  // from this attempt goes to the caller.
  Response::InjectSnippet second = co_await sendInjectionOnce(state, std::move(request));
  co_return second;
}

/// The cancellation a cancelled injection sends; its failure is dropped.
platform::Async<void> sendInjectionCancel(std::string operationId) {
  try {
    co_await accessibility().cancelSnippetInjection(std::move(operationId));
  } catch (...) {
  }
}

}  // namespace accessibilityclient

using namespace accessibilityclient;

Client::Client() : state_(std::make_shared<State>()) {}

// A client that goes away lets go of its session without cancelling it.
Client::~Client() = default;

platform::Async<platform::XPCSession> Client::start() {
  // Copied before the first suspension, after which the client itself is no longer needed.
  auto state = state_;
  co_await platform::hopTo(state->queue.executor());
  co_return accessibilityclient::start(*state);
}

// Does nothing when no session is held. Stopping is not final: the next request opens a new
// session.
platform::Async<void> Client::stop(std::string reason) {
  auto state = state_;
  co_await platform::hopTo(state->queue.executor());
  dropSession(*state, reason);
}

platform::Async<Response::AppMenuBar> Client::menuBar(bool useCache) {
  auto state = state_;
  co_await platform::hopTo(state->queue.executor());
  // Asked after the hop, so it reflects the owner at the time of sending. Without one the call
  // fails before anything is sent.
  const auto owner = platform::Workspace::shared().menuBarOwningApplication();
  if (!owner) fail("Unknown menu bar owning application PID");
  const Request::AppMenuBar message{{}, static_cast<std::int32_t>(owner->processIdentifier()), useCache};
  auto reply = sendWithSyncReply<Response::AppMenuBar>(*state, message);
  if (reply.failure) throw *reply.failure;
  co_return reply;
}

// The one-way calls are not coroutines themselves: they copy `state_` into the one they return, so
// it does not depend on the client staying alive.
platform::Async<void> Client::observeMenuBarChange() { return oneWay(state_, Request::ObserveMenuBarChange{}); }

platform::Async<void> Client::pressMenuItem(std::vector<std::string> path) {
  return oneWay(state_, Request::PressMenuItem{{}, std::move(path)});
}

platform::Async<Response::WorkspaceSummary> Client::workspaceSummary() {
  return request<Response::WorkspaceSummary>(state_, Request::WorkspaceSummary{});
}

platform::Async<Response::WorkspaceAppContextSummary> Client::workspaceAppContextSummary(std::int32_t pid) {
  return request<Response::WorkspaceAppContextSummary>(state_, Request::WorkspaceAppContextSummary{{}, pid});
}

// Same request as for any other node, with a reserved identifier in place of a real node id.
platform::Async<Response::WorkspaceAppContextNodeDetail> Client::workspaceFocusedElementDetail(std::int32_t pid) {
  return workspaceAppContextNodeDetail(pid, std::string(Request::WorkspaceAppContextNodeDetail::focusedNodeId));
}

platform::Async<Response::WorkspaceAppContextNodeDetail> Client::workspaceAppContextNodeDetail(std::int32_t pid,
                                                                                               std::string nodeId) {
  return request<Response::WorkspaceAppContextNodeDetail>(
      state_, Request::WorkspaceAppContextNodeDetail{{}, pid, std::move(nodeId)});
}

platform::Async<std::vector<Response::Navigation::Window>> Client::getAllWindows() {
  auto state = state_;
  co_await platform::hopTo(state->queue.executor());
  // Without a window server nothing is sent.
  const Request::GetAllWindows request{{}, windowServerWindowList()};
  auto reply = sendWithSyncReply<Response::Navigation::WindowList>(*state, request);
  if (reply.failure) throw *reply.failure;
  co_return std::move(reply.windows);
}

platform::Async<void> Client::switchToWindow(std::string id) {
  return windowAction<Request::SwitchToWindow>(state_, std::move(id));
}
platform::Async<void> Client::closeWindow(std::string id) {
  return windowAction<Request::CloseWindow>(state_, std::move(id));
}
platform::Async<void> Client::minimizeWindow(std::string id) {
  return windowAction<Request::MinimizeWindow>(state_, std::move(id));
}
platform::Async<void> Client::toggleFullscreen(std::string id) {
  return windowAction<Request::ToggleFullscreen>(state_, std::move(id));
}

platform::Async<void> Client::startWebsiteBlocking(Request::StartWebsiteBlocking::Configuration configuration) {
  return oneWay(state_, Request::StartWebsiteBlocking{{}, std::move(configuration)});
}
platform::Async<void> Client::stopWebsiteBlocking() { return oneWay(state_, Request::StopWebsiteBlocking{}); }
platform::Async<void> Client::restoreWebsiteInBrowser(platform::URL websiteURL, std::string browserBundleId) {
  return oneWay(state_, Request::RestoreWebsiteInBrowser{{}, std::move(websiteURL), std::move(browserBundleId)});
}

platform::Async<Response::InjectSnippet> Client::injectSnippet(std::string operationId,
                                                               Request::StartSnippetInjection::Payload payload) {
  // A task cancelled beforehand stops here, with neither an injection nor a cancellation sent.
  if (platform::isCurrentTaskCancelled()) throw platform::CancellationError();
  Request::StartSnippetInjection request{{}, operationId, std::move(payload)};
  auto operation = performSnippetInjection(state_, std::move(request));
  auto call = platform::withTaskCancellationHandler(std::move(operation), [operationId] {
    // The handler cannot await, and the surrounding task is already cancelled, so the message goes
    // out from a detached task that does not inherit the cancellation. `operationId` ties it to
    // the injection. The call below keeps waiting for the service's reply or an error.
    platform::Task<void>::detached([operationId] { return sendInjectionCancel(operationId); });
  });
  Response::InjectSnippet reply = co_await call;
  co_return reply;
}

platform::Async<void> Client::cancelSnippetInjection(std::string operationId) {
  return oneWay(state_, Request::CancelSnippetInjection{{}, std::move(operationId)});
}

// Created on the first call, which C++ makes thread-safe for a local static. Only the pointer is
// static, so the client's destructor does not run at exit while tasks may still be using it.
Client& accessibility() {
  static Client* const shared = new Client();  // lives as long as the process
  return *shared;
}

}  // namespace pelmora::XPC::Accessibility
