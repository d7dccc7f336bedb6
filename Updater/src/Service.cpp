/*
 * Admits clients to the agent and ends the process when the work is over or no client came in
 * time. Starting arms the idle limit and the listener on the service queue; each session request
 * is then checked and either begins the one work, joins a running update whose application was
 * reopened, or is rejected. The state moves from idle to processing with the first accepted
 * client, and teardown resets it, cancels what still runs and exits.
 */
#include "Updater/Service.hpp"

#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/BuildNumber.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Updater/ServiceActor.hpp"
#include "Updater/UpdaterLogDomain.hpp"

namespace tovel::updater {
namespace agentservice {

using pelmora::Log::Domains::updater;
namespace logger = pelmora::logger;
namespace Updater = pelmora::Updater;

// Counted from the start of the service. With the tolerance below, the sleep may end between 90
// and 92 seconds after it began.
constexpr auto kIdleLimit = std::chrono::seconds(90);
constexpr auto kIdleTolerance = std::chrono::seconds(2);
/// How long the end of the process waits for the sessions' last frames.
constexpr auto kWriteFlushLimit = std::chrono::seconds(2);

/// Sleeps out the idle limit; once it passes, ends the process unless a
/// client came first (which cancels the sleep).
platform::Async<void> idleTimeout(std::weak_ptr<Service> weakService) {
  try {
    co_await platform::SuspendingClock().sleep(kIdleLimit, kIdleTolerance);
  } catch (const platform::CancellationError&) {
    co_return;
  }
  logger::info(updater, "LaunchAgent timed out");
  // The coroutine runs on the task pool, but teardown changes state that belongs to the queue, so
  // it hops there. The weak reference keeps a sleeping timer from prolonging the service's life.
  ServiceActor::shared().queue().async([weakService] {
    if (auto service = weakService.lock()) service->tearDown(0);
  });
}

/// The sessions' pending frames (the client's cancellation with its reason)
/// and the logs are flushed first: the process ends without running
/// destructors, which would race the cancelled operation.
void exitAgentProcess(int code) {
  // A flush that runs out of time delays the end but does not stop it. The warning is logged
  // before the sink is drained, so it is written out too.
  if (!platform::flushXPCWrites(kWriteFlushLimit)) {
    logger::warning(updater, "Some XPC messages were still unsent when the process ended");
  }
  logger::drainSinkQueue();
  ::_exit(code);
}

std::string stepName(const Updater::UpdateStep& step) {
  return std::visit(
      [](const auto& chosen) { return std::string(std::remove_cvref_t<decltype(chosen)>::caseName); }, step.value);
}

}  // namespace agentservice

using namespace agentservice;

// Gives the reason to refuse the peer, or none to admit it. The comparisons that need no look at
// the peer's code come first. A pid can be reused by a later process, so credentials without a
// start time are turned down before the signature is read.
std::optional<std::string> mainApplicationPeerRefusal(const platform::XPCPeerCredentials& peer) {
  if (peer.uid != ::getuid()) return "The peer runs as another user";
  if (!peer.startTime) return "The peer's start time could not be read";
  auto read = platform::guestSigningInformation({.audit = peer}, platform::kCodeValidateStrict);
  // The result holds either the step at which reading failed or the signing information, so the
  // access below is valid once this case has returned.
  if (std::holds_alternative<platform::GuestSigningStep>(read)) return "The peer's code could not be verified";
  const auto& information = std::get<platform::SigningInformation>(read);
  if (information.identifier != std::string(kMainApplicationIdentifier)) return "The peer is not the main application";
  return std::nullopt;
}

Service::Service(std::string identifier, ServiceEnvironment environment)
    : identifier_(std::move(identifier)), environment_(std::move(environment)), state_(Idle{}) {
  if (!environment_.exitProcess) environment_.exitProcess = exitAgentProcess;
  if (!environment_.peerRefusal) environment_.peerRefusal = mainApplicationPeerRefusal;
  // Each operation is filled in separately: an environment that gives just an update keeps it and
  // gets the agent's own restart.
  if (!environment_.operations.update || !environment_.operations.restart) {
    const WorkOperations agents = defaultWorkOperations();
    if (!environment_.operations.update) environment_.operations.update = agents.update;
    if (!environment_.operations.restart) environment_.operations.restart = agents.restart;
  }
}

std::shared_ptr<Service> Service::start(std::string identifier, ServiceEnvironment environment) {
  // Accepting a client calls shared_from_this, so a shared pointer must own the service before the
  // listener can deliver a request.
  std::shared_ptr<Service> service(new Service(std::move(identifier), std::move(environment)));
  std::weak_ptr<Service> weakService = service;
  const ServiceActor& actor = ServiceActor::shared();
  // The state is the queue's from here on: arm the limit and listen there.
  actor.queue().sync([&] {
    // The timer is stored before the listener exists, so the first request finds a task it can
    // cancel.
    auto timeout = platform::Task<void>([weakService] { return idleTimeout(weakService); });
    service->state_ = Idle{std::move(timeout)};
    // The service owns the listener, so a strong capture in its handler would form a cycle and
    // keep both alive.
    auto listener = std::make_shared<platform::XPCListener>(
        service->identifier_,
        [weakService](platform::XPCListener::IncomingSessionRequest& request) {
          auto alive = weakService.lock();
          if (!alive) {
            request.reject("LaunchAgent has been deinitialized");
            return;
          }
          ServiceActor::shared().assumeIsolated([&] { alive->handle(request); });
        },
        actor.handlerQueue());
    service->listener_.setProjectedValue(std::move(listener));
  });
  return service;
}

// The peer is judged before the state is looked at, so a refused process leaves the idle limit
// running and cannot take the client's place.
void Service::handle(platform::XPCListener::IncomingSessionRequest& request) {
  if (auto refusal = environment_.peerRefusal(request.peer())) {
    const auto pid = static_cast<std::int64_t>(request.peer().pid);
    logger::warning(updater, {"Refused a session request from process ", std::to_string(pid), ": ", *refusal});
    request.rejectForCodeSigning(*refusal);
    return;
  }
  if (auto* idle = std::get_if<Idle>(&state_)) {
    // Without this the limit would still run out and end the process under the accepted client. An
    // idle state without a timer is one that start has not armed yet or that teardown left behind.
    if (idle->timeout) idle->timeout->cancel();
    logger::info(updater, "Client sent a session request");
    accept(request);
    return;
  }
  auto& work = std::get<Processing>(state_).work;
  const Work::Kind& kind = work->kind();
  if (std::holds_alternative<Work::Unspecified>(kind)) {
    logger::warning(updater, "New session requested when a client is already connected, although it hasn't yet started");
    request.reject("Another client is currently connected");
  } else if (std::holds_alternative<Updater::RestartStep>(kind)) {
    logger::warning(updater, "New session requested when a client is currently performing a restart");
    request.reject("Another client is currently restarting the application");
  } else {
    // Reopening the application is the one update step at which a second session is welcome, so it
    // is tested before the positions are compared. The reopened application is a new process with
    // a session of its own, which is attached to the same work so that later steps reach it.
    // Otherwise, steps up to and including the bundle's replacement count as in progress, and
    // later ones as complete.
    const auto& step = std::get<Updater::UpdateStep>(kind);
    if (step.is<Updater::UpdateStep::RestartingApplication>()) {
      logger::info(updater, "Client is requesting the update connection after restarting");
      work->attach(request.accept(work->incomingMessageHandler(), work->cancellationHandler()));
    } else if (step.position() <= Updater::UpdateStep{Updater::UpdateStep::ReplacingApplicationBundle{}}.position()) {
      logger::warning(updater, "Client is requesting a new update process but an update is already in progress",
                      {.event = [&](pelmora::Log::MessageEvent& event) {
                        event.metadata["Stage"] = step.stage();
                        event.metadata["Step"] = step;
                      }});
      request.reject("Another client is currently updating the application");
    } else {
      request.reject("Update process has already complete");
    }
  }
}

void Service::accept(platform::XPCListener::IncomingSessionRequest& request) {
  // The work holds the service and the state holds the work, so both live on until teardown breaks
  // the ring.
  auto work = std::make_shared<Work>(shared_from_this(), environment_.operations);
  state_ = Processing{work};
  work->attach(request.accept(work->incomingMessageHandler(), work->cancellationHandler()));
}

void Service::tearDown(int code) {
  logger::debug(updater, "Tearing down LaunchAgent");
  if (auto* processing = std::get_if<Processing>(&state_)) {
    // Moved to a local first, because replacing the state destroys the object that held it, and
    // the work is still needed to hand over its operation.
    auto work = std::move(processing->work);
    state_ = Idle{};
    if (auto operation = work->takeOperation()) operation->cancel();
  }
  if (listener_.isSet()) listener_.wrappedValue()->cancel();
  // Comes last, since the default handler does not return. A replaced one may return, and then
  // finds the state idle and the listener cancelled.
  environment_.exitProcess(code);
}

int Service::main() {
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::fromRaw("Production");
  if (!pelmora::BuildFlavor::unsafeCurrent) platform::fatalError("The build flavor does not parse");
  pelmora::BuildNumber::unsafeCurrent = pelmora::BuildNumber::make(0);
  // Must be set before the first log call: the log domain's channel stops the process when there
  // is no app identity.
  pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse(kAgentIdentifier);
  if (!pelmora::ReverseDNS::unsafeCurrent) platform::fatalError("The agent identity does not parse");
  pelmora::Version::unsafeCurrent = pelmora::Version::parse("0.14.1.0");
  if (!pelmora::Version::unsafeCurrent) platform::fatalError("The agent version does not parse");

  const bool emoji = pelmora::BuildFlavor::unsafeCurrent->isDevelopment() ||
                     pelmora::BuildFlavor::unsafeCurrent->isInternal();
  pelmora::Log::setSystemLogs(pelmora::Log::SystemSettings(emoji, false));
  logger::info(updater, "LaunchAgent has been started");

  // Declared outside the try block so that this reference keeps the service alive while the main
  // loop runs; the timer and the listener hold it weakly.
  std::shared_ptr<Service> service;
  try {
    service = start(std::string(kAgentIdentifier));
  } catch (...) {
    logger::error(updater, "LaunchAgent could not listen for its service",
                  {.underlying = pelmora::AnyError::current()});
    logger::drainSinkQueue();
    return 1;
  }
  // The usual end of the process is the exit handler called by teardown on the service queue, not
  // a return from this loop.
  platform::MainLoop::current().run();
  return 0;
}

}  // namespace tovel::updater
