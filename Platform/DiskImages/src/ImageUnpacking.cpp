#include "Platform/DiskImages/ImageUnpacking.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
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

/// The longest entry name taken: a longer one could not be named by a path
/// below the mount point.
constexpr std::size_t maximumNameLength = PATH_MAX - 1;
constexpr mode_t readOnlyFileMode = 0444;
constexpr mode_t readOnlyExecutableMode = 0555;
constexpr mode_t readOnlyFolderMode = 0555;
/// Folders stay writable by their owner while the image is unpacked.
constexpr mode_t writableFolderMode = 0700;
constexpr mode_t writableFileMode = 0600;
constexpr int openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail(Kind kind, const std::string& message, int error = 0) {
  throw DiskImageError(kind, message, error);
}

[[noreturn]] void failSystem(const std::string& what, int error) {
  fail(Kind::system, what + ": " + errorNumberText(error), error);
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

/// Calls `visit` with each component of `path` split at "/", empty ones included.
template <class Visit>
void forEachComponent(std::string_view path, Visit&& visit) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    visit(path.substr(start, end - start));
    start = end + 1;
  }
}

/// The components of an entry's name, "." and empty ones dropped. Refuses an
/// absolute name, a ".." component and a name too long to be used.
std::vector<std::string> nameComponents(std::string_view name) {
  if (name.empty()) fail(Kind::unsafeName, "An entry has an empty name");
  if (name.front() == '/') fail(Kind::unsafeName, "The entry " + inQuotes(name) + " has an absolute name");
  if (name.size() > maximumNameLength) fail(Kind::unsafeName, "An entry's name is longer than a path may be");
  std::vector<std::string> components;
  forEachComponent(name, [&](std::string_view component) {
    if (component == "..") fail(Kind::unsafeName, "The entry " + inQuotes(name) + " climbs out with \"..\"");
    if (!component.empty() && component != ".") components.emplace_back(component);
  });
  return components;
}

enum class NodeKind { folder, implicitFolder, file, link };

/// Where a link leads, once known.
enum class Resolution {
  unknown,
  inProgress,
  /// To `resolvedNode`, inside the image.
  resolved,
  /// Nowhere: a part of its way is missing or no folder, so every lookup
  /// through it fails, inside the image.
  nowhere,
  /// Above the image's root.
  escapes,
  /// Back to itself.
  loops,
};

/// One path of the image: the root, a folder, a file or a link.
struct Node {
  NodeKind kind;
  std::size_t parent;
  std::string name;
  std::unordered_map<std::string, std::size_t> children;
  /// The target of a link.
  std::string target;
  Resolution resolution = Resolution::unknown;
  std::size_t resolvedNode = 0;
};

constexpr std::size_t rootNode = 0;

bool isFolder(NodeKind kind) { return kind == NodeKind::folder || kind == NodeKind::implicitFolder; }

/// The image's paths as a tree, so that every check costs one step per
/// component.
class Tree {
 public:
  Tree() { nodes_.push_back(Node{NodeKind::folder, rootNode, {}, {}, {}}); }

  Node& operator[](std::size_t index) { return nodes_[index]; }
  const Node& operator[](std::size_t index) const { return nodes_[index]; }
  std::size_t size() const { return nodes_.size(); }

  /// The child `name` of `parent`, or nothing.
  std::optional<std::size_t> child(std::size_t parent, const std::string& name) const {
    const auto found = nodes_[parent].children.find(name);
    if (found == nodes_[parent].children.end()) return std::nullopt;
    return found->second;
  }

