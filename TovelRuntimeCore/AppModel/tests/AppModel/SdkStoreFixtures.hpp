#pragma once
// Fixtures for the SDK store's tests: snapshots and SDK folders in a
// temporary root, and other processes that hold the store's file locks the
// way running apps and publishers do.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "AppModelFixtures.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"

namespace tovel::testing {

/// A snapshot folder `name` in `root` holding an SDK of `version`, with its
/// marker when `complete`.
inline std::filesystem::path makeSnapshot(const std::filesystem::path& root, const std::string& name,
                                          bool complete = true, const std::string& version = "1.0.0") {
  const auto snapshot = root / name;
  writeFile(snapshot / "@tovel" / "core" / "package.json", "{\"version\":\"" + version + "\"}");
  if (complete) writeFile(snapshot / std::string(TovelSDKSnapshots::sdkSnapshotMarkerFileName), "");
  return snapshot;
}

/// An SDK folder as the main application carries it, with further files
/// (relative path to content).
inline std::filesystem::path makeSdk(const std::filesystem::path& folder, const std::string& version,
                                     const std::map<std::string, std::string>& files = {}) {
  writeFile(folder / "@tovel" / "core" / "package.json", "{\"version\":\"" + version + "\"}");
  for (const auto& [path, content] : files) writeFile(folder / path, content);
  return folder;
}

/// The stored destination of the root's "current" link; empty when it is no link.
inline std::string currentDestination(const std::filesystem::path& root) {
  std::error_code error;
  const auto destination = std::filesystem::read_symlink(root / "current", error);
  return error ? std::string() : destination.string();
}

/// The root's entry names, hidden ones included.
inline std::vector<std::string> entryNames(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

/// Whether any entry's name contains "-staging-" (staging entries and their lock files).
inline bool hasStagingEntries(const std::filesystem::path& root) {
  for (const auto& name : entryNames(root)) {
    if (name.find("-staging-") != std::string::npos) return true;
  }
  return false;
}

/// A child process that takes a whole-file lock on `lockFile` (creating it)
/// and holds it until this object goes away, as a running app or a live
/// publisher in another process does. The constructor returns once the
/// child reports the outcome.
class ChildLockHolder {
 public:
  ChildLockHolder(const std::filesystem::path& lockFile, int operation) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    const std::string path = lockFile.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      const char outcome = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? '1' : '0';
      (void)!::write(ready[1], &outcome, 1);
      char ignored;
      while (::read(release[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char outcome = '0';
    while (::read(ready[0], &outcome, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    locked_ = outcome == '1';
  }
  ~ChildLockHolder() {
    if (releaseFd_ >= 0) ::close(releaseFd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ChildLockHolder(const ChildLockHolder&) = delete;
  ChildLockHolder& operator=(const ChildLockHolder&) = delete;

  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool locked_ = false;
};

/// Leaves behind what a publisher that died mid-way leaves: the staging
/// folder `entry` (with a file in it) and its lock file, locked by a child
/// process that then exits without unlocking.
inline void abandonStagingFolder(const std::filesystem::path& entry) {
  writeFile(entry / "partial.js", "export {}");
  ChildLockHolder publisher(TovelSDKSnapshots::sdkStagingLockURL(entry), LOCK_EX);
}

}  // namespace tovel::testing
