/*
 * Offers the cross-app operations as native methods with names that begin with "crossApp.". The
 * perform methods check the process and their parameters, then mostly hand the work to the
 * installed CrossAppMethodOperations, whose own implementation forwards to the controller session
 * manager, the broker session manager or the broker launcher. Dispatching a bootstrap is the
 * exception: it opens a URL in the target app through the workspace directly. Creating a bootstrap
 * and starting a controller session throw outside the main application, whereas stopping that
 * session and ensuring the broker simply answer true there.
 */
#include "TovelRuntimeCore/Methods/CrossApp/CrossAppMethods.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppSessions.hpp"
#include "TovelRuntimeCore/CrossApp/LinkBrokerLauncher.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {
namespace crossappmethods {

namespace json = boost::json;

constexpr std::string_view selectorKey = "selector";
constexpr std::string_view requestKey = "request";
constexpr std::string_view sessionKey = "session";
constexpr std::string_view bundleIdentifierKey = "bundleIdentifier";
constexpr std::string_view requireRunningKey = "requireRunning";
constexpr std::string_view urlKey = "url";
constexpr std::string_view expectedBundleIdentifierKey = "expectedBundleIdentifier";

// The mutex guards the pointer, not the object behind it. Callers copy the pointer under the lock
// and use the operations after releasing it, so calls into one object can overlap.
struct InstalledOperations {
  std::mutex mutex;
  std::shared_ptr<CrossAppMethodOperations> operations;
};

// Allocated on first use and never freed, so the reference stays valid even while other statics
// are being destroyed.
InstalledOperations& installedOperations() {
  static auto* installed = new InstalledOperations;  // lives for the process
  return *installed;
}

/// Whether this process is the main application: only an app whose bundle
/// identifier matched the main application's own identifiers counts.
bool isMainApplication() { return TovelAppPaths::detectKind().isExplicitMainApp; }

// Throws executionFailed with the given text, which reaches the caller as the reason, so it should
// name the operation that was refused.
void requireMainApplication(std::string_view refusal) {
  if (!isMainApplication()) throw NativeMethodError::executionFailed(std::string(refusal));
}

// The common answer of the methods that start a session; the self session adds its token to this
// object.
json::object registeredAnswer() {
  json::object answer;
  answer["registered"] = true;
  return answer;
}

/// The "url" parameter: a string that parses as a URL with a scheme, so that
/// the target app receives it as one absolute URL.
platform::URL requiredURL(const json::object* params) {
  const auto text = appparams::string(params, urlKey);
  auto url = text ? platform::URL::fromString(*text) : std::nullopt;
  // Absent text, text that does not parse and text without a scheme share one error. For example,
  // "page?id=1" may parse as a relative URL, but its empty scheme gets it refused as if the
  // parameter were missing.
  if (!url || url->scheme().empty()) throw appparams::missing(urlKey);
  return std::move(*url);
}

// Null entries and instances that have already terminated are skipped, so an app that has just
// quit but is still listed does not count as running. The answer holds for the moment of the call.
bool isRunning(const std::string& bundleIdentifier) {
  for (const auto& application : platform::RunningApplication::runningApplicationsWithBundleIdentifier(bundleIdentifier)) {
    if (application && !application->isTerminated()) return true;
  }
  return false;
}

}  // namespace crossappmethods

namespace json = boost::json;

// Creates the default operations on the first call if none were installed. The returned pointer is
// a copy, so a caller keeps its operations even if install() replaces them a moment later.
std::shared_ptr<CrossAppMethodOperations> CrossAppMethodOperations::installed() {
  auto& installed = crossappmethods::installedOperations();
  std::lock_guard lock(installed.mutex);
  if (!installed.operations) installed.operations = std::make_shared<CrossAppMethodOperations>();
  return installed.operations;
}

// Affects later calls to installed(); work already under way stays with the object it copied.
// Passing null brings back the default, created at the next installed(). The old object may be
// destroyed here with the lock held, so its destructor must not call installed() or install().
void CrossAppMethodOperations::install(std::shared_ptr<CrossAppMethodOperations> operations) {
  auto& installed = crossappmethods::installedOperations();
  std::lock_guard lock(installed.mutex);
  installed.operations = std::move(operations);
}

// An exception from the session manager is not caught here; it passes through the await to the
// method that asked.
platform::Async<json::value> CrossAppMethodOperations::createBootstrap(json::object selector) {
  auto call = CrossAppControllerSessionManager::shared().createBootstrap(std::move(selector));
  json::value bootstrap = co_await std::move(call);
  co_return bootstrap;
}

platform::Async<void> CrossAppMethodOperations::startControllerSession() {
  auto call = CrossAppControllerSessionManager::shared().startSession();
  co_await std::move(call);
}

