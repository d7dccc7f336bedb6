/*
 * Stands in for login registration on a desktop that has none: both operations throw
 * AppServiceError with no_such_file_or_directory, so a caller gets an error, not a silent success.
 */
#include <string>
#include <system_error>

#include "Platform/ServiceManagement/AppService.hpp"

namespace platform {

void UnavailableAppService::register_() {
  throw AppServiceError(std::make_error_code(std::errc::no_such_file_or_directory),
                        "no " + description_ + " can start at login on this desktop");
}

void UnavailableAppService::unregister() {
  throw AppServiceError(std::make_error_code(std::errc::no_such_file_or_directory),
                        "no " + description_ + " is registered on this desktop");
}

}  // namespace platform
