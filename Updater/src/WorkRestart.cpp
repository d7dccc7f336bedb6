/*
 * Restarts an application by checking its bundle, ending its running copies, then registering and
 * launching it. The shutdown goes through three timed waits on one shared observer: first for the
 * app to quit by itself, then after a termination request, then after a forced one. performRestart
 * joins these parts and announces progress through the work, and an error in one part keeps the
 * later ones from running. The update pipeline uses the shutdown and the launch as well.
 */
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Application/NSRunningApplicationTermination.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Updater/Restart.hpp"
#include "Updater/UpdaterLogDomain.hpp"
#include "Updater/Work.hpp"

namespace tovel::updater {
namespace workrestart {

using pelmora::Log::Domains::updater;
namespace logger = pelmora::logger;
using namespace std::chrono_literals;

/// A time limit with its tolerance (not an aggregate: it is passed into
/// coroutines, see Async.hpp).
struct Wait {
  constexpr Wait(platform::Duration limit, platform::Duration tolerance) : limit(limit), tolerance(tolerance) {}
  platform::Duration limit;
  platform::Duration tolerance;
};
// The three limits add up to 12 seconds (1 + 5 + 6) before tolerances, roughly how long an app
// that will not quit can hold up shutdownApp.
constexpr Wait kSelfTermination{1s, 300ms};
constexpr Wait kTermination{5s, 1s};
constexpr Wait kForcedTermination{6s, 1s};

// The default location is evaluated at the call, so the error points to the check that failed and
// not to this helper.
[[noreturn]] void failBundle(std::string_view text, const platform::URL& url,
                             pelmora::Log::SourceCodeLocation location = std::source_location::current()) {
  throw pelmora::CommonError(updater, pelmora::Log::Message(std::string(text)),
                             {.help = pelmora::Log::Message(bundleHelpAnchor(url))}, location);
}

/// Waits until every observed copy has ended, within `wait`.
platform::Async<void> awaitTermination(std::shared_ptr<pelmora::NSRunningApplication::TerminationObserver> observer,
                                       Wait wait) {
  // The lambda holds its own reference to the observer, which therefore outlives the suspended
  // wait.
  auto call = pelmora::withTaskTimeout(wait.limit, wait.tolerance, platform::SuspendingClock(),
                                       [observer] { return observer->waitForTermination(); });
  co_await std::move(call);
}

/// The outcome of one wait: in time, over time, or another error.
struct WaitOutcome {
  bool timedOut = false;
  std::exception_ptr error;
};

// Turns exceptions into a value, because shutdownApp has to co_await again after a timeout and C++
// forbids that inside a catch block.
platform::Async<WaitOutcome> timedWait(std::shared_ptr<pelmora::NSRunningApplication::TerminationObserver> observer,
                                       Wait wait) {
  WaitOutcome outcome;
  try {
    co_await awaitTermination(observer, wait);
  } catch (const pelmora::TimeoutError&) {
    outcome.timedOut = true;
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

}  // namespace workrestart

using namespace workrestart;

std::string bundleHelpAnchor(const platform::URL& url) {
  return "Bundle URL: " + (url.isFileURL() ? url.path() : url.absoluteString());
}

platform::UniformType contentTypeOfItem(const platform::URL& url) {
  // Without this check the path of a web URL would be looked up on the local disk.
  if (!url.isFileURL()) {
    throw std::system_error(EINVAL, std::generic_category(), "Not a file URL: " + url.absoluteString());
  }
  return platform::UniformType::contentTypeOfItem(url.path());
}

// The identifier is returned with the bundle because shutdownApp finds the running copies by it; a
// bundle without one is refused here, before anything is shut down.
VerifiedBundle verifyBundle(const platform::URL& bundleURL) {
  const platform::UniformType type = contentTypeOfItem(bundleURL);
  if (!type.conforms(platform::UniformType::applicationBundle())) {
    failBundle("Bundle doesn't represent an application.", bundleURL);
  }
  auto bundle = platform::Bundle::withPath(bundleURL.path());
  if (!bundle) failBundle("App Bundle URL is invalid.", bundleURL);
  auto identifier = bundle->bundleIdentifier();
  if (!identifier) failBundle("Couldn't retrieve bundle identifier.", bundleURL);
  return VerifiedBundle{std::move(bundle), std::move(*identifier)};
}

// An app that ignores every request passes the first wait at 1 s, is asked to terminate, and is
// forced to at about 6 s. Only a timeout leads on to the next stage; another error from the first
// two waits is rethrown at once.
platform::Async<void> shutdownApp(platform::URL, std::string bundleID) {
  auto observer = pelmora::NSRunningApplication::terminationObserver(bundleID);
  if (observer->isTerminated()) {
    logger::info(updater, "Main app is already terminated");
    co_return;
  }
  logger::debug(updater, "Awaiting Main app self-termination...");
  WaitOutcome first = co_await timedWait(observer, kSelfTermination);
  if (!first.timedOut) {
    if (first.error) std::rethrow_exception(first.error);
    co_return;
  }

  logger::info(updater, "Main app didn't self-terminated in the allocated time, sending a termination signal...");
  for (const auto& application : observer->runningApplications()) application->terminate();
  WaitOutcome second = co_await timedWait(observer, kTermination);
  if (!second.timedOut) {
    if (second.error) std::rethrow_exception(second.error);
    co_return;
  }

  logger::info(updater, "Main app couldn't be normally terminated, force terminating...");
  for (const auto& application : observer->runningApplications()) application->forceTerminate();
  WaitOutcome third = co_await timedWait(observer, kForcedTermination);
  // Unlike the waits before, a timeout and another error end alike here, as one CommonError with
  // the cause attached, since no stronger measure is left.
  if (!third.timedOut && !third.error) co_return;
  const pelmora::AnyError underlying = third.error ? pelmora::AnyError::fromException(third.error)
                                                   : pelmora::AnyError(pelmora::TimeoutError());
  throw pelmora::CommonError(updater, "Unable to force terminate the main app", {.underlying = underlying});
}

// Registration comes first, and a status other than 0 stops the launch. Two known statuses have
// their own message; for the rest the number goes into the help text, so -10 reads "Code: -10".
platform::Async<void> launchApp(platform::URL bundleURL) {
  const std::int32_t status = platform::ApplicationRegistry::registerURL(bundleURL);
  if (status == platform::ApplicationRegistry::missingInfoStatus) {
    throw pelmora::CommonError(updater, "App doesn't contain info required for registration");
  }
  if (status == platform::ApplicationRegistry::malformedInfoStatus) {
    throw pelmora::CommonError(updater, "App property list is malformed");
  }
  if (status != 0) {
    throw pelmora::CommonError(updater, "Failed to register app with unknown error",
                               {.help = pelmora::Log::Message("Code: " + std::to_string(status))});
  }
  platform::WorkspaceOpenConfiguration configuration;
  // Asks for a new instance instead of bringing forward one that is already running.
  configuration.createsNewApplicationInstance = true;
  auto open = platform::Workspace::shared().openApplication(std::move(bundleURL), configuration);
  (void)co_await std::move(open);
}

platform::Async<void> performRestart(std::shared_ptr<Work> work, pelmora::Updater::Request::Restart request) {
  using Step = pelmora::Updater::RestartStep;
  // Runs before the first announcement, so a refused bundle fails the work while the app is still
  // running.
  const VerifiedBundle verified = verifyBundle(request.bundleURL);
  const Step awaiting{Step::AwaitingRestart{}};
  // Must come before the shutdown: from AwaitingRestart on, a client that disconnects no longer
  // fails the work, and the client may be the very app that is about to quit.
  co_await work->announce(awaiting);
  co_await shutdownApp(request.bundleURL, verified.bundleIdentifier);
  co_await launchApp(request.bundleURL);
  const Step succeeded{Step::Succceeded{}};
  co_await work->announce(succeeded);
}

}  // namespace tovel::updater
