// The delegate's side of the quit handshake with the backend, the last
// clean-up and the end of the process.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/File.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {
namespace delegatetermination {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

struct ProcessEndHook {
  std::mutex mutex;
  TemplateAppDelegate::ProcessEnd end;
};

ProcessEndHook& processEndHook() {
  static auto* hook = new ProcessEndHook;  // used at the very end of the process
  return *hook;
}

void endProcess(int exitCode) {
  platform::UserDefaults::writePendingChanges();  // whichever last step runs
  TemplateAppDelegate::ProcessEnd end;
  {
    auto& hook = processEndHook();
    std::lock_guard lock(hook.mutex);
    end = hook.end;
  }
  if (end) {
    end();
  } else {
    TemplateAppDelegate::endProcessNow(exitCode);
  }
}

}  // namespace delegatetermination

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

void TemplateAppDelegate::endProcessNow(int exitCode) {
  // Defaults whose file write waits (a window's saved frame) are written,
  // the log sinks' last records reach their destinations, then the process
  // ends at once: no static destructor runs while threads of the runtime
  // still work.
  platform::UserDefaults::writePendingChanges();
  logger::drainSinkQueue();
  if (const auto file = Log::fileLogs()) file->drain();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(exitCode);
}

void TemplateAppDelegate::installProcessEnd() {
  AppTerminationRuntime::setProcessEnd([](int exitCode) { delegatetermination::endProcess(exitCode); });
}

void TemplateAppDelegate::setProcessEnd(ProcessEnd end) {
  auto& hook = delegatetermination::processEndHook();
  std::lock_guard lock(hook.mutex);
  hook.end = std::move(end);
}

platform::ApplicationTerminateReply TemplateAppDelegate::applicationShouldTerminate(platform::Application&) {
  platform::MainActor::assertIsolated();
  if (AppTerminationRuntime::consumeApprovedTermination()) {
    logger::info(Log::Domains::app, "Native termination approved by backend lifecycle", {.submit = false});
    return platform::ApplicationTerminateReply::terminateNow;
  }
  if (isBackendReady) {
    if (AppTerminationRuntime::beginBackendCoordinatedTermination()) {
      logger::info(Log::Domains::app, "Forwarding native termination request to backend app.quit lifecycle",
                   {.submit = false});
      platform::Task<void>(
          []() -> platform::Async<void> {
            // Whether it was queued does not matter: the fallback covers a
            // backend that never hears it.
            bool queued = co_await TovelIPC::sendPriorityEvent("app:quit");
            (void)queued;
          },
          platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("app:quit"));
    }
    return platform::ApplicationTerminateReply::terminateCancel;
  }
  logger::info(Log::Domains::app, "Allowing native termination before backend is ready", {.submit = false});
  return platform::ApplicationTerminateReply::terminateNow;
}

void TemplateAppDelegate::applicationWillTerminate(const platform::Notification&) {
  platform::MainActor::assertIsolated();
  platform::DistributedNotificationCenter::defaultCenter()->removeObserver(this);

  if (didDisableAutomaticTerminationForAutotest) {
    platform::ProcessInfo::enableAutomaticTermination(parityAutotestReason);
    didDisableAutomaticTerminationForAutotest = false;
  }

  auto& inspector = ElementInspector::shared();
  if (inspector.isActive()) inspector.handleCancel(activeWebView(), ElementInspector::CancelReason::lifecycle);

  // The application has terminated: the backend goes, then the process
  // (after the steps that come before its end, such as the relaunches).
  NodeBackend::stopForProcessEnd(backendExitGrace);
  AppTerminationRuntime::endProcess(0);
}

}  // namespace tovel
