/*
 * Finds user folders, resolves paths, and reads, writes, moves, removes and describes files
 * through Linux calls. Writes go to a temporary file in the target's own folder, which is flushed,
 * renamed into place and followed by a flush of the folder, so a reader sees the old file or the
 * whole new one. The variants differ in how the mode is chosen and in whether an existing item may
 * be replaced. Failures of system calls are mostly thrown as std::system_error with errno, which
 * is saved before any cleanup call can change it.
 */
#include "Platform/Foundation/FileManager.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <system_error>

namespace platform {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A relative or empty value counts as unset, so the callers fall back to their defaults.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Looks up the named user, or the owner of the process when the name is null. Any failure gives an
// empty string, which expandTilde takes as a reason to leave the path alone.
std::string passwordHome(const char* user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = user ? ::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                      : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return {};
  // The entry's strings live in the local buffer, so the folder is copied out before the return.
  return found->pw_dir;
}

Date dateOf(const statx_timestamp& ts) {
  return Date::fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) +
                                         static_cast<double>(ts.tv_nsec) / 1e9);
}

FileType typeOf(std::uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FileType::regular;
    case S_IFDIR: return FileType::directory;
    case S_IFLNK: return FileType::symbolicLink;
    case S_IFCHR: return FileType::characterSpecial;
    case S_IFBLK: return FileType::blockSpecial;
    case S_IFSOCK: return FileType::socket;
    case S_IFIFO: return FileType::fifo;
    default: return FileType::unknown;
  }
}

// Empty parts vanish, so "/a//b/" gives "a" and "b"; whether the path was absolute must be
// remembered by the caller.
std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Only a leading tilde counts. In "~bob/x" the slash is at 4, so the user is the 3 characters
// "bob" and "/x" is appended to that home. With no home found, the path comes back unchanged.
std::string expandTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const auto slash = path.find('/');
  const auto user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  const std::string home = user.empty() ? FileManager::homeDirectory().string()
                                        : passwordHome(std::string(user).c_str());
  if (home.empty()) return std::string(path);
  return home + std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(slash));
}

std::string joined(const std::vector<std::string>& parts, bool absolute) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty() || absolute) out.push_back('/');
    out += part;
  }
  // No parts left means the root for an absolute path and the current folder for a relative one.
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

}  // namespace

std::filesystem::path FileManager::homeDirectory() {
  // The environment wins over the password database, so a process started with another HOME uses
  // that folder.
  if (auto home = absoluteVariable("HOME")) return *home;
  return passwordHome(nullptr);
}

std::filesystem::path FileManager::userDirectory(SearchPathDirectory directory) {
  const char* variable = nullptr;
  const char* fallback = nullptr;
  switch (directory) {
    case SearchPathDirectory::applicationSupport: variable = "XDG_DATA_HOME"; fallback = ".local/share"; break;
    case SearchPathDirectory::caches: variable = "XDG_CACHE_HOME"; fallback = ".cache"; break;
    case SearchPathDirectory::logs: variable = "XDG_STATE_HOME"; fallback = ".local/state"; break;
    case SearchPathDirectory::preferences: variable = "XDG_CONFIG_HOME"; fallback = ".config"; break;
    case SearchPathDirectory::temporary:
      return absoluteVariable("TMPDIR").value_or(std::filesystem::path("/tmp"));
    case SearchPathDirectory::desktop:
    case SearchPathDirectory::documents:
    case SearchPathDirectory::downloads:
    case SearchPathDirectory::music:
    case SearchPathDirectory::pictures:
    case SearchPathDirectory::movies: {
      // These folders have no single variable here; the first entry from urls is taken, or an
      // empty path when it gives none.
      const auto named = urls(directory);
      return named.empty() ? std::filesystem::path() : named.front();
    }
  }
  if (auto value = absoluteVariable(variable)) return *value;
  return homeDirectory() / fallback;
}

