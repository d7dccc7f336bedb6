/*
 * Replaces a bundle by building a complete copy beside the target and renaming it into place.
 * replaceBundle checks both URLs and hands the paths to a Replacement, whose run() goes from
 * staging through the caller's check and the flush to the swap. An error up to the swap removes
 * the staged copy and is thrown on; a system error in the tidying afterwards is only logged,
 * because the new bundle is already in place. The renames go through one descriptor of the
 * target's folder, opened at the start, so they stay in that folder even if its path changes
 * meanwhile. The two query functions share the path helpers and answer false for a URL without a
 * usable path.
 */
#include "UpdaterProtocol/BundleReplacement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Values/UUID.hpp"

namespace pelmora::Updater {

namespace bundlereplacement {

namespace fs = std::filesystem;

// Only names with the first infix are cleaned up by a later run. An item under the second may be
// the sole whole copy of the old bundle, so it is left alone.
constexpr std::string_view kUpdateInfix = "-update-";
constexpr std::string_view kPreviousInfix = "-previous-";

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

/// The decoded path of a file URL, without a trailing separator; nothing
/// for another URL.
std::optional<fs::path> pathOf(const platform::URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  // Trailing slashes must go, because "/Apps/Main.app/" has an empty filename and the bundle
  // itself as its parent. The loop stops at one character, so "/" stays as it is.
  std::string path = url.decodedPath();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  return fs::path(path);
}

// A bare "Main.app" has an empty parent, which open would reject, so it becomes the current
// folder.
fs::path folderOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

/// Owns a folder's descriptor.
class Folder {
 public:
  explicit Folder(const fs::path& path) : number_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (number_ < 0) fail(errno, "open " + path.string());
  }
  // Runs only when the constructor succeeded, so the descriptor is valid here. Copying is deleted
  // because two owners would close the same number twice.
  ~Folder() { ::close(number_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int get() const { return number_; }

 private:
  int number_;
};

void logFailure(Log::Message message, const fs::path& path, const std::string& reason) {
  const std::string where = path.string();
  logger::error(Log::Domains::desktopUtils, std::move(message),
                {.submit = Log::Submission(false), .event = [&](Log::MessageEvent& event) {
                   event.metadata["Path"] = where;
                   event.metadata["Reason"] = reason;
                 }});
}

/// Removes the item at `path`; a failure is logged with `message`.
void removeLogged(const fs::path& path, Log::Message message) {
  // Catching std::system_error covers std::filesystem::filesystem_error too; other exceptions pass
  // on to the caller.
  try {
    platform::FileManager::removeItem(path);
  } catch (const std::system_error& error) {
    logFailure(std::move(message), path, error.what());
  }
}

/// Whether `text` is a UUID in its standard form.
bool isUUIDText(std::string_view text) {
  // A UUID's text is 32 hex digits and 4 hyphens, 36 characters; the length test rules out other
  // spellings whatever the parser accepts.
  return text.size() == 36 && platform::UUID::fromString(text).has_value();
}

/// Removes the hidden "-update-" folders of `name` in the folder open at `folder`.
void removeStaleCopies(int folder, const fs::path& folderPath, const std::string& name) {
  const std::string prefix = "." + name + std::string(kUpdateInfix);
  // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
  // and the caller's stays open.
  const int listing = ::dup(folder);
  if (listing < 0) fail(errno, "list " + folderPath.string());
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(listing);
    fail(error, "list " + folderPath.string());
  }
  // Names are collected before anything is removed, since removing entries during readdir leaves
  // it open what the listing still returns.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view entryName(entry->d_name);
    // For "Main.app" the prefix is ".Main.app-update-". An entry ".Main.app-update-old" is kept,
    // because the rest, "old", is no UUID.
    if (entryName.starts_with(prefix) && isUUIDText(entryName.substr(prefix.size()))) stale.emplace_back(entryName);
  }
  ::closedir(stream);
  for (const auto& entry : stale) removeLogged(folderPath / entry, "Couldn't remove an interrupted bundle update");
}

/// Renames without replacing anything at `to`; a file system that cannot
/// refuse (no flags) gets a plain rename, after `to` was found free.
void renameIntoPlace(int folder, const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE an existing item at the new name gives EEXIST, where a plain rename
  // could silently replace a file or an empty folder. EINVAL is taken to mean that the file system
  // does not know the flag.
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL) fail(errno, "rename " + from + " to " + to);
  struct stat existing {};
  if (::fstatat(folder, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) fail(EEXIST, "rename " + from + " to " + to);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) fail(errno, "rename " + from + " to " + to);
}