  std::size_t add(std::size_t parent, const std::string& name, NodeKind kind, std::string target = {}) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{kind, parent, name, {}, std::move(target)});
    nodes_[parent].children.emplace(name, index);
    return index;
  }

  /// The node's path from the root, for messages.
  std::string path(std::size_t index) const {
    std::vector<const std::string*> names;
    for (; index != rootNode; index = nodes_[index].parent) names.push_back(&nodes_[index].name);
    std::string text;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (!text.empty()) text += '/';
      text += **name;
    }
    return text;
  }

  /// The names from the root to the node.
  std::vector<std::string> components(std::size_t index) const {
    std::vector<std::string> names;
    for (; index != rootNode; index = nodes_[index].parent) names.push_back(nodes_[index].name);
    std::reverse(names.begin(), names.end());
    return names;
  }

  /// Where the link `index` leads, following the image's own links as the
  /// system would; each link is resolved once.
  Resolution resolve(std::size_t index) {
    Node& link = nodes_[index];
    if (link.resolution != Resolution::unknown) {
      return link.resolution == Resolution::inProgress ? Resolution::loops : link.resolution;
    }
    link.resolution = Resolution::inProgress;
    std::size_t at = link.parent;
    Resolution outcome = Resolution::resolved;
    forEachComponent(std::string_view(link.target), [&](std::string_view component) {
      if (outcome != Resolution::resolved || component.empty() || component == ".") return;
      if (!isFolder(nodes_[at].kind)) {
        outcome = Resolution::nowhere;
      } else if (component == "..") {
        if (at == rootNode) {
          outcome = Resolution::escapes;
        } else {
          at = nodes_[at].parent;
        }
      } else if (auto next = child(at, std::string(component))) {
        at = *next;
        if (nodes_[at].kind == NodeKind::link) {
          outcome = resolve(at);
          if (outcome == Resolution::resolved) at = nodes_[at].resolvedNode;
        }
      } else {
        outcome = Resolution::nowhere;
      }
    });
    Node& resolved = nodes_[index];
    resolved.resolution = outcome;
    resolved.resolvedNode = at;
    return outcome;
  }

 private:
  std::vector<Node> nodes_;
};

/// Opens the folders the entries go to without following links, creating
/// those the archive does not list, and keeps the last one open for the
/// entries after it.
class TreeWriter {
 public:
  TreeWriter(int root, const Tree& tree) : root_(root), tree_(tree) {}

  /// The folder of node `index`, created with mode 0700 where missing.
  int folder(std::size_t index) {
    if (index == rootNode) return root_;
    if (cached_ && cachedNode_ == index) return cached_.get();
    const std::vector<std::string> names = tree_.components(index);
    io::FileDescriptor current;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int parent = i == 0 ? root_ : current.get();
      const char* name = names[i].c_str();
      io::FileDescriptor next(::openat(parent, name, openFolderFlags));
      if (!next && errno == ENOENT) {
        if (::mkdirat(parent, name, writableFolderMode) != 0) {
          failSystem("Cannot create the folder " + inQuotes(tree_.path(index)), errno);
        }
        next.reset(::openat(parent, name, openFolderFlags));
      }
      if (!next) failSystem("Cannot open the folder " + inQuotes(tree_.path(index)), errno);
      current = std::move(next);
    }
    cachedNode_ = index;
    cached_ = std::move(current);
    return cached_.get();
  }

 private:
  int root_;
  const Tree& tree_;
  std::size_t cachedNode_ = rootNode;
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
  ArchiveReader() = default;
  ~ArchiveReader() { archive_read_free(handle); }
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

/// A folder met on a walk: its identity, its name in its parent and the
/// subfolders still to visit.
struct Frame {
  dev_t device;
  ino_t inode;
  std::string name;
  std::vector<std::string> subfolders;
};

/// Lists the folder open as `folder`: its subfolders go to `subfolders`,
/// every other entry to `others`.
void listFolder(int folder, const std::string& name, std::vector<std::string>& subfolders,
                std::vector<std::string>* others) {
  io::FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* directory = listing ? ::fdopendir(listing.get()) : nullptr;
  if (directory == nullptr) failSystem("Cannot list the folder " + inQuotes(name), errno);
  listing.release();
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(directory);
    if (item == nullptr) break;
    const std::string_view itemName = item->d_name;
    if (itemName == "." || itemName == "..") continue;
    bool isSubfolder = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat itemStatus {};
      isSubfolder =
          ::fstatat(folder, item->d_name, &itemStatus, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(itemStatus.st_mode);
    }
    if (isSubfolder) {
      subfolders.emplace_back(itemName);
    } else if (others != nullptr) {
      others->emplace_back(itemName);
    }
  }
  const int listError = errno;
  ::closedir(directory);
  if (listError != 0) failSystem("Cannot list the folder " + inQuotes(name), listError);
}