bool FileManager::fileExists(const std::filesystem::path& path, bool* isDirectory) {
  struct stat info{};
  // stat follows symbolic links, so a link whose target is gone counts as absent, and a link to a
  // folder counts as a folder.
  if (::stat(path.c_str(), &info) != 0) {
    if (isDirectory) *isDirectory = false;
    return false;
  }
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

std::string FileManager::resolvingSymlinksInPath(std::string_view input) {
  const std::string path = expandTilde(input);
  const bool absolute = !path.empty() && path.front() == '/';
  // A relative path is only tidied as text, without looking at the disk. "a/../b" becomes "b",
  // "a/.." becomes ".", and leading ".." parts stay because there is nothing before them to
  // cancel.
  if (!absolute) {
    std::vector<std::string> parts;
    for (auto& part : splitComponents(path)) {
      if (part == ".") continue;
      if (part == ".." && !parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(std::move(part));
      }
    }
    return path.empty() ? std::string() : joined(parts, false);
  }

  constexpr int maxLinkHops = 40;
  int hops = 0;
  bool missing = false;  // once a component is missing, the rest is taken as written
  // Parts move from pending to resolved, and resolved holds no links among the parts that were
  // checked. Because of this, ".." can simply drop the last resolved part, as the kernel would,
  // and at the root it does nothing.
  std::vector<std::string> resolved;
  std::deque<std::string> pending;
  for (auto& part : splitComponents(path)) pending.push_back(std::move(part));
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
    if (missing) continue;
    const std::string candidate = joined(resolved, true);
    struct stat info{};
    if (::lstat(candidate.c_str(), &info) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) continue;
    // A loop of links would never empty the queue, so the 41st link ends the search and gives back
    // the path with only its tilde expanded.
    if (++hops > maxLinkHops) return path;
    // Some links, such as those in /proc, report a size of 0, so 256 is assumed for them. The
    // extra byte shows truncation: a result that fills the whole buffer may have been cut off.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const auto length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    // The link's own name gives way to its target, whose parts go to the front of the queue and
    // are checked in turn. For "/tmp/l" pointing to "../var/x", resolved falls back to "tmp", ".."
    // removes that, and the result is "/var/x".
    resolved.pop_back();
    if (!target.empty() && target.front() == '/') resolved.clear();
    auto targetParts = splitComponents(target);
    pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
  }
  return joined(resolved, true);
}

void FileManager::createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories,
                                  std::uint32_t permissions) {
  if (!withIntermediateDirectories) {
    // An existing folder is an error in this mode (EEXIST), unlike in the one below.
    if (::mkdir(path.c_str(), permissions) != 0) throwErrno(errno, "mkdir " + path.string());
    return;
  }
  std::filesystem::path current;
  // Each prefix is made in turn: "a/b/c" tries "a", "a/b" and "a/b/c". The given permissions, less
  // the umask, apply to every folder created on the way, not just the last. Folders made before a
  // failure remain.
  for (const auto& part : path) {
    current /= part;
    if (part.empty() || part == "/" || part == ".") continue;
    if (::mkdir(current.c_str(), permissions) == 0) continue;
    // Saved here because fileExists calls stat, which may overwrite errno.
    const int error = errno;
    bool isDirectory = false;
    // A folder that is already there, perhaps just made by another process, is fine. Any other
    // item at that name is reported as ENOTDIR.
    if (error == EEXIST && fileExists(current, &isDirectory) && isDirectory) continue;
    throwErrno(error == EEXIST ? ENOTDIR : error, "mkdir " + current.string());
  }
}

namespace {

/// Writes `contents` with `permissions` to a new temporary file beside
/// `path`, flushed to the disk, and returns its name; nothing is left behind
/// when a step fails.
/// Creates a new temporary file beside `path` with `mode` less the umask, as
/// `open` does, at a name no other item has; its name goes to `temporary`.
int createTemporaryFileAsCreated(const std::filesystem::path& path, std::string& temporary) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  static constexpr char digits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      throwErrno(errno, "create temporary file for " + path.string());
    }
    std::string suffix;
    for (const unsigned char byte : bytes) {
      // Each byte gives two digits, the high half first, so 0xa7 becomes "a7" and the six bytes
      // make a suffix of 12 characters.
      suffix += digits[byte >> 4];
      suffix += digits[byte & 15];
    }
    temporary = (folder / ("." + path.filename().string() + "." + suffix)).string();
    // O_EXCL refuses a name that exists, even as a symbolic link, and the loop then draws another
    // one. The mode 0666 lets the umask decide, which mkostemp would not do because it creates
    // files as 0600.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throwErrno(errno, "create temporary file for " + path.string());
  }
  throwErrno(EEXIST, "create temporary file for " + path.string());
}

