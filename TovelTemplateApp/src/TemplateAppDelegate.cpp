// The delegate's state and the launch sequence: from will-finish-launching to
// waiting for the backend's first window.

#include "TovelTemplateApp/TemplateAppDelegate.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Notifications/OperationQueue.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Windowing/WindowTypes.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreUpdateChecker.hpp"
#include "TovelRuntimeCore/AppHost/TovelAnalytics.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockMenuManager.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/LastWindowQuit.hpp"
#include "TovelTemplateApp/MainMenu.hpp"
#include "TovelTemplateApp/TemplateBuildReloader.hpp"
#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"
#include "TovelRuntimeCore/Composition/RuntimeCoreAssembly.hpp"

namespace tovel {
namespace delegatelaunch {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

/// Logs an info line with the "timestamp" of `moment`.
void logTimed(std::string_view message, platform::Date moment) {
  // Both cold start lines pass through here, so the launch time is the difference of their
  // timestamps: 10:00:00 and 10:00:03 mean three seconds. That span includes the wait for the
  // Node.js install.
  logger::info(Log::Domains::app, Log::Message(std::string(message)),
               {.submit = false, .event = [&](Log::MessageEvent& event) {
                  event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(moment);
                }});
}

// Tasks made with these options run on the main actor, which the delegate's methods assert before
// they touch windows and menus.
platform::TaskOptions onMainActor(std::string name) {
  return platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName(std::move(name));
}

/// The submenu of the main menu's item titled `title`, if any.
std::shared_ptr<platform::Menu> submenuTitled(const std::shared_ptr<platform::Menu>& menu, std::string_view title) {
  // A missing menu, a missing item and an item without a submenu all give null. The match is by
  // visible title, so callers depend on the exact wording.
  if (!menu) return nullptr;
  const auto item = menu->itemWithTitle(title);
  return item ? item->submenu() : nullptr;
}

}  // namespace delegatelaunch

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// The application needs its delegate before it can report launch steps, so everything done here is
// in place when applicationWillFinishLaunching arrives.
TemplateAppDelegate::TemplateAppDelegate() {
  // The rooms of the runtime core are put together before the app starts.
  assembleRuntimeCore();
  registerEventActions();
  installProcessEnd();
}

TemplateAppDelegate::~TemplateAppDelegate() {
  // The delegate of a running app lives as long as the process; a test's
  // delegate leaves nothing behind.
  auto& center = platform::NotificationCenter::defaultCenter();
  // Observers come in two kinds. Those from observeBackendAndWebViews() are known by tokens and
  // removed one by one; those registered with `this` as the observer go with the two calls below,
  // one for each notification center.
  for (const auto& token : observations_) center->removeObserver(token);
  center->removeObserver(this);
  platform::DistributedNotificationCenter::defaultCenter()->removeObserver(this);
}

// The system log comes before the file log, so that a failure to open the file has somewhere to be
// reported. Subscribing to other processes' requests here, and not after the launch, lets
// deliveries sent while the app is still starting be heard.
void TemplateAppDelegate::applicationWillFinishLaunching(const platform::Notification&) {
  platform::MainActor::assertIsolated();
  delegatelaunch::logTimed("\u23F1\uFE0F [COLD_START] App launch started", platform::Date::now());

  Application::setUpSystemLog();
  Application::setUpFileLog();
  Application::unsafeSwizzle();

  // Distributed notifications reach every process that listens for the name, so the names are
  // derived from the bundle identifier. Without an identifier neither subscription is made.
  if (const auto identifier = platform::Bundle::main()->bundleIdentifier()) {
    // The closures hold the delegate weakly; a strong reference kept by the notification center
    // would stop the destructor from ever running to remove them.
    std::weak_ptr<TemplateAppDelegate> weak = weakSelf<TemplateAppDelegate>();
    // Immediate delivery matters because an inactive application normally has its distributed
    // notifications held back, and these requests are meant to arrive while another app is in
    // front.
    platform::DistributedNotificationCenter::defaultCenter()->addObserver(
        this, platform::NotificationName(TovelBackgroundURLDelivery::notificationName(*identifier)), std::nullopt,
        platform::NotificationSuspensionBehavior::deliverImmediately, [weak](const platform::Notification& notification) {
          platform::MainActor::assertIsolated();
          if (auto self = weak.lock()) self->handleBackgroundURLDelivery(notification);
        });
    platform::DistributedNotificationCenter::defaultCenter()->addObserver(
        this, platform::NotificationName(platform::WorkspaceOpenRequest::notificationName(*identifier)), std::nullopt,
        platform::NotificationSuspensionBehavior::deliverImmediately, [weak](const platform::Notification& notification) {
          platform::MainActor::assertIsolated();
          if (auto self = weak.lock()) self->handleWorkspaceOpenRequest(notification);
        });
  }
}

void TemplateAppDelegate::applicationDidFinishLaunching(const platform::Notification&) {
  platform::MainActor::assertIsolated();
  // Started and not awaited, so the launch doesn't depend on how long the tracking takes or
  // whether it succeeds.
  platform::Task<void>([]() -> platform::Async<void> { co_await TovelAnalytics::trackAppOpened(); },
                       delegatelaunch::onMainActor("track app opened"));
  TovelAnalytics::scheduleHeartbeat();
  HostStoreUpdateChecker::checkOnLaunch();
  quitWhenTheLastWindowCloses();
  openLaunchURLs();

  std::weak_ptr<TemplateAppDelegate> weak = weakSelf<TemplateAppDelegate>();
  // Registered with `this` as the observer, so no token is kept and the destructor's
  // removeObserver(this) ends it.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, platform::NotificationName(platform::NSWindowWillCloseNotification), {},
      [weak](const platform::Notification& notification) {
        platform::MainActor::assertIsolated();
        if (auto self = weak.lock()) self->handleWindowWillCloseNotification(notification);
      });

