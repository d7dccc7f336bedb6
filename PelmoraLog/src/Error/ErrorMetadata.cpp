/*
 * Turns errors into CoreFoundation values for log metadata. The entry function picks a form by the
 * error's dynamic type: a PelmoraError serializes itself, a platform record goes to its overload,
 * and another error is first bridged to a record. Those overloads send underlying errors back
 * through the entry function, so a chain of errors becomes nested dictionaries. A per-thread list
 * of the errors in progress, together with a nesting guard, ends cycles and very deep chains with
 * a marker. The redact flag travels down through each nested conversion.
 */
#include "PelmoraLog/Error/ErrorMetadata.hpp"

#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Objects/Exception.hpp"

namespace pelmora {

namespace {

using platform::CFDictionary;
using platform::CFString;

// Keys of the metadata forms.
constexpr std::string_view reasonKey = "Reason";
constexpr std::string_view timeKey = "Time";
constexpr std::string_view domainKey = "Domain";
constexpr std::string_view codeLocationKey = "Code location";
constexpr std::string_view helpKey = "Help";
constexpr std::string_view recoveryKey = "Recovery";
constexpr std::string_view underlyingKey = "Underlying";
constexpr std::string_view codeKey = "Code";
constexpr std::string_view descriptionKey = "Description";
constexpr std::string_view userInfoKey = "User Info";
constexpr std::string_view codingExpectedTypeKey = "Coding expected type";
constexpr std::string_view codingKeyKey = "Coding key";
constexpr std::string_view codingValueKey = "Coding value";
constexpr std::string_view codingPathKey = "Coding path";
constexpr std::string_view underlyingErrorKey = "Underlying error";
// These two are compared with incoming user-info keys; the constants above are labels written to
// the output.
constexpr std::string_view sourceFilePathKey = "NSSourceFilePathErrorKey";
constexpr std::string_view destinationFilePathKey = "NSDestinationFilePath";

/// The errors being converted on this thread, outermost first: an error met
/// again below itself is cut off instead of recursing without end.
thread_local std::vector<const void*> errorPath;

// Keeps one identity on errorPath for the length of a scope. Copying is disabled because a copy
// would pop an entry it never pushed.
class ErrorPathGuard {
 public:
  explicit ErrorPathGuard(const void* identity) {
    for (const void* seen : errorPath) repeated_ = repeated_ || seen == identity;
    // A repeated identity is not pushed again. With the path [A, B], a guard for A reports
    // repeated and leaves [A, B] as it was, also on destruction.
    if (!repeated_) errorPath.push_back(identity);
  }
  ~ErrorPathGuard() {
    // The last entry is this guard's own, because guards are locals and end in reverse order, also
    // when an exception unwinds them.
    if (!repeated_) errorPath.pop_back();
  }
  ErrorPathGuard(const ErrorPathGuard&) = delete;
  ErrorPathGuard& operator=(const ErrorPathGuard&) = delete;
  bool repeated() const { return repeated_; }

