#pragma once
// The power monitor family: "powerMonitor.startMonitoring" starts the power
// monitor (PowerMonitorNativeObserver.hpp) unless it runs and answers
// {"started": true}; parameters and the calling window are ignored, and it
// never fails.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class PowerMonitorStartMonitoringMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// Registers "powerMonitor.startMonitoring".
void registerPowerMonitorMethods(NativeMethodRegistry& registry);

}  // namespace tovel
