#include "Platform/DiskImages/ImageUnpacking.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Text/ErrorNumberText.hpp"

namespace platform {
namespace imageunpacking {

using Kind = DiskImageError::Kind;

/// Links followed in one resolution before the system gives up (its own limit).
constexpr int maximumLinksFollowed = 40;
/// File permission bits written: read-only, executable when the entry's owner may execute it.
constexpr mode_t readOnlyFileMode = 0444;
constexpr mode_t readOnlyExecutableMode = 0555;
constexpr mode_t readOnlyFolderMode = 0555;
/// Folders stay writable by their owner while the image is unpacked.
constexpr mode_t writableFolderMode = 0700;
constexpr mode_t writableFileMode = 0600;

[[noreturn]] void fail(Kind kind, const std::string& message, int error = 0) {
  throw DiskImageError(kind, message, error);
}

[[noreturn]] void failSystem(const std::string& what, int error) {
  fail(Kind::system, what + ": " + errorNumberText(error), error);
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

/// The components of a path joined with "/".
std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

/// The components of an entry's name: "." and empty ones dropped. Refuses an
/// absolute name and any ".." component.
std::vector<std::string> nameComponents(std::string_view name) {
  if (name.empty()) fail(Kind::unsafeName, "An entry has an empty name");
  if (name.front() == '/') fail(Kind::unsafeName, "The entry " + inQuotes(name) + " has an absolute name");
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") fail(Kind::unsafeName, "The entry " + inQuotes(name) + " climbs out with \"..\"");
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

enum class NodeKind { folder, implicitFolder, file, link };

struct Node {
  NodeKind kind;
  /// The target of a link.
  std::string target;
};

using Tree = std::unordered_map<std::string, Node>;

bool isFolder(NodeKind kind) { return kind == NodeKind::folder || kind == NodeKind::implicitFolder; }

/// Follows `target` from the folder `folder` (components from the image's
/// root) through the image's own links, as the system would resolve it.
/// False when it climbs above the root or needs more links than the system
/// follows; `budget` counts the links still allowed.
bool resolvesInside(const Tree& tree, std::vector<std::string>& folder, std::string_view target, int& budget) {
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view component = target.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (folder.empty()) return false;
      folder.pop_back();
      continue;
    }
    folder.emplace_back(component);
    const auto found = tree.find(joined(folder, folder.size()));
    if (found == tree.end() || found->second.kind != NodeKind::link) continue;
    if (--budget < 0) return false;
    folder.pop_back();
    if (!found->second.target.empty() && found->second.target.front() == '/') return false;
    if (!resolvesInside(tree, folder, found->second.target, budget)) return false;
  }
  return true;
}

/// Writes the unpacked tree below one folder: opens (and, for folders the
/// archive does not list, creates) the folders on an entry's way without
/// following links, keeping the last one open for the entries after it.
class TreeWriter {
 public:
  explicit TreeWriter(int root) : root_(root) {}

  /// The folder of `components[0..count)`, created with mode 0700 where missing.
  int folder(const std::vector<std::string>& components, std::size_t count, bool create) {
    std::string path = joined(components, count);
    if (count == 0) return root_;
    if (cached_ && path == cachedPath_) return cached_.get();
    io::FileDescriptor current;
    for (std::size_t i = 0; i < count; ++i) {
      const int parent = i == 0 ? root_ : current.get();
      const char* name = components[i].c_str();
      io::FileDescriptor next(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next && errno == ENOENT && create) {
        if (::mkdirat(parent, name, writableFolderMode) != 0) {
          failSystem("Cannot create the folder " + inQuotes(joined(components, i + 1)), errno);
        }
        next.reset(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
      if (!next) failSystem("Cannot open the folder " + inQuotes(joined(components, i + 1)), errno);
      current = std::move(next);
    }
    cachedPath_ = std::move(path);
    cached_ = std::move(current);
    return cached_.get();
  }

 private:
  int root_;
  std::string cachedPath_;
  io::FileDescriptor cached_;
};

void writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size, std::int64_t offset,
              const std::string& name) {
  while (size > 0) {
    const ssize_t written = ::pwrite(descriptor, bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      failSystem("Cannot write the file " + inQuotes(name), errno);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
}

/// Owns the reading archive.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  std::string errorText() const {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown error";
  }
};

/// Opens the image for reading: a regular file, never waiting on a FIFO.
io::FileDescriptor openImage(const std::filesystem::path& image) {
  io::FileDescriptor descriptor(::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!descriptor) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) fail(Kind::imageMissing, "No disk image at " + image.string(), error);
    if (error == EACCES || error == EPERM) {
      fail(Kind::imageUnreadable, "The disk image " + image.string() + " may not be read", error);
    }
    failSystem("Cannot open the disk image " + image.string(), error);
  }
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) failSystem("Cannot inspect the disk image " + image.string(), errno);
  if (S_ISDIR(status.st_mode)) fail(Kind::imageNotAFile, "The disk image " + image.string() + " is a folder");
  if (!S_ISREG(status.st_mode)) fail(Kind::imageNotAFile, "The disk image " + image.string() + " is no regular file");
  const int flags = ::fcntl(descriptor.get(), F_GETFL);
  if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    failSystem("Cannot read the disk image " + image.string(), errno);
  }
  return descriptor;
}

