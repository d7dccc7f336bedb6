/*
 * Registers the method that turns power monitoring on. The first call creates the shared observer,
 * and later calls find it there and give the same answer.
 */
#include "TovelRuntimeCore/Methods/Power/PowerMonitorMethods.hpp"

#include <memory>

#include <boost/json/object.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerMonitorNativeObserver.hpp"

namespace tovel {

platform::Async<boost::json::value> PowerMonitorStartMonitoringMethod::perform(const boost::json::object*) {
  // Called for its side effect; shared() asserts the main actor, so perform must run there.
  PowerMonitorNativeObserver::shared();
  co_return boost::json::object{{"started", true}};
}

void registerPowerMonitorMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<PowerMonitorStartMonitoringMethod>("powerMonitor.startMonitoring"));
}

}  // namespace tovel
