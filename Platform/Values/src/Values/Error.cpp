/*
 * Wraps failures of many kinds in one record of domain, code and user info, whose message is
 * worked out once, at construction. The record lies behind a shared pointer, and the accessors
 * only read it. Exceptions become records by trying the most telling type first; the exception_ptr
 * form rethrows to learn the type, hands std::exception objects to the reference form and keeps
 * the pointer as the source.
 */
#include "Platform/Values/Error.hpp"

#include <system_error>

namespace platform {

namespace {

constexpr std::string_view couldNotComplete = "The operation couldn’t be completed.";
constexpr std::string_view unknownExceptionDescription = "An exception of an unknown type was thrown";
constexpr std::int64_t cppExceptionCode = 1;

std::string posixMessage(std::int64_t code) {
  return std::generic_category().message(static_cast<int>(code));
}

// A description in the user info wins outright. Otherwise the POSIX domain adds the system's
// message, even when a failure reason is present; then comes the reason, and last the bare
// numbers: domain "Demo" with code 7 ends in "(Demo error 7.)".
std::string describe(std::string_view domain, std::int64_t code, const UserInfo& userInfo) {
  if (auto text = userInfo.string(NSLocalizedDescriptionKey)) return *text;
  std::string result(couldNotComplete);
  if (domain == NSPOSIXErrorDomain) {
    result += ' ';
    result += posixMessage(code);
  } else if (auto reason = userInfo.string(NSLocalizedFailureReasonErrorKey)) {
    result += ' ';
    result += *reason;
  } else {
    result += " (";
    result += domain;
    result += " error ";
    result += std::to_string(code);
    result += ".)";
  }
  return result;
}

}  // namespace

struct Error::State {
  std::string domain;
  std::int64_t code;
  UserInfo userInfo;
  std::string localizedDescription;
  std::exception_ptr source;
};

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo) {
  auto state = std::make_shared<State>();
  // Has to run before the two moves below, which take away the domain and user info it reads.
  state->localizedDescription = describe(domain, code, userInfo);
  state->domain = std::move(domain);
  state->code = code;
  state->userInfo = std::move(userInfo);
  state_ = std::move(state);
}

Error Error::posix(int errorNumber) {
  // The description is passed in so that the message is the bare system text, without the general
  // sentence describe() would put first.
  return Error(std::string(NSPOSIXErrorDomain), errorNumber,
               UserInfo{{std::string(NSLocalizedDescriptionKey), posixMessage(errorNumber)}});
}

Error Error::fromException(const std::exception& exception) {
  if (const auto* record = dynamic_cast<const Error*>(&exception)) return *record;
  // A cross-cast: it finds the interface on exceptions that derive from both types, before the
  // general path reduces them to their what() text.
  if (const auto* bridged = dynamic_cast<const BridgeableError*>(&exception)) {
    return Error(bridged->errorDomain(), bridged->errorCode(), bridged->errorUserInfo());
  }
  UserInfo info{{std::string(NSLocalizedDescriptionKey), std::string(exception.what())}};
  if (const auto* system = dynamic_cast<const std::system_error*>(&exception)) {
    const auto& category = system->code().category();
    // Both standard categories count as POSIX; another keeps its own name as the domain, such as
    // "iostream" for std::ios_base::failure.
    bool posix = category == std::generic_category() || category == std::system_category();
    return Error(posix ? std::string(NSPOSIXErrorDomain) : std::string(category.name()),
                 system->code().value(), std::move(info));
  }
  return Error(std::string(cppExceptionErrorDomain), cppExceptionCode, std::move(info));
}

Error Error::fromException(std::exception_ptr exception) {
  auto withSource = [&](const Error& record) {
    // Works on a copy of the State, since the one behind `record` may be shared and must not
    // change.
    auto state = std::make_shared<State>(*record.state_);
    state->source = exception;
    return Error(std::move(state));
  };
  auto unknown = [] {
    return Error(std::string(cppExceptionErrorDomain), cppExceptionCode,
                 UserInfo{{std::string(NSLocalizedDescriptionKey), std::string(unknownExceptionDescription)}});
  };
  if (!exception) return unknown();
  try {
    std::rethrow_exception(exception);
  } catch (const Error& record) {
    return record;  // a thrown record stays itself
  } catch (const std::exception& other) {
    return withSource(fromException(other));
  } catch (const BridgeableError& bridged) {
    // Reached by bridgeable types that do not derive from std::exception; those that do were
    // caught above and go through the dynamic_cast in the reference form.
    return withSource(Error(bridged.errorDomain(), bridged.errorCode(), bridged.errorUserInfo()));
  } catch (...) {
    return withSource(unknown());
  }
}

const std::string& Error::domain() const noexcept { return state_->domain; }
std::int64_t Error::code() const noexcept { return state_->code; }
const UserInfo& Error::userInfo() const noexcept { return state_->userInfo; }
const std::string& Error::localizedDescription() const noexcept { return state_->localizedDescription; }
const char* Error::what() const noexcept { return state_->localizedDescription.c_str(); }
std::exception_ptr Error::sourceException() const noexcept { return state_->source; }

std::optional<std::string> Error::localizedFailureReason() const {
  return state_->userInfo.string(NSLocalizedFailureReasonErrorKey);
}
std::optional<std::string> Error::localizedRecoverySuggestion() const {
  return state_->userInfo.string(NSLocalizedRecoverySuggestionErrorKey);
}
std::optional<std::string> Error::helpAnchor() const { return state_->userInfo.string(NSHelpAnchorErrorKey); }

std::vector<Error> Error::underlyingErrors() const {
  std::vector<Error> result;
  if (const auto* first = state_->userInfo.get<Error>(NSUnderlyingErrorKey)) result.push_back(*first);
  if (const auto* list = state_->userInfo.get<UserInfoArray>(NSMultipleUnderlyingErrorsKey)) {
    for (const auto& element : *list) {
      // Elements of other types are skipped; std::any_cast matches the exact type only.
      if (const auto* error = std::any_cast<Error>(&element)) result.push_back(*error);
    }
  } else if (const auto* errors = state_->userInfo.get<std::vector<Error>>(NSMultipleUnderlyingErrorsKey)) {
    result.insert(result.end(), errors->begin(), errors->end());
  }
  return result;
}

}  // namespace platform
