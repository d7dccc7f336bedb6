#pragma once
// Running the desktop's command-line tools for the workspace: found on the
// search path, started from an argument vector (never a shell), awaited
// without blocking the calling task's executor.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"

namespace platform::workspace {

/// The XDG data folders, most important first: $XDG_DATA_HOME (else
/// ~/.local/share), then each folder of $XDG_DATA_DIRS (else
/// /usr/local/share and /usr/share). Values that are not absolute paths are
/// skipped.
std::vector<std::filesystem::path> dataFolders();

/// `text` without the blanks (spaces, tabs, line ends) at either end.
std::string_view trimmed(std::string_view text);

/// $XDG_CONFIG_HOME (else ~/.config), and $XDG_CACHE_HOME (else ~/.cache);
/// nothing when neither the variable nor $HOME is an absolute path.
std::optional<std::filesystem::path> configHome();
std::optional<std::filesystem::path> cacheHome();

/// The executable file `name` in the first absolute folder of $PATH that
/// holds one.
std::optional<std::filesystem::path> findTool(std::string_view name);

/// `findTool(name)`, or throws a POSIX ENOENT `platform::Error` whose
/// description names the tool and the package it comes with.
std::filesystem::path requireTool(std::string_view name, std::string_view package);

/// What a tool wrote to its standard output, and whether it exited with 0.
struct CapturedRun {
  bool succeeded = false;
  std::string output;
};

/// Runs `tool` with `arguments` to its end, reading its standard output
/// (standard input is /dev/null, standard error stays ours). Throws
/// `platform::Error` when it cannot be started.
Async<CapturedRun> runCapturing(std::filesystem::path tool, std::vector<std::string> arguments);

/// How a tool run with a time limit ended.
enum class LimitedRun { succeeded, failed, stillRunning };

/// Runs `tool` with `arguments` (standard input and output /dev/null,
/// standard error ours) and waits until it ends or `limit` has passed on
/// the continuous clock; a tool still running then goes on by itself.
/// Throws `platform::Error` when it cannot be started.
Async<LimitedRun> runWithin(std::filesystem::path tool, std::vector<std::string> arguments, Duration limit);

}  // namespace platform::workspace