class Unpacker {
 public:
  Unpacker(const std::filesystem::path& image, int root, const DiskImageLimits& limits)
      : image_(image), limits_(limits), writer_(root) {}

  void run() {
    io::FileDescriptor file = openImage(image_);
    archive_read_support_filter_zstd(reader_.handle);
    archive_read_support_format_tar(reader_.handle);
    if (archive_read_open_fd(reader_.handle, file.get(), 64 * 1024) != ARCHIVE_OK) {
      fail(Kind::notAnImage, "The file " + image_.string() + " is no disk image: " + reader_.errorText());
    }
    if (archive_filter_count(reader_.handle) != 2 || archive_filter_code(reader_.handle, 0) != ARCHIVE_FILTER_ZSTD) {
      fail(Kind::notAnImage, "The file " + image_.string() + " is no zstd-compressed archive");
    }
    for (bool first = true;; first = false) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_.handle, &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) {
        if (first && archive_format(reader_.handle) == 0) {
          fail(Kind::notAnImage, "The file " + image_.string() + " holds no tar archive: " + reader_.errorText());
        }
        fail(Kind::damaged, "The disk image " + image_.string() + " is damaged or truncated: " + reader_.errorText());
      }
      add(entry);
    }
    checkLinks();
    sealFolders();
  }

 private:
  void add(archive_entry* entry) {
    if (++entryCount_ > limits_.maximumEntryCount) {
      fail(Kind::tooManyEntries, "The disk image " + image_.string() + " holds more than " +
                                     std::to_string(limits_.maximumEntryCount) + " entries");
    }
    const char* rawName = archive_entry_pathname_utf8(entry);
    if (rawName == nullptr) fail(Kind::unsafeName, "An entry's name is not valid text");
    const std::string name = rawName;
    std::vector<std::string> components = nameComponents(name);

    if (archive_entry_hardlink_utf8(entry) != nullptr || archive_entry_hardlink(entry) != nullptr) {
      fail(Kind::hardLink, "The entry " + inQuotes(name) + " is a hard link");
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      fail(Kind::specialFile, "The entry " + inQuotes(name) + " is " + kindName(type));
    }
    const mode_t permissions = archive_entry_perm(entry);
    if ((permissions & (S_ISUID | S_ISGID)) != 0) {
      fail(Kind::setIDBit, "The entry " + inQuotes(name) + " has a set-user-ID or set-group-ID bit");
    }
    if (components.empty()) {
      // The root itself ("./"): the mount point, which stays as it is.
      if (type != AE_IFDIR) fail(Kind::unsafeName, "The entry " + inQuotes(name) + " names the image's root");
      return;
    }
    const std::int64_t size = type == AE_IFREG ? archive_entry_size(entry) : 0;
    if (size < 0) fail(Kind::damaged, "The entry " + inQuotes(name) + " has no valid size");
    totalSize_ += static_cast<std::uint64_t>(size);
    if (static_cast<std::uint64_t>(size) > limits_.maximumTotalSize || totalSize_ > limits_.maximumTotalSize) {
      fail(Kind::tooLarge, "The disk image " + image_.string() + " unpacks to more than " +
                               std::to_string(limits_.maximumTotalSize) + " bytes");
    }

    checkWay(components, name);
    const std::string path = joined(components, components.size());
    const auto existing = tree_.find(path);
    if (existing != tree_.end()) {
      if (type == AE_IFDIR && existing->second.kind == NodeKind::implicitFolder) {
        existing->second.kind = NodeKind::folder;
        return;
      }
      fail(Kind::duplicateEntry, "The image holds " + inQuotes(path) + " more than once");
    }

    const int parent = writer_.folder(components, components.size() - 1, true);
    const std::string& leaf = components.back();
    if (type == AE_IFDIR) {
      if (::mkdirat(parent, leaf.c_str(), writableFolderMode) != 0) {
        failSystem("Cannot create the folder " + inQuotes(path), errno);
      }
      tree_.emplace(path, Node{NodeKind::folder, {}});
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink_utf8(entry);
      if (target == nullptr || *target == '\0') fail(Kind::unsafeLink, "The link " + inQuotes(path) + " has no target");
      if (*target == '/') fail(Kind::unsafeLink, "The link " + inQuotes(path) + " points to an absolute path");
      if (::symlinkat(target, parent, leaf.c_str()) != 0) failSystem("Cannot create the link " + inQuotes(path), errno);
      tree_.emplace(path, Node{NodeKind::link, target});
    } else {
      tree_.emplace(path, Node{NodeKind::file, {}});
      writeFile(parent, leaf, path, size, (permissions & S_IXUSR) != 0);
    }
  }

  /// Every folder on the way to an entry must be a folder of the image (or
  /// not yet known, then it is made one): never a link, never a file.
  void checkWay(const std::vector<std::string>& components, const std::string& name) {
    for (std::size_t count = 1; count < components.size(); ++count) {
      const std::string way = joined(components, count);
      const auto found = tree_.find(way);
      if (found == tree_.end()) {
        tree_.emplace(way, Node{NodeKind::implicitFolder, {}});
        continue;
      }
      if (found->second.kind == NodeKind::link) {
        fail(Kind::pathThroughLink, "The entry " + inQuotes(name) + " would be written through the link " + inQuotes(way));
      }
      if (found->second.kind == NodeKind::file) {
        fail(Kind::pathThroughLink, "The entry " + inQuotes(name) + " lies below the file " + inQuotes(way));
      }
    }
  }

  void writeFile(int parent, const std::string& leaf, const std::string& path, std::int64_t size, bool executable) {
    io::FileDescriptor file(
        ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, writableFileMode));
    if (!file) failSystem("Cannot create the file " + inQuotes(path), errno);
    std::int64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_.handle, &block, &length, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) {
        fail(Kind::damaged, "The disk image " + image_.string() + " is damaged or truncated at " + inQuotes(path) +
                                ": " + reader_.errorText());
      }
      if (offset < 0 || static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size)) {
        fail(Kind::damaged, "The entry " + inQuotes(path) + " holds more data than its size");
      }
      writeAll(file.get(), static_cast<const std::uint8_t*>(block), length, offset, path);
      end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(length));
    }
    // A sparse entry's last hole.
    if (end < size && ::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
      failSystem("Cannot write the file " + inQuotes(path), errno);
    }
    if (::fchmod(file.get(), executable ? readOnlyExecutableMode : readOnlyFileMode) != 0) {
      failSystem("Cannot make the file " + inQuotes(path) + " read-only", errno);
    }
    if (::close(file.release()) != 0) failSystem("Cannot write the file " + inQuotes(path), errno);
  }

  void checkLinks() const {
    for (const auto& [path, node] : tree_) {
      if (node.kind != NodeKind::link) continue;
      std::vector<std::string> folder = nameComponents(path);
      folder.pop_back();
      int budget = maximumLinksFollowed;
      if (!resolvesInside(tree_, folder, node.target, budget)) {
        fail(Kind::unsafeLink, budget < 0 ? "The link " + inQuotes(path) + " does not resolve"
                                          : "The link " + inQuotes(path) + " leaves the image");
      }
    }
  }

  void sealFolders() {
    for (const auto& [path, node] : tree_) {
      if (!isFolder(node.kind)) continue;
      const std::vector<std::string> components = nameComponents(path);
      if (::fchmod(writer_.folder(components, components.size(), false), readOnlyFolderMode) != 0) {
        failSystem("Cannot make the folder " + inQuotes(path) + " read-only", errno);
      }
    }
  }

  static std::string kindName(mode_t type) {
    switch (type) {
      case AE_IFCHR:
        return "a character device";
      case AE_IFBLK:
        return "a block device";
      case AE_IFIFO:
        return "a FIFO";
      case AE_IFSOCK:
        return "a socket";
      default:
        return "of an unsupported kind";
    }
  }

  const std::filesystem::path& image_;
  const DiskImageLimits& limits_;
  ArchiveReader reader_;
  TreeWriter writer_;
  Tree tree_;
  std::uint64_t entryCount_ = 0;
  std::uint64_t totalSize_ = 0;
};