/// One replacement (see the header), step by step.
class Replacement {
 public:
  // Opening the target's folder can throw, at which point nothing on disk has changed.
  Replacement(fs::path source, fs::path target, const BundleReplacementOptions& options)
      : source_(std::move(source)),
        target_(std::move(target)),
        folderPath_(folderOf(target_)),
        name_(target_.filename().string()),
        options_(options),
        folder_(folderPath_) {}

  void run() {
    removeStaleCopies(folder_.get(), folderPath_, name_);
    reach(BundleReplacementPoint::removedStaleCopies);
    // A fresh UUID gives each run its own folder, as in ".Main.app-update-<UUID>/Main.app". The
    // copy inside already bears its final name, so the swap changes only where it lies.
    const std::string staging = "." + name_ + std::string(kUpdateInfix) + platform::UUID().uuidString();
    if (::mkdirat(folder_.get(), staging.c_str(), 0700) != 0) fail(errno, "make " + (folderPath_ / staging).string());
    const std::string staged = staging + "/" + name_;
    std::optional<fs::path> old;
    // Everything from the copy to the swap is covered, including what the caller's check throws,
    // so a failed run leaves no staging folder unless its removal fails too.
    try {
      platform::FileManager::copyItem(source_, folderPath_ / staged);
      reach(BundleReplacementPoint::copied);
      if (options_.verifyStagedCopy) {
        options_.verifyStagedCopy(platform::URL::fileURLWithPath((folderPath_ / staged).string(), true));
        reach(BundleReplacementPoint::verified);
      }
      // The copy's data must reach the disk before the rename does; otherwise a power loss could
      // leave the target's name on a bundle with missing content.
      synchronize(staging);
      reach(BundleReplacementPoint::synchronized);
      old = swapIntoPlace(staged);
    } catch (...) {
      removeLogged(folderPath_ / staging, "Couldn't remove the staged copy of a bundle");
      throw;
    }
    // The new bundle is in place: what follows only tidies up.
    if (::fsync(folder_.get()) != 0) {
      const int error = errno;
      // Some file systems cannot flush a folder; the rename itself stands.
      if (error != EINVAL && error != EROFS) {
        logFailure("Couldn't flush the folder of a replaced bundle", folderPath_, std::strerror(error));
      }
    }
    reach(BundleReplacementPoint::synchronizedFolder);
    // Comes before the staging folder is removed: after an exchange the old bundle lies inside
    // that folder, and AT_REMOVEDIR takes only an empty one.
    if (old) removeLogged(*old, "Couldn't remove the replaced bundle");
    if (::unlinkat(folder_.get(), staging.c_str(), AT_REMOVEDIR) != 0) {
      const int error = errno;
      if (error != ENOENT) {
        logFailure("Couldn't remove the staging folder of a replaced bundle", folderPath_ / staging,
                   std::strerror(error));
      }
    }
    reach(BundleReplacementPoint::removedOldBundle);
  }

 private:
  void reach(BundleReplacementPoint point) const {
    if (options_.reachedForTesting) options_.reachedForTesting(point);
  }

  /// Flushes the file system that holds the staged copy.
  void synchronize(const std::string& staging) const {
    const int descriptor = ::openat(folder_.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) fail(errno, "open " + (folderPath_ / staging).string());
    const int result = ::syncfs(descriptor);
    // Read before close can change it; the value matters only when syncfs failed.
    const int error = errno;
    ::close(descriptor);
    if (result != 0) fail(error, "flush the file system of " + folderPath_.string());
  }

