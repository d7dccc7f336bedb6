#pragma once
// The backend's side of the quit handshake, and the test hook that starts
// one. When the application is asked to terminate while the backend is
// connected, the app delegate refuses, arms a 5-second fallback and sends the
// priority event "app:quit" (AppTerminationRuntime.hpp). The backend answers:
//
//   "app.acknowledgePendingQuit"   -> true   the pending quit gets 30 s from now
//   "app.quit"                     -> true   approves and terminates (normally
//                                            the process ends inside the call)
//   "app.cancelPendingQuit"        -> true   the app keeps running
//   "app.autotestRequestNativeQuit"-> true   parity autotests only: asks the
//                                            application to terminate as the
//                                            Quit command does
//
// None takes parameters: whatever the caller sends is ignored.
//
// Leaving and coming back:
//
//   "app.exit"      {exitCode?}        -> (no answer) starts the scheduled
//                                         relaunches and ends the process
//                                         with the code (32-bit; else 0)
//   "app.relaunch"  {execPath?, args?} -> true   schedules a new instance for
//                                                the end of this process
//                                                (AppRelaunchController.hpp)

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

/// "app.acknowledgePendingQuit": while a quit waits for the backend, its
/// fallback is re-armed to 30 seconds from now; otherwise nothing happens.
/// May be repeated.
class AppAcknowledgePendingQuitMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// "app.quit": disarms a pending fallback, approves the termination and asks
/// the application to terminate, which it then does without asking the
/// backend again. Also how the backend quits the app with no quit pending.
/// Answers true only when the process survives the termination.
class AppQuitMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// "app.cancelPendingQuit": disarms a pending fallback; the refused
/// termination is not retried and a later quit request asks the backend
/// anew.
class AppCancelPendingQuitMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// "app.autotestRequestNativeQuit": during a parity autotest, asks the
/// shared application to terminate exactly as the Quit command does, so the
/// delegate's handshake applies (a connected backend receives "app:quit").
/// Outside one, fails with "app.autotestRequestNativeQuit is only available
/// during parity autotests" and does nothing.
class AppAutotestRequestNativeQuitMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// "app.exit": starts the scheduled relaunches and ends the process at once
/// with `exitCode` (a 32-bit integer; missing or anything else gives 0),
/// without a termination request or will-terminate. Answers true only when
/// a test's process end returns.
class AppExitMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// "app.relaunch": schedules a new instance of the app for the end of this
/// process (AppRelaunchController::scheduleRelaunch) and answers true.
class AppRelaunchMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

}  // namespace tovel