  // The launch task holds the delegate until the launch is over.
  auto self = sharedSelf<TemplateAppDelegate>();
  platform::Task<void>([self]() -> platform::Async<void> { co_await self->launch(); },
                       delegatelaunch::onMainActor("app launch"));
}

// Either the backend is prepared and the UI follows, or the failure is logged and the app quits
// after an alert. The exception is carried out of the handler in `failure`, so the modal alert
// runs outside the catch block. finishLaunchingUI() lies outside the try block, so an exception
// from it is not treated as a backend failure.
platform::Async<void> TemplateAppDelegate::launch() {
  logger::info(Log::Domains::app, "Waiting for Node.js runtime install before launching UI", {.submit = false});
  std::exception_ptr failure;
  try {
    co_await prepareNodeBackend();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    finishLaunchingUI();
    co_return;
  }
  logger::error(Log::Domains::app, "Failed to start app", {.underlying = pelmora::AnyError::fromException(failure)});
  showStartupFailureAlert();
}

// The SDK check comes first, so a missing SDK fails before the install begins. The backend is
// launched after the install has finished because it runs on that Node.js runtime. Returning
// doesn't mean it is connected: that is announced later by nodeBackendDidConnect.
platform::Async<void> TemplateAppDelegate::prepareNodeBackend() {
  if (!TovelSDKSnapshots::sdkPath()) {
    throw pelmora::CommonError(Log::Domains::app, Log::Message(std::string(setupRequiredMessage)));
  }
  co_await NodeBackend::installNode();
  NodeBackend::launch();
}

void TemplateAppDelegate::showStartupFailureAlert() {
  platform::MainActor::assertIsolated();
  {
    // The inner block destroys the alert before termination begins. The text is the set-up message
    // whatever the cause, so the actual error is found in the log line written by launch().
    platform::Alert alert;
    alert.setAlertStyle(platform::AlertStyle::critical);
    alert.setMessageText(std::string(startupFailureTitle));
    alert.setInformativeText(std::string(setupRequiredMessage));
    alert.addButton("Quit");
    // Blocks until the alert is dismissed. Its result isn't needed, since "Quit" is the one button
    // added and termination follows in any case.
    alert.runModal();
  }
  platform::Application::shared()->terminate();
}

// Prepares everything around the windows but opens none: the first one comes from the backend.
void TemplateAppDelegate::finishLaunchingUI() {
  platform::MainActor::assertIsolated();
  const auto flavor = pelmora::BuildFlavor::current();
  const auto version = pelmora::Version::current();
  delegatelaunch::logTimed("\u23F1\uFE0F [COLD_START] App launch finished - Tovel Template App " +
                               std::string(flavor.rawValue()) + " version " + version.description() +
                               " started\u2026",
                           platform::Date::now());

  const auto environment = platform::ProcessInfo::environment();
  const auto scenario = environment.find(std::string(parityScenarioVariable));
  // A variable that is set but empty counts as not set.
  if (scenario != environment.end() && !scenario->second.empty()) {
    // macOS may quietly end an idle app that has no open windows, which would cut an autotest
    // short. Disabling is counted by the system, and the flag records that this call was made.
    platform::ProcessInfo::disableAutomaticTermination(parityAutotestReason);
    didDisableAutomaticTerminationForAutotest = true;
    logger::info(Log::Domains::app, "Disabled automatic termination for parity autotest", {.submit = false});
  }

  observeBackendAndWebViews();

  auto self = sharedSelf<TemplateAppDelegate>();
  // Runs as a task of its own, so the menu and the activation below don't wait for the watcher to
  // start. The task holds the delegate until then.
  platform::Task<void>([self]() -> platform::Async<void> { co_await self->setupBuildWatcher(); },
                       delegatelaunch::onMainActor("build watcher"));

  const auto application = platform::Application::shared();
  installMainMenu(*application, makeMainMenu());

  const auto arguments = platform::ProcessInfo::arguments();
  // With the argument the app stays behind the one in use. The window doesn't exist yet, so the
  // request is left with DynamicWindowRuntime for its next present.
  if (std::find(arguments.begin(), arguments.end(), suppressStartupActivationArgument) != arguments.end()) {
    DynamicWindowRuntime::suppressActivationOnNextPresent();
    logger::info(Log::Domains::app, "Suppressing startup activation for background launch", {.submit = false});
  } else {
    application->activateIgnoringOtherApps(true);
  }

  logger::info(Log::Domains::app, "Waiting for backend to create main window via BrowserWindow API...",
               {.submit = false});
}