/// Writes `contents` with `permissions` (none: the mode the file was created
/// with, narrowed to that of the file at `path` when there is one) to a new
/// temporary file beside `path`, flushed to the disk, and returns its name;
/// nothing is left behind when a step fails.
std::string writeTemporaryFileBeside(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                     std::optional<std::uint32_t> permissions) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The same folder means the same file system in the ordinary case, which rename needs. mkostemp
  // replaces the X characters in this string in place.
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = permissions ? ::mkostemp(temporary.data(), O_CLOEXEC) : createTemporaryFileAsCreated(path, temporary);
  if (fd < 0) throwErrno(errno, "create temporary file for " + path.string());
  // Expects errno from the step that just failed and keeps it before close and unlink run. It
  // always throws, so the code after a call to it is not reached.
  auto fail = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    throwErrno(error, std::string(step) + " " + path.string());
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    const auto count = ::write(fd, contents.data() + written, contents.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("write");
    // write may take only part of the data, so the next round goes on from where it stopped.
    written += static_cast<std::size_t>(count);
  }
  if (permissions) {
    // fchmod sets exactly these bits, whatever the umask is. It comes before the flush so that the
    // mode reaches the disk with the contents.
    if (::fchmod(fd, *permissions) != 0) fail("chmod");
  } else {
    // The item replaced keeps the narrower of the two modes.
    struct stat created {};
    struct stat replaced {};
    if (::fstat(fd, &created) != 0) fail("stat");
    if (::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
      // Only bits set in both modes survive: 0644 created over 0600 gives 0600, while 0644 over
      // 0755 stays 0644 and needs no chmod.
      const mode_t kept = created.st_mode & replaced.st_mode & 07777;
      if (kept != (created.st_mode & 07777) && ::fchmod(fd, kept) != 0) fail("chmod");
    }
  }
  // The data must be on the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) fail("fsync");
  // The descriptor is not closed a second time after a failure: Linux has released it already, and
  // its number may belong to another thread's file.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwErrno(error, "close " + path.string());
  }
  return temporary;
}

/// Flushes the folder of `path` to the disk, so that a rename into it
/// outlasts a crash.
void synchronizeFolder(const std::filesystem::path& path) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno(errno, "open folder " + folder.string());
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename itself stands.
  if (result != 0 && error != EINVAL && error != EROFS) throwErrno(error, "fsync folder " + folder.string());
}

/// Puts the temporary file in place of `path` and flushes the folder.
void renameOver(const std::string& temporary, const std::filesystem::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwErrno(error, "rename over " + path.string());
  }
  // An exception from here comes after the rename, so the new contents are already in place at
  // that point.
  synchronizeFolder(path);
}

}  // namespace

void FileManager::writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                  std::uint32_t permissions) {
  // The mode is set exactly as given, whatever the replaced file had. rename swaps the name
  // itself, so a symbolic link at the path is replaced and its target left as it was.
  renameOver(writeTemporaryFileBeside(path, contents, permissions), path);
}

void FileManager::writeAtomicallyAsCreated(const std::filesystem::path& path, std::span<const std::uint8_t> contents) {
  renameOver(writeTemporaryFileBeside(path, contents, std::nullopt), path);
}

namespace {

/// Renames without replacing: renameat2 where the file system has it, else
/// a hard link (which refuses an existing name too) and the old name removed.
/// False when an item is at `to`; other failures are thrown.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  // These two errors mean that the file system or the kernel lacks the no-replace rename. The hard
  // link keeps the same promise, though both names exist for a moment and folders cannot be moved
  // this way.
  if (error == EINVAL || error == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    // Takes the error of the link call, so a name that is taken gives false on this route too.
    error = errno;
  }
  if (error == EEXIST) return false;
  throwErrno(error, "rename to " + to.string());
}

}  // namespace

bool FileManager::writeDurablyWithoutReplacing(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> contents, std::uint32_t permissions) {
  const std::string temporary = writeTemporaryFileBeside(path, contents, permissions);
  bool placed = false;
  // Only the rename is guarded. Once it succeeds, the temporary name is gone and there is nothing
  // left to remove if the folder flush throws.
  try {
    placed = renameWithoutReplacing(temporary, path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (!placed) {
    ::unlink(temporary.c_str());
    return false;
  }
  synchronizeFolder(path);
  return true;
}

bool FileManager::moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!renameWithoutReplacing(from, to)) return false;
  // Reached only after a successful move; a false result leaves both items untouched.
  synchronizeFolder(to);
  return true;
}

