/*
 * Sets up what the whole process shares: log sinks, Sentry reporting, window patches, the About
 * panel, the login item and Dock presence. The log methods read their switches from the user
 * defaults and install their result in the global log configuration, not in members. A log file or
 * Sentry set-up that fails is logged and skipped, so the launch goes on without that sink. Login
 * item states that can't be changed here reach the caller as exceptions instead.
 */
#include "TovelTemplateApp/Application.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Domain.hpp"
#include "PelmoraLog/Log/File.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "Platform/ServiceManagement/AppService.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppConfig.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/VersionTovelDisplay.hpp"
#include "TovelRuntimeCore/Windows/WebViewOcclusionGrace.hpp"

namespace tovel {
namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;
using pelmora::Defaults;

/// The log file's name before its start-time stamp.
constexpr std::string_view logFileName = "tovel";
/// Log files kept per category when the logs folder is pruned.
constexpr std::size_t logFilesKeptPerCategory = 12;

/// Emoji and traces are on by default in the development and internal flavors.
bool isVerboseFlavor() {
  const auto flavor = pelmora::BuildFlavor::current();
  return flavor == pelmora::BuildFlavor::development || flavor == pelmora::BuildFlavor::internal;
}

// Lowers ASCII letters alone, independent of the locale, so "Internal" becomes "internal" while
// digits, punctuation and UTF-8 bytes stay as they are.
std::string sentryEnvironmentName(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

/// The main bundle's "TovelSDKVersion" when it is a text.
std::optional<std::string> sdkVersionOfMainBundle() {
  const auto bundle = platform::Bundle::main();
  if (!bundle) return std::nullopt;
  const auto text = platform::cfCast<platform::CFString>(bundle->objectForInfoDictionaryKey(sdkVersionInfoKey));
  if (!text) return std::nullopt;
  return text->string();
}

}  // namespace

// The text is built here so that what() can stay noexcept and allocate nothing. The raw status
// shows up in the unknown case alone: 7 gives a message ending in "unknown status: 7".
Application::LaunchAtLoginError::LaunchAtLoginError(Case which, std::int64_t rawStatus)
    : case_(which), rawStatus_(rawStatus) {
  message_ = which == Case::requiresApproval
                 ? "The login item requires approval in System Settings"
                 : "The login item service reported an unknown status: " + std::to_string(rawStatus);
}

// The pointer leads into this object and is valid no longer than the exception itself.
const char* Application::LaunchAtLoginError::what() const noexcept { return message_.c_str(); }

Application::Application() : platform::Application() { platform::MainActor::assertIsolated(); }

// A failed lookup of the shared application as this class ends the process, so callers have no
// exception to handle.
std::shared_ptr<Application> App() {
  try {
    return platform::Application::sharedAs<Application>();
  } catch (const platform::ApplicationError& error) {
    platform::fatalError(error.what());
  }
}

void Application::setUpSystemLog() {
  const Defaults defaults;
  // A stored choice wins over the flavor: with emoji stored as false, a development build logs
  // without them. Traces are decided separately in the same way.
  const bool emoji = defaults.value(Defaults::Key<bool>(std::string(logEmojiDefaultsKey)), isVerboseFlavor);
  const bool traces = defaults.value(Defaults::Key<bool>(std::string(logTracesDefaultsKey)), isVerboseFlavor);
  Log::setSystemLogs(Log::SystemSettings(emoji, traces));
}

void Application::setUpFileLog() {
  const platform::URL folder = pelmora::pelmoraLogsDirectory(pelmora::ReverseDNS::current());
  // Pruning comes before the new file is made, so this launch's file is added to the 12 kept.
  Log::File::clearOldEntries(folder, std::nullopt, logFilesKeptPerCategory);
  std::shared_ptr<Log::File> file;
  try {
    file = std::make_shared<Log::File>(logFileName, folder, platform::Date::now(), Log::File::CustomHeader{});
  } catch (...) {
    // Returning here leaves the file sink unset. The error can still reach the system log,
    // provided setUpSystemLog ran first.
    logger::error(Log::Domains::app, "\U0001F525 File logging couldn't be set up.",
                  {.underlying = pelmora::AnyError::current()});
    return;
  }
  Log::setFileLogs(file);
  // Logged after the sink is installed, so that the file can record its own location.
  logger::info(Log::Domains::app, "Set up file logging",
               {.submit = Log::Submission(false),
                .event = [&](Log::MessageEvent& event) { event.metadata["URL"] = file->url().absoluteString(); }});
  // The desktop backend was chosen before the file existed: its line goes
  // there too, so that the app's own log says what it ran on.
  if (const auto choice = platform::gtk::desktopBackendChoiceLine()) {
    logger::info(Log::Domains::app, Log::Message(*choice), {.submit = Log::Submission(false)});
  }
}

void Application::setUpSentry() {
  const Defaults defaults;
  // An absent setting means reporting is on. The check stands before the identifier is made, so
  // opting out before the first set-up stores no identifier.
  if (defaults.value(Defaults::Key<bool>(std::string(errorReportingOptOutDefaultsKey))).value_or(false)) {
    logger::info(Log::Domains::app, "\u26A0\uFE0F Sentry reporting disabled", {.submit = Log::Submission(false)});
    return;
  }

  const Defaults::Key<std::string> anonymousIdKey{std::string(anonymousIdDefaultsKey)};
  std::string anonymousId;
  // The identifier is made once and stored, so later launches report under the same one; clearing
  // the stored value leads to a new one.
  if (auto stored = defaults.value(anonymousIdKey)) {
    anonymousId = std::move(*stored);
  } else {
    anonymousId = platform::UUID().uuidString();
    defaults.setValue(anonymousIdKey, anonymousId);
  }

  const auto flavor = pelmora::BuildFlavor::current();
  std::map<std::string, std::string> tags = {{"tovel_runtime", "native"},
                                             {"build_flavor", std::string(flavor.rawValue())}};
  const bool debugLogging =
      defaults.value(Defaults::Key<bool>(std::string(errorReportingDebugLoggingDefaultsKey))).value_or(false);
  // The endpoint is the organisation's own project: it comes with the
  // service settings, never with the code.
  const std::string dsn =
      NodeBackendServiceSettings::current().value(NodeBackendServiceSettings::runtimeCrashReportingEndpoint);

  // Optional so that construction can happen inside the try block and the result outlive it. If
  // construction throws, the return below keeps setSentryLogs from being called.
  std::optional<Log::SentrySettings> settings;
  try {
    settings.emplace(dsn, anonymousId, pelmora::Version::current().description(),
                     sentryEnvironmentName(flavor.rawValue()), std::nullopt, 4.0, /*metricKitEnabled=*/false,
                     /*samplingRate=*/1.0, /*tracesSamplingRate=*/0.0, /*submitErrorsByDefault=*/false,
                     /*autoSessionTracking=*/true, std::move(tags), debugLogging, /*spotlightEnabled=*/false);
  } catch (...) {
    logger::error(Log::Domains::app, "\U0001F525 Sentry reporting couldn't be set up.",
                  {.underlying = pelmora::AnyError::current()});
    return;
  }
  Log::setSentryLogs(std::move(settings));
  logger::info(Log::Domains::app, "Set up Sentry reporting",
               {.submit = Log::Submission(false),
                .event = [&](Log::MessageEvent& event) { event.metadata["Id"] = anonymousId; }});
}

void Application::setUpAsyncLogging() { Log::setProcessesSinksAsynchronously(true); }

// The static guard applies the patches once per process, however often this is called. Swizzling
// replaces methods for the whole process, and repeating it could swap them back or wrap them
// twice.
void Application::unsafeSwizzle() {
  static platform::OnceGuard guard;
  guard.callOnce([] {
    pelmora::Window::unsafeSwizzle_NSThemeFrame_cornerRadius();
    installOcclusionGracePeriod();
    return true;
  });
}

std::string Application::aboutPanelVersionLine() {
  const std::string host = tovelDisplayDescription(pelmora::Version::current());
  std::optional<std::string> sdk;
  if (auto text = sdkVersionOfMainBundle()) sdk = tovelDisplayDescription(std::string_view(*text));
  const std::optional<std::string> appVersion = TovelAppConfig::load().version;

  if (appVersion) {
    std::vector<std::string> parts;
    if (sdk) parts.push_back("SDK " + *sdk);
    parts.push_back("Host " + host);
    std::string line = "v" + *appVersion + " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) line += ", ";
      line += parts[i];
    }
    return line + ")";
  }
  if (sdk) return host + " (SDK " + *sdk + ")";
  return host;
}