/// Visits every folder below the folder open as `root`, depth first, never
/// following a link: `enter(folder, name)` on arriving (it lists the
/// subfolders to visit), `leave(folder, parent, name)` once they are done.
/// Only the names of the folders on the way are kept, not their
/// descriptors, so a deep tree needs two descriptors; going back up checks
/// that each parent is the folder that was entered.
template <class Enter, class Leave>
void walkFolders(int root, Enter&& enter, Leave&& leave) {
  const auto frameOf = [&](int folder, std::string name) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) failSystem("Cannot inspect the folder " + inQuotes(name), errno);
    Frame frame{status.st_dev, status.st_ino, std::move(name), {}};
    frame.subfolders = enter(folder, frame.name);
    return frame;
  };
  io::FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) failSystem("Cannot open the mount point", errno);
  std::vector<Frame> frames;
  frames.push_back(frameOf(current.get(), ""));
  for (;;) {
    Frame& top = frames.back();
    if (!top.subfolders.empty()) {
      std::string name = std::move(top.subfolders.back());
      top.subfolders.pop_back();
      io::FileDescriptor child(::openat(current.get(), name.c_str(), openFolderFlags));
      if (!child) {
        if (errno == ENOENT) continue;
        failSystem("Cannot open the folder " + inQuotes(name), errno);
      }
      Frame entered = frameOf(child.get(), std::move(name));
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
      fail(Kind::system, "The folder " + inQuotes(top.name) + " was moved during the walk");
    }
    const std::string name = std::move(top.name);
    frames.pop_back();
    leave(current.get(), parent.get(), name);
    current = std::move(parent);
  }
}

