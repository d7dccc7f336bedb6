#include "PelmoraMacOSUtils/XPC/SentryConfiguration.hpp"

#include <map>
#include <utility>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"

namespace pelmora::XPC {

namespace SentryConfigurationFile {

constexpr std::string_view setUpFailed = "Sentry reporting couldn't be set up";
constexpr std::string_view missingReleaseName = "The Sentry engine needs a release name";
constexpr std::string_view missingEnvironment = "The Sentry engine needs an environment";
constexpr std::string_view processTag = "process";

/// The settings for `configuration`; throws what the settings refuse.
Log::SentrySettings settingsFor(const SentryConfiguration& configuration, std::string_view process) {
  // The settings check the endpoint key and the user themselves; release and
  // environment they take on trust, so those are checked here, after them.
  Log::SentrySettings settings(configuration.dsn, configuration.userId, configuration.releaseName,
                               configuration.environment, configuration.dist, /*hangTimeout=*/std::nullopt,
                               /*metricKitEnabled=*/false, configuration.samplingRate, /*tracesSamplingRate=*/0,
                               configuration.submitErrorsByDefault, /*autoSessionTracking=*/false,
                               {{std::string(processTag), std::string(process)}}, configuration.debugLogging,
                               /*spotlightEnabled=*/false);
  if (configuration.releaseName.empty()) {
    throw CommonError(Log::Domains::desktopUtils, Log::Message(missingReleaseName));
  }
  if (configuration.environment.empty()) {
    throw CommonError(Log::Domains::desktopUtils, Log::Message(missingEnvironment));
  }
  return settings;
}

}  // namespace SentryConfigurationFile

std::optional<SentryConfiguration> SentryConfiguration::current() {
  const auto settings = Log::sentryLogs();
  if (!settings) return std::nullopt;
  return SentryConfiguration{
      .dsn = settings->dsn(),
      .userId = settings->userId(),
      .releaseName = settings->releaseName(),
      .environment = settings->environment(),
      .dist = settings->dist(),
      .samplingRate = settings->samplingRate(),
      .submitErrorsByDefault = settings->submitErrorsByDefault(),
      .debugLogging = settings->debugLoggingEnabled(),
  };
}

void SentryConfiguration::apply(std::string_view process) const {
  using namespace SentryConfigurationFile;
  if (Log::sentryLogs()) return;  // the first configuration stays in force
  std::optional<Log::SentrySettings> settings;
  try {
    settings.emplace(settingsFor(*this, process));
  } catch (const PelmoraError&) {
    // The underlying error names the missing value, never the values given.
    logger::error(Log::Domains::desktopUtils, Log::Message(setUpFailed), {.underlying = AnyError::current()});
    return;
  }
  Log::setSentryLogs(std::move(*settings));
}

}  // namespace pelmora::XPC