 private:
  bool repeated_ = false;
};

// Only looks, without marking: the conversion that follows places its own guard, which would
// report repeated if the identity were already pushed here.
bool isOnErrorPath(const void* identity) {
  for (const void* seen : errorPath) {
    if (seen == identity) return true;
  }
  return false;
}

// Must give the same address as AnyError::identity does for a platform record, or the check in the
// entry function would miss records marked here.
const void* recordIdentity(const platform::Error& error) { return &error.userInfo(); }

// Null means the value is not a single error, and the caller then tries other forms. The any_cast
// matches the exact stored type, so an object stored as a derived class is not found.
platform::CFTypeRef underlyingForm(const std::any& value, bool redact) {
  if (const auto* record = std::any_cast<platform::Error>(&value)) {
    // fromPlatformError unwraps a record made from a C++ exception, so a PelmoraError inside it
    // gets its own, richer form.
    return serializeErrorForLogMetadata(AnyError::fromPlatformError(*record), redact);
  }
  if (const auto* exception = std::any_cast<platform::Exception>(&value)) {
    return serializeErrorForLogMetadata(AnyError(*exception), redact);
  }
  if (const auto* error = std::any_cast<AnyError>(&value)) return serializeErrorForLogMetadata(*error, redact);
  return nullptr;
}

/// The form of a user-info value stored as a metadata value of its own.
platform::CFTypeRef storedMetadataForm(const std::any& value, bool redact) {
  try {
    if (const auto* v = std::any_cast<Log::MetadataValue>(&value)) return v->serializeForLogMetadata(redact);
    if (const auto* v = std::any_cast<Log::Metadata>(&value)) return Log::serializeForLogMetadata(*v, redact);
    // Uses the record form directly, without unwrapping a source exception. A record already on
    // the path comes back without its user info.
    if (const auto* v = std::any_cast<platform::Error>(&value)) return Log::serializeForLogMetadata(*v, redact);
    if (const auto* v = std::any_cast<AnyError>(&value)) return serializeErrorForLogMetadata(*v, redact);
    if (const auto* v = std::any_cast<platform::DecodingError>(&value)) return Log::serializeForLogMetadata(*v, redact);
    if (const auto* v = std::any_cast<platform::EncodingError>(&value)) return Log::serializeForLogMetadata(*v, redact);
  } catch (...) {
    // A value whose conversion fails is left out.
  }
  return nullptr;
}

void addContext(CFDictionary& dictionary, const platform::CodingErrorContext& context, bool redact) {
  dictionary.set(codingPathKey, CFString::create(platform::codingPathDescription(context.codingPath, ", ")));
  dictionary.set(descriptionKey, CFString::create(context.debugDescription));
  if (context.underlyingError) {
    dictionary.set(underlyingErrorKey,
                   serializeErrorForLogMetadata(AnyError::fromException(context.underlyingError), redact));
  }
}

}  // namespace

platform::CFTypeRef serializeErrorForLogMetadata(const AnyError& error, bool redact) {
  Log::detail::NestingGuard depth;
  // For records A and B that name each other as underlying, the path grows to [A], then [A, B];
  // meeting A again yields the marker in its place.
  if (depth.exceeded() || isOnErrorPath(error.identity())) return Log::detail::depthLimitMarker();
  if (const auto* own = error.as<PelmoraError>()) {
    try {
      return own->serializeForLogMetadata(redact);  // its conversion marks it on the path
    } catch (...) {
      // Falls back to the platform record's form.
    }
  }
  // No guard here: the overload marks the record itself, and a guard at this point would make it
  // see a repeat and drop the user info.
  if (const auto* record = error.as<platform::Error>()) return Log::serializeForLogMetadata(*record, redact);
  // Another error's record is new; the error itself marks the path.
  ErrorPathGuard path(error.identity());
  return Log::serializeForLogMetadata(error.bridged(), redact);
}

namespace Log {

platform::CFDictionaryRef serializeForLogMetadata(const PelmoraError& error, bool redact) {
  ErrorPathGuard path(&error);
  // Seven is the most entries this form can have: five optional or redaction-dependent ones
  // besides reason and time.
  auto dictionary = CFDictionary::create(7);
  dictionary->set(reasonKey, CFString::create(error.failureReason().formatted(redact)));
  dictionary->set(timeKey, platform::CFDate::create(error.timestamp()));
  // Domain and code location appear only in unredacted output; the message texts stay and are
  // formatted according to the flag.
  if (!redact) {
    dictionary->set(domainKey, CFString::create(error.domain().id()));
    dictionary->set(codeLocationKey, CFString::create(error.location().description()));
  }
  if (const auto& help = error.helpAnchor()) dictionary->set(helpKey, CFString::create(help->formatted(redact)));
  if (const auto& recovery = error.recoverySuggestion()) {
    dictionary->set(recoveryKey, CFString::create(recovery->formatted(redact)));
  }
  if (const auto& underlying = error.underlyingError()) {
    dictionary->set(underlyingKey, path.repeated() ? detail::depthLimitMarker()
                                                   : serializeErrorForLogMetadata(*underlying, redact));
  }
  return dictionary;
}

platform::CFDictionaryRef serializeForLogMetadata(const platform::Error& error, bool redact) {
  ErrorPathGuard path(recordIdentity(error));
  auto dictionary = CFDictionary::create(6);
  dictionary->set(domainKey, CFString::create(error.domain()));
  dictionary->set(codeKey, platform::CFNumber::create(static_cast<std::int64_t>(error.code())));
  dictionary->set(descriptionKey, CFString::create(error.localizedDescription()));
  if (auto reason = error.localizedFailureReason()) dictionary->set(reasonKey, CFString::create(*reason));
  if (auto recovery = error.localizedRecoverySuggestion()) dictionary->set(recoveryKey, CFString::create(*recovery));
  const auto& userInfo = error.userInfo();
  // A repeated record keeps its basic fields but not its user info, the part through which a cycle
  // would continue.
  if (userInfo.empty() || path.repeated()) return dictionary;

  auto info = CFDictionary::create(userInfo.size());
  // The first matching branch decides the form. A value that no branch converts leaves it null and
  // is omitted, for example a plain string under a key other than the three file path keys.
  for (const auto& [key, value] : userInfo) {
    if (key.empty()) continue;
    platform::CFTypeRef form;
    const auto* text = std::any_cast<std::string>(&value);
    if (text && (key == platform::NSFilePathErrorKey || key == sourceFilePathKey || key == destinationFilePathKey)) {
      form = detail::redactedString(*text, redact);
    } else if (const auto* url = std::any_cast<platform::URL>(&value); url && key == platform::NSURLErrorKey) {
      // Only the path of the URL is passed on, not its scheme, host or query.
      form = detail::redactedString(url->path(), redact);
    } else if (auto number = platform::UserInfo::integerValue(value);
               number && key == platform::NSStringEncodingErrorKey) {
      form = CFString::create(platform::StringEncoding(static_cast<std::uint64_t>(*number)).description());
    } else if ((key == platform::NSUnderlyingErrorKey || key == platform::NSMultipleUnderlyingErrorsKey) &&
               (form = underlyingForm(value, redact))) {
    } else if (key == platform::NSMultipleUnderlyingErrorsKey &&
               (std::any_cast<platform::UserInfoArray>(&value) || std::any_cast<std::vector<platform::Error>>(&value))) {
      // Reached only when underlyingForm returned null, so the value is a list. Elements that are
      // not errors are skipped: three elements with one plain string give two forms.
      auto array = platform::CFArray::create();
      if (const auto* list = std::any_cast<platform::UserInfoArray>(&value)) {
        for (const auto& element : *list) {
          if (auto elementForm = underlyingForm(element, redact)) array->append(std::move(elementForm));
        }
      } else {
        for (const auto& element : *std::any_cast<std::vector<platform::Error>>(&value)) {
          array->append(serializeErrorForLogMetadata(AnyError::fromPlatformError(element), redact));
        }
      }
      // With no converted element the form stays null, so the key is left out instead of showing
      // an empty array.
      if (!array->empty()) form = array;
    } else {
      form = storedMetadataForm(value, redact);
    }
    if (form) info->set(std::string_view(key), std::move(form));
  }
  if (!info->empty()) dictionary->set(userInfoKey, info);
  return dictionary;
}

platform::CFDictionaryRef serializeForLogMetadata(const platform::DecodingError& error, bool redact) {
  using Kind = platform::DecodingError::Kind;
  auto dictionary = CFDictionary::create(5);
  switch (error.kind()) {
    case Kind::typeMismatch:
      dictionary->set(reasonKey, CFString::create("Decoding process couldn't decode value of the expected type"));
      // A missing type gives an empty text, so the key is present either way.
      dictionary->set(codingExpectedTypeKey, CFString::create(error.type() ? error.type()->qualifiedName() : ""));
      break;
    case Kind::valueNotFound:
      dictionary->set(reasonKey, CFString::create("Decoding process found a unexpected null value"));
      dictionary->set(codingExpectedTypeKey, CFString::create(error.type() ? error.type()->qualifiedName() : ""));
      break;
    case Kind::keyNotFound:
      dictionary->set(reasonKey, CFString::create("Decoding process didn't find key in decoding container"));
      dictionary->set(codingKeyKey, CFString::create(error.key() ? error.key()->stringValue() : ""));
      break;
    case Kind::dataCorrupted:
      dictionary->set(reasonKey, CFString::create("Decoding proccess encountered corrupted or invalid data"));
      break;
  }
  // Adds the fields shared with encoding errors. A type mismatch without an underlying error ends
  // up with four entries: reason, expected type, coding path and description.
  addContext(*dictionary, error.context(), redact);
  return dictionary;
}

// The text is fixed, so neither parameter is used and the result is a string, not a dictionary.
platform::CFStringRef serializeForLogMetadata(const platform::CancellationError&, bool) {
  return CFString::create("Asynchronous task was cancelled");
}

platform::CFDictionaryRef serializeForLogMetadata(const platform::EncodingError& error, bool redact) {
  auto dictionary = CFDictionary::create(5);
  dictionary->set(reasonKey, CFString::create("Encoding proccess couldn't encode the given value"));
  // The value is given as its description text, not converted to a metadata form.
  dictionary->set(codingValueKey, CFString::create(error.valueDescription()));
  addContext(*dictionary, error.context(), redact);
  return dictionary;
}

}  // namespace Log

}  // namespace pelmora
