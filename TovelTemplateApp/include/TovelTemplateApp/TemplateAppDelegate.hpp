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
// On GTK, closing the app's last window while no status item shows is the
// user's Quit (LastWindowQuit.hpp).
//
// Termination: while the backend is connected a quit request is refused and
// handed to the backend as the priority event "app:quit"; the backend
// answers through the quit methods, and a silent backend is overruled by the
// fallback timers (AppTerminationRuntime.hpp). Once the application
// terminates, will-terminate ends the backend (input closed, a short wait,
// then SIGKILL) and ends the process through the termination runtime's
// process end: its steps (the scheduled relaunches) run, then the delegate's
// end flushes the log sinks and calls `_exit(0)`: nothing after it runs
// static destructors while the runtime's threads are still running.
//
// Events: reopening, activation and continued activities are sent to the
// backend as "app:" events; the delegate answers undo, redo and the main
// window's toggle as the action chain's last responder.
//
// Opening: files and URLs wait until the backend is ready and then go to it
// as "app:open", files first; "tovel-macos" command URLs run only when they
// came over the session bus from a verified sender; inspector start
// requests wait for a ready web view. URLs handed over by other processes
// arrive over the session bus and are acknowledged to their sender. The
// workspace's open requests for this app (WorkspaceOpenRequest.hpp), and the
// URLs among the launch arguments of a copy the workspace started, go to the
// application object's `openURLs` as plain opens.
//
// Main thread only.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Application/WorkspaceOpenRequest.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

namespace platform {
class Application;
class Menu;
class MenuItem;
class WebView;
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

  /// The launch argument that keeps the app in the background at launch
  /// (the one the workspace gives an app it starts without activation).
  static constexpr std::string_view suppressStartupActivationArgument =
      platform::WorkspaceOpenRequest::launchWithoutActivationArgument;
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
  /// The web view of the first of `webHostWindows()` whose page is ready and
  /// whose controller is not being torn down; null when none is.
  std::shared_ptr<platform::WebView> activeWebView() const;

  /// Installs `menu` on `application` as the launch does: the store's items
  /// added, then the main menu, the Services menu, the Windows menu (the
  /// submenu of the item titled "Window") and the Help menu (of "Help"), the
  /// last two none without such an item.
  static void installMainMenu(platform::Application& application, const MainMenu& menu);

  // ---- termination
  platform::ApplicationTerminateReply applicationShouldTerminate(platform::Application& application) override;
  void applicationWillTerminate(const platform::Notification& notification) override;

  /// Replaces the last step of the process (an empty one restores the real
  /// one: flush the log sinks, `_exit` with the exit code). Tests install
  /// their own: the real one must never run in a test process.
  static void setProcessEnd(ProcessEnd end);
  /// The real last step, for a replacement that wraps it: writes the user
  /// defaults whose write waits, flushes the log sinks (the sink queue, then
  /// the log file) and calls `_exit(exitCode)`.
  [[noreturn]] static void endProcessNow(int exitCode = 0);
  /// Makes the delegate's last step the process end of the termination
  /// runtime (AppTerminationRuntime::endProcess), which will-terminate and
  /// "app.exit" reach. Every delegate does it when made.
  static void installProcessEnd();

  // ---- events to the backend (TemplateAppDelegateEvents.cpp)
  // Reopening, activation and continued user activities become "app:"
  // events, each sent from a main-actor task through the backend connection
  // whatever `isBackendReady` says (an unattached connection drops it and
  // logs the drop); none is queued or retried. The delegate is the last
  // responder of the action chain for "undo:", "redo:" and
  // "toggleMainWindow:", and keeps every menu item's own enabled state. It
  // is no window's delegate: the windows report their own events.

  /// The user-info key of the reload notification every web view controller
  /// reloads on, and the source the URL command "reload" gives.
  static constexpr std::string_view reloadWebViewSourceKey = "source";
  static constexpr std::string_view reloadWebViewURLSchemeSource = "url-scheme";

  /// Sends "app:activate" with {"hasVisibleWindows": the platform's flag, or
  /// true when a web-host window is visible}; always true.
  bool applicationShouldHandleReopen(platform::Application& application, bool hasVisibleWindows) override;
  /// "app:didBecomeActive" / "app:didResignActive", without params.
  void applicationDidBecomeActive(const platform::Notification& notification) override;
  void applicationDidResignActive(const platform::Notification& notification) override;
  /// "app:willContinueActivity" with {"type"}; always true.
  bool applicationWillContinueUserActivityWithType(platform::Application& application,
                                                   const std::string& activityType) override;
  /// Gives the restoration handler no objects at once, then sends
  /// "app:continueActivity" with the activity's payload; always true.
  bool applicationContinueUserActivity(platform::Application& application, const platform::UserActivity& activity,
                                       const RestorationHandler& restorationHandler) override;
  /// "app:continueActivityError" with {"type", "error": the localized description}.
  void applicationDidFailToContinueUserActivityWithType(platform::Application& application,
                                                        const std::string& activityType,
                                                        const platform::Error& error) override;

