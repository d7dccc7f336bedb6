#pragma once
// The crash-reporting settings a process hands to the helper processes it
// talks to, so that they report to the same endpoint under the same user,
// release and environment. It travels as a field of messages (the warm-up of
// the accessibility service, the start of the pasteboard service's
// observation) and in the update agent's `ConfigureSentry` request.

#include <optional>
#include <string>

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

  friend bool operator==(const SentryConfiguration&, const SentryConfiguration&) = default;
};
BOOST_DESCRIBE_STRUCT(SentryConfiguration, (),
                      (dsn, userId, releaseName, environment, dist, samplingRate, submitErrorsByDefault, debugLogging))

}  // namespace pelmora::XPC
