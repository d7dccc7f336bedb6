#pragma once
// The error form the calendar, reminders and contacts methods share: every
// failure is `executionFailed` with "[TOVEL_PERSONAL_DATA_ERROR:<code>] "
// and one English sentence.
//
//   throw personalDataError("VALIDATION_FAILED", "limit must be between 1 and 1000.");
//   const std::string id = requireNonEmptyString(params, "id");

#include <exception>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

/// "[TOVEL_PERSONAL_DATA_ERROR:" code "] " sentence.
std::string personalDataErrorMessage(std::string_view code, std::string_view sentence);

/// `executionFailed` with the message above.
NativeMethodError personalDataError(std::string_view code, std::string_view sentence);

/// SAVE_FAILED with the localized description of `error`: a native
/// method's description ("Execution failed: ..."), or the platform error's.
NativeMethodError personalDataSaveFailure(std::exception_ptr error);

/// The string under `key`, unchanged (blanks are kept). Fails with
/// VALIDATION_FAILED "<key> must be a non-empty string." when there are no
/// parameters, the key is missing, its value is not a string or the string
/// is empty.
std::string requireNonEmptyString(const boost::json::object* params, std::string_view key);

}  // namespace tovel
