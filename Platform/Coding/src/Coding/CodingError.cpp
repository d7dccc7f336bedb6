/*
 * Builds the texts and user-info records with which coding failures are reported. Both error
 * classes assemble their what text in the constructor, from the kind or the value, the coding path
 * and any underlying exception. The localized description is instead one of three fixed sentences,
 * which errorUserInfo pairs with the debug description and the converted cause. For decoding
 * errors the kind decides the code, and the code decides the sentence.
 */
#include "Platform/Coding/CodingError.hpp"

#include <charconv>
#include <cmath>

namespace platform {
namespace {

constexpr std::string_view kReadMissing = "The data couldn\u2019t be read because it is missing.";
constexpr std::string_view kReadCorrupt = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
constexpr std::string_view kWriteInvalid = "The data couldn\u2019t be written because it isn\u2019t in the correct format.";

// An exception pointer gives no direct access to its message, so the cause is rethrown and caught
// here; the catch-all keeps a thrown object that is not a std::exception from escaping. Without a
// path or a cause the added text reads like "bad input (coding path: <root>)".
void appendContext(std::string& out, const CodingErrorContext& context) {
  out += context.debugDescription;
  out += " (coding path: ";
  out += context.codingPath.empty() ? "<root>" : codingPathDescription(context.codingPath);
  out += ")";
  if (context.underlyingError) {
    try {
      std::rethrow_exception(context.underlyingError);
    } catch (const std::exception& e) {
      out += "; underlying error: ";
      out += e.what();
    } catch (...) {
      out += "; underlying error of unknown type";
    }
  }
}

/// The user info of the error record for a coding error.
UserInfo recordUserInfo(std::string localizedDescription, const CodingErrorContext& context) {
  UserInfo info{{std::string(NSLocalizedDescriptionKey), std::move(localizedDescription)},
                {std::string(NSDebugDescriptionErrorKey), context.debugDescription}};
  // The key is left out when there is no cause, so its presence tells a reader that one exists.
  if (context.underlyingError) {
    info.set(std::string(NSUnderlyingErrorKey), Error::fromException(context.underlyingError));
  }
  return info;
}

}  // namespace

std::string codingPathDescription(const CodingPath& path, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The separator goes before every component but the first: "a" and "b" with "/" give "a/b",
    // and an empty path gives an empty text.
    if (i > 0) out += separator;
    out += path[i].stringValue();
  }
  return out;
}

namespace detail {

std::string describeFloatingPoint(double value, bool isFloat) {
  // NaN and the infinities leave early because their texts hold neither '.' nor 'e' and would
  // otherwise get ".0" added.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // The shortest digits that read back to the same value depend on the width: 0.1f held as a
  // double would print as 0.10000000149011612, but narrowed back to float it prints as 0.1.
  auto result = isFloat ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                        : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // A whole number keeps a mark of being floating point: "3" becomes "3.0", while "1e+20" shows it
  // by its exponent.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace detail

EncodingError::EncodingError(std::any value, std::string valueDescription, TypeDescriptor valueType, Context context)
    : value_(std::move(value)),
      valueDescription_(std::move(valueDescription)),
      valueType_(std::move(valueType)),
      context_(std::move(context)) {
  // Reads the members, since the parameters have been moved from by now.
  what_ = "invalidValue(" + valueDescription_ + "): ";
  appendContext(what_, context_);
}

std::string EncodingError::localizedDescription() const { return std::string(kWriteInvalid); }

std::string EncodingError::errorDomain() const { return std::string(NSCocoaErrorDomain); }

UserInfo EncodingError::errorUserInfo() const { return recordUserInfo(localizedDescription(), context_); }

DecodingError::DecodingError(Kind kind, std::optional<TypeDescriptor> type, std::optional<AnyCodingKey> key,
                             Context context)
    : kind_(kind), type_(std::move(type)), key_(std::move(key)), context_(std::move(context)) {
  what_ = std::string(kindName(kind_));
  // A missing key "id" starts the text with keyNotFound("id"), while dataCorrupted, built with
  // neither type nor key, goes straight to the colon.
  if (type_) what_ += "(" + type_->name() + ")";
  if (key_) what_ += "(\"" + key_->stringValue() + "\")";
  what_ += ": ";
  appendContext(what_, context_);
}

DecodingError DecodingError::typeMismatch(TypeDescriptor type, Context context) {
  return DecodingError(Kind::typeMismatch, std::move(type), std::nullopt, std::move(context));
}
DecodingError DecodingError::valueNotFound(TypeDescriptor type, Context context) {
  return DecodingError(Kind::valueNotFound, std::move(type), std::nullopt, std::move(context));
}
DecodingError DecodingError::keyNotFound(AnyCodingKey key, Context context) {
  return DecodingError(Kind::keyNotFound, std::nullopt, std::move(key), std::move(context));
}
DecodingError DecodingError::dataCorrupted(Context context) {
  return DecodingError(Kind::dataCorrupted, std::nullopt, std::nullopt, std::move(context));
}

std::int64_t DecodingError::code() const {
  // A missing key and a missing value share one code; the other two kinds count as corrupt input.
  return kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound ? valueNotFoundErrorCode : readCorruptErrorCode;
}

std::string DecodingError::localizedDescription() const {
  return std::string(code() == valueNotFoundErrorCode ? kReadMissing : kReadCorrupt);
}

std::string DecodingError::errorDomain() const { return std::string(NSCocoaErrorDomain); }

UserInfo DecodingError::errorUserInfo() const { return recordUserInfo(localizedDescription(), context_); }

std::string_view kindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::valueNotFound: return "valueNotFound";
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
  }
  return "unknown";
}

}  // namespace platform