/// Makes the calling thread's characters UTF-8 (and nothing else of its
/// locale) while it lives: libarchive turns entry names into text by the
/// thread's locale, and names are UTF-8 whatever locale the process runs in.
/// Where no UTF-8 locale exists, names stay ASCII-only.
class UTF8Characters {
 public:
  UTF8Characters() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (utf8_ != locale_t{}) previous_ = ::uselocale(utf8_);
  }
  ~UTF8Characters() {
    if (utf8_ == locale_t{}) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  UTF8Characters(const UTF8Characters&) = delete;
  UTF8Characters& operator=(const UTF8Characters&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = locale_t{};
};

class Unpacker {
 public:
  Unpacker(const std::filesystem::path& image, int root, const DiskImageLimits& limits)
      : image_(image), root_(root), limits_(limits), writer_(root, tree_) {}

  void run() {
    const UTF8Characters utf8;
    io::FileDescriptor file = openImage(image_);
    archive_read_support_filter_zstd(reader_.handle);
    archive_read_support_format_tar(reader_.handle);
    // Opening reads the start of the file to recognise its compression and
    // format.
    if (archive_read_open_fd(reader_.handle, file.get(), 64 * 1024) != ARCHIVE_OK) failRead();
    if (archive_filter_count(reader_.handle) != 2 || archive_filter_code(reader_.handle, 0) != ARCHIVE_FILTER_ZSTD) {
      fail(Kind::notAnImage, "The file " + image_.string() + " is no zstd-compressed archive");
    }
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_.handle, &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) failRead();
      add(entry);
    }
    checkLinks();
    sealFolders();
  }

 private:
  /// A failed read: no tar archive when no format was recognised (libarchive
  /// tells that with EILSEQ on Linux), else a damaged or truncated image
  /// (the decompressor's failures among them).
  [[noreturn]] void failRead() const {
    if (archive_format(reader_.handle) == 0 && archive_errno(reader_.handle) == EILSEQ) {
      fail(Kind::notAnImage, "The file " + image_.string() + " is no disk image: " + reader_.errorText());
    }
    fail(Kind::damaged, "The disk image " + image_.string() + " is damaged or truncated: " + reader_.errorText());
  }

  void countEntry() {
    if (++entryCount_ > limits_.maximumEntryCount) {
      fail(Kind::tooManyEntries, "The disk image " + image_.string() + " holds more than " +
                                     std::to_string(limits_.maximumEntryCount) + " entries");
    }
  }

  void add(archive_entry* entry) {
    countEntry();
    const char* rawName = archive_entry_pathname_utf8(entry);
    if (rawName == nullptr) fail(Kind::unsafeName, "An entry's name is not valid text");
    const std::string name = rawName;
    const std::vector<std::string> components = nameComponents(name);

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
    if (static_cast<std::uint64_t>(size) > limits_.maximumTotalSize - totalSize_) {
      fail(Kind::tooLarge, "The disk image " + image_.string() + " unpacks to more than " +
                               std::to_string(limits_.maximumTotalSize) + " bytes");
    }
    totalSize_ += static_cast<std::uint64_t>(size);

    const std::size_t parent = folderOnTheWay(components, name);
    const std::string& leaf = components.back();
    if (auto existing = tree_.child(parent, leaf)) {
      if (type == AE_IFDIR && tree_[*existing].kind == NodeKind::implicitFolder) {
        // Made for an entry below it; now listed.
        --entryCount_;
        tree_[*existing].kind = NodeKind::folder;
        return;
      }
      fail(Kind::duplicateEntry, "The image holds " + inQuotes(tree_.path(*existing)) + " more than once");
    }

    const int folder = writer_.folder(parent);
    if (type == AE_IFDIR) {
      const std::size_t node = tree_.add(parent, leaf, NodeKind::folder);
      if (::mkdirat(folder, leaf.c_str(), writableFolderMode) != 0) {
        failSystem("Cannot create the folder " + inQuotes(tree_.path(node)), errno);
      }
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink_utf8(entry);
      const std::size_t node = tree_.add(parent, leaf, NodeKind::link, target != nullptr ? target : "");
      const Node& link = tree_[node];
      if (link.target.empty()) fail(Kind::unsafeLink, "The link " + inQuotes(tree_.path(node)) + " has no target");
      if (link.target.front() == '/') {
        fail(Kind::unsafeLink, "The link " + inQuotes(tree_.path(node)) + " points to an absolute path");
      }
      if (::symlinkat(link.target.c_str(), folder, leaf.c_str()) != 0) {
        failSystem("Cannot create the link " + inQuotes(tree_.path(node)), errno);
      }
    } else {
      const std::size_t node = tree_.add(parent, leaf, NodeKind::file);
      writeFile(folder, leaf, tree_.path(node), size, (permissions & S_IXUSR) != 0);
    }
  }

  /// The folder an entry goes into. Every folder on its way must be a folder
  /// of the image, never a link (the entry would be written through it) nor
  /// a file; one not yet known is made a folder and counts as an entry.
  std::size_t folderOnTheWay(const std::vector<std::string>& components, const std::string& name) {
    std::size_t at = rootNode;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      if (auto next = tree_.child(at, components[i])) {
        at = *next;
        if (tree_[at].kind == NodeKind::link) {
          fail(Kind::pathThroughLink,
               "The entry " + inQuotes(name) + " would be written through the link " + inQuotes(tree_.path(at)));
        }
        if (tree_[at].kind == NodeKind::file) {
          fail(Kind::pathThroughLink, "The entry " + inQuotes(name) + " lies below the file " + inQuotes(tree_.path(at)));
        }
        continue;
      }
      countEntry();
      at = tree_.add(at, components[i], NodeKind::implicitFolder);
    }
    return at;
  }

  void writeFile(int folder, const std::string& leaf, const std::string& path, std::int64_t size, bool executable) {
    io::FileDescriptor file(
        ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, writableFileMode));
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

  void checkLinks() {
    for (std::size_t index = 0; index < tree_.size(); ++index) {
      if (tree_[index].kind != NodeKind::link) continue;
      const Resolution resolution = tree_.resolve(index);
      if (resolution == Resolution::escapes) {
        fail(Kind::unsafeLink, "The link " + inQuotes(tree_.path(index)) + " leaves the image");
      }
      if (resolution == Resolution::loops) {
        fail(Kind::unsafeLink, "The link " + inQuotes(tree_.path(index)) + " never resolves");
      }
    }
  }

  /// Every folder below the mount point becomes read-only, deepest first.
  void sealFolders() {
    walkFolders(
        root_,
        [](int folder, const std::string& name) {
          std::vector<std::string> subfolders;
          listFolder(folder, name, subfolders, nullptr);
          return subfolders;
        },
        [](int folder, int, const std::string& name) {
          if (::fchmod(folder, readOnlyFolderMode) != 0) {
            failSystem("Cannot make the folder " + inQuotes(name) + " read-only", errno);
          }
        });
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
  int root_;
  const DiskImageLimits& limits_;
  ArchiveReader reader_;
  Tree tree_;
  TreeWriter writer_;
  std::uint64_t entryCount_ = 0;
  std::uint64_t totalSize_ = 0;
};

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
  walkFolders(
      folder,
      [](int current, const std::string& name) {
        // Entries of a read-only folder can be removed once it is writable.
        struct stat status {};
        if (::fstat(current, &status) != 0) failSystem("Cannot inspect the folder " + inQuotes(name), errno);
        if ((status.st_mode & 0700) != 0700 && ::fchmod(current, (status.st_mode & 07777) | 0700) != 0) {
          failSystem("Cannot make the folder " + inQuotes(name) + " writable", errno);
        }
        std::vector<std::string> subfolders;
        std::vector<std::string> others;
        listFolder(current, name, subfolders, &others);
        for (const std::string& other : others) {
          if (::unlinkat(current, other.c_str(), 0) != 0 && errno != ENOENT) {
            failSystem("Cannot remove " + inQuotes(other), errno);
          }
        }
        return subfolders;
      },
      [](int, int parent, const std::string& name) {
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          failSystem("Cannot remove the folder " + inQuotes(name), errno);
        }
      });
}

}  // namespace platform
