/*
 * Turns object trees into bytes or files and back, leaving the format work to the codec functions.
 * Reading loads the whole file, picks the decoder from the first bytes and adds the path to a
 * decoding error. Writing encodes first, fills a temporary file beside the target, syncs and
 * closes it, and then renames it over the target, so a failed write leaves the old file in place.
 */
#include "Platform/PropertyList/PropertyListSerialization.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/Text/ErrorNumberText.hpp"
#include "PropertyList/PropertyListCodec.hpp"

namespace platform {

namespace {

[[noreturn]] void throwFileError(const std::string& action, const std::filesystem::path& path, int error) {
  auto kind = error == ENOENT ? PropertyListError::Kind::fileNotFound : PropertyListError::Kind::fileError;
  throw PropertyListError(kind, "Cannot " + action + " " + path.string() + ": " + errorNumberText(error), error);
}

// Owns one descriptor. It cannot be copied, because two owners would close the same number twice;
// a negative fd is held but not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  /// Closes now and reports the error of close (a write may fail only here).
  int close() {
    int result = ::close(fd_);
    // Cleared even when close fails, so the destructor cannot close a number that may already
    // belong to another file.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throwFileError("read", path, errno);
  std::vector<std::uint8_t> bytes;
  struct stat status {};
  // Only a size hint: the loop runs until read returns 0, so a file that reports size 0 is still
  // read whole.
  if (::fstat(file.get(), &status) == 0 && status.st_size > 0) bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", path, errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("write", path, errno);
    }
    // write may take fewer bytes than offered, so the rest goes round again: 10 of 30 written
    // leaves 20.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

}  // namespace

Data PropertyListSerialization::dataFromPropertyList(const CFTypeRef& object, PropertyListFormat format) {
  if (format == PropertyListFormat::binary) return Data(plist_detail::writeBinary(object));
  auto text = plist_detail::writeXML(object);
  return Data(text.data(), text.size());
}

CFTypeRef PropertyListSerialization::propertyListFromData(std::span<const std::uint8_t> bytes,
                                                          PropertyListFormat* format) {
  constexpr std::string_view binaryMagic = "bplist";
  // The length test comes first so that memcmp cannot read past short input. Input without the
  // prefix, empty input included, goes to the XML reader.
  bool binary = bytes.size() >= binaryMagic.size() && std::memcmp(bytes.data(), binaryMagic.data(), binaryMagic.size()) == 0;
  CFTypeRef result =
      binary ? plist_detail::readBinary(bytes)
             : plist_detail::readXML(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Set only after decoding succeeded; on a throw the caller's variable is unchanged.
  if (format) *format = binary ? PropertyListFormat::binary : PropertyListFormat::xml;
  return result;
}

bool PropertyListSerialization::isValid(const CFTypeRef& object, PropertyListFormat format) {
  try {
    dataFromPropertyList(object, format);
    return true;
  } catch (const PropertyListError&) {
    return false;
  }
}

CFTypeRef PropertyListSerialization::readFile(const std::filesystem::path& path, PropertyListFormat* format) {
  auto bytes = readAll(path);
  try {
    return propertyListFromData(bytes, format);
  } catch (const PropertyListError& error) {
    throw PropertyListError(error.kind(), std::string(error.what()) + " (" + path.string() + ")");
  }
}

void PropertyListSerialization::writeFile(const CFTypeRef& object, const std::filesystem::path& path,
                                          PropertyListFormat format) {
  auto data = dataFromPropertyList(object, format);  // fails before any file is touched

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A taken name is retried with the next counter value; another error, or a collision once
    // attempt exceeds 100, throws.
    if (fd < 0 && (errno != EEXIST || attempt > 100)) throwFileError("write", path, errno);
  }
  FileDescriptor file(fd);
  try {
    // A file that already exists keeps its permissions.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) ::fchmod(file.get(), existing.st_mode & 07777);
    writeAll(file.get(), data.bytes(), path);
    // The data must reach the disk before the rename, or a crash could leave the target name on
    // incomplete content.
    if (::fsync(file.get()) != 0) throwFileError("write", path, errno);
    if (int error = file.close(); error != 0) throwFileError("write", path, error);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throwFileError("write", path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable.
  auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place, so a folder that cannot be opened or synced is not reported.
  if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace platform
