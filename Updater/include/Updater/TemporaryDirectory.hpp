#pragma once
// The agent's own temporary directory: "tovel-updater-<uid>" in the user's
// temporary directory ($TMPDIR when it is an absolute path, else /tmp). The
// backup, the mount point and the staged copy of an update each live in a
// folder of their own inside it. As /tmp is shared by every user, the
// directory is made with mode 0700 and checked before every use: a directory
// (not a symbolic link) of the agent's user, closed to group and others. One
// that fails the check is never used, as another user could read or swap
// what the agent puts there.

#include <filesystem>

namespace tovel::updater {

/// The agent's temporary directory, made when missing and checked. Throws
/// `CommonError` of the updater domain: "Unable to create the temporary
/// directory" (help anchor: the path and the system's reason, underlying
/// error: the system error), "The temporary directory is not private" (help
/// anchor: what is wrong with it).
std::filesystem::path temporaryDirectory();

}  // namespace tovel::updater
