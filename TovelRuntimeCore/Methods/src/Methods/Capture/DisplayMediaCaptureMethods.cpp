/*
 * Answers the display media start and stop calls by checking their JSON parameters and handing
 * them to the shared DisplayMediaCaptureManager. Both methods await the manager and return its
 * answer as JSON, and the token passed in is what ties a stop to its start. The register function
 * makes both reachable by name.
 */
#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureMethods.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureManager.hpp"

namespace tovel {

namespace {

/// The integer parameter `key`, else `fallback`, clamped to `low`..`high`.
std::int64_t clampedInteger(const boost::json::object* params, std::string_view key, std::int64_t fallback,
                            std::int64_t low, std::int64_t high) {
  // The fallback is clamped too, so it must suit the range. A frameRate of 60 gives 30, 0 gives 1,
  // and an absent one gives 15.
  return std::clamp(appparams::integer(params, key).value_or(fallback), low, high);
}

}  // namespace

platform::Async<boost::json::value> DisplayMediaStartCaptureMethod::perform(const boost::json::object* params) {
  auto token = appparams::string(params, "token");
  auto sourceId = appparams::string(params, "sourceId");
  auto windowId = appparams::string(params, "windowId");
  if (!token || !sourceId || !windowId) {
    throw NativeMethodError::invalidParams("token, sourceId and windowId are required");
  }
  const std::int64_t maxWidth = clampedInteger(params, "maxWidth", 1920, 1, 3840);
  const std::int64_t maxHeight = clampedInteger(params, "maxHeight", 1080, 1, 2160);
  const std::int64_t frameRate = clampedInteger(params, "frameRate", 15, 1, 30);
  const bool showsCursor = appparams::boolean(params, "showsCursor").value_or(true);
  // The three strings are moved out here, so nothing below may read them again. The last use of
  // `params` also comes before the await, so the suspended coroutine does not depend on the
  // caller's object.
  auto starting = DisplayMediaCaptureManager::shared().start(std::move(*token), std::move(*sourceId),
                                                             std::move(*windowId), maxWidth, maxHeight, frameRate,
                                                             showsCursor);
  boost::json::object result = co_await std::move(starting);
  co_return result;
}

platform::Async<boost::json::value> DisplayMediaStopCaptureMethod::perform(const boost::json::object* params) {
  std::string token = appparams::required<appparams::string>(params, "token");
  auto stopping = DisplayMediaCaptureManager::shared().stop(std::move(token));
  // The manager's bool is passed on as a result field rather than turned into an error.
  const bool stopped = co_await std::move(stopping);
  co_return boost::json::object{{"stopped", stopped}};
}

void registerDisplayMediaCaptureMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<DisplayMediaStartCaptureMethod>("displayMedia.startCapture"));
  registry.registerMethod(std::make_shared<DisplayMediaStopCaptureMethod>("displayMedia.stopCapture"));
}

}  // namespace tovel
