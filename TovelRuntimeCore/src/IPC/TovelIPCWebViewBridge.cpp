/*
 * Passes backend messages to whichever page router was set last, on the main actor. A message
 * without a router is dropped, and a router's failure is logged; neither reaches the caller as an
 * exception.
 */
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

#include <exception>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

TovelIPCWebViewBridge& TovelIPCWebViewBridge::shared() {
  static TovelIPCWebViewBridge* bridge = new TovelIPCWebViewBridge();
  return *bridge;
}

void TovelIPCWebViewBridge::setBackendMessageRouter(BackendMessageRouter router) {
  platform::MainActor::assertIsolated();
  router_ = std::move(router);
}

platform::Async<void> TovelIPCWebViewBridge::handleBackendMessageData(std::string message) {
  platform::MainActor::assertIsolated();
  // The call goes through a local copy, since setBackendMessageRouter may replace router_ while
  // this coroutine is suspended in the router.
  BackendMessageRouter router = router_;
  if (!router) {
    const auto bytes = std::to_string(message.size());
    pelmora::logger::debug(pelmora::Log::Domains::tovelIPC, "Web-view bridge has no page router; dropping backend message",
                           {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["bytes"] = bytes; }});
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await router(message);
  } catch (...) {
    // Kept for logging after the handler; the coroutine then completes normally, so one bad
    // message does not fail its sender.
    failure = std::current_exception();
  }
  if (failure) {
    pelmora::logger::error(pelmora::Log::Domains::tovelIPC, "Web-view bridge failed to route a backend message",
                           {.underlying = pelmora::AnyError::fromException(failure)});
  }
}

}  // namespace tovel
