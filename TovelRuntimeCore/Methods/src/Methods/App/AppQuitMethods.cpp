/*
 * Forwards the quit, exit and relaunch calls to AppTerminationRuntime and AppRelaunchController,
 * which hold the state. Quit calls request, acknowledge or cancel a termination, while exit ends
 * the process directly with a code.
 */
#include "TovelRuntimeCore/Methods/App/AppQuitMethods.hpp"

#include "Platform/Application/Application.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/Methods/App/AppRelaunchController.hpp"

namespace tovel {

platform::Async<boost::json::value> AppAcknowledgePendingQuitMethod::perform(const boost::json::object*) {
  AppTerminationRuntime::acknowledgeBackendCoordinatedTermination();
  co_return true;
}

platform::Async<boost::json::value> AppQuitMethod::perform(const boost::json::object*) {
  AppTerminationRuntime::requestApprovedTermination();
  co_return true;
}

platform::Async<boost::json::value> AppCancelPendingQuitMethod::perform(const boost::json::object*) {
  AppTerminationRuntime::cancelPendingTermination();
  co_return true;
}

platform::Async<boost::json::value> AppAutotestRequestNativeQuitMethod::perform(const boost::json::object*) {
  // Must stay ahead of terminate(), which is reached only if this check returns normally.
  requireParityAutotest(methodName);
  platform::Application::shared()->terminate();
  co_return true;
}

platform::Async<boost::json::value> AppExitMethod::perform(const boost::json::object* params) {
  const int exitCode = appparams::int32(params, "exitCode").value_or(0);
  // Has to run before endProcess, since the relaunch children are forked from this still living
  // process. A further launch attempt during process end finds nothing to do.
  AppRelaunchController::shared().launchScheduledRequests();
  AppTerminationRuntime::endProcess(exitCode);
  co_return true;
}

platform::Async<boost::json::value> AppRelaunchMethod::perform(const boost::json::object* params) {
  // Queues the request only; the app keeps running until something ends it.
  AppRelaunchController::shared().scheduleRelaunch(params);
  co_return true;
}

}  // namespace tovel