  /// Puts the staged copy at the target's name; the old bundle's path
  /// afterwards, when there was one.
  std::optional<fs::path> swapIntoPlace(const std::string& staged) {
    struct stat existing {};
    // The link itself is examined, not what it points to, so a dangling symbolic link at the
    // target's name counts as an existing target.
    if (::fstatat(folder_.get(), name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(errno, "examine " + target_.string());
      renameIntoPlace(folder_.get(), staged, name_);
      reach(BundleReplacementPoint::movedIntoPlace);
      return std::nullopt;
    }
    if (!options_.withoutExchangeForTesting) {
      // The exchange leaves no moment without an item at the target's name. Afterwards the staged
      // path holds the old bundle, which is why that path is returned for removal.
      if (::renameat2(folder_.get(), staged.c_str(), folder_.get(), name_.c_str(), RENAME_EXCHANGE) == 0) {
        reach(BundleReplacementPoint::exchanged);
        return folderPath_ / staged;
      }
      if (errno != EINVAL) fail(errno, "exchange " + target_.string() + " with its update");
    }
    const std::string previous = "." + name_ + std::string(kPreviousInfix) + platform::UUID().uuidString();
    renameIntoPlace(folder_.get(), name_, previous);
    reach(BundleReplacementPoint::movedTargetAside);
    try {
      renameIntoPlace(folder_.get(), staged, name_);
    } catch (const std::system_error&) {
      // A failure to put the old bundle back is logged and not thrown, so the rethrow below still
      // reports the error that stopped the replacement. The old bundle then stays under the logged
      // path.
      try {
        renameIntoPlace(folder_.get(), previous, name_);
      } catch (const std::system_error& error) {
        logFailure("Couldn't put a bundle back after a failed replacement", folderPath_ / previous, error.what());
      }
      throw;
    }
    reach(BundleReplacementPoint::movedIntoPlace);
    return folderPath_ / previous;
  }

  fs::path source_;
  fs::path target_;
  fs::path folderPath_;
  std::string name_;
  // A reference, so the caller's options must outlive run().
  const BundleReplacementOptions& options_;
  // Declared last because it is opened from folderPath_, which in turn is derived from target_;
  // initialisation follows this order.
  Folder folder_;
};

}  // namespace bundlereplacement

bool isBundleInstallDirectoryWritable(const platform::URL& bundle) {
  const auto path = bundlereplacement::pathOf(bundle);
  return path && platform::FileManager::isWritableFile(bundlereplacement::folderOf(*path));
}

bool isBundleReplaceable(const platform::URL& bundle) {
  const auto path = bundlereplacement::pathOf(bundle);
  if (!path) return false;
  const bool writable = platform::FileManager::isWritableFile(bundlereplacement::folderOf(*path));
  struct stat status {};
  const bool exists = ::lstat(path->c_str(), &status) == 0;
  const bool deletable = platform::FileManager::isDeletableFile(*path);
  // An absent bundle needs only a writable folder, while an existing one must be deletable as
  // well.
  return writable && (deletable || !exists);
}

void replaceBundle(const platform::URL& source, const platform::URL& target, const BundleReplacementOptions& options) {
  const auto sourcePath = bundlereplacement::pathOf(source);
  const auto targetPath = bundlereplacement::pathOf(target);
  if (!sourcePath) bundlereplacement::fail(EINVAL, "replace a bundle from " + source.absoluteString());
  if (!targetPath) bundlereplacement::fail(EINVAL, "replace the bundle at " + target.absoluteString());
  const std::string name = targetPath->filename().string();
  // These names denote no entry that could be renamed: "/" has an empty filename, and "." and ".."
  // stand for folders reached through another name.
  if (name.empty() || name == "." || name == ".." || name == "/") {
    bundlereplacement::fail(EINVAL, "replace the bundle at " + targetPath->string());
  }
  // The temporary lasts to the end of this statement, so the folder's descriptor is closed on
  // return and on a throw alike.
  bundlereplacement::Replacement(*sourcePath, *targetPath, options).run();
}

}  // namespace pelmora::Updater
