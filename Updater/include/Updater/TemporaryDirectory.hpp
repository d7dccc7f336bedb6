#pragma once
// The agent's own temporary directory, where the backup, the mount point and
// the staged copy of an update each live in a folder of their own. It is
// "tovel-updater" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), a place no other user can name first, on disk rather than in
// memory as a bundle's copies need. The folder is made with mode 0700 and
// checked before every use: a directory (not a symbolic link) of the agent's
// user, closed to group and others; one that fails the check is never used.
// Where the cache folder cannot be made (a read-only or missing home), the
// agent takes a fresh folder of its own in the temporary directory ($TMPDIR
// when it is an absolute path, else /tmp) by `mkdtemp`, "tovel-updater-"
// and six random characters, kept for the rest of the process: a fixed
// name there could be taken by another user first and block every update.

#include <filesystem>

namespace tovel::updater {

/// The agent's temporary directory, made when missing and checked. Throws
/// `CommonError` of the updater domain: "Unable to create the temporary
/// directory" (help anchor: the paths tried and the system's reasons,
/// underlying error: the last system error), "The temporary directory is not
/// private" (help anchor: what is wrong with it).
std::filesystem::path temporaryDirectory();

}  // namespace tovel::updater
