#pragma once
// File-system operations and the user's standard folders.
//
// The user's folders follow the XDG base directories, read from the
// environment on every call so a test can point them at a temporary folder:
//   applicationSupport -> $XDG_DATA_HOME   (default ~/.local/share)
//   caches             -> $XDG_CACHE_HOME  (default ~/.cache)
//   logs               -> $XDG_STATE_HOME  (default ~/.local/state)
//   preferences        -> $XDG_CONFIG_HOME (default ~/.config)
//   temporary          -> $TMPDIR          (default /tmp)
// A variable that is unset, empty or not an absolute path is ignored, as the
// XDG rules require.
//
// The user's named folders (desktop, documents, downloads, music, pictures,
// movies) are those the user's "user-dirs.dirs" in $XDG_CONFIG_HOME names,
// read on every call: lines such as
//   XDG_DESKTOP_DIR="$HOME/Desktop"
// for DESKTOP, DOCUMENTS, DOWNLOAD, MUSIC, PICTURES and VIDEOS, whose quoted
// value is "$HOME", "$HOME/" followed by a path below the home folder, or an
// absolute path, a backslash taking the next character as it stands. Other
// lines, and values of another form, are ignored; a name given twice takes
// its last value. A folder the file does not name (or no file at all) is
// not there: the desktop gives no answer rather than a guess.
//
// Failures are thrown as std::system_error in the generic (POSIX) category,
// carrying the system's own error number.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {

enum class SearchPathDirectory {
  applicationSupport,
  caches,
  logs,
  preferences,
  temporary,
  desktop,
  documents,
  downloads,
  music,
  pictures,
  movies,
};

enum class FileType { regular, directory, symbolicLink, characterSpecial, blockSpecial, socket, fifo, unknown };

struct FileAttributes {
  FileType type = FileType::unknown;
  std::uint64_t size = 0;
  Date modificationDate;
  /// The birth time, where the file system keeps one.
  std::optional<Date> creationDate;
  std::uint32_t posixPermissions = 0;  // the mode's permission bits (07777)
  std::uint32_t ownerAccountID = 0;
  std::uint32_t groupOwnerAccountID = 0;
  std::uint64_t referenceCount = 0;  // hard links
  std::uint64_t systemNumber = 0;    // device of the file system
  std::uint64_t systemFileNumber = 0;  // inode
};

struct FileSystemAttributes {
  bool isReadOnly = false;
  std::uint64_t totalCapacity = 0;      // bytes
  std::uint64_t availableCapacity = 0;  // bytes an unprivileged user may still write
  /// Linux keeps no separate figure for "important" usage: always nothing.
  std::optional<std::uint64_t> availableCapacityForImportantUsage;
};

/// How `FileManager::enumerator` walks a folder.
struct DirectoryEnumerationOptions {
  /// List the folder's own items only, without entering any subfolder.
  bool skipsSubdirectoryDescendants = false;
};

/// The items below a folder, one after the other (`FileManager::enumerator`):
/// each folder's items sorted by the bytes of their names, a subfolder's
/// items right after the subfolder. Symbolic links are listed, never
/// followed; a subfolder that cannot be read is listed without its items.
/// Items added or removed during the walk may or may not be listed. Used
/// from one thread at a time.
class DirectoryEnumerator {
 public:
  /// The next item's path (the enumerated folder's path joined with the
  /// item's path inside it); nothing at the end.
  std::optional<std::filesystem::path> nextObject();

  /// Prefer `FileManager::enumerator`; public for `std::make_unique`.
  struct Entry {
    std::filesystem::path path;
    bool isDirectory = false;
  };
  DirectoryEnumerator(std::vector<Entry> topLevel, DirectoryEnumerationOptions options);

 private:
  /// Items still to give, the next at the back.
  std::vector<Entry> pending_;
  DirectoryEnumerationOptions options_;
};

class FileManager {
 public:
  FileManager() = delete;

  /// The user's home folder: $HOME, else the password database's entry.
  static std::filesystem::path homeDirectory();
  /// The user's folder of the given kind (see the top of this file); for a
  /// named folder the user-dirs file does not name, the empty path. Nothing
  /// is created.
  static std::filesystem::path userDirectory(SearchPathDirectory directory);
  /// The user's folders of the given kind: one for the XDG base kinds; for
  /// the named folders the one the user-dirs file names (without a trailing
  /// "/"), or none. Nothing is created, and whether the folder exists is not
  /// tested.
  static std::vector<std::filesystem::path> urls(SearchPathDirectory directory);

  /// Whether an item exists at `path`, following symbolic links; when
  /// `isDirectory` is given it receives whether the item is a directory.
  static bool fileExists(const std::filesystem::path& path, bool* isDirectory = nullptr);

