#pragma once
// The "crossApp." methods: how an app's pages and backend take part in
// cross-app sessions, registered in this order:
//
//   "crossApp.createBootstrap"        {selector}          -> the bootstrap       main application only
//   "crossApp.dispatchBootstrap"      {bundleIdentifier, url, requireRunning?} -> true
//   "crossApp.startControllerSession"                     -> {registered: true}  main application only
//   "crossApp.stopControllerSession"                      -> true                 (elsewhere: nothing done)
//   "crossApp.startSession"           {session}           -> {registered: true}
//   "crossApp.startSelfSession"       {session}           -> {registered: true, sessionToken}
//   "crossApp.sendControllerRequest"  {request}           -> the controller's answer
//   "crossApp.stopSession"                                -> true
//   "crossApp.sendRequest"            {selector, request, expectedBundleIdentifier?} -> the app's answer
//   "crossApp.ensureBroker"                               -> true                 (elsewhere: nothing done)
//
// The main application is the process whose bundle identifier matched the
// main application's own identifiers (`TovelAppPaths::detectKind()`'s
// `isExplicitMainApp`); an app that matched no rule never counts as it. A
// refused role fails with `executionFailed` "Only the main app can ..."
// before any parameter is read.
//
// Parameters are read as the app methods read them (AppMethodFrame.hpp): a
// missing or mistyped one, an empty "bundleIdentifier" and a "url" that is
// no URL with a scheme fail with `invalidParams` "<key> is required", in the
// order of the table. "selector", "session" and "request" are JSON objects,
// passed on as they are. Errors of the called operations reach the caller
// unchanged.
//
// "crossApp.dispatchBootstrap" opens the one URL in the app with that bundle
// identifier through the workspace (`Workspace::openURLs` with the
// application's registered bundle, without activation): its running copy
// takes it, else the app starts in the background with it as its one URL
// argument. With "requireRunning" true an app that is not running fails with
// the live-inspection message instead of being started.

#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class NativeMethodRegistry;

/// What the cross-app methods call besides the workspace: the two session
/// managers and the broker's launch coordinator, on the main actor. The
/// process uses the shared ones (this class's own operations); a test
/// installs a subclass to see what a method called and what it did not.
class CrossAppMethodOperations {
 public:
  virtual ~CrossAppMethodOperations() = default;

  /// The installed operations (the shared managers' unless a test
  /// installed others).
  static std::shared_ptr<CrossAppMethodOperations> installed();
  /// Installs `operations`; null brings the shared managers' back.
  static void install(std::shared_ptr<CrossAppMethodOperations> operations);

  // CrossAppControllerSessionManager::shared()
  virtual platform::Async<boost::json::value> createBootstrap(boost::json::object selector);
  virtual platform::Async<void> startControllerSession();
  virtual void stopControllerSession();
  virtual platform::Async<boost::json::value> sendRequest(boost::json::object selector, boost::json::object request,
                                                          std::optional<std::string> expectedBundleIdentifier);
  // LinkBrokerSessionManager::shared()
  virtual platform::Async<void> startSession(boost::json::object metadata);
  virtual platform::Async<std::string> startSelfSession(boost::json::object metadata);
  virtual platform::Async<boost::json::value> sendControllerRequest(boost::json::object request);
  virtual platform::Async<void> stopSession();
  // LinkBrokerLauncher::LaunchCoordinator::shared()
  virtual platform::Async<void> ensureBrokerRunning();
};

#define TOVEL_CROSS_APP_METHOD(Type)                                                              \
  class Type final : public AppMethod {                                                           \
   public:                                                                                        \
    using AppMethod::AppMethod;                                                                   \
                                                                                                  \
   protected:                                                                                     \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override;      \
  };

TOVEL_CROSS_APP_METHOD(CrossAppCreateBootstrapMethod)
TOVEL_CROSS_APP_METHOD(CrossAppDispatchBootstrapMethod)
TOVEL_CROSS_APP_METHOD(CrossAppStartControllerSessionMethod)
TOVEL_CROSS_APP_METHOD(CrossAppStopControllerSessionMethod)
TOVEL_CROSS_APP_METHOD(CrossAppStartSessionMethod)
TOVEL_CROSS_APP_METHOD(CrossAppStartSelfSessionMethod)
TOVEL_CROSS_APP_METHOD(CrossAppControllerRequestMethod)
TOVEL_CROSS_APP_METHOD(CrossAppStopSessionMethod)
TOVEL_CROSS_APP_METHOD(CrossAppRequestMethod)
TOVEL_CROSS_APP_METHOD(CrossAppEnsureBrokerMethod)

#undef TOVEL_CROSS_APP_METHOD

/// Registers the ten methods under their wire names, in the order above.
void registerCrossAppMethods(NativeMethodRegistry& registry);

}  // namespace tovel