struct Frame {
  dev_t device;
  ino_t inode;
  /// The folder's name in its parent (empty for the root).
  std::string name;
  /// Subfolders still to remove.
  std::vector<std::string> subfolders;
};

/// Makes the folder open as `folder` writable, removes every entry in it
/// that is no folder, and lists its subfolders.
Frame enterFolder(int folder, std::string name) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) failSystem("Cannot inspect a folder to remove", errno);
  if ((status.st_mode & 0700) != 0700 && ::fchmod(folder, (status.st_mode & 07777) | 0700) != 0) {
    failSystem("Cannot make the folder " + inQuotes(name) + " writable", errno);
  }
  Frame frame{status.st_dev, status.st_ino, std::move(name), {}};
  io::FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) failSystem("Cannot list the folder " + inQuotes(frame.name), errno);
  DIR* directory = ::fdopendir(listing.get());
  if (directory == nullptr) failSystem("Cannot list the folder " + inQuotes(frame.name), errno);
  listing.release();
  std::vector<std::string> others;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(directory);
    if (item == nullptr) break;
    const std::string_view itemName = item->d_name;
    if (itemName == "." || itemName == "..") continue;
    bool isFolder = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat itemStatus {};
      isFolder = ::fstatat(folder, item->d_name, &itemStatus, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(itemStatus.st_mode);
    }
    (isFolder ? frame.subfolders : others).emplace_back(itemName);
  }
  const int listError = errno;
  ::closedir(directory);
  if (listError != 0) failSystem("Cannot list the folder " + inQuotes(frame.name), listError);
  for (const std::string& other : others) {
    if (::unlinkat(folder, other.c_str(), 0) != 0 && errno != ENOENT) {
      failSystem("Cannot remove " + inQuotes(other), errno);
    }
  }
  return frame;
}

}  // namespace imageunpacking