  /// `path` with "~" expanded, "." and ".." components and repeated or
  /// trailing "/" removed and, for an absolute path, every symbolic link
  /// resolved as far as the path exists (a missing tail is kept as written).
  /// A path with a link loop is returned as written.
  static std::string resolvingSymlinksInPath(std::string_view path);

  /// Creates a directory (and, when asked, its missing parents; an existing
  /// directory is then no error). `permissions` applies to every folder created.
  static void createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories,
                              std::uint32_t permissions = 0755);

  /// Writes `contents` to `path` through a temporary file in the same folder
  /// that is flushed to disk and renamed over the target, so readers see the
  /// old or the new content, never a part; the folder is flushed after the
  /// rename, so that after a crash the file holds the one or the other too.
  /// The file gets `permissions`.
  static void writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                              std::uint32_t permissions = 0644);
  /// Writes `contents` to `path` as `writeAtomically` does, the file with
  /// the mode a new file gets (0666 less the process's umask), never wider
  /// than that of the file it replaces: for what the user saves, which may
  /// hold what only they may read.
  static void writeAtomicallyAsCreated(const std::filesystem::path& path, std::span<const std::uint8_t> contents);
  /// Writes `contents` to `path` unless an item is already there, so that
  /// the first of several writers wins and nothing is replaced: a temporary
  /// file in the same folder is written, flushed to disk and renamed into
  /// place without replacing (where the file system cannot, linked and then
  /// removed), and the folder is flushed. False, with the temporary file
  /// removed and the item at `path` untouched, when one was there.
  static bool writeDurablyWithoutReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                           std::uint32_t permissions = 0600);
  /// Renames `from` to `to` unless an item is at `to` (false then, nothing
  /// moved) and flushes the folder of `to`. Both lie on one file system.
  static bool moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
  /// The whole content of the file at `path`.
  static Data contentsOfFile(const std::filesystem::path& path);
  /// The bytes of the regular file at `path` (following symbolic links),
  /// opened once and checked on that descriptor: none when it is no regular
  /// file (a named pipe or a device, which would block or never end) or
  /// holds more than `maximumBytes`. Opening or reading failures are thrown
  /// as `contentsOfFile` throws them.
  static std::optional<Data> contentsOfRegularFile(const std::filesystem::path& path, std::uint64_t maximumBytes);

  /// Removes the item at `path`; a directory with everything in it. The item
  /// itself, not the target of a symbolic link, is removed.
  static void removeItem(const std::filesystem::path& path);

  /// Moves the item at `path` (a directory with everything in it; a symbolic
  /// link itself) to the user's Trash, the freedesktop one: the Trash of the
  /// home folder's file system, else the Trash at the top of the item's own
  /// file system. Where it went is not asked for. Blocks on the file system:
  /// call it off the main actor. Throws `platform::Error` in the domain of
  /// the file I/O errors with the system's message as its description (the
  /// item missing, no Trash on its file system, no permission, ...).
  static void trashItem(const std::filesystem::path& path);

  /// Whether this process may write the item at `path`: access(2) allows it
  /// (the real user's permissions; a read-only file system refuses). False
  /// when there is no item or it cannot be examined.
  static bool isWritableFile(const std::filesystem::path& path);
  /// Whether this process may delete the item at `path` (the item itself,
  /// not a symbolic link's target): it exists; access(2) allows writing and
  /// searching its folder; in a folder with the sticky bit, the item or the
  /// folder belongs to the effective user, or that user is root; and a
  /// folder (whose contents go with it) may itself be written and searched.
  /// False when any of this cannot be examined.
  static bool isDeletableFile(const std::filesystem::path& path);

  /// Copies the item at `from` to `to`; nothing may be at `to` (EEXIST),
  /// its folder must exist. A file is copied with its content, a folder with
  /// everything in it, a symbolic link as a link to the same target (links
  /// are never followed, also inside folders). A device, socket or pipe is
  /// refused with ENOTSUP, also inside a folder. Each copy belongs to this
  /// process's user and has its original's permission bits, without setuid,
  /// setgid and sticky bits, plus the owner's write permission (so a copy
  /// of a read-only tree can be changed and removed); hard links become
  /// separate files; times and extended attributes are not copied. Nothing
  /// is flushed to disk. On failure the partial copy stays for the caller
  /// to remove.
  static void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);

  /// A walk through the items below the folder at `path` (see
  /// `DirectoryEnumerator`); nothing when `path` is no folder (a symbolic
  /// link counts as none) or cannot be read.
  static std::unique_ptr<DirectoryEnumerator> enumerator(const std::filesystem::path& path,
                                                         DirectoryEnumerationOptions options = {});

  /// The attributes of the item at `path` itself (a final symbolic link is not followed).
  static FileAttributes attributesOfItem(const std::filesystem::path& path);
  /// Capacity and flags of the volume holding `path`.
  static FileSystemAttributes attributesOfFileSystem(const std::filesystem::path& path);
};

}  // namespace platform