void Application::orderFrontStandardAboutPanel(const std::any& sender) {
  platform::MainActor::assertIsolated();
  if (TovelAppPaths::kind() == TovelAppKind::mainApp) {
    // The qualified name picks the base class method; an unqualified call would come back to this
    // one.
    platform::Application::orderFrontStandardAboutPanel(sender);
    return;
  }
  orderFrontStandardAboutPanelWithOptions({
      {std::string(platform::NSAboutPanelOptionApplicationVersion), aboutPanelVersionLine()},
      // No second, bracketed build version.
      {std::string(platform::NSAboutPanelOptionVersion), std::string()},
  });
}

// Acts only when the wanted state differs from the service's, so repeating a call with the same
// value is harmless. A login item waiting for approval throws for either value of `enabled`, since
// that decision lies with the user in System Settings.
void Application::setUpLaunchAtLogin(bool enabled) {
  using Status = platform::AppService::Status;
  const auto service = platform::AppService::mainApp();
  const Status status = service->status();
  switch (status) {
    case Status::notRegistered:
    case Status::notFound:
      if (enabled) service->register_();
      return;
    case Status::enabled:
      if (!enabled) service->unregister();
      return;
    case Status::requiresApproval:
      throw LaunchAtLoginError::requiresApproval();
  }
  // Reached by a status value that has no case above. Leaving out a default label lets the
  // compiler warn when the enumeration gains a value.
  throw LaunchAtLoginError::unknownStatus(static_cast<std::int64_t>(status));
}

// A login item still waiting for approval counts as not launching.
bool Application::isLaunchingAtLogin() const {
  return platform::AppService::mainApp()->status() == platform::AppService::Status::enabled;
}

// The token goes to the caller, and isInDock() looks at the same shared activations without
// telling who made them.
std::shared_ptr<pelmora::CancellableReference> Application::setUpInDock() {
  return pelmora::NSApplication::Activations::makeToken();
}

bool Application::isInDock() const { return !pelmora::NSApplication::Activations::isEmpty(); }

}  // namespace tovel