// Both observers are called on the main queue and move their work into a main actor task. Their
// tokens go into `observations_`, which the destructor needs to remove them.
void TemplateAppDelegate::observeBackendAndWebViews() {
  std::weak_ptr<TemplateAppDelegate> weak = weakSelf<TemplateAppDelegate>();
  auto& center = platform::NotificationCenter::defaultCenter();
  observations_.push_back(center->addObserver(
      platform::NotificationName(std::string(BackendNotifications::nodeBackendDidConnect)), {},
      platform::OperationQueue::main(), [weak](const platform::Notification&) {
        platform::Task<void>(
            [weak]() -> platform::Async<void> {
              // The flag is set before the flushes, so code that checks it during a flush already
              // finds the backend ready. Waiting files are handled before waiting URLs.
              if (auto self = weak.lock()) self->isBackendReady = true;
              if (auto self = weak.lock()) self->flushPendingFiles();
              if (auto self = weak.lock()) self->flushPendingURLs();
              co_return;
            },
            delegatelaunch::onMainActor("backend connected"));
      }));
  observations_.push_back(center->addObserver(
      platform::NotificationName(WebViewLoadNotifications::didBecomeReady), {},
      platform::OperationQueue::main(), [weak](const platform::Notification& notification) {
        // The identifier is copied out now because the notification is only borrowed for this
        // call, while the task may run after it. A notification without such an object passes on
        // an empty identifier.
        std::optional<WebViewIdentifier> identifier;
        if (const auto* given = notification.object.get<WebViewIdentifier>()) identifier = *given;
        platform::Task<void>(
            [weak, identifier]() -> platform::Async<void> {
              if (auto self = weak.lock()) self->replayPendingInspectorRequests(identifier);
              co_return;
            },
            delegatelaunch::onMainActor("web view ready"));
      }));
}

// A watcher that can't start is logged and nothing more; the app keeps running without it.
platform::Async<void> TemplateAppDelegate::setupBuildWatcher() {
  platform::MainActor::assertIsolated();
  std::exception_ptr failure;
  try {
    co_await TemplateBuildReloader::shared().start();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger::error(Log::Domains::app, "Failed to start build watcher",
                  {.underlying = pelmora::AnyError::fromException(failure)});
  }
}

void TemplateAppDelegate::installMainMenu(platform::Application& application, const MainMenu& menu) {
  // The suffix hook comes first, so that whatever it adds is part of the menu before it is
  // installed and searched by title.
  HostStoreMenu::suffixMainMenu(menu.menu);
  application.setMainMenu(menu.menu);
  // Null on GTK, where makeMainMenu() makes no Services item.
  application.setServicesMenu(menu.servicesMenu);
  application.setWindowsMenu(delegatelaunch::submenuTitled(menu.menu, "Window"));
  // A menu without a "Help" item, such as the one makeMainMenu() builds, gives null here.
  application.setHelpMenu(delegatelaunch::submenuTitled(menu.menu, "Help"));
}

std::shared_ptr<platform::Menu> TemplateAppDelegate::applicationDockMenu(platform::Application&) {
  // The manager's menu is read anew at each request, so a menu replaced in the meantime is picked
  // up the next time the Dock asks.
  return HostStoreMenu::dockMenu(AppDockMenuManager::shared().menu);
}

std::vector<WebHostWindow> TemplateAppDelegate::webHostWindows() const {
  std::vector<WebHostWindow> result;
  for (const auto& window : platform::Application::shared()->windows()) {
    // Windows that don't also implement WebHost fail the cast and are left out. `host` points into
    // the same object as `window`, so it is valid no longer than that window lives.
    if (auto* host = dynamic_cast<WebHost*>(window.get())) result.push_back(WebHostWindow{window, host});
  }
  return result;
}

// Takes the first usable web view in the application's window order, which need not be the focused
// window. With one window still loading, a second prepared for close and a third ready, the third
// one's view is returned. Null means that no window qualifies.
std::shared_ptr<platform::WebView> TemplateAppDelegate::activeWebView() const {
  for (const auto& window : webHostWindows()) {
    if (!window.host->webViewStatus().isReady()) continue;
    const auto controller = window.host->webViewController();
    if (!controller || controller->isPreparedForClose()) continue;
    return controller->webView();
  }
  return nullptr;
}

}  // namespace tovel
