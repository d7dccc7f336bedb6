#pragma once
// A per-user folder for sockets that only the user's own processes may
// reach: `$XDG_RUNTIME_DIR/<name>` when that variable holds an absolute path,
// else `<name>-<uid>` in the temporary directory. It is created with mode
// 0700 when missing and checked before every use: a directory (not a
// symbolic link) owned by the effective user, with no access for group or
// others. A folder that fails a check is never used: someone else could read
// what is sent there or answer in another's name.

#include <filesystem>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>

namespace platform {

/// Thrown when the folder cannot be created or fails a check; `what()` names
/// the fault and the folder.
class PrivateRuntimeFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Where the folder `name` lies (nothing is created or checked).
std::filesystem::path privateRuntimeFolderLocation(std::string_view name);

/// Why the folder at `folder` is not private to this user: it cannot be
/// inspected, is a symbolic link or no directory, belongs to another user or
/// grants group or others any access. The text names it as "the
/// <description> <folder>"; nothing when it is private.
std::optional<std::string> privateFolderFault(const std::filesystem::path& folder, std::string_view description);

/// The folder `name`, created when missing and checked; `description` names
/// it in the error texts ("XPC socket folder").
std::filesystem::path checkedPrivateRuntimeFolder(std::string_view name, std::string_view description);

}  // namespace platform