void unpackDiskImage(const std::filesystem::path& image, int folder, const DiskImageLimits& limits) {
  using namespace imageunpacking;
  try {
    Unpacker(image, folder, limits).run();
  } catch (...) {
    // Nothing of a refused image stays behind.
    try {
      removeDirectoryContents(folder);
    } catch (const DiskImageError&) {
      // The first failure is the one to tell.
    }
    throw;
  }
}

void removeDirectoryContents(int folder) {
  using namespace imageunpacking;
  // Only the names of the folders on the way are kept, not their
  // descriptors, so a deep tree needs no more than two descriptors; going
  // back up checks that each parent is the folder that was entered.
  io::FileDescriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!current) failSystem("Cannot open the folder to empty", errno);
  std::vector<Frame> frames;
  frames.push_back(enterFolder(current.get(), ""));
  for (;;) {
    Frame& top = frames.back();
    if (!top.subfolders.empty()) {
      std::string name = std::move(top.subfolders.back());
      top.subfolders.pop_back();
      io::FileDescriptor child(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        if (errno == ENOENT) continue;
        failSystem("Cannot open the folder " + inQuotes(name), errno);
      }
      Frame entered = enterFolder(child.get(), std::move(name));
      current = std::move(child);
      frames.push_back(std::move(entered));
      continue;
    }
    if (frames.size() == 1) return;
    io::FileDescriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) failSystem("Cannot return to the parent of " + inQuotes(top.name), errno);
    struct stat status {};
    if (::fstat(parent.get(), &status) != 0) failSystem("Cannot inspect the parent of " + inQuotes(top.name), errno);
    const Frame& expected = frames[frames.size() - 2];
    if (status.st_dev != expected.device || status.st_ino != expected.inode) {
      fail(Kind::system, "The folder " + inQuotes(top.name) + " was moved while it was removed");
    }
    const std::string name = std::move(top.name);
    frames.pop_back();
    current = std::move(parent);
    if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      failSystem("Cannot remove the folder " + inQuotes(name), errno);
    }
  }
}

}  // namespace platform
