#pragma once
// The SDK store's "current" link and its clean-up: replacing the link so
// that readers see the old or the new one and never a gap, removing staging
// entries that dead publishers left behind, and removing complete snapshots
// that nothing uses any more. None of these throws: problems are logged and
// the work carries on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tovel {

class TovelSDKCurrentLink {
 public:
  TovelSDKCurrentLink() = delete;

  /// Takes the temporary link's path and the path of "current" and returns
  /// 0 on success, otherwise a failure status with `errno` set, like the
  /// system's rename.
  using RenameOperation = std::function<std::int32_t(const std::string& from, const std::string& to)>;

  /// Makes the root's "current" a relative link to the snapshot `target`,
  /// replacing an old link, file or real folder in one atomic step. True
  /// when "current" names the target afterwards. The target snapshot is
  /// leased while the link is replaced, so a concurrent clean-up that has
  /// not yet seen the new link cannot remove it; a target that is missing,
  /// or that a clean-up holds, is not linked to. `renameOperation`, when
  /// given, replaces the final rename.
  static bool ensureCurrentSymlink(const std::filesystem::path& sdkRoot, const std::string& target,
                                   const RenameOperation& renameOperation = {});

  /// Removes the staging entries (".current-staging-*" links, "." + name +
  /// "-staging-*" folders) whose lock file is missing or no longer locked by
  /// a live publisher, together with that lock file.
  static void cleanupAbandonedSdkStagingEntries(const std::filesystem::path& sdkRoot);

  /// Removes the complete snapshots other than `keeping` and the one
  /// "current" names, each only while holding its exclusive lock (which a
  /// running app's lease keeps out). Incomplete snapshots are left alone.
  static void cleanupUnusedSdkSnapshots(const std::filesystem::path& sdkRoot, const std::string& keeping);
};

}  // namespace tovel
