/*
 * Reads calendar method parameters into typed values and throws when something required is missing
 * or unreadable. Single members come through the appparams readers; the functions here decide
 * which absences are errors and which are passed on as nothing.
 */
#include "Methods/Calendar/CalendarMethodParams.hpp"

#include <utility>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel::calendarparams {

void refuseWith(std::optional<std::string> message) {
  if (message) throw NativeMethodError::executionFailed(std::move(*message));
}

std::optional<std::string> referenceValue(const boost::json::object* params) {
  const std::optional<boost::json::object> reference = appparams::dictionary(params, "reference");
  // A missing reference and one without its value look the same to the caller, which chooses the
  // error.
  if (!reference) return std::nullopt;
  return appparams::string(&*reference, "value");
}

std::optional<std::vector<std::string>> calendarIdsFilter(const boost::json::object* params) {
  std::optional<std::vector<std::string>> calendarIds = appparams::stringArray(params, "calendarIds");
  // The reader gives nothing both for a missing filter and for an unreadable one, so the raw
  // member is looked at again below: {"calendarIds": "a"} throws, {"calendarIds": null} gives
  // nothing.
  if (calendarIds || params == nullptr) return calendarIds;
  // A filter that is there but unreadable must not widen the search to
  // every calendar: only a missing or null one means all.
  const boost::json::value* given = params->if_contains("calendarIds");
  if (given != nullptr && !given->is_null()) {
    throw personalDataError("VALIDATION_FAILED", "calendarIds must be an array of strings.");
  }
  return std::nullopt;
}

CalendarInput requiredCalendarInput(const boost::json::object* params) {
  if (params == nullptr) throw personalDataError("VALIDATION_FAILED", "Calendar input is required.");
  return decodeCalendarInput(params);
}

CalendarPatch requiredCalendarPatch(const boost::json::object* params) {
  std::optional<std::string> id = appparams::string(params, "id");
  const std::optional<boost::json::object> patch = appparams::dictionary(params, "patch");
  // An empty patch object passes, with both title and color absent.
  if (!id || !patch) throw personalDataError("VALIDATION_FAILED", "Calendar id and patch are required.");
  return {std::move(*id), appparams::string(&*patch, "title"), appparams::string(&*patch, "color")};
}

}  // namespace tovel::calendarparams
