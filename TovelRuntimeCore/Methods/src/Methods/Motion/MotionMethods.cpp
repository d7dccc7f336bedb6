/*
 * Answers three requests about headphone motion: the status now, a start and a stop. Each handler
 * first enforces the "motion" capability, so a refused call never creates the shared manager, and
 * then hands the work to that manager. Status and start answer with the same status object, while
 * stop answers with a plain success flag. Samples do not come back through these calls; the
 * manager sends them as events.
 */
#include "TovelRuntimeCore/Methods/Motion/MotionMethods.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include <boost/json.hpp>

#include "NativeHeadphoneMotionManager.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"

namespace tovel {

namespace {

constexpr std::string_view motionCapability = "motion";
constexpr std::string_view updateIntervalKey = "updateIntervalMs";
constexpr const char* updateIntervalInvalidText = "updateIntervalMs must be an integer between 16 and 1000";
constexpr std::int64_t defaultUpdateIntervalMilliseconds = 50;
constexpr std::int64_t leastUpdateIntervalMilliseconds = 16;
constexpr std::int64_t greatestUpdateIntervalMilliseconds = 1000;

/// The status as the JSON object its encoding gives.
boost::json::value statusObject(const HeadphoneMotionStatusPayload& status) {
  // The status goes through its own encoder and is parsed back, so this answer and the status
  // event share one set of keys.
  return boost::json::parse(platform::JSONEncoder().encode(status).asStringView());
}

/// The interval asked for: 50 when the key is absent; a present value must
/// be a whole number (not a Boolean) within the bounds.
std::int64_t requestedUpdateInterval(const boost::json::object* params) {
  if (params == nullptr || !params->contains(updateIntervalKey)) return defaultUpdateIntervalMilliseconds;
  const std::optional<std::int64_t> interval = appparams::integer(params, updateIntervalKey);
  // Both bounds are inclusive: 16 and 1000 pass, 15 and 1001 throw. A present value that gives no
  // integer throws too and does not fall back to 50.
  if (!interval || *interval < leastUpdateIntervalMilliseconds || *interval > greatestUpdateIntervalMilliseconds) {
    throw NativeMethodError::invalidParams(updateIntervalInvalidText);
  }
  return *interval;
}

}  // namespace

platform::Async<boost::json::value> MotionGetStatusMethod::perform(const boost::json::object*) {
  enforceDeclaredCapability(motionCapability, methodName);
  co_return statusObject(NativeHeadphoneMotionManager::shared()->currentStatus());
}

platform::Async<boost::json::value> MotionStartMethod::perform(const boost::json::object* params) {
  enforceDeclaredCapability(motionCapability, methodName);
  // Read before the manager is fetched, so a bad interval throws without creating the manager or
  // changing a running one.
  const std::int64_t interval = requestedUpdateInterval(params);
  const auto manager = NativeHeadphoneMotionManager::shared();
  co_return statusObject(manager->startMonitoring(static_cast<double>(interval)));
}

platform::Async<boost::json::value> MotionStopMethod::perform(const boost::json::object*) {
  enforceDeclaredCapability(motionCapability, methodName);
  const auto manager = NativeHeadphoneMotionManager::shared();
  // Success is answered only after the events queued up to the stop have gone through the delivery
  // chain.
  co_await manager->stopMonitoring();
  co_return boost::json::object{{"success", true}};
}

void registerMotionMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<MotionGetStatusMethod>("motion.status"));
  registry.registerMethod(std::make_shared<MotionStartMethod>("motion.start"));
  registry.registerMethod(std::make_shared<MotionStopMethod>("motion.stop"));
}

}  // namespace tovel
