/*
 * Builds the errors the personal-data methods throw, with a machine-readable code carried inside
 * the message text. The helpers here all end in personalDataErrorMessage, so the prefix has one
 * layout.
 */
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

#include <optional>

#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

// Code NOT_FOUND with the sentence "Gone." gives "[TOVEL_PERSONAL_DATA_ERROR:NOT_FOUND] Gone."
std::string personalDataErrorMessage(std::string_view code, std::string_view sentence) {
  std::string message = "[TOVEL_PERSONAL_DATA_ERROR:";
  message += code;
  message += "] ";
  message += sentence;
  return message;
}

NativeMethodError personalDataError(std::string_view code, std::string_view sentence) {
  return NativeMethodError::executionFailed(personalDataErrorMessage(code, sentence));
}

// An absent value and an empty string fail alike, but a string of blanks passes.
std::string requireNonEmptyString(const boost::json::object* params, std::string_view key) {
  std::optional<std::string> value = appparams::string(params, key);
  if (!value || value->empty()) {
    throw personalDataError("VALIDATION_FAILED", std::string(key) + " must be a non-empty string.");
  }
  return std::move(*value);
}

// Rethrowing is how the stored exception's type is found, so `error` must not be null.
NativeMethodError personalDataSaveFailure(std::exception_ptr error) {
  std::string description;
  try {
    std::rethrow_exception(error);
  } catch (const NativeMethodError& failure) {
    description = failure.localizedDescription();
  } catch (...) {
    description = platform::Error::fromCurrentException().localizedDescription();
  }
  return personalDataError("SAVE_FAILED", description);
}

}  // namespace tovel
