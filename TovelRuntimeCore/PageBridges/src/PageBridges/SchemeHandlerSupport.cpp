/*
 * Gives scheme handlers their responses, errors and file access. A file is opened once, and its
 * real path, size and bytes are then taken from that descriptor, so they all describe the same
 * file even if the path is pointed elsewhere meanwhile. A path prefix test completes the set.
 */
#include "SchemeHandlerSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "Platform/Http/URLSession.hpp"

namespace tovel::schemesupport {

namespace {

constexpr std::size_t readChunk = 256 * 1024;

}  // namespace

platform::URLLoadResponse httpResponse(const platform::URL& url, int statusCode, const HeaderTable& headers) {
  platform::HTTPHeaderFields fields;
  for (const auto& [name, value] : headers) fields.insert_or_assign(name, value);
  return platform::URLLoadResponse::http(url, statusCode, std::move(fields));
}

platform::Error missingURLError() {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string("The request has no URL."));
  return platform::Error(std::string(platform::NSURLErrorDomain),
                         static_cast<std::int64_t>(platform::URLErrorCode::badURL), std::move(info));
}

OpenedFile openForReading(const std::string& path, FinalLink finalLink) {
  OpenedFile opened;
  // c_str() would end at the NUL and open a different, shorter path, so this reports "no such
  // file".
  if (path.find('\0') != std::string::npos) {
    opened.error = ENOENT;
    return opened;
  }
  int descriptor = -1;
  do {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_NOFOLLOW refuses a link
    // only in the last component; links in earlier folders are still followed.
    descriptor = ::open(path.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (finalLink == FinalLink::refuse ? O_NOFOLLOW : 0));
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    opened.error = errno;
  } else {
    opened.descriptor.reset(descriptor);
  }
  return opened;
}

std::optional<std::string> realPath(const platform::io::FileDescriptor& file) {
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink does not report truncation, so a result that fills the buffer is retried with 8192
    // bytes, then 16384.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // the name may have been cut short
  }
}

std::optional<std::uint64_t> regularFileSize(const platform::io::FileDescriptor& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Asking for 600 KiB of a 300 KiB file reads 256, then 44, then 0 bytes, and returns 300 KiB. An
// offset past the end gives an empty vector, not a failure. pread leaves the descriptor's own
// position alone.
std::optional<std::vector<std::uint8_t>> readRegularFile(const platform::io::FileDescriptor& file,
                                                         std::uint64_t offset, std::uint64_t count) {
  const auto size = regularFileSize(file);
  if (!size) return std::nullopt;
  constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > maxOffset) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // The size is a hint for the buffer only: the file may grow or shrink
  // while it is read, and the end of file decides.
  if (offset < *size) bytes.reserve(static_cast<std::size_t>(std::min(count, *size - offset)));
  while (bytes.size() < count) {
    const std::uint64_t position = offset + bytes.size();
    if (position > maxOffset) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - bytes.size(), readChunk));
    const std::size_t before = bytes.size();
    bytes.resize(before + want);
    const ssize_t got = ::pread(file.get(), bytes.data() + before, want, static_cast<off_t>(position));
    if (got < 0) {
      if (errno == EINTR) {
        // Drops the unfilled bytes, since the next position is worked out from the vector's size.
        bytes.resize(before);
        continue;
      }
      return std::nullopt;
    }
    bytes.resize(before + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> readWholeRegularFile(const platform::io::FileDescriptor& file) {
  return readRegularFile(file, 0, std::numeric_limits<std::uint64_t>::max());
}

// Compares text only, so links and ".." must be resolved beforehand. With base "/a/b", "/a/b/c"
// matches but "/a/bc" does not, because a '/' must follow the base.
bool isSameOrInside(std::string_view path, std::string_view base) {
  if (path == base) return true;
  if (!base.empty() && base.back() == '/') return path.starts_with(base);
  return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
}

}  // namespace tovel::schemesupport