// Unlike its start counterpart this is a plain call with nothing to await, so it can be used as a
// single expression.
void CrossAppMethodOperations::stopControllerSession() { CrossAppControllerSessionManager::shared().stopSession(); }

// Goes through the controller session manager. The expected bundle identifier is handed on
// unexamined, and an empty optional means that the caller named none.
platform::Async<json::value> CrossAppMethodOperations::sendRequest(json::object selector, json::object request,
                                                                   std::optional<std::string> expectedBundleIdentifier) {
  auto call = CrossAppControllerSessionManager::shared().sendRequest(std::move(selector), std::move(request),
                                                                     std::move(expectedBundleIdentifier));
  json::value answer = co_await std::move(call);
  co_return answer;
}

platform::Async<void> CrossAppMethodOperations::startSession(json::object metadata) {
  auto call = LinkBrokerSessionManager::shared().startSession(std::move(metadata));
  co_await std::move(call);
}

// Takes the same kind of metadata as startSession, but yields a token that the method layer puts
// into its answer.
platform::Async<std::string> CrossAppMethodOperations::startSelfSession(json::object metadata) {
  auto call = LinkBrokerSessionManager::shared().startSelfSession(std::move(metadata));
  std::string token = co_await std::move(call);
  co_return token;
}

// Goes through the broker session manager, unlike sendRequest, and therefore takes no selector.
platform::Async<json::value> CrossAppMethodOperations::sendControllerRequest(json::object request) {
  auto call = LinkBrokerSessionManager::shared().sendControllerRequest(std::move(request));
  json::value answer = co_await std::move(call);
  co_return answer;
}

platform::Async<void> CrossAppMethodOperations::stopSession() {
  auto call = LinkBrokerSessionManager::shared().stopSession();
  co_await std::move(call);
}

platform::Async<void> CrossAppMethodOperations::ensureBrokerRunning() {
  auto call = LinkBrokerLauncher::LaunchCoordinator::shared()->ensureRunning();
  co_await std::move(call);
}

// The process check comes before the parameters are read, so another process gets the refusal even
// when its selector is missing too.
platform::Async<json::value> CrossAppCreateBootstrapMethod::perform(const json::object* params) {
  crossappmethods::requireMainApplication("Only the main app can create cross-app bootstraps");
  json::object selector = appparams::required<appparams::dictionary>(params, crossappmethods::selectorKey);
  // This local copy lives in the coroutine frame across the await. Without it, an install() during
  // the wait could destroy the object whose coroutine is still running.
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->createBootstrap(std::move(selector));
  json::value bootstrap = co_await std::move(call);
  co_return bootstrap;
}

// Runs in whichever process calls it, with no main application check. The parameters are validated
// before the workspace is touched, so a bad request opens nothing; an empty bundle identifier
// counts as missing, and requireRunning defaults to false.
platform::Async<json::value> CrossAppDispatchBootstrapMethod::perform(const json::object* params) {
  const auto bundleIdentifier = appparams::string(params, crossappmethods::bundleIdentifierKey);
  if (!bundleIdentifier || bundleIdentifier->empty()) throw appparams::missing(crossappmethods::bundleIdentifierKey);
  const bool requireRunning = appparams::boolean(params, crossappmethods::requireRunningKey).value_or(false);
  platform::URL url = crossappmethods::requiredURL(params);

  // Opening a URL can launch an app that is not running, so a caller that needs a live instance is
  // refused before that point. Without the flag, the running state is not looked at.
  if (requireRunning && !crossappmethods::isRunning(*bundleIdentifier)) {
    throw NativeMethodError::executionFailed("Live inspection requires the app to already be running. Build and launch " +
                                             *bundleIdentifier + " before inspecting it.");
  }
  auto& workspace = platform::Workspace::shared();
  // The URL is opened with this resolved application, so the link goes to the named app and not to
  // whichever app handles the scheme by default.
  const auto applicationURL = workspace.urlForApplicationWithBundleIdentifier(*bundleIdentifier);
  if (!applicationURL) {
    throw NativeMethodError::executionFailed("Failed to resolve app URL for bundle identifier: " + *bundleIdentifier);
  }
  platform::WorkspaceOpenConfiguration configuration;
  // Leaves the target app in the background, so the user's current app keeps the focus.
  configuration.activates = false;
  std::vector<platform::URL> urls{std::move(url)};
  auto open = workspace.openURLs(std::move(urls), *applicationURL, configuration);
  co_await std::move(open);
  co_return true;
}

