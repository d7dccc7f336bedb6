#include "TovelRuntimeCore/AppModel/TovelSDKCurrentLink.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "SdkCurrentLink.hpp"
#include "SdkLockFiles.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

using appmodel::HeldFileLock;
using appmodel::itemExists;

constexpr std::string_view currentName = "current";
constexpr std::string_view currentStagingPrefix = ".current-staging-";
constexpr std::string_view lockSuffix = ".lock";

/// The stored destination of the symbolic link at `path`, when it is one.
std::optional<std::string> linkDestination(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error)) || error) return std::nullopt;
  auto destination = fs::read_symlink(path, error);
  if (error) return std::nullopt;
  return destination.string();
}

/// Whether the item at `path` itself (not a link's destination) is a folder.
bool isRealDirectory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The names of the folder's direct entries, hidden ones included; absent
/// when the folder cannot be listed.
std::optional<std::vector<std::string>> entryNames(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    names.push_back(it->path().filename().string());
  }
  if (error) return std::nullopt;
  return names;
}

bool isStagingEntryName(std::string_view name) {
  if (name.ends_with(lockSuffix)) return false;
  if (name.starts_with(currentStagingPrefix)) return true;
  return name.starts_with('.') && name.find("-staging-") != std::string_view::npos;
}

/// Whether the root's "current" leads to `snapshot` (however the link is
/// written: a bare name or a path).
bool currentNames(const fs::path& sdkRoot, const fs::path& snapshot) {
  std::error_code error;
  const bool same = fs::equivalent(sdkRoot / currentName, snapshot, error);
  return !error && same;
}

}  // namespace

bool TovelSDKCurrentLink::ensureCurrentSymlink(const fs::path& sdkRoot, const std::string& target,
                                               const RenameOperation& renameOperation) {
  return appmodel::replaceCurrentLink(sdkRoot, target, renameOperation, true);
}

bool appmodel::replaceCurrentLink(const fs::path& sdkRoot, const std::string& target,
                                  const TovelSDKCurrentLink::RenameOperation& renameOperation, bool leaseTarget) {
  const auto current = sdkRoot / currentName;
  if (linkDestination(current) == target) return true;

  const auto temporary = sdkRoot / (std::string(currentStagingPrefix) + platform::UUID().uuidString());
  auto staging = TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkStagingLockURL(temporary));
  // The target stays leased until the link names it: a clean-up that takes
  // its exclusive lock afterwards finds "current" naming it and spares it,
  // and one that holds the lock already refuses the lease, so a snapshot on
  // its way out is never linked to.
  const auto snapshot = sdkRoot / target;
  std::unique_ptr<TovelSdkSnapshotLease> targetLease;
  if (staging && leaseTarget) {
    targetLease = TovelSdkSnapshotLease::acquire(snapshot, TovelSDKSnapshots::sdkSnapshotLockURL(snapshot));
  }
  if (staging && leaseTarget && !targetLease && !itemExists(snapshot)) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Cannot point sdk/current at a missing SDK snapshot",
                           {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["snapshot"] = target; }});
    return false;
  }
  if (!staging || (leaseTarget && !targetLease)) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to lock sdk/current symlink publication");
    return false;
  }

  std::optional<pelmora::AnyError> failure;
  std::error_code linkError;
  fs::create_symlink(target, temporary, linkError);
  if (linkError) {
    failure = pelmora::AnyError(platform::Error::posix(linkError.value()));
  } else {
    const bool directory = isRealDirectory(current);
    int status;
    if (renameOperation) {
      status = renameOperation(temporary.string(), current.string());
    } else if (directory) {
      // A plain rename cannot put a link in place of a folder: exchange the
      // two in one step, then remove the folder under the temporary name.
      status = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE);
    } else {
      status = ::rename(temporary.c_str(), current.c_str());
    }
    if (status != 0) failure = pelmora::AnyError(platform::Error::posix(errno));
  }

  if (failure) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to create sdk/current symlink",
                           {.underlying = failure});
  }
  appmodel::removeIgnoringFailure(temporary);
  staging->release();
  return !failure;
}

void TovelSDKCurrentLink::cleanupAbandonedSdkStagingEntries(const fs::path& sdkRoot) {
  const auto names = entryNames(sdkRoot);
  if (!names) return;
  for (const auto& name : *names) {
    if (!isStagingEntryName(name)) continue;
    const auto entry = sdkRoot / name;
    const auto lockURL = sdkRoot / (name + std::string(lockSuffix));
    if (!itemExists(lockURL)) {
      appmodel::removeIgnoringFailure(entry);
      appmodel::removeIgnoringFailure(lockURL);
      continue;
    }
    const int fd = appmodel::openLockFile(lockURL, false);
    if (fd < 0) continue;
    if (!appmodel::tryLock(fd, LOCK_EX)) {
      // Its publisher is alive and owns it.
      ::close(fd);
      continue;
    }
    appmodel::removeIgnoringFailure(entry);
    appmodel::unlockAndClose(fd);
    appmodel::removeIgnoringFailure(lockURL);
  }
}

void TovelSDKCurrentLink::cleanupUnusedSdkSnapshots(const fs::path& sdkRoot, const std::string& keeping) {
  const auto names = entryNames(sdkRoot);
  if (!names) return;
  const std::string marker(TovelSDKSnapshots::sdkSnapshotMarkerFileName);
  for (const auto& name : *names) {
    if (name.starts_with('.') || name == keeping || name == currentName) continue;
    const auto snapshot = sdkRoot / name;
    std::error_code error;
    const auto status = fs::symlink_status(snapshot, error);
    if (error || !fs::is_directory(status)) continue;
    // An incomplete snapshot is left for publication to repair.
    if (!itemExists(snapshot / marker)) continue;

    HeldFileLock lock(appmodel::openAndLock(TovelSDKSnapshots::sdkSnapshotLockURL(snapshot), LOCK_EX));
    // Refused: a running app leases it.
    if (!lock) continue;
    if (!itemExists(snapshot / marker)) continue;
    // Another publisher may have made it current since this one published:
    // removing it would leave "current" dangling.
    if (currentNames(sdkRoot, snapshot)) continue;

    try {
      platform::FileManager::removeItem(snapshot);
      pelmora::logger::info(pelmora::Log::Domains::app, "Removed unused immutable SDK snapshot",
                            {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["snapshot"] = name; }});
    } catch (const std::exception&) {
      pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to remove unused immutable SDK snapshot",
                               {.underlying = pelmora::AnyError::current(),
                                .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["snapshot"] = name; }});
    }
  }
}

}  // namespace tovel
