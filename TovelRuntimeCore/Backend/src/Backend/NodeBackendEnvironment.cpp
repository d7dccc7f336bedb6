/*
 * Builds the map of environment variables meant for the Node backend. `environment` collects
 * build, app kind, system and directory facts into a fresh map, then adds entries that depend on
 * the app kind or on variables set for this process. Nothing is stored between calls, so a later
 * call reflects whatever has changed by then. Directory values ending in a slash and values
 * without one are both produced on purpose, through separate helpers.
 */
#include <string>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraFoundation/Locale/LocaleHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

constexpr std::string_view autotestPrefix = "TOVEL_AUTOTEST_";

using appmodel::withoutTrailingSeparators;

// Strips trailing separators before adding one, so "/a/b" and "/a/b/" both give "/a/b/" and a file
// name can be appended directly.
std::string asDirectory(const fs::path& path) { return withoutTrailingSeparators(path) + "/"; }

std::string text(bool value) { return value ? "true" : "false"; }

}  // namespace

// A plain substring test on the path: "/Applications/X.app" passes by the first marker,
// "/opt/X.app/Contents" by the second. An empty path gives false.
bool NodeBackend::isPackaged(std::string_view bundlePath) {
  return bundlePath.find("/Applications/") != std::string_view::npos ||
         bundlePath.find(".app/") != std::string_view::npos;
}

std::map<std::string, std::string> NodeBackend::environment() {
  const pelmora::BuildFlavor flavor = pelmora::BuildFlavor::current();
  // Flavors other than development all count as "production" here; the exact flavor still travels
  // in BUILD_FLAVOR.
  const std::string nodeEnvironment = flavor.isDevelopment() ? "development" : "production";
  const TovelAppKind kind = TovelAppPaths::kind();
  const bool isMainApp = kind == TovelAppKind::mainApp;
  const bool isLocal = kind == TovelAppKind::templateHost;
  const auto mainBundle = platform::Bundle::main();
  // Without a main bundle the path stays empty, which makes TOVEL_IS_PACKAGED "false" below.
  const std::string bundlePath = mainBundle ? mainBundle->bundlePath() : std::string();

  logger::info(Log::Domains::app, "Setting NODE_ENV for backend", {.event = [&](Log::MessageEvent& event) {
                 event.metadata["BuildFlavor"] = std::string(flavor.rawValue());
                 event.metadata["NODE_ENV"] = nodeEnvironment;
                 event.metadata["isDevelopment"] = text(flavor.isDevelopment());
                 event.metadata["isLocalTovelApp"] = text(isLocal);
               }});

  // Read for a few selected names only; the rest of this process's variables are not copied into
  // the result.
  const auto own = platform::ProcessInfo::environment();
  // The identity of the running app, so cache and support directories differ per app, unlike the
  // Node runtime, which lives under the main app's identity.
  const std::string identity = pelmora::ReverseDNS::current().rawValue();
  const fs::path supportFolder =
      platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) / identity;

  std::map<std::string, std::string> result;
  result["NODE_ENV"] = nodeEnvironment;
  result["BUILD_FLAVOR"] = std::string(flavor.rawValue());
  result["TOVEL_MANAGED_BACKEND_ENV"] = isMainApp ? "main" : "app";
  result["TOVEL_IS_LOCAL"] = text(isLocal);
  result["TOVEL_IS_PACKAGED"] = text(isPackaged(bundlePath));
  result["OS_NAME"] = ProcessInfoOS::osName();
  result["OS_ARCH"] = nodeArchitecture();
  result["OS_VERSION"] = ProcessInfoOS::osVersion();
  result["TOVEL_VERSION"] = pelmora::Version::current().description();
  result["LC_ALL"] = pelmora::bcp47IdentifierForRuntime(platform::Locale::current());
  result["TZ"] = platform::TimeZone::current().identifier();
  result["HOME"] = withoutTrailingSeparators(platform::FileManager::homeDirectory());
  result["TMPDIR"] =
      withoutTrailingSeparators(platform::FileManager::userDirectory(platform::SearchPathDirectory::temporary));
  result["APPLICATION_CACHE_DIR"] =
      asDirectory(platform::FileManager::userDirectory(platform::SearchPathDirectory::caches) / identity);
  result["APPLICATION_SUPPORT_DIR"] = asDirectory(supportFolder);
  result["APPLICATION_PATH"] = withoutTrailingSeparators(bundlePath);
  result["UPDATE_LOG_FILE_PATH"] = asDirectory(supportFolder) + "update.log";

  const auto logLevel = own.find("TOVEL_LOG");
  // An empty TOVEL_LOG counts as unset, so the level falls back to "error" in both cases.
  result["TOVEL_LOG"] = logLevel != own.end() && !logLevel->second.empty() ? logLevel->second : "error";
  if (!isMainApp) result["TOVEL_HOST_URL_SCHEME"] = TovelAgentDeeplink::mainAppURLScheme();
  result["TOVEL_IPC_TRANSPORT"] = "stdio";

  // Only the main app's backend receives the service settings; for other kinds these names are
  // absent from the map, not empty.
  if (isMainApp) {
    const auto services = NodeBackendServiceSettings::current();
    result["SENTRY_DSN"] = services.value("SENTRY_DSN");
    // A missing key becomes an empty string, so the name is present in the main app's map either
    // way.
    result["POSTHOG_API_KEY"] = TovelRuntimeContext::mainAppPostHogApiKey.value_or(std::string());
    result["SUPABASE_ANON_KEY"] = services.value("SUPABASE_ANON_KEY");
    result["SUPABASE_URL"] = services.value("SUPABASE_URL");
    result["TOVEL_WEB_URL"] = services.value("TOVEL_WEB_URL");
    result["API_BASE_URL"] = services.value("API_BASE_URL");
  }
  // Without an SDK path the name is left out, so its presence alone tells that a path was found.
  if (const auto sdk = TovelSDKSnapshots::sdkPath()) result["TOVEL_SDK_PATH"] = sdk->string();

  const auto trace = own.find("TOVEL_IPC_TRACE");
  if (trace != own.end() && !trace->second.empty()) result["TOVEL_IPC_TRACE"] = trace->second;
  // Forwards test variables under their own names. No name set above starts with this prefix, so
  // the loop cannot overwrite an earlier entry.
  for (const auto& [name, value] : own) {
    if (name.starts_with(autotestPrefix) && !value.empty()) result[name] = value;
  }
  return result;
}

}  // namespace tovel
