// Trees of files: whether an item may be written or deleted, copying a
// tree, and walking one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"

namespace platform {

namespace filemanagertree {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

/// Owns a descriptor for the length of a step.
class Descriptor {
 public:
  // Takes a failed call's -1 as well: the destructor skips negative numbers, so an `open` result
  // goes straight in and is checked through `get()` afterwards.
  explicit Descriptor(int number) : number_(number) {}
  ~Descriptor() {
    if (number_ >= 0) ::close(number_);
  }
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // since.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return number_; }

 private:
  int number_;
};

/// `path` without a trailing separator, so that its parent is its folder.
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
  // The size check keeps the root: "a/b/" becomes "a/b" and "//" becomes "/". With the separator
  // left on, `parent_path()` of "a/b/" would be "a/b", and `lstat` would follow a link at the end
  // of the path.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  // A bare name such as "notes.txt" has an empty parent, which stands for the current folder.
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

/// The permission bits of a copy of an item with `mode`.
mode_t copyMode(mode_t mode) { return (mode & 0777) | S_IWUSR; }

/// The names in the folder open at `folder`, sorted by their bytes, without
/// "." and "..". Takes over `folder`.
std::vector<std::string> namesIn(int folder, const std::string& what) {
  DIR* stream = ::fdopendir(folder);
  if (stream == nullptr) {
    const int error = errno;
    ::close(folder);
    fail(error, "list " + what);
  }
  std::vector<std::string> names;
  for (;;) {
    // `readdir` answers null both at the end and on an error, and leaves errno alone at the end,
    // so a cleared errno tells the two apart. It is cleared on each round because building the
    // names may set it.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) fail(error, "list " + what);
  std::sort(names.begin(), names.end());
  return names;
}

void copyFileContent(int source, int target, const std::string& what) {
  bool inKernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (inKernel) {
      // With null offsets the call moves both descriptors' own positions, so each round, and the
      // buffered path after it, goes on where the last stopped. A round asks for at most 1 << 30
      // bytes and may copy fewer.
      const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
      if (copied > 0) continue;
      if (copied == 0) return;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno, "copy " + what);
      inKernel = false;  // this pair of file systems copies through a buffer
      buffer.resize(1 << 17);
    }
    const ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail(errno, "read " + what);
    if (count == 0) return;
    // `write` may take only part: with 131072 bytes read and 4096 taken, the next round starts at
    // byte 4096 with 126976 left.
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = ::write(target, buffer.data() + written, static_cast<std::size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      if (step < 0) fail(errno, "write " + what);
      written += step;
    }
  }
}

void copyEntry(int sourceFolder, const std::string& sourceName, int targetFolder, const std::string& targetName,
               const std::string& what);

/// Copies the items of the folder open at `source` into the folder open at `target`.
void copyFolderContents(int source, int target, const std::string& what) {
  // `namesIn` closes the descriptor it is given, and `source` is still needed to open the items,
  // so the listing gets a duplicate.
  const int listing = ::dup(source);
  if (listing < 0) fail(errno, "list " + what);
  for (const std::string& name : namesIn(listing, what)) copyEntry(source, name, target, name, what + "/" + name);
}

/// Copies the item `sourceName` of the folder open at `sourceFolder` to
/// `targetName` in the folder open at `targetFolder`; `what` names the
/// source in errors.
void copyEntry(int sourceFolder, const std::string& sourceName, int targetFolder, const std::string& targetName,
               const std::string& what) {
  const char* name = sourceName.c_str();
  const char* copy = targetName.c_str();
  struct stat status {};
  if (::fstatat(sourceFolder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "stat " + what);
  if (S_ISLNK(status.st_mode)) {
    // The extra byte shows truncation: for the target "../lib" st_size is 6 and the buffer 7, so a
    // result of 6 is complete, while one that fills all 7 may be cut off and is read again with
    // 14. A size reported as 0 starts with 256 bytes.
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t length = ::readlinkat(sourceFolder, name, target.data(), target.size());
      if (length < 0) fail(errno, "read link " + what);
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);  // the link grew meanwhile
    }
    if (::symlinkat(target.c_str(), targetFolder, copy) != 0) fail(errno, "link " + what);
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    Descriptor source(::openat(sourceFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0) fail(errno, "open " + what);
    // Open to the owner alone while it fills; `fchmod` sets the final mode after the contents are
    // in, untouched by the umask.
    if (::mkdirat(targetFolder, copy, 0700) != 0) fail(errno, "make folder " + what);
    Descriptor target(::openat(targetFolder, copy, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0) fail(errno, "open copy of " + what);
    copyFolderContents(source.get(), target.get(), what);
    struct stat opened {};
    if (::fstat(source.get(), &opened) != 0) fail(errno, "stat " + what);
    if (::fchmod(target.get(), copyMode(opened.st_mode)) != 0) fail(errno, "set the mode of " + what);
    return;
  }
  if (!S_ISREG(status.st_mode)) fail(ENOTSUP, "copy the special file " + what);
  // Non-blocking, so that a pipe put in the file's place is no wait.
  Descriptor source(::openat(sourceFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.get() < 0) fail(errno, "open " + what);
  struct stat opened {};
  if (::fstat(source.get(), &opened) != 0) fail(errno, "stat " + what);
  // The type is checked again on the open descriptor, since the name may stand for another item by
  // now.
  if (!S_ISREG(opened.st_mode)) fail(ENOTSUP, "copy the special file " + what);
  // O_EXCL fails with EEXIST if the name is taken, so this cannot write over an existing item;
  // 0600 keeps the unfinished copy private until `fchmod`.
  Descriptor target(::openat(targetFolder, copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) fail(errno, "create copy of " + what);
  copyFileContent(source.get(), target.get(), what);
  if (::fchmod(target.get(), copyMode(opened.st_mode)) != 0) fail(errno, "set the mode of " + what);
}

/// The entries of the folder at `path`, last first (the enumerator's order
/// of giving them); nothing when it is no folder or cannot be read.
std::optional<std::vector<DirectoryEnumerator::Entry>> entriesIn(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link to a folder here, so a walk does not descend through a link it
  // finds.
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return std::nullopt;
  const int probe = ::dup(folder);  // the listing takes over `folder`
  if (probe < 0) {
    ::close(folder);
    return std::nullopt;
  }
  // Keeps the folder open after `namesIn` has closed `folder`, so the names are looked up in the
  // very folder that was listed.
  Descriptor held(probe);
  std::vector<std::string> names;
  try {
    names = namesIn(folder, path.string());
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::vector<DirectoryEnumerator::Entry> entries;
  entries.reserve(names.size());
  // Names a, b, c give the entries c, b, a, so that taking from the back yields a first.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    struct stat status {};
    const bool isDirectory =
        ::fstatat(held.get(), name->c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    entries.push_back({path / *name, isDirectory});
  }
  return entries;
}

}  // namespace filemanagertree

bool FileManager::isWritableFile(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// Deleting changes the folder holding the item, so that folder's rights are what count; the item's
// own rights matter only when it is a folder, whose contents must go first. `lstat` makes a
// dangling link an item that can be deleted.
bool FileManager::isDeletableFile(const std::filesystem::path& path) {
  const std::filesystem::path item = filemanagertree::withoutTrailingSeparator(path);
  struct stat status {};
  if (::lstat(item.c_str(), &status) != 0) return false;
  const std::filesystem::path folder = filemanagertree::folderOf(item);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) return false;
  const uid_t user = ::geteuid();
  // In a sticky folder only root, the item's owner or the folder's owner may delete. With a folder
  // owned by 0 and an item owned by 1001, user 1000 gets false; for an item of 1000 the check
  // passes.
  if ((folderStatus.st_mode & S_ISVTX) != 0 && user != 0 && status.st_uid != user && folderStatus.st_uid != user) {
    return false;
  }
  if (S_ISDIR(status.st_mode) && ::access(item.c_str(), W_OK | X_OK) != 0) return false;
  return true;
}

void FileManager::copyItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path source = filemanagertree::withoutTrailingSeparator(from);
  const std::filesystem::path target = filemanagertree::withoutTrailingSeparator(to);
  filemanagertree::Descriptor sourceFolder(
      ::open(filemanagertree::folderOf(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sourceFolder.get() < 0) filemanagertree::fail(errno, "open the folder of " + source.string());
  filemanagertree::Descriptor targetFolder(
      ::open(filemanagertree::folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (targetFolder.get() < 0) filemanagertree::fail(errno, "open the folder of " + target.string());
  const std::string sourceName = source.filename().string();
  const std::string targetName = target.filename().string();
  if (sourceName.empty() || sourceName == "." || sourceName == "..") {
    filemanagertree::fail(EINVAL, "copy " + source.string());
  }
  if (targetName.empty() || targetName == "." || targetName == "..") {
    filemanagertree::fail(EINVAL, "copy to " + target.string());
  }
  struct stat existing {};
  if (::fstatat(targetFolder.get(), targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    filemanagertree::fail(EEXIST, "copy to " + target.string());
  }
  // A folder copied into itself would never end.
  struct stat sourceStatus {};
  std::error_code unresolved;
  const bool isFolder = ::fstatat(sourceFolder.get(), sourceName.c_str(), &sourceStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(sourceStatus.st_mode);
  // The target's folder is resolved rather than the target, which does not exist yet. Resolving
  // links lets the comparison see the same folder reached by two paths.
  const auto resolvedSource = std::filesystem::weakly_canonical(source, unresolved);
  const auto resolvedFolder = std::filesystem::weakly_canonical(filemanagertree::folderOf(target), unresolved);
  if (isFolder && !unresolved) {
    // Compares whole path components: copying /a/b to /a/b/c/d compares /a/b with /a/b/c, runs out
    // of source components and is refused, while a target folder /a/bc differs at "bc" and passes.
    const auto [end, inside] = std::mismatch(resolvedSource.begin(), resolvedSource.end(), resolvedFolder.begin(),
                                             resolvedFolder.end());
    if (end == resolvedSource.end()) filemanagertree::fail(EINVAL, "copy " + source.string() + " into itself");
  }
  filemanagertree::copyEntry(sourceFolder.get(), sourceName, targetFolder.get(), targetName, source.string());
}

std::unique_ptr<DirectoryEnumerator> FileManager::enumerator(const std::filesystem::path& path,
                                                             DirectoryEnumerationOptions options) {
  auto entries = filemanagertree::entriesIn(filemanagertree::withoutTrailingSeparator(path));
  // Null means that the path is no readable folder; an empty folder gives an enumerator whose
  // first `nextObject` is nullopt.
  if (!entries) return nullptr;
  return std::make_unique<DirectoryEnumerator>(std::move(*entries), options);
}

DirectoryEnumerator::DirectoryEnumerator(std::vector<Entry> topLevel, DirectoryEnumerationOptions options)
    : pending_(std::move(topLevel)), options_(options) {}

// Walks depth first, each folder before its contents, with `pending_` as a stack. For folder a
// holding x, next to file b, the stack goes from [b, a] to [b, x], so the answers are a, x, b.
std::optional<std::filesystem::path> DirectoryEnumerator::nextObject() {
  if (pending_.empty()) return std::nullopt;
  Entry next = std::move(pending_.back());
  pending_.pop_back();
  if (next.isDirectory && !options_.skipsSubdirectoryDescendants) {
    // A folder is read only when its turn comes; one that cannot be read is still given, without
    // contents.
    if (auto inside = filemanagertree::entriesIn(next.path)) {
      pending_.insert(pending_.end(), std::make_move_iterator(inside->begin()), std::make_move_iterator(inside->end()));
    }
  }
  return std::move(next.path);
}

}  // namespace platform