  /// A window is about to close: while the element inspector runs, a
  /// closing web-host window ends the inspection for the lifecycle, in the
  /// first web-host window whose page is ready and not being closed (no web
  /// view when none is).
  void handleWindowWillCloseNotification(const platform::Notification& notification);
  /// Hides the first web-host window when it is visible, else shows it and
  /// makes it key; nothing without one.
  void toggleMainWindow(const std::any& sender);
  /// Undoes (redoes) in the key window's first responder's undo manager; the
  /// system beep when there is nothing to undo (redo) or no one to ask.
  void undo(const std::any& sender);
  void redo(const std::any& sender);
  /// The item's own enabled state.
  std::optional<bool> validateMenuItem(const platform::MenuItem& item) override;

  /// Schedules on the main queue the posting of "TovelReloadWebView" (no
  /// object, {"source": "url-scheme"}), which every web view controller
  /// reloads on; the URL command "reload" calls it.
  static void scheduleWebViewReload();

 private:
  /// Makes "undo:", "redo:" and "toggleMainWindow:" actions of the delegate.
  void registerEventActions();

 public:

  // ---- opening files and URLs, URL commands, inspector requests
  //      (TemplateAppDelegateOpening.cpp, URLCommands.cpp)
  //
  // A file path or a "file" URL goes to the backend as "app:open" with
  // {"path": ...}, any other URL as "app:open" with {"url": ...} (its text
  // exactly as received); before the backend is ready they wait in
  // `pendingFiles` and `pendingURLs`, and the backend-connected handler
  // flushes the files first, then the URLs. A URL of the scheme
  // "tovel-macos" is a command of the main application (URLCommands.hpp): it
  // never reaches the backend and is never queued here, and it runs only
  // when it came from a verified sender; from a plain open request it is
  // logged and dropped. Start-inspector requests wait in
  // `pendingInspectorRequests` until a web view is ready.

  /// The scheme of the main application's commands.
  static constexpr std::string_view commandURLScheme = "tovel-macos";

  /// Where a URL to open came from: the platform's plain open request (its
  /// sender is unknown) or the session bus from a verified sender.
  enum class URLSource { plainOpen, verifiedSender };
  /// The platform's open request: `openURLs(urls, URLSource::plainOpen)`.
  void applicationOpenURLs(platform::Application& application, const std::vector<platform::URL>& urls) override;
  /// Sends `filename` exactly as received, or queues it; always true.
  bool applicationOpenFile(platform::Application& application, const std::string& filename) override;
  /// Each file as `applicationOpenFile`, in order, then the success reply.
  void applicationOpenFiles(platform::Application& application, const std::vector<std::string>& filenames) override;
  /// Opens `urls` in order: files and other URLs to the backend (queued until
  /// it is ready), commands to `handleURLCommand` when `source` is verified.
  void openURLs(const std::vector<platform::URL>& urls, URLSource source);
  /// Sends the queued files as "app:open" and empties the queue.
  void flushPendingFiles();
  /// Sends the queued URLs as "app:open" and empties the queue.
  void flushPendingURLs();

  /// Runs one "tovel-macos" command (its host) from the command table;
  /// an unknown one is logged as a warning.
  void handleURLCommand(const platform::URL& url);
  /// Logs, then posts "TovelReloadWebView" ({"source": "url-scheme"}) on a
  /// later turn of the main queue.
  void handleReloadCommand();
  /// Starts the element inspector in the active web view (the first ready
  /// web-host window not being closed), or queues the request.
  void startInspectorOrQueue(std::optional<std::string> returnScheme, std::optional<std::string> sessionAppId,
                             bool resume);
  /// A web view became ready: starts the oldest queued request in the web
  /// view `identifier` names (if its window is not being closed), else in
  /// the active one, and drops the rest; with no web view the queue stays.
  void replayPendingInspectorRequests(const std::optional<WebViewIdentifier>& identifier);

  // ---- URLs handed over by other processes (TemplateAppDelegateHandoff.cpp)
  /// A URL handed over by another process (TovelBackgroundURLDelivery.hpp):
  /// ignored silently when addressed to another process; a missing,
  /// unparsable or non-"tovel-macos" URL is logged as malformed and dropped;
  /// a command from an unverified sender is logged and dropped; otherwise
  /// the delivery is acknowledged and, the first time its identifier is
  /// seen, the URL is opened as coming from a verified sender.
  void handleBackgroundURLDelivery(const platform::Notification& notification);
  /// The workspace's open request of another process: one addressed to this
  /// process is acknowledged and its URLs go to the application object's
  /// `openURLs` (a plain open); the app comes to the front only when the
  /// request asks for it. Anything else is ignored.
  void handleWorkspaceOpenRequest(const platform::Notification& notification);
  /// The URLs among the process's launch arguments
  /// (`WorkspaceOpenRequest::launchURLs`) go to the application object's
  /// `openURLs`, once, as did-finish-launching runs.
  void openLaunchURLs();

 private:
  platform::Async<void> launch();
  void observeBackendAndWebViews();

  std::vector<platform::NotificationObserverToken> observations_;
};

}  // namespace tovel