namespace {

/// Reads the open file `fd` (named `path` in errors) to its end and closes
/// it; nothing once more than `maximumBytes` came. Throws when a read fails.
std::optional<Data> readToEnd(int fd, const std::filesystem::path& path, std::uint64_t maximumBytes,
                              std::size_t expectedBytes = 0) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(expectedBytes);
  std::uint8_t buffer[65536];
  for (;;) {
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      throwErrno(error, "read " + path.string());
    }
    if (count == 0) break;
    // Checked before the chunk is added, so the result never exceeds the limit. With a limit of
    // 100000, chunks of 65536 and 40000 bytes add up to 105536 and give nothing; exactly 100000
    // would be kept.
    if (bytes.size() + static_cast<std::size_t>(count) > maximumBytes) {
      ::close(fd);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  ::close(fd);
  return Data(std::move(bytes));
}

}  // namespace

Data FileManager::contentsOfFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno(errno, "open " + path.string());
  // With the largest possible limit the result is never empty, so it can be dereferenced directly.
  return *readToEnd(fd, path, std::numeric_limits<std::uint64_t>::max());
}

std::optional<Data> FileManager::contentsOfRegularFile(const std::filesystem::path& path, std::uint64_t maximumBytes) {
  // Not blocking: opening a named pipe would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throwErrno(errno, "open " + path.string());
  struct stat info {};
  // The open descriptor is examined rather than the path, so the file checked is the one read even
  // if the name is given to another item meanwhile.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throwErrno(error, "stat " + path.string());
  }
  // An oversized file is refused before any reading. An item that is not a regular file gives the
  // same empty result, so callers cannot tell the two apart.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maximumBytes) {
    ::close(fd);
    return std::nullopt;
  }
  // The file may grow while it is read: no more than the limit is kept.
  return readToEnd(fd, path, maximumBytes, static_cast<std::size_t>(info.st_size));
}

void FileManager::removeItem(const std::filesystem::path& path) {
  struct stat info{};
  // remove_all reports no error for a missing item, so this check makes it one. lstat looks at a
  // link itself, which lets a dangling link be removed.
  if (::lstat(path.c_str(), &info) != 0) throwErrno(errno, "remove " + path.string());
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throwErrno(error.value(), "remove " + path.string());
}

FileAttributes FileManager::attributesOfItem(const std::filesystem::path& path) {
  struct statx info{};
  // A symbolic link is described itself, not its target. statx is used because plain stat has no
  // creation time.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    throwErrno(errno, "stat " + path.string());
  }
  FileAttributes attributes;
  attributes.type = typeOf(info.stx_mode);
  attributes.size = info.stx_size;
  attributes.modificationDate = dateOf(info.stx_mtime);
  // Not every file system records a creation time, so the date is set only when the kernel marks
  // it as filled in.
  if (info.stx_mask & STATX_BTIME) attributes.creationDate = dateOf(info.stx_btime);
  attributes.posixPermissions = info.stx_mode & 07777u;
  attributes.ownerAccountID = info.stx_uid;
  attributes.groupOwnerAccountID = info.stx_gid;
  attributes.referenceCount = info.stx_nlink;
  attributes.systemNumber = ::makedev(info.stx_dev_major, info.stx_dev_minor);
  attributes.systemFileNumber = info.stx_ino;
  return attributes;
}

FileSystemAttributes FileManager::attributesOfFileSystem(const std::filesystem::path& path) {
  struct statvfs info{};
  if (::statvfs(path.c_str(), &info) != 0) throwErrno(errno, "statvfs " + path.string());
  // Block counts are in fragment units, with the block size as a stand-by when that is 0; 1000
  // blocks of 4096 bytes make 4096000.
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  FileSystemAttributes attributes;
  attributes.isReadOnly = (info.f_flag & ST_RDONLY) != 0;
  attributes.totalCapacity = static_cast<std::uint64_t>(info.f_blocks) * unit;
  // f_bavail counts what ordinary users may fill, leaving out blocks reserved for root, so it can
  // be less than the free space.
  attributes.availableCapacity = static_cast<std::uint64_t>(info.f_bavail) * unit;
  return attributes;
}

}  // namespace platform
