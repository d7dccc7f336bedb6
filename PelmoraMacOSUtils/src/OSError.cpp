/*
 * Builds an OSError from an OS status code and adds that code to what is logged about the error.
 */
#include "PelmoraMacOSUtils/OSError.hpp"

#include <string_view>
#include <utility>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace pelmora {
namespace {

constexpr std::string_view statusCodeKey = "Status code";

// The caller's recovery, underlying error and timestamp pass through, while help comes from the
// Security framework's text for the status; a status without such a text leaves help at its
// default.
ErrorOptions storedOptions(std::int32_t status, OSErrorOptions options) {
  ErrorOptions stored;
  if (auto text = platform::securityErrorMessage(status)) stored.help = Log::Message(*text);
  stored.recovery = std::move(options.recovery);
  stored.underlying = std::move(options.underlying);
  stored.timestamp = options.timestamp;
  return stored;
}

}  // namespace

OSError::OSError(std::int32_t status, Log::Message reason, OSErrorOptions options, Log::SourceCodeLocation location)
    : StoredError(std::move(reason), storedOptions(status, std::move(options)), location), status_(status) {}

platform::CFTypeRef OSError::serializeForLogMetadata(bool redact) const {
  auto dictionary = Log::serializeForLogMetadata(static_cast<const PelmoraError&>(*this), redact);
  dictionary->set(statusCodeKey, platform::CFNumber::create(static_cast<std::int64_t>(status_)));
  return dictionary;
}

}  // namespace pelmora
