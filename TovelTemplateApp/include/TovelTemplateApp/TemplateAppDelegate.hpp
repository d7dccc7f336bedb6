#pragma once
// The one application delegate of a runtime-hosted app; the entry makes it
// the shared application's delegate and keeps it alive.
//
// Launch: will-finish-launching logs the cold-start mark, sets up the log
// sinks and the application class's method exchanges and observes URLs
// handed over by other processes; did-finish-launching starts the activity
// record, the store update check and the launch task, which makes sure the
// SDK and the managed Node runtime are there, launches the backend, builds
// the main menu, activates the app and then waits for the backend to create
// the main window with "window.create". A launch that fails shows
// "Unable to Start" and quits.
//
// Termination: while the backend is connected a quit request is refused and
// handed to the backend as the priority event "app:quit"; the backend
// answers through the quit methods, and a silent backend is overruled by the
// fallback timers (AppTerminationRuntime.hpp). Once the application
// terminates, will-terminate ends the backend (input closed, a short wait,
// then SIGKILL) and ends the process through the process-end hook, which
// flushes the log sinks and calls `_exit(0)`: nothing after it runs static
// destructors while the runtime's threads are still running.
//
// Still to come here: the events sent to the backend for activation and
// continued activities, opening files and URLs (queued until the backend is
// ready, then sent), URL commands and inspector requests. The queues exist
// and are kept; nothing fills or sends them yet.
//
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

namespace platform {
class Application;
class Menu;
class Window;
}  // namespace platform

namespace tovel {

class WebHost;
struct MainMenu;

/// A request to start the element inspector, waiting for a ready web view.
struct PendingInspectorRequest {
  std::optional<std::string> returnScheme;
  std::optional<std::string> sessionAppId;
  bool resume = false;

  friend bool operator==(const PendingInspectorRequest&, const PendingInspectorRequest&) = default;
};

/// A window of the application that hosts a web view, with its hosting side.
struct WebHostWindow {
  std::shared_ptr<platform::Window> window;
  WebHost* host = nullptr;
};

class TemplateAppDelegate : public platform::ApplicationDelegate {
 public:
  /// The last step of the process, after the backend was stopped.
  using ProcessEnd = std::function<void()>;

  /// The launch argument that keeps the app in the background at launch.
  static constexpr std::string_view suppressStartupActivationArgument = "--tovel-suppress-startup-activation";
  /// The environment variable of the parity autotests.
  static constexpr std::string_view parityScenarioVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";
  /// Why automatic termination is off during a parity autotest.
  static constexpr std::string_view parityAutotestReason = "Tovel parity autotest";
  /// The texts of the failure alert.
  static constexpr std::string_view startupFailureTitle = "Unable to Start";
  static constexpr std::string_view setupRequiredMessage = "Please run Tovel first to complete setup.";
  /// How long the backend gets to end after its input was closed.
  static constexpr std::chrono::milliseconds backendExitGrace{2000};

  TemplateAppDelegate();
  ~TemplateAppDelegate() override;

  /// Files the app was asked to open before the backend was ready.
  std::vector<std::string> pendingFiles;
  /// URLs (absolute texts) the app was asked to open before the backend was ready.
  std::vector<std::string> pendingURLs;
  /// Set each time the backend reports that it is connected; never unset.
  bool isBackendReady = false;
  /// Start-inspector requests waiting for a ready web view.
  std::vector<PendingInspectorRequest> pendingInspectorRequests;
  /// Whether the delegate switched automatic termination off for a parity
  /// autotest (will-terminate switches it back on).
  bool didDisableAutomaticTerminationForAutotest = false;

  // ---- launch
  void applicationWillFinishLaunching(const platform::Notification& notification) override;
  void applicationDidFinishLaunching(const platform::Notification& notification) override;
  /// The app's own Dock menu with the store's items.
  std::shared_ptr<platform::Menu> applicationDockMenu(platform::Application& application) override;

  /// Makes sure the SDK and the Node runtime are there and launches the
  /// backend; throws "Please run Tovel first to complete setup." without an
  /// SDK folder, and the Node installation's errors.
  platform::Async<void> prepareNodeBackend();
  /// Everything native that does not need the backend, then waits for it.
  void finishLaunchingUI();
  /// Starts the development build reloader; a failure is logged only.
  platform::Async<void> setupBuildWatcher();
  /// "Unable to Start", then termination.
  void showStartupFailureAlert();

  /// The application's windows that host a web view, in the application's order.
  std::vector<WebHostWindow> webHostWindows() const;

  /// Installs `menu` on `application` as the launch does: the store's items
  /// added, then the main menu, the Services menu, the Windows menu (the
  /// submenu of the item titled "Window") and the Help menu (of "Help"), the
  /// last two none without such an item.
  static void installMainMenu(platform::Application& application, const MainMenu& menu);

  // ---- termination
  platform::ApplicationTerminateReply applicationShouldTerminate(platform::Application& application) override;
  void applicationWillTerminate(const platform::Notification& notification) override;

  /// Replaces the last step of the process (an empty one restores the real
  /// one: flush the log sinks, `_exit(0)`). Tests install their own: the
  /// real one must never run in a test process.
  static void setProcessEnd(ProcessEnd end);
  /// The real last step, for a replacement that wraps it: flushes the log
  /// sinks (the sink queue, then the log file) and calls `_exit(0)`.
  [[noreturn]] static void endProcessNow();

  // ---- events to the backend (TemplateAppDelegateEvents.cpp)
  // PLACEHOLDER (events): activation, reopening, continued activities,
  // window notifications, menu validation, undo/redo, toggleMainWindow and
  // the reload notification are declared here.
  /// A window is about to close. Still to come: cancelling a running
  /// element inspection in the remaining ready web view.
  void handleWindowWillCloseNotification(const platform::Notification& notification);

  // ---- opening files and URLs, URL commands, inspector requests
  //      (TemplateAppDelegateOpening.cpp)
  /// Where a URL to open came from: the platform's plain open request (its
  /// sender is unknown) or the session bus from a verified sender.
  enum class URLSource { plainOpen, verifiedSender };
  /// Opens `urls` (queued until the backend is ready). Still to come.
  void openURLs(const std::vector<platform::URL>& urls, URLSource source);
  /// Still to come: sending the queued files to the backend as "app:open".
  void flushPendingFiles();
  /// Still to come: sending the queued URLs to the backend.
  void flushPendingURLs();
  /// Still to come: starting the queued inspector requests in the web view
  /// `identifier` names once it is ready.
  void replayPendingInspectorRequests(const std::optional<WebViewIdentifier>& identifier);

  // ---- URLs handed over by other processes (TemplateAppDelegateHandoff.cpp)
  /// A URL handed over by another process (TovelBackgroundURLDelivery.hpp):
  /// ignored silently when addressed to another process; a missing,
  /// unparsable or non-"tovel-macos" URL is logged as malformed and dropped;
  /// a command from an unverified sender is logged and dropped; otherwise
  /// the delivery is acknowledged and, the first time its identifier is
  /// seen, the URL is opened as coming from a verified sender.
  void handleBackgroundURLDelivery(const platform::Notification& notification);
  /// Where a handed-over URL is opened: `openURLs` unless a test replaced it.
  std::function<void(const std::vector<platform::URL>&, URLSource)> backgroundURLOpenerForTesting;

 private:
  platform::Async<void> launch();
  void observeBackendAndWebViews();

  std::vector<platform::NotificationObserverToken> observations_;
};

}  // namespace tovel
