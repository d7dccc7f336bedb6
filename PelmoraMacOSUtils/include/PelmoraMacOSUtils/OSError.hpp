#pragma once
// A failed operating-system call that answered with a nonzero status:
//
//     if (status != 0) throw OSError(status, "Reading the keychain item failed");
//
// The status is kept as it came and never interpreted; the system's own text
// for it becomes the help anchor. As a platform error it has the domain's
// base code (100000) whatever the status; its log metadata carries the status
// under "Status code".

#include <cstdint>
#include <optional>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"

namespace pelmora {

/// The arguments after the failure reason, all optional.
struct OSErrorOptions {
  std::optional<Log::Message> recovery = std::nullopt;
  std::optional<AnyError> underlying = std::nullopt;
  /// The moment of creation when absent.
  std::optional<platform::Date> timestamp = std::nullopt;
};

class OSError : public detail::StoredError {
 public:
  OSError(std::int32_t status, Log::Message reason, OSErrorOptions options = {},
          Log::SourceCodeLocation location = std::source_location::current());

  std::int32_t status() const { return status_; }

  Log::AnyDomain domain() const override { return Log::Domains::desktopUtils; }
  std::optional<ErrorSubmission> submit() const override { return std::nullopt; }
  /// The error's metadata with "Status code" added, also when redacting.
  platform::CFTypeRef serializeForLogMetadata(bool redact) const override;

 private:
  std::int32_t status_;
};

}  // namespace pelmora
