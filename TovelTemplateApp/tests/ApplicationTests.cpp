/*
 * Exercises the application's about panel, login item, crash reporting, logging setup, method
 * exchanges, hotkeys and Dock presence against temporary folders and fakes. Much of what is tested
 * reads process-wide state, so the fixture saves that state, replaces it and puts it back when the
 * test ends. Tests describe an app, have a bundle for it made the main bundle, call the
 * application and then read back recorded options, settings, log records or files. Fakes installed
 * inside a test must be uninstalled there as well. The last two tests work without the fixture and
 * make their own application objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"
#include "Platform/ServiceManagement/AppService.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/MainMenu.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::BuildFlavor;
using pelmora::Defaults;
using platform::OSLogType;

// The .invalid top-level domain is reserved and does not resolve. The fixture installs this value
// as the service setting, and the crash reporting test expects the same text back as the DSN.
constexpr const char* endpoint = "https://0123456789abcdef0123456789abcdef@reports.example.invalid/42";

/// What the app bundle under test declares.
struct AppDescription {
  // The default must agree with the identity the fixture's constructor parses, with logsFolder()
  // and with the autostart file name expected below. Change them together.
  std::string identifier = "app.tovel.macos.hello";
  /// The Info.plist value of "TovelSDKVersion", as property-list XML.
  std::optional<std::string> sdkVersionXML;
  /// The package.json "version".
  std::optional<std::string> version;
};

/// The desktop folders (user defaults, logs, login items) in a temporary
/// folder, the runtime's build identity, an app bundle as the main bundle,
/// crash reporting that only records, and the log records of the test.
class ApplicationTest : public ::testing::Test {
 protected:
  // The initializer list copies the current build identity before the body overwrites it, so the
  // destructor can restore what was there before the test.
  ApplicationTest()
      : flavor_(BuildFlavor::unsafeCurrent),
        version_(pelmora::Version::unsafeCurrent),
        identity_(pelmora::ReverseDNS::unsafeCurrent) {
    // Comes before everything that may look up a desktop folder, so that defaults, logs and
    // autostart entries land below temp_ and not in the user's own folders.
    environment_.setDesktopFolders(temp_.path());
    BuildFlavor::unsafeCurrent = BuildFlavor::production;
    pelmora::Version::unsafeCurrent = pelmora::Version::parse("0.14.1.0");
    pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("app.tovel.macos.hello");
    useApp({});
    platform::crashreporting::setClient(crash_);
    // Holds just the crash reporting endpoint. A test for the missing endpoint replaces it with
    // empty settings.
    NodeBackendServiceSettings::install(NodeBackendServiceSettings(
        {{std::string(NodeBackendServiceSettings::runtimeCrashReportingEndpoint), endpoint}}));
  }
  // Takes the process-wide state apart while the members still exist, since temp_, environment_
  // and the recorders are destroyed only after this body has run.
  ~ApplicationTest() override {
    pelmora::Log::setSentryLogs(std::nullopt);
    platform::crashreporting::setClient(nullptr);
    // Waits for pending log lines before the file log is dropped; the folder they are written to
    // disappears with temp_ soon after.
    if (auto file = pelmora::Log::fileLogs()) file->drain();
    pelmora::Log::setFileLogs(nullptr);
    NodeBackendServiceSettings::install(std::nullopt);
    platform::Bundle::setMain(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
    // Puts back the values saved by the constructor, including an unset one, so that the next test
    // starts from the identity this one found.
    BuildFlavor::unsafeCurrent = flavor_;
    pelmora::Version::unsafeCurrent = version_;
    pelmora::ReverseDNS::unsafeCurrent = identity_;
  }

  /// Makes a new bundle for `description` the main bundle (and the user defaults'
  /// domain its identifier's).
  void useApp(const AppDescription& description) {
    // Each call builds a new folder and leaves earlier bundles as they are. The constructor's own
    // call takes App1.app, so the first call in a test body gets App2.app.
    const fs::path app = temp_.path() / ("App" + std::to_string(++apps_) + ".app");
    const fs::path resources = app / "Contents" / "Resources";
    fs::create_directories(resources / "tovel-runtime");
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "MacOS" / "Hello") << "#!/bin/sh\n";
    std::ofstream plist(app / "Contents" / "Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          << "<key>CFBundleIdentifier</key><string>" << description.identifier << "</string>"
          << "<key>CFBundleExecutable</key><string>Hello</string>";
    // Inserted with its own tags, not wrapped in a string element, so a test can also declare a
    // value of the wrong type such as an integer.
    if (description.sdkVersionXML) plist << "<key>TovelSDKVersion</key>" << *description.sdkVersionXML;
    plist << "</dict></plist>\n";
    // Closing writes out the buffered text before the bundle is opened below. The unnamed streams
    // close by themselves at the end of their statements.
    plist.close();
    std::ofstream(resources / "tovel-runtime" / "package.json")
        << "{\"name\": \"hello\", \"id\": \"hello\""
        << (description.version ? ", \"version\": \"" + *description.version + "\"" : std::string()) << "}";
    // The main bundle has to change before the defaults are reset, because the new defaults take
    // their domain from its identifier.
    platform::Bundle::setMain(platform::Bundle::withPath(app));
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Fixed to the default identifier, so it fits only tests that have not switched to an app with
  // another one.
  fs::path logsFolder() const { return temp_.path() / "state" / "app.tovel.macos.hello"; }

  // Declared first and therefore destroyed last: the folder outlives the environment, the log
  // capture and the recording client declared after it.
  platform::testing::TemporaryDirectory temp_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::shared_ptr<platform::crashreporting::RecordingClient> crash_ =
      std::make_shared<platform::crashreporting::RecordingClient>();

 private:
  // The identity found at construction. These are optionals because each of the three may have
  // been unset.
  std::optional<BuildFlavor> flavor_;
  std::optional<pelmora::Version> version_;
  std::optional<pelmora::ReverseDNS> identity_;
  int apps_ = 0;
};

// Pins the rule for the version line. With an app version, that version leads after a "v" and the
// host version moves into the parentheses; without one, the host version leads and only the SDK
// can appear in parentheses.
TEST_F(ApplicationTest, AboutPanelVersionLineNamesTheAppTheSDKAndTheHost) {
  struct Case {
    const char* what;
    BuildFlavor flavor;
    std::optional<std::string> version;
    std::optional<std::string> sdkXML;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"all three", BuildFlavor::production, "1.2.0", "<string>0.14.1</string>", "v1.2.0 (SDK 0.14.1, Host 0.14.1)"},
      {"no SDK", BuildFlavor::production, "1.2.0", std::nullopt, "v1.2.0 (Host 0.14.1)"},
      {"no app version", BuildFlavor::production, std::nullopt, "<string>0.14.1</string>", "0.14.1 (SDK 0.14.1)"},
      {"neither", BuildFlavor::production, std::nullopt, std::nullopt, "0.14.1"},
      {"SDK that is no version", BuildFlavor::production, "1.2.0", "<string>next</string>",
       "v1.2.0 (SDK next, Host 0.14.1)"},
      {"SDK that is no text", BuildFlavor::production, "1.2.0", "<integer>14</integer>", "v1.2.0 (Host 0.14.1)"},
      {"app version as written", BuildFlavor::production, "2.0-beta", std::nullopt, "v2.0-beta (Host 0.14.1)"},
      {"internal numbers in production", BuildFlavor::production, std::nullopt, "<string>0.14.2.7</string>",
       "0.14.1 (SDK 0.14.2)"},
      {"internal numbers elsewhere", BuildFlavor::staging, "1.2.0", "<string>0.14.2.7</string>",
       "v1.2.0 (SDK 0.14.2.7, Host 0.14.1.0)"},
      {"development", BuildFlavor::development, std::nullopt, std::nullopt, "0.14.1.0"},
  };
  // One application serves all rows, so the line has to be worked out anew at each call; a value
  // cached from the first row would fail the second.
  const auto application = std::make_shared<Application>();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    BuildFlavor::unsafeCurrent = row.flavor;
    useApp({.sdkVersionXML = row.sdkXML, .version = row.version});

    application->orderFrontStandardAboutPanel();

    // Asserted because the next check dereferences the optional.
    ASSERT_TRUE(application->lastAboutPanelOptions());
    // Comparing the whole map also pins the empty "Version" entry and rules out additional
    // options.
    EXPECT_EQ(*application->lastAboutPanelOptions(),
              (platform::AboutPanelOptions{{"ApplicationVersion", row.line}, {"Version", ""}}));
  }
}

// Checks the path from the menu item to the application's own about panel, and that the main
// application gets the panel without custom options.
TEST_F(ApplicationTest, TheAboutItemReachesTheOverrideAndTheMainApplicationKeepsTheStandardPanel) {
  useApp({.sdkVersionXML = "<string>0.14.1</string>", .version = "1.2.0"});
  const auto application = std::make_shared<Application>();
  // makeMainMenu takes no application, so installing this one is what lets the menu action reach
  // it.
  platform::Application::install(application);
  const MainMenu menu = makeMainMenu();
  const auto& appMenu = menu.menu->items().at(0)->submenu();

  appMenu->performActionForItemAtIndex(0);
  EXPECT_EQ(application->aboutPanelShowCount(), 1);
  ASSERT_TRUE(application->lastAboutPanelOptions());
  EXPECT_EQ(application->lastAboutPanelOptions()->at("ApplicationVersion"), "v1.2.0 (SDK 0.14.1, Host 0.14.1)");

  // Only the main bundle and its defaults change here. The menu is not rebuilt and the build
  // identity still names the hello app, so the panel must follow the bundle in place when the item
  // is chosen.
  useApp({.identifier = "app.tovel.macos.main", .sdkVersionXML = "<string>0.14.1</string>", .version = "1.2.0"});
  appMenu->performActionForItemAtIndex(0);
  EXPECT_EQ(application->aboutPanelShowCount(), 2);
  // An unset optional would not equal an empty map, so this also proves that the options were
  // recorded for the second showing.
  EXPECT_EQ(application->lastAboutPanelOptions(), platform::AboutPanelOptions{});
  platform::Application::install(nullptr);
}

/// The app's own login item as a test sets it up.
class FakeLoginItem final : public platform::AppService {
 public:
  // The status stays as given: registering and unregistering are recorded but do not change it.
  explicit FakeLoginItem(Status status) : status_(status) {}
  Status status() const override { return status_; }
  void register_() override {
    // Throws before recording, so a failed registration leaves no entry in calls.
    if (fails) throw platform::AppServiceError(std::make_error_code(std::errc::permission_denied), "register");
    calls.push_back("register");
  }
  void unregister() override { calls.push_back("unregister"); }

  // The calls in the order they arrived, for comparison with a row's expected list.
  std::vector<std::string> calls;
  bool fails = false;

 private:
  Status status_;
};

// Crosses five statuses with both requests. The service is called only when the request differs
// from the current state; a pending approval or an unknown status is refused with an error in both
// directions and without any call.
TEST_F(ApplicationTest, LaunchAtLoginFollowsTheServiceStatus) {
  using Status = platform::AppService::Status;
  using Error = Application::LaunchAtLoginError;
  struct Case {
    Status status;
    bool requested;
    std::vector<std::string> calls;
    std::optional<Error::Case> error;
  };
  // Stands for a status the application does not recognize. The number itself matters, since the
  // error must carry it as its raw status.
  const auto unknown = static_cast<Status>(7);
  const std::vector<Case> cases = {
      {Status::notRegistered, true, {"register"}, std::nullopt},
      {Status::notRegistered, false, {}, std::nullopt},
      {Status::notFound, true, {"register"}, std::nullopt},
      {Status::notFound, false, {}, std::nullopt},
      {Status::enabled, true, {}, std::nullopt},
      {Status::enabled, false, {"unregister"}, std::nullopt},
      {Status::requiresApproval, true, {}, Error::Case::requiresApproval},
      {Status::requiresApproval, false, {}, Error::Case::requiresApproval},
      {unknown, true, {}, Error::Case::unknownStatus},
      {unknown, false, {}, Error::Case::unknownStatus},
  };
  const auto application = std::make_shared<Application>();
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::Message() << "status " << static_cast<int>(row.status) << ", requested " << row.requested);
    // A new fake for each row keeps calls recorded for one row out of the next comparison.
    const auto service = std::make_shared<FakeLoginItem>(row.status);
    platform::AppService::installMainApp(service);

    // Only the application's own error type is caught; another exception would fail the test
    // instead of passing as a refusal.
    std::optional<Error> thrown;
    try {
      application->setUpLaunchAtLogin(row.requested);
    } catch (const Error& error) {
      thrown = error;
    }
    EXPECT_EQ(service->calls, row.calls);
    // Must be an assertion: if an error came where none was expected, the block below would
    // dereference an empty row.error.
    ASSERT_EQ(thrown.has_value(), row.error.has_value());
    if (thrown) {
      EXPECT_EQ(thrown->caseValue(), *row.error);
      if (*row.error == Error::Case::unknownStatus) {
        EXPECT_EQ(thrown->rawStatus(), 7);
      }
    }
    // The fake's status is fixed, so this holds for both enabled rows, even the one that has just
    // asked to unregister.
    EXPECT_EQ(application->isLaunchingAtLogin(), row.status == Status::enabled);
  }

  // The service's own failure reaches the caller unchanged.
  const auto failing = std::make_shared<FakeLoginItem>(Status::notRegistered);
  // Registration is attempted because the status is notRegistered, and then fails inside the
  // service.
  failing->fails = true;
  platform::AppService::installMainApp(failing);
  EXPECT_THROW(application->setUpLaunchAtLogin(true), platform::AppServiceError);
  platform::AppService::installMainApp(nullptr);
}

// Runs without a fake, so switching the login item on has to create a real desktop entry, in the
// config folder below temp_.
TEST_F(ApplicationTest, TheAppsOwnLoginItemIsItsAutostartEntry) {
  // Clears any installed service, so that the application falls back to the platform's own.
  platform::AppService::installMainApp(nullptr);
  const auto application = std::make_shared<Application>();
  const fs::path entry = temp_.path() / "config" / "autostart" / "app.tovel.macos.hello.desktop";
  EXPECT_FALSE(application->isLaunchingAtLogin());

  application->setUpLaunchAtLogin(true);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_TRUE(application->isLaunchingAtLogin());

  // After switching off, the reported state is what counts; whether the entry file is still there
  // is not checked.
  application->setUpLaunchAtLogin(false);
  EXPECT_FALSE(application->isLaunchingAtLogin());
}

// Covers a first launch, which creates and stores the identifier, and a second one, which must
// reuse it.
TEST_F(ApplicationTest, CrashReportingStartsWithAnAnonymousIdentifierKeptAcrossLaunches) {
  const Defaults::Key<std::string> anonymousId{std::string(anonymousIdDefaultsKey)};
  // Set before the setup, which reads it; the settings must then report debug logging as enabled.
  Defaults().setValue(Defaults::Key<bool>(std::string(errorReportingDebugLoggingDefaultsKey)), true);

  Application::setUpSentry();

  const auto first = Defaults().value(anonymousId);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36U);
  const auto settings = pelmora::Log::sentryLogs();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->dsn(), endpoint);
  // The user id sent with reports is the stored anonymous identifier itself.
  EXPECT_EQ(settings->userId(), *first);
  // The release keeps all four numbers even in production, unlike the about panel, which shows
  // 0.14.1 there.
  EXPECT_EQ(settings->releaseName(), "0.14.1.0");
  EXPECT_EQ(settings->environment(), "production");
  EXPECT_FALSE(settings->dist());
  EXPECT_EQ(settings->hangTimeout(), 4.0);
  EXPECT_FALSE(settings->metricKitEnabled());
  EXPECT_EQ(settings->samplingRate(), 1.0);
  EXPECT_EQ(settings->tracesSamplingRate(), 0.0);
  EXPECT_FALSE(settings->submitErrorsByDefault());
  EXPECT_TRUE(settings->autoSessionTrackingEnabled());
  EXPECT_EQ(settings->tags(), (std::map<std::string, std::string>{{"build_flavor", "Production"},
                                                                   {"tovel_runtime", "native"}}));
  EXPECT_TRUE(settings->debugLoggingEnabled());
  EXPECT_FALSE(settings->spotlightEnabled());
  // The settings alone would not prove that reporting started; this shows that the installed
  // client was enabled too.
  EXPECT_TRUE(crash_->snapshot().enabled);
  EXPECT_EQ(logs_.count(OSLogType::info, "Set up Sentry reporting"), 1U);

  // A later launch reuses the identifier.
  platform::UserDefaults::resetStandardUserDefaults();
  // The defaults object was dropped just above, as in a new process, so the identifier has to come
  // from what the first setup stored.
  Application::setUpSentry();
  EXPECT_EQ(Defaults().value(anonymousId), first);
  EXPECT_EQ(pelmora::Log::sentryLogs()->userId(), *first);
}

// Covers two ways to end without reporting: opting out is a normal outcome logged as info, while a
// missing endpoint is a failure logged as an error.
TEST_F(ApplicationTest, OptingOutOrMissingTheEndpointLeavesCrashReportingOff) {
  const Defaults::Key<std::string> anonymousId{std::string(anonymousIdDefaultsKey)};
  Defaults().setValue(Defaults::Key<bool>(std::string(errorReportingOptOutDefaultsKey)), true);
  Application::setUpSentry();
  EXPECT_FALSE(pelmora::Log::sentryLogs());
  // Opting out also means that no identifier is created or stored.
  EXPECT_FALSE(Defaults().value(anonymousId));
  EXPECT_EQ(logs_.count(OSLogType::info, "Sentry reporting disabled"), 1U);

  // Without an endpoint in the service settings the settings are refused.
  Defaults().setValue(Defaults::Key<bool>(std::string(errorReportingOptOutDefaultsKey)), false);
  // Default-made settings hold no endpoint, so with the opt-out cleared this is the only thing
  // that can stop the setup.
  NodeBackendServiceSettings::install(NodeBackendServiceSettings());
  Application::setUpSentry();
  EXPECT_FALSE(pelmora::Log::sentryLogs());
  EXPECT_FALSE(crash_->snapshot().enabled);
  EXPECT_EQ(logs_.count(OSLogType::error, "\U0001F525 Sentry reporting couldn't be set up."), 1U);
}

// The file holds two DSNs under different keys. Each lookup must return its own, so the runtime's
// reports do not end up at the backend's endpoint.
TEST_F(ApplicationTest, TheCrashReportingEndpointComesFromTheServiceSettingsFileOnly) {
  const fs::path file = temp_.path() / "backend-services.json";
  std::ofstream(file) << "{\"SENTRY_DSN\": \"https://backend@example.invalid/1\", \"RUNTIME_SENTRY_DSN\": \""
                      << endpoint << "\"}";
  const auto settings = NodeBackendServiceSettings::load(file);
  EXPECT_EQ(settings.value(NodeBackendServiceSettings::runtimeCrashReportingEndpoint), endpoint);
  EXPECT_EQ(settings.value("SENTRY_DSN"), "https://backend@example.invalid/1");
  // Not one of the variables the backend's environment is given.
  for (const auto name : NodeBackendServiceSettings::variableNames) {
    EXPECT_NE(name, NodeBackendServiceSettings::runtimeCrashReportingEndpoint);
  }
}

// Goes through three stages: the flavor's default, an override by the stored defaults, and the
// return to the flavor's default when the stored value is unusable.
TEST_F(ApplicationTest, SystemLogSettingsFollowTheDefaultsElseTheFlavor) {
  const Defaults::Key<bool> emoji{std::string(logEmojiDefaultsKey)};
  const Defaults::Key<bool> traces{std::string(logTracesDefaultsKey)};
  struct Case {
    BuildFlavor flavor;
    bool verbose;
  };
  for (const auto& row : std::vector<Case>{{BuildFlavor::development, true},
                                           {BuildFlavor::internal, true},
                                           {BuildFlavor::staging, false},
                                           {BuildFlavor::production, false}}) {
    SCOPED_TRACE(std::string(row.flavor.rawValue()));
    BuildFlavor::unsafeCurrent = row.flavor;
    // Called again after each change, because the settings are worked out during setup.
    Application::setUpSystemLog();
    EXPECT_EQ(pelmora::Log::systemLogs()->areEmojiDisplayed, row.verbose);
    EXPECT_EQ(pelmora::Log::systemLogs()->areTracesEnabled, row.verbose);
  }

  BuildFlavor::unsafeCurrent = BuildFlavor::development;
  // In development both settings default to true, so a false emoji setting can only come from the
  // stored value.
  Defaults().setValue(emoji, false);
  Defaults().setValue(traces, true);
  Application::setUpSystemLog();
  EXPECT_FALSE(pelmora::Log::systemLogs()->areEmojiDisplayed);
  EXPECT_TRUE(pelmora::Log::systemLogs()->areTracesEnabled);

  // Cleared, or not a Boolean: the flavor's default again.
  Defaults().setValue(emoji, std::optional<bool>());
  // Goes through the untyped storage, because the typed Boolean key would not accept text.
  Defaults().storage()->setObject(platform::CFString::create("yes please"), logTracesDefaultsKey);
  Application::setUpSystemLog();
  EXPECT_TRUE(pelmora::Log::systemLogs()->areEmojiDisplayed);
  EXPECT_TRUE(pelmora::Log::systemLogs()->areTracesEnabled);
}

// Fourteen old logs, for days 10 to 23, are pruned to twelve before the new file is made, which
// gives thirteen. Pruning after creation would leave twelve.
TEST_F(ApplicationTest, FileLogIsCreatedInTheAppsLogsFolderAfterPruning) {
  fs::create_directories(logsFolder());
  // Starting at day 10 keeps every day at two digits, so the names sort in date order.
  for (int day = 10; day < 24; ++day) {
    std::ofstream(logsFolder() / ("tovel-2020-01-" + std::to_string(day) + " 10.00.00.log")) << "old\n";
  }

  Application::setUpFileLog();

  const auto file = pelmora::Log::fileLogs();
  ASSERT_TRUE(file);
  EXPECT_EQ(fs::path(file->url().path()).parent_path(), logsFolder());
  // A search with rfind limited to position 0 is a prefix test: it gives 0 when the name starts
  // with "tovel-".
  EXPECT_EQ(fs::path(file->url().path()).filename().string().rfind("tovel-", 0), 0U);
  EXPECT_TRUE(fs::exists(file->url().path()));
  std::size_t logFiles = 0;
  // The comparison adds 1 for each .log file and 0 for anything else.
  for (const auto& entry : fs::directory_iterator(logsFolder())) logFiles += entry.path().extension() == ".log";
  EXPECT_EQ(logFiles, 13U);  // twelve kept, and the new one
  const auto records = logs_.records();
  const auto found = std::find_if(records.begin(), records.end(), [](const platform::LogRecord& record) {
    return record.text.find("Set up file logging") != std::string::npos;
  });
  ASSERT_NE(found, records.end());
  EXPECT_EQ(found->type, OSLogType::info);
  EXPECT_NE(found->text.find(file->url().absoluteString()), std::string::npos) << found->text;
}

// The backend is chosen before a file log exists, yet the file must still name the choice and its
// reason.
TEST_F(ApplicationTest, FileLogSaysWhichDesktopBackendWasChosen) {
  // Forced headless: the choice starts nothing, whatever display is set.
  ::setenv(platform::gtk::desktopBackendVariable, "headless", 1);
  ASSERT_EQ(platform::gtk::chooseDesktopBackend(), platform::gtk::DesktopBackendKind::headless);
  ::unsetenv(platform::gtk::desktopBackendVariable);

  Application::setUpFileLog();

  const auto file = pelmora::Log::fileLogs();
  ASSERT_TRUE(file);
  // Without waiting for pending lines, the file could be read before they are written.
  file->drain();
  std::ifstream stream(file->url().path());
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Headless desktop backend: TOVEL_DESKTOP_BACKEND is \"headless\""), std::string::npos) << text;
}

// A failure to create the log must be reported and must not stop the launch: the setup returns
// normally and leaves file logging unset.
TEST_F(ApplicationTest, FileLogThatCannotBeCreatedIsLoggedAndLeftOff) {
  // An output stream does not create folders, so the parent is made first. The plain file written
  // next then occupies the path where the logs folder has to go.
  fs::create_directories(logsFolder().parent_path());
  std::ofstream(logsFolder()) << "a file where the folder belongs";

  Application::setUpFileLog();

  EXPECT_FALSE(pelmora::Log::fileLogs());
  EXPECT_EQ(logs_.count(OSLogType::error, "\U0001F525 File logging couldn't be set up."), 1U);
}

// Three calls must leave one message from each installation, which shows that the later calls did
// not try again.
TEST_F(ApplicationTest, TheMethodExchangesAreInstalledOnce) {
  // An object runtime without the frame view's or the engine's classes:
  // each installation says once that it found nothing to exchange.
  platform::ObjectRuntime::install(std::make_shared<platform::HeadlessObjectRuntime>());
  // The once guards are process-wide, so an earlier test may have used them up. They are rearmed
  // here for this test and again at its end for the following ones.
  platform::rearmOnceGuardsForTesting();

  Application::unsafeSwizzle();
  Application::unsafeSwizzle();
  Application::unsafeSwizzle();

  const auto texts = logs_.texts();
  // Matches part of a line, so text around the message does not matter.
  const auto count = [&](const std::string& text) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Cannot find NSThemeFrame class"), 1) << ::testing::PrintToString(texts);
  EXPECT_EQ(count("WKWindowVisibilityObserver class not found; WKWebView occlusion grace inactive"), 1);
  platform::ObjectRuntime::install(nullptr);
  platform::rearmOnceGuardsForTesting();
}

// Proves that the hotkeys map is what keeps a subscription alive, and with it the handler and
// everything the handler has captured.
TEST(ApplicationObjectTest, HotkeysStartEmptyAndEndWithTheApplication) {
  auto application = std::make_shared<Application>();
  EXPECT_TRUE(application->hotkeys.empty());
  auto handled = std::make_shared<int>(0);
  std::weak_ptr<int> handler = handled;
  // The handler captures its own shared pointer to the counter. The weak pointer taken above can
  // then show whether the handler still exists.
  auto subscription = std::make_shared<pelmora::Keyboard::Shortcut::Subscription>(
      pelmora::Keyboard::Shortcut{"k", platform::ModifierFlags::command},
      pelmora::Keyboard::Shortcut::Scope::global, [handled] { ++*handled; });
  // Gives up the test's own reference, leaving the captured copy as the only owner.
  handled.reset();
  std::weak_ptr<pelmora::Keyboard::Shortcut::Subscription> held = subscription;
  // Moving the subscription in makes the application its sole owner from the test's side.
  application->hotkeys.emplace("search", std::move(subscription));
  EXPECT_TRUE(held.lock()->isActive());

  // Destroying the application must release the subscription and, through it, the handler; both
  // weak pointers then expire.
  application.reset();
  EXPECT_TRUE(held.expired());
  EXPECT_TRUE(handler.expired());
}

// The application counts as in the Dock from setUpInDock until the returned token is cancelled and
// released.
TEST(ApplicationObjectTest, DockPresenceLastsWhileATokenLives) {
  // The clock starts a year ahead, 365 times 86400 seconds from now, and the test moves it itself.
  platform::ManualClock clock(platform::Date::now().addingTimeInterval(365 * 86400.0));
  pelmora::testing::LogCapture logs;
  // Starts as an accessory, so the regular policy seen later must come from setUpInDock. The
  // policy belongs to this installed object, while the token comes from the separate Application
  // below.
  auto platformApplication = std::make_shared<platform::HeadlessApplication>(platform::ActivationPolicy::accessory);
  platform::Application::install(platformApplication);
  const auto application = std::make_shared<Application>();
  ASSERT_FALSE(application->isInDock());

  auto token = application->setUpInDock();
  EXPECT_TRUE(application->isInDock());
  EXPECT_EQ(platformApplication->activationPolicy(), platform::ActivationPolicy::regular);
  token->cancel();
  token.reset();
  EXPECT_FALSE(application->isInDock());

  // Lets work put off by up to a second come due and run while the headless application is still
  // installed.
  clock.advance(std::chrono::seconds(1));
  platform::testing::drainMainActor(2);
  platform::Application::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
