#pragma once
// The crash-reporting settings a process hands to the helper processes it
// talks to, so that they report to the same endpoint under the same user,
// release and environment. It travels as a field of messages (the warm-up of
// the accessibility service, the start of the pasteboard service's
// observation) and in the update agent's `ConfigureSentry` request.
//
//   auto sentry = XPC::SentryConfiguration::current();   // absent when reporting is off
//   received.apply("pasteboard");                          // in the helper
//
// The endpoint key (`dsn`) is a secret of the reporting project: nothing here
// writes it to a log line or an error text.

#include <optional>
#include <string>
#include <string_view>

#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Coding/Described.hpp"

namespace pelmora::XPC {

struct SentryConfiguration {
  std::string dsn;
  std::string userId;
  std::string releaseName;
  std::string environment;
  std::optional<std::string> dist;
  double samplingRate = 0;
  bool submitErrorsByDefault = false;
  bool debugLogging = false;

  /// The calling process's crash-reporting settings as a configuration, or
  /// absent when the process has none.
  static std::optional<SentryConfiguration> current();

  /// Starts crash reporting in the calling process with this configuration,
  /// tagged "process" = `process`, unless the process reports already (then
  /// nothing changes and nothing is logged). A configuration the reporting
  /// settings refuse (an empty endpoint key, user, release name or
  /// environment) logs the error "Sentry reporting couldn't be set up" and
  /// leaves reporting off. Throws nothing.
  void apply(std::string_view process) const;

  friend bool operator==(const SentryConfiguration&, const SentryConfiguration&) = default;
};
BOOST_DESCRIBE_STRUCT(SentryConfiguration, (),
                      (dsn, userId, releaseName, environment, dist, samplingRate, submitErrorsByDefault, debugLogging))

}  // namespace pelmora::XPC

namespace pelmora::Updater::Request {

/// Asks the update agent to report crashes with `configuration`. The agent
/// of this system does not take it: it answers as to any message it does not
/// know.
struct ConfigureSentry {
  XPC::MessageID<"ConfigureSentry"> id{};
  XPC::SentryConfiguration configuration;
};
BOOST_DESCRIBE_STRUCT(ConfigureSentry, (), (id, configuration))

}  // namespace pelmora::Updater::Request
