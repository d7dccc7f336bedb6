#pragma once
// What the URL-scheme handlers that serve files ("tovel-core", "local")
// share: building their HTTP responses, and file access. Files are opened
// once and then read through that descriptor, so what was checked is what is
// read. Opening never waits (a FIFO does not block the caller) and only
// regular files are read: a directory, a device or a FIFO counts as
// unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "TovelRuntimeCore/PageBridges/CORSRules.hpp"

namespace tovel::schemesupport {

/// The content type of bytes of no known kind.
inline constexpr std::string_view octetStream = "application/octet-stream";

/// An HTTP response for `url` with `statusCode` and `headers`.
platform::URLLoadResponse httpResponse(const platform::URL& url, int statusCode, const HeaderTable& headers);

/// The failure of a task whose request has no URL: no response can carry
/// its status, so the task fails with a bad-URL load error.
platform::Error missingURLError();

/// A file opened for reading, or the error number open(2) gave.
struct OpenedFile {
  platform::io::FileDescriptor descriptor;
  int error = 0;
};

/// Whether a symbolic link as the path's last component is followed or
/// refused (ELOOP): a path whose links were resolved already refuses one
/// put there since.
enum class FinalLink { follow, refuse };

/// Opens `path` for reading. A path holding a zero byte is never opened
/// (ENOENT), so a truncated path cannot name another file.
OpenedFile openForReading(const std::string& path, FinalLink finalLink = FinalLink::follow);

/// The path the kernel reports for the open file (links resolved); nothing
/// when it cannot be read.
std::optional<std::string> realPath(const platform::io::FileDescriptor& file);

/// The size of the open file when it is a regular file; nothing otherwise.
std::optional<std::uint64_t> regularFileSize(const platform::io::FileDescriptor& file);

/// Up to `count` bytes from `offset` on (fewer at the end of the file);
/// nothing when the file is not a regular file or a read fails.
std::optional<std::vector<std::uint8_t>> readRegularFile(const platform::io::FileDescriptor& file,
                                                         std::uint64_t offset, std::uint64_t count);

/// Every byte of the regular file; nothing when it is not one or a read fails.
std::optional<std::vector<std::uint8_t>> readWholeRegularFile(const platform::io::FileDescriptor& file);

/// Whether `path` equals `base` or lies below it: begins with `base` and a
/// "/" (which is not added when `base` already ends with one).
bool isSameOrInside(std::string_view path, std::string_view base);

}  // namespace tovel::schemesupport
