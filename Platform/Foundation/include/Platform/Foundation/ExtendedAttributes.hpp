#pragma once
// Extended attributes of files, by the names the rest of the system uses
// ("com.apple.quarantine"). Linux keeps such names in its "user." namespace:
// every name is stored as "user." followed by the name, and listing shows
// only the "user." attributes, without that prefix. Attributes of Linux's
// other namespaces (security, system, trusted) are neither listed nor reachable.
//
// Symbolic links are followed. Failures are thrown as std::system_error in the
// generic (POSIX) category with Linux's own error number, and with `what()`
// being the system's text for that number (as `strerror` gives it); a missing
// attribute is `missingAttributeError` (ENODATA). A file system that refuses
// user attributes fails with ENOTSUP.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Data.hpp"

namespace platform::ExtendedAttributes {

/// The error number of a missing attribute.
inline constexpr int missingAttributeError = ENODATA;

/// "com.apple.quarantine" -> "user.com.apple.quarantine".
std::string linuxName(std::string_view name);
/// The inverse of `linuxName`; nothing for a name outside the "user." namespace.
std::optional<std::string> nameFromLinux(std::string_view storedName);

/// The attribute names of the item at `path`, in the order the system lists them.
std::vector<std::string> list(const std::filesystem::path& path);

/// Whether the attribute is present. A missing attribute gives false; every other failure throws.
bool contains(const std::filesystem::path& path, std::string_view name);

/// The attribute's value; a missing attribute throws `missingAttributeError`.
Data get(const std::filesystem::path& path, std::string_view name);

/// Sets the attribute to exactly `value`, replacing an earlier value.
void set(const std::filesystem::path& path, std::string_view name, std::span<const std::uint8_t> value);

/// Removes the attribute; a missing attribute throws `missingAttributeError`.
void remove(const std::filesystem::path& path, std::string_view name);

}  // namespace platform::ExtendedAttributes
