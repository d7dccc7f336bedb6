/*
 * Tests the app delegate from launch to the end of the process. The fixture installs a headless
 * application and replaces the final process-ending step with a counter, so a test can launch,
 * connect a backend and quit, then check what was logged, sent and ended. Readiness of the backend
 * decides the quit path: before it a quit goes through at once, after it the app sends app:quit
 * and waits for an approved termination. Some tests read backend events from a pipe, while others
 * start a real Node process and check that it is gone when the process would end.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/AppHost/TovelAnalytics.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockMenuManager.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/MainMenu.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

/// No test of this binary may end the process: every delegate test installs
/// its own last step, and this one covers the others.
class ProcessEndGuard : public ::testing::Environment {
 public:
  void SetUp() override { TemplateAppDelegate::setProcessEnd([] {}); }
};
// The initializer runs before main, so the guard is registered before any test starts. GoogleTest
// takes ownership of the environment and deletes it itself, so nothing here may.
[[maybe_unused]] ::testing::Environment* const processEndGuard =
    ::testing::AddGlobalTestEnvironment(new ProcessEndGuard);

/// An app with a headless application object, the one delegate, a headless
/// alert presenter and a recorded end of the process; the backend host's
/// sandbox around it (no SDK folder, the machine's node as managed Node).
class DelegateTest : public SupervisedBackendSandbox {
 protected:
  // Installs the surroundings but does not launch, so each test decides how far the launch goes.
  // The delegate is attached to the application here because terminate and finishLaunching reach
  // it through that object.
  DelegateTest() {
    // The launch sets up the system log from the user defaults: records stay
    // without the domain's emoji, so that they read as the texts below.
    pelmora::Defaults().setValue(pelmora::Defaults::Key<bool>(std::string(logEmojiDefaultsKey)), false);
    AppTerminationRuntime::resetForTesting();
    ElementInspector::shared().resetForTesting();
    DynamicWindowRuntime::setSuppressActivationOnPresent(false);
    environment_.unset(std::string(TemplateAppDelegate::parityScenarioVariable));
    platform::ProcessInfo::setArguments({"Notes"});
    platform::AlertPresenter::install(alerts_);
    platform::Application::install(application_);
    application_->setDelegate(delegate_);
    // Signal 0 sends nothing and only asks whether the process can be signalled, so a non-zero
    // result is read as the backend being gone. The check happens inside the callback because what
    // matters is the state at that very moment, not some time later.
    TemplateAppDelegate::setProcessEnd([this] {
      ++processEnds_;
      if (watchedPid_) backendGoneAtProcessEnd_ = ::kill(*watchedPid_, 0) != 0;
    });
  }
  ~DelegateTest() override {
    // The launch started the activity heartbeat: stop it before the sandbox goes.
    TovelAnalytics::resetForTesting();
    // The constructor's callback captures this fixture, so it has to be replaced before the
    // fixture is destroyed.
    TemplateAppDelegate::setProcessEnd([] {});
    application_->setDelegate(nullptr);
    platform::Application::install(nullptr);
    platform::AlertPresenter::install(nullptr);
    platform::ProcessInfo::setArguments({});
    // Hands back one reason per round until the list is empty, so a failed test does not leave
    // termination disabled for the next. Only the autotest reason is given back, so a test that
    // uses another one must undo it itself.
    while (!platform::ProcessInfo::automaticTerminationDisablingReasons().empty()) {
      platform::ProcessInfo::enableAutomaticTermination(TemplateAppDelegate::parityAutotestReason);
    }
    DynamicWindowRuntime::setSuppressActivationOnPresent(false);
    ElementInspector::shared().resetForTesting();
    AppTerminationRuntime::resetForTesting();
    // The launch set up the file log in the sandbox's folder.
    if (auto file = pelmora::Log::fileLogs()) file->drain();
    pelmora::Log::setFileLogs(nullptr);
  }

  /// Whether a record reads `text`, or begins with it.
  bool logged(const std::string& text, bool prefix = false) const { return count(text, prefix) > 0; }

  /// Connects the shared backend client to a pipe whose lines the test reads.
  void connectPipeBackend() {
    auto handle = pipe_.stdinHandle();
    runOnMainActor([handle]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
  }
  /// The methods of the events the pipe backend received so far, once a
  /// marker sent after everything else has arrived (markers left out).
  std::vector<std::string> receivedMethods() {
    command("test:marker");
    // Old lines stay in the pipe, so the wait is for the total of markers sent in this test. The
    // result is likewise everything since the start, which lets a later call show that nothing was
    // added.
    const std::size_t markers = ++markersSent_;
    std::vector<std::string> methods;
    runMainUntil([&] {
      methods.clear();
      std::size_t seen = 0;
      for (const auto& line : pipe_.sink.lines()) {
        std::string method = boost::json::parse(line).as_object().at("method").as_string().c_str();
        if (method == "test:marker") {
          ++seen;
        } else if (method != "app:didBecomeActive" && method != "app:didResignActive") {
          // (The activation events follow the app's activation, not the
          // launch or the quit these tests follow.)
          methods.push_back(std::move(method));
        }
      }
      return seen == markers;
    });
    return methods;
  }

  void backendConnects() {
    platform::NotificationCenter::defaultCenter()->post(std::string(BackendNotifications::nodeBackendDidConnect));
    // The post may return before the delegate has handled the notification, so the main loop runs
    // until the flag is set.
    runMainUntil([&] { return delegate_->isBackendReady; });
  }

  std::shared_ptr<platform::HeadlessAlertPresenter> alerts_ = std::make_shared<platform::HeadlessAlertPresenter>();
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<TemplateAppDelegate> delegate_ = std::make_shared<TemplateAppDelegate>();
  PipeBackend pipe_;
  std::size_t markersSent_ = 0;
  int processEnds_ = 0;
  /// The backend whose end the process end checks.
  std::optional<pid_t> watchedPid_;
  // Stays empty until the process end runs with a watched pid, so comparing it with true also
  // proves that the check took place.
  std::optional<bool> backendGoneAtProcessEnd_;
};

TEST_F(DelegateTest, ALaunchWithoutAnSdkFolderAlertsAndQuitsWithoutStartingTheBackend) {
  application_->finishLaunching();
  // The launch goes on after finishLaunching returns, so the test waits for the failure to end the
  // application.
  runMainUntil([&] { return application_->isTerminated(); });

  const auto presented = alerts_->presented();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].style, platform::AlertStyle::critical);
  EXPECT_EQ(presented[0].messageText, "Unable to Start");
  EXPECT_EQ(presented[0].informativeText, "Please run Tovel first to complete setup.");
  EXPECT_EQ(presented[0].buttons, std::vector<std::string>{"Quit"});

  const auto started = find("\u23F1\uFE0F [COLD_START] App launch started");
  ASSERT_TRUE(started);
  EXPECT_NE(started->text.find("timestamp"), std::string::npos) << started->text;
  EXPECT_TRUE(logged("Waiting for Node.js runtime install before launching UI"));
  const auto failed = find("Failed to start app");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->text.find("Please run Tovel first to complete setup."), std::string::npos) << failed->text;
  EXPECT_TRUE(logged("Allowing native termination before backend is ready"));
  // Neither Node nor the backend was touched, and the UI was never set up.
  EXPECT_FALSE(logged("Configured tovel backend"));
  EXPECT_FALSE(logged("\u23F1\uFE0F [COLD_START] App launch finished", true));
  EXPECT_EQ(application_->mainMenu(), nullptr);
  // The quit after the alert uses the normal termination path and reaches the process end exactly
  // once.
  EXPECT_EQ(processEnds_, 1);
}

TEST_F(DelegateTest, FinishingTheUIFollowsTheAutotestVariableAndTheActivationArgument) {
  struct Case {
    // No value leaves the variable unset, which differs from setting it to an empty text even
    // though both are expected to behave the same.
    std::optional<std::string> scenario;
    bool suppressArgument;
    bool disablesTermination;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {std::string(), false, false},  // empty counts as absent
      {std::string("quit-flow"), true, true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.scenario.value_or("<absent>") + (testCase.suppressArgument ? " suppressed" : ""));
    // A fresh delegate for each case, since the flag for disabled termination is kept in the
    // delegate.
    auto delegate = std::make_shared<TemplateAppDelegate>();
    environment_.set(std::string(TemplateAppDelegate::parityScenarioVariable), testCase.scenario);
    // The argument has to match exactly: the cases that do not suppress pass the "=1" form, which
    // must have no effect.
    platform::ProcessInfo::setArguments(testCase.suppressArgument
                                            ? std::vector<std::string>{"Notes", "--tovel-suppress-startup-activation"}
                                            : std::vector<std::string>{"Notes", "--tovel-suppress-startup-activation=1"});
    DynamicWindowRuntime::setSuppressActivationOnPresent(false);
    // The same application serves all three cases, so activation is measured as a difference.
    const int activations = application_->activationRequests();

    delegate->finishLaunchingUI();

    EXPECT_EQ(delegate->didDisableAutomaticTerminationForAutotest, testCase.disablesTermination);
    EXPECT_EQ(platform::ProcessInfo::automaticTerminationDisablingReasons(),
              testCase.disablesTermination ? std::vector<std::string>{"Tovel parity autotest"}
                                           : std::vector<std::string>{});
    EXPECT_EQ(DynamicWindowManager::shared().suppressActivationOnPresent, testCase.suppressArgument);
    EXPECT_EQ(application_->activationRequests() - activations, testCase.suppressArgument ? 0 : 1);
    EXPECT_FALSE(delegate->isBackendReady);

    // Will-terminate turns automatic termination back on.
    application_->setDelegate(delegate);
    delegate->applicationWillTerminate(platform::Notification{});
    EXPECT_FALSE(delegate->didDisableAutomaticTerminationForAutotest);
    EXPECT_TRUE(platform::ProcessInfo::automaticTerminationDisablingReasons().empty());
  }
  // The counts cover the whole loop. Only the "quit-flow" case disables termination and suppresses
  // activation, so those two appear once, while the waiting message appears in all three rounds.
  EXPECT_EQ(count("Disabled automatic termination for parity autotest"), 1u);
  EXPECT_EQ(count("Suppressing startup activation for background launch"), 1u);
  EXPECT_EQ(count("Waiting for backend to create main window via BrowserWindow API..."), 3u);
  const auto finished = find("\u23F1\uFE0F [COLD_START] App launch finished - Tovel Template App Development version "
                             "1.9.3 started\u2026");
  ASSERT_TRUE(finished);
  EXPECT_NE(finished->text.find("timestamp"), std::string::npos) << finished->text;
}

TEST_F(DelegateTest, FilesWaitUntilTheBackendConnectsAndNoWebHostWindowIsListed) {
  delegate_->finishLaunchingUI();
  // Fills the queues directly, so the test depends on the connection alone and not on how files
  // and URLs are sorted.
  delegate_->pendingFiles.push_back("/tmp/a.txt");
  delegate_->pendingURLs.push_back("notes://open");
  EXPECT_FALSE(delegate_->isBackendReady);

  backendConnects();
  // The connection flushes both queues (TemplateAppDelegateOpeningTests).
  EXPECT_TRUE(delegate_->pendingFiles.empty());
  EXPECT_TRUE(delegate_->pendingURLs.empty());
  EXPECT_TRUE(delegate_->webHostWindows().empty());
}

TEST_F(DelegateTest, TheMainMenuSetsTheWindowsAndHelpMenusFromItsItems) {
  // The round without Help comes first, while nothing has yet given the application a help menu,
  // so the expected null is not hidden by a menu from the other round.
  for (const bool withHelp : {false, true}) {
    SCOPED_TRACE(withHelp ? "with Help" : "without Help");
    auto menu = std::make_shared<platform::Menu>();
    auto windowMenu = std::make_shared<platform::Menu>("Window");
    auto helpMenu = std::make_shared<platform::Menu>("Help");
    auto services = std::make_shared<platform::Menu>("Services");
    auto windowItem = std::make_shared<platform::MenuItem>("Window");
    windowItem->setSubmenu(windowMenu);
    menu->addItem(windowItem);
    if (withHelp) {
      auto helpItem = std::make_shared<platform::MenuItem>("Help");
      helpItem->setSubmenu(helpMenu);
      menu->addItem(helpItem);
    }

    // The menus are found through the submenus of the main menu's items, except for the services
    // menu, which is passed alongside.
    TemplateAppDelegate::installMainMenu(*application_, MainMenu{menu, services});

    EXPECT_EQ(application_->mainMenu(), menu);
    EXPECT_EQ(application_->servicesMenu(), services);
    EXPECT_EQ(application_->windowsMenu(), windowMenu);
    EXPECT_EQ(application_->helpMenu(), withHelp ? helpMenu : nullptr);
  }

  // The Dock menu is the app's own, unchanged without a store identity.
  EXPECT_EQ(delegate_->applicationDockMenu(*application_), nullptr);
  auto dock = std::make_shared<platform::Menu>();
  // The manager is shared by the whole process, so the menu is taken out again below; otherwise a
  // later test would still find it.
  AppDockMenuManager::shared().menu = dock;
  EXPECT_EQ(application_->dockMenu(), dock);
  AppDockMenuManager::shared().menu.reset();
}

TEST_F(DelegateTest, QuittingBeforeTheBackendIsReadyTerminatesAtOnceWithoutAppQuit) {
  // With the pipe connected, an app:quit would show up in the received events, so the empty list
  // below really means that none was sent.
  connectPipeBackend();
  delegate_->finishLaunchingUI();
  application_->terminate();

  EXPECT_TRUE(application_->isTerminated());
  EXPECT_TRUE(logged("Allowing native termination before backend is ready"));
  EXPECT_TRUE(receivedMethods().empty());
  EXPECT_EQ(processEnds_, 1);
}

TEST_F(DelegateTest, QuittingWithAReadyBackendSendsOneAppQuitUntilTheBackendApproves) {
  connectPipeBackend();
  delegate_->finishLaunchingUI();
  backendConnects();

  application_->terminate();
  // The first quit only asks the backend. The application keeps running until the approval
  // arrives.
  EXPECT_FALSE(application_->isTerminated());
  EXPECT_TRUE(AppTerminationRuntime::isAwaitingBackendApproval());
  EXPECT_EQ(receivedMethods(), std::vector<std::string>{"app:quit"});

  // A second quit while the first waits is refused silently.
  application_->terminate();
  EXPECT_FALSE(application_->isTerminated());
  // The list covers the whole test, so a single entry shows that the second quit sent no further
  // app:quit.
  EXPECT_EQ(receivedMethods(), std::vector<std::string>{"app:quit"});
  EXPECT_EQ(count("Forwarding native termination request to backend app.quit lifecycle"), 1u);
  EXPECT_EQ(processEnds_, 0);

  // "app.quit": the approved termination goes through at once.
  AppTerminationRuntime::requestApprovedTermination();
  EXPECT_TRUE(application_->isTerminated());
  EXPECT_TRUE(logged("Native termination approved by backend lifecycle"));
  EXPECT_FALSE(AppTerminationRuntime::isAwaitingBackendApproval());
  EXPECT_EQ(processEnds_, 1);
}

TEST_F(DelegateTest, WillTerminateCancelsARunningInspectionForTheLifecycle) {
  ElementInspector::shared().startInspection(nullptr, std::nullopt, std::nullopt, false);
  // Forgets the start call, so that the cancellation is the one call left to check.
  ElementInspector::shared().clearCalls();
  // The backend was never made ready, so this terminates at once and the will-terminate step has
  // run when it returns.
  application_->terminate();

  EXPECT_FALSE(ElementInspector::shared().isActive());
  const auto& calls = ElementInspector::shared().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].handler, "handleCancel");
  EXPECT_EQ(calls[0].reason, ElementInspector::CancelReason::lifecycle);
  EXPECT_FALSE(calls[0].hasWebView);  // no web-host window is ready
}

TEST_F(DelegateTest, TheProcessEndsOnlyOnceTheBackendHasEndedWithoutARestart) {
  // A backend that ends at the end of its input, and one that must be killed.
  struct Case {
    std::string script;
    bool killed;
  };
  // The null check is needed because building a std::string from a null pointer is undefined
  // behavior.
  const std::string source = std::getenv("TOVEL_SOURCE_DIR") != nullptr ? std::getenv("TOVEL_SOURCE_DIR") : "";
  const Case cases[] = {
      {fixturePath("supervised.js"), false},
      {source + "/TovelTemplateApp/tests/fixtures/stubborn.js", true},
  };
  const auto runtimeRoot = path("runtime");
  std::filesystem::create_directories(runtimeRoot);
  delegate_->finishLaunchingUI();
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.script);
    std::filesystem::remove(ownPidFile());
    // A terminated application stays terminated, so each round gets a new one. The delegate is
    // kept, which also shows that it can go through a second backend.
    application_ = std::make_shared<platform::HeadlessApplication>();
    platform::Application::install(application_);
    application_->setDelegate(delegate_);
    processEnds_ = 0;
    backendGoneAtProcessEnd_.reset();
    // Exit records from the first round remain in the log, so the wait at the end of the round
    // looks for one more than this.
    const std::size_t exits = count(exitPrefix, true);

    ::tovel::NodeBackend::launchSupervisedBackend(runtimeRoot, testCase.script, std::string("Notes"), std::nullopt);
    runMainUntil([&] { return delegate_->isBackendReady && backendPid().has_value(); });
    // Has to be set before the termination is requested, because the process-end callback reads it
    // during that call.
    watchedPid_ = backendPid();

    AppTerminationRuntime::requestApprovedTermination();

    EXPECT_TRUE(application_->isTerminated());
    // The termination call returns only after the process end has run, so no wait is needed before
    // these checks.
    EXPECT_EQ(processEnds_, 1);
    EXPECT_EQ(backendGoneAtProcessEnd_, true);
    // The count spans both rounds: 0 after the backend that exits by itself and 1 after the one
    // that has to be killed. The killed case must therefore stay last.
    EXPECT_EQ(count("Backend did not exit after its input closed; killing it"), testCase.killed ? 1u : 0u);
    runMainUntil([&] { return count(exitPrefix, true) == exits + 1; });
  }
  // Nothing started either backend again.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return count("Process nodeBackend terminated", true) == 2; }));
  // One of the two backends ends by itself with code 0; the killed one does not report that code.
  EXPECT_EQ(count("Node backend process terminated with exit code: 0"), 1u);
  EXPECT_FALSE(logged("Restarting process nodeBackend"));
  // One start per round. A third would mean that the supervisor had taken the wanted exit for a
  // crash.
  EXPECT_EQ(count(startMessage), 2u);
}

TEST_F(DelegateTest, ALaunchWithAnSdkStartsTheBackendAndWaitsForItsWindowThenQuitsThroughIt) {
  // The SDK's command-line script is the backend host's test backend.
  const auto cli = bundle_->resources() / "sdk" / "@tovel" / "core" / "cli";
  std::filesystem::create_directories(cli);
  // The link gives the launch the script at the place where it looks for the SDK, which the test
  // of the failed launch leaves empty.
  std::filesystem::create_symlink(fixturePath("supervised.js"), cli / "tovel.js");

  application_->finishLaunching();
  // Readiness alone is not enough: the pid is needed as well, so that the process end can check
  // this backend.
  runMainUntil([&] { return delegate_->isBackendReady && backendPid().has_value(); });
  watchedPid_ = backendPid();
  EXPECT_TRUE(logged("Waiting for backend to create main window via BrowserWindow API..."));
  EXPECT_NE(application_->mainMenu(), nullptr);
  EXPECT_EQ(application_->activationRequests(), 1);
  EXPECT_TRUE(alerts_->presented().empty());

  application_->terminate();
  EXPECT_FALSE(application_->isTerminated());
  EXPECT_TRUE(logged("Forwarding native termination request to backend app.quit lifecycle"));
  // The test gives the approval itself instead of waiting for an answer from the backend to
  // app:quit.
  AppTerminationRuntime::requestApprovedTermination();
  EXPECT_TRUE(application_->isTerminated());
  EXPECT_EQ(processEnds_, 1);
  EXPECT_EQ(backendGoneAtProcessEnd_, true);
}

TEST_F(DelegateTest, WillTerminateRunsTheStepsBeforeTheProcessEndOnce) {
  // Steps stay for the life of the process: this one is added once.
  static const auto order = [] {
    auto made = std::make_shared<std::vector<std::string>>();
    AppTerminationRuntime::addStepBeforeProcessEnd([made] { made->push_back("step"); });
    return made;
  }();
  // Terminations in earlier tests may have run the step already, so the list starts empty here.
  order->clear();
  // Needs no capture because the list is a static variable. This replaces the fixture's counting
  // callback, so processEnds_ does not change in this test.
  TemplateAppDelegate::setProcessEnd([] { order->push_back("end"); });
  application_->terminate();  // before the backend is ready: at once
  EXPECT_TRUE(application_->isTerminated());
  EXPECT_EQ(*order, (std::vector<std::string>{"step", "end"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