// The registered answer is built after the await, so it is given only once the start has finished
// without throwing.
platform::Async<json::value> CrossAppStartControllerSessionMethod::perform(const json::object*) {
  crossappmethods::requireMainApplication("Only the main app can start a cross-app controller session");
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->startControllerSession();
  co_await std::move(call);
  co_return crossappmethods::registeredAnswer();
}

// Outside the main application there is nothing to stop, because starting a controller session is
// refused there; answering true lets cleanup code call this anywhere. The temporary operations
// pointer suffices because the stop is synchronous.
platform::Async<json::value> CrossAppStopControllerSessionMethod::perform(const json::object*) {
  if (!crossappmethods::isMainApplication()) co_return true;
  CrossAppMethodOperations::installed()->stopControllerSession();
  co_return true;
}

platform::Async<json::value> CrossAppStartSessionMethod::perform(const json::object* params) {
  json::object metadata = appparams::required<appparams::dictionary>(params, crossappmethods::sessionKey);
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->startSession(std::move(metadata));
  co_await std::move(call);
  co_return crossappmethods::registeredAnswer();
}

// The answer is the common one plus the token, {"registered": true, "sessionToken": token}, so
// callers can treat it like startSession and read one more member.
platform::Async<json::value> CrossAppStartSelfSessionMethod::perform(const json::object* params) {
  json::object metadata = appparams::required<appparams::dictionary>(params, crossappmethods::sessionKey);
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->startSelfSession(std::move(metadata));
  std::string token = co_await std::move(call);
  json::object answer = crossappmethods::registeredAnswer();
  answer["sessionToken"] = token;
  co_return answer;
}

platform::Async<json::value> CrossAppControllerRequestMethod::perform(const json::object* params) {
  json::object request = appparams::required<appparams::dictionary>(params, crossappmethods::requestKey);
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->sendControllerRequest(std::move(request));
  json::value answer = co_await std::move(call);
  co_return answer;
}

// Has no main application check, unlike stopping the controller session: sessions started with
// startSession may belong to other processes, so the stop is passed on from there as well.
platform::Async<json::value> CrossAppStopSessionMethod::perform(const json::object*) {
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->stopSession();
  co_await std::move(call);
  co_return true;
}

// Both the selector and the request are needed. The expected bundle identifier may be left out and
// then travels on as an empty optional, not as an empty string.
platform::Async<json::value> CrossAppRequestMethod::perform(const json::object* params) {
  json::object selector = appparams::required<appparams::dictionary>(params, crossappmethods::selectorKey);
  json::object request = appparams::required<appparams::dictionary>(params, crossappmethods::requestKey);
  auto expectedBundleIdentifier = appparams::string(params, crossappmethods::expectedBundleIdentifierKey);
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->sendRequest(std::move(selector), std::move(request), std::move(expectedBundleIdentifier));
  json::value answer = co_await std::move(call);
  co_return answer;
}

// Outside the main application true means that nothing was attempted, not that a broker is
// running. Inside it, true follows a completed launch check.
platform::Async<json::value> CrossAppEnsureBrokerMethod::perform(const json::object*) {
  if (!crossappmethods::isMainApplication()) co_return true;
  auto operations = CrossAppMethodOperations::installed();
  auto call = operations->ensureBrokerRunning();
  co_await std::move(call);
  co_return true;
}

// The strings are the names callers use, so changing one breaks them even if the class stays. They
// do not always mirror the class names: CrossAppRequestMethod answers to "crossApp.sendRequest".
// One object serves repeated calls to its name, so perform should keep its state in locals.
void registerCrossAppMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<CrossAppCreateBootstrapMethod>("crossApp.createBootstrap"));
  registry.registerMethod(std::make_shared<CrossAppDispatchBootstrapMethod>("crossApp.dispatchBootstrap"));
  registry.registerMethod(std::make_shared<CrossAppStartControllerSessionMethod>("crossApp.startControllerSession"));
  registry.registerMethod(std::make_shared<CrossAppStopControllerSessionMethod>("crossApp.stopControllerSession"));
  registry.registerMethod(std::make_shared<CrossAppStartSessionMethod>("crossApp.startSession"));
  registry.registerMethod(std::make_shared<CrossAppStartSelfSessionMethod>("crossApp.startSelfSession"));
  registry.registerMethod(std::make_shared<CrossAppControllerRequestMethod>("crossApp.sendControllerRequest"));
  registry.registerMethod(std::make_shared<CrossAppStopSessionMethod>("crossApp.stopSession"));
  registry.registerMethod(std::make_shared<CrossAppRequestMethod>("crossApp.sendRequest"));
  registry.registerMethod(std::make_shared<CrossAppEnsureBrokerMethod>("crossApp.ensureBroker"));
}

}  // namespace tovel
