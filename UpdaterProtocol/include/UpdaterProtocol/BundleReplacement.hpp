#pragma once
// Whether an application bundle can be replaced in place, and replacing it.
//
// Paths are taken from file URLs in decoded form, so a bundle whose path
// holds a space or a non-ASCII letter is checked and replaced under its real
// path.
//
// A replacement never leaves the target half-written. The new bundle is
// copied beside the target first, into a hidden folder of its own
// "<folder>/.<name>-update-<UUID>/<name>" (on the target's file system
// wherever the source lies); the caller's check of the staged copy runs;
// the file system is flushed; then the staged copy and the target swap
// places in one atomic exchange, the folder is flushed, and the old bundle,
// now in the hidden folder, is removed (a failure there is logged: the
// replacement has happened). A file system without an atomic exchange gets
// two renames instead: the target to "<folder>/.<name>-previous-<UUID>", the
// staged copy to the target's name (the target is renamed back when that
// fails). Without a target the staged copy is renamed into place. Hidden
// "-update-" folders that an interrupted replacement of the same name left
// behind are removed first.
//
// So a process killed at any point leaves at the target's name either the
// old or the new bundle, whole, or (between the two renames of the
// fallback) nothing there and the old bundle whole under "-previous-".
//
//   pelmora::Updater::replaceBundle(staged, installed, {.verifyStagedCopy = [&](const platform::URL& copy) {
//     verifyUpdatePayload(copy);  // throws: the target stays as it was
//   }});

#include <functional>

#include "Platform/Values/URL.hpp"

namespace pelmora::Updater {

/// The points a replacement passes, in this order (the exchange or the two
/// renames of the fallback, or the one rename when there is no target).
enum class BundleReplacementPoint {
  removedStaleCopies,  // earlier "-update-" folders of the target are gone
  copied,              // the staged copy is whole
  verified,            // the caller's check accepted it
  synchronized,        // the file system is flushed
  exchanged,           // the staged copy and the target swapped places
  movedTargetAside,    // the target is under "-previous-" (fallback)
  movedIntoPlace,      // the staged copy has the target's name (fallback, no target)
  synchronizedFolder,  // the target's folder is flushed
  removedOldBundle,    // the old bundle and the hidden folder are gone
};

struct BundleReplacementOptions {
  /// Checks the staged copy (its folder URL) before it takes the target's
  /// place; what it throws ends the replacement with the target untouched
  /// and the staged copy removed.
  std::function<void(const platform::URL& stagedCopy)> verifyStagedCopy;
  /// For tests: told at each point the replacement passes.
  std::function<void(BundleReplacementPoint)> reachedForTesting;
  /// For tests: replace as on a file system without an atomic exchange.
  bool withoutExchangeForTesting = false;
};

/// Whether the folder that holds the item at the file URL `bundle` may be
/// written by this process. Never fails: a folder that cannot be examined
/// is not writable.
bool isBundleInstallDirectoryWritable(const platform::URL& bundle);

/// Whether the bundle at the file URL `bundle` can be replaced: its folder
/// may be written, and the bundle is either absent or may be deleted.
/// Never fails.
bool isBundleReplaceable(const platform::URL& bundle);

/// Puts a copy of the bundle at the file URL `source` in the place of the
/// one at the file URL `target` (see the top of this file); the source stays
/// where it is. Throws std::system_error (generic category) with the system's
/// error of the failed step (EINVAL for a URL that is no file URL or names
/// no item), and what `verifyStagedCopy` throws; the target is untouched
/// then and the staged copy removed.
void replaceBundle(const platform::URL& source, const platform::URL& target,
                   const BundleReplacementOptions& options = {});

}  // namespace pelmora::Updater
