/*
 * Offers the power save blockers as three methods that read their parameters and hand them to the
 * shared manager, which holds the state. Start reports failure by throwing, while stop and
 * isStarted answer with a Boolean.
 */
#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerMethods.hpp"

#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerNativeManager.hpp"

namespace tovel {

platform::Async<boost::json::value> PowerSaveBlockerStartMethod::perform(const boost::json::object* params) {
  const std::optional<std::int64_t> id = appparams::integer(params, "id");
  std::optional<std::string> type = appparams::string(params, "type");
  // One text covers either parameter being absent. Whether the type is a known one is checked by
  // the manager, not here.
  if (!id || !type) throw NativeMethodError::invalidParams("id and type are required");
  auto starting = PowerSaveBlockerNativeManager::shared().start(*id, std::move(*type));
  co_await std::move(starting);
  // Reached only when start did not throw, so the flag is never false.
  co_return boost::json::object{{"success", true}};
}

platform::Async<boost::json::value> PowerSaveBlockerStopMethod::perform(const boost::json::object* params) {
  const std::int64_t id = appparams::required<appparams::integer>(params, "id");
  auto stopping = PowerSaveBlockerNativeManager::shared().stop(id);
  const bool stopped = co_await std::move(stopping);
  // False means that no blocker had this id; that is an answer, not an error.
  co_return boost::json::object{{"stopped", stopped}};
}

platform::Async<boost::json::value> PowerSaveBlockerIsStartedMethod::perform(const boost::json::object* params) {
  const std::int64_t id = appparams::required<appparams::integer>(params, "id");
  auto asking = PowerSaveBlockerNativeManager::shared().isStarted(id);
  const bool started = co_await std::move(asking);
  // The manager answers after the operations queued ahead of this one, so a start or stop still in
  // progress is settled first.
  co_return boost::json::object{{"started", started}};
}

void registerPowerSaveBlockerMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<PowerSaveBlockerStartMethod>("powerSaveBlocker.start"));
  registry.registerMethod(std::make_shared<PowerSaveBlockerStopMethod>("powerSaveBlocker.stop"));
  registry.registerMethod(std::make_shared<PowerSaveBlockerIsStartedMethod>("powerSaveBlocker.isStarted"));
}

}  // namespace tovel
