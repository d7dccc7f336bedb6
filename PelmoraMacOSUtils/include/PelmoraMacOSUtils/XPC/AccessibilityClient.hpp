#pragma once
// The client of the accessibility helper service, the bundled XPC service
// "<identity>.accessibility" that reads and drives other applications'
// interfaces for this process.
//
//   auto windows = co_await pelmora::XPC::accessibility().getAllWindows();
//
// The client owns one session to the service. It opens it on first need, and
// only while the process is trusted for accessibility, then sends the
// warm-up with the crash-reporting settings in force. Before each request it
// checks the trust again (revoked: the session is cancelled and the request
// fails). A request that fails with an XPC error is sent once more; when the
// error cannot be retried the session is restarted first (cancelled, a new
// one opened with its warm-up). A reply that carries a failure is thrown.
//
// On this system the XPC stand-in ends a session whose service went away
// (`connectionInterrupted`, the one error that can be retried): the retry
// then opens a new session, with its warm-up. No helper service ships on
// Linux, so requests fail with `connectionInvalid` after the restart.
//
// Isolation: every request runs on the client's own serial queue, where its
// sends block until the message is taken or the reply decoded; nothing else
// waits on the shared task pool, the main actor or the XPC I/O thread. An
// injection is the exception: it waits for its reply without holding the
// queue, so its cancellation can be sent meanwhile. No request has a time
// limit: a service that never answers keeps the caller waiting.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilityMenuBar.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityNavigation.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilitySnippets.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityWebsiteBlocking.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityWorkspaceContext.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace pelmora::XPC::Accessibility {

class Client {
 public:
  /// A client that holds no session.
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// The session, opened (with its warm-up) when none is held.
  platform::Async<platform::XPCSession> start();
  /// Cancels the session held, with `reason`; nothing when none is held.
  platform::Async<void> stop(std::string reason);

  /// The menu bar of the application that owns the menu bar (the active
  /// one here); nothing is sent when none does.
  platform::Async<Response::AppMenuBar> menuBar(bool useCache);
  platform::Async<void> observeMenuBarChange();
  platform::Async<void> pressMenuItem(std::vector<std::string> path);

  platform::Async<std::vector<Response::Navigation::Window>> getAllWindows();
  platform::Async<void> switchToWindow(std::string id);
  platform::Async<void> closeWindow(std::string id);
  platform::Async<void> minimizeWindow(std::string id);
  platform::Async<void> toggleFullscreen(std::string id);

  platform::Async<Response::WorkspaceSummary> workspaceSummary();
  platform::Async<Response::WorkspaceAppContextSummary> workspaceAppContextSummary(std::int32_t pid);
  /// The detail of the focused element of `pid`.
  platform::Async<Response::WorkspaceAppContextNodeDetail> workspaceFocusedElementDetail(std::int32_t pid);
  platform::Async<Response::WorkspaceAppContextNodeDetail> workspaceAppContextNodeDetail(std::int32_t pid,
                                                                                         std::string nodeId);

  platform::Async<void> startWebsiteBlocking(Request::StartWebsiteBlocking::Configuration configuration);
  platform::Async<void> stopWebsiteBlocking();
  platform::Async<void> restoreWebsiteInBrowser(platform::URL websiteURL, std::string browserBundleId);

  /// Injects a snippet and returns the service's reply, whatever its status.
  /// Cancelling the calling task sends one cancellation for `operationId`
  /// (through the shared client) and still returns the reply.
  platform::Async<Response::InjectSnippet> injectSnippet(std::string operationId,
                                                         Request::StartSnippetInjection::Payload payload);
  platform::Async<void> cancelSnippetInjection(std::string operationId);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

/// The process's client, made on first use.
Client& accessibility();

}  // namespace pelmora::XPC::Accessibility

namespace pelmora::XPC {
using Accessibility::accessibility;
}
