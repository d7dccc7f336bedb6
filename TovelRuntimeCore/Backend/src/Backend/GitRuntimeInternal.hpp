#pragma once
// The steps behind `GitRuntime`, for its implementation and its tests.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Backend/GitRuntime.hpp"

namespace tovel::gitruntime {

namespace fs = std::filesystem;

/// The directories searched after the search path, in order.
const std::vector<std::string>& fixedSystemDirectories();
/// `GitRuntime::systemCandidatePaths` with the fixed directories given
/// ("/usr/bin" is added when `appleGitAvailable`).
std::vector<std::string> candidatePaths(const std::optional<std::string>& pathValue, bool appleGitAvailable,
                                        const std::vector<std::string>& fixedDirectories);

/// Runs `executable` with `arguments`, output to the null device, and waits
/// up to `timeout` seconds; then SIGTERM, up to 1 s more, SIGKILL, up to 1 s
/// more. Throws the launch failure, `commandFailed` for a status other than 0
/// and `commandTimedOut` when the limit passed.
void runCommand(const std::string& executable, const std::vector<std::string>& arguments, double timeout);

/// Whether the git at "/usr/bin/git" may be used. Here it is an ordinary
/// package of the system, so it counts whenever it runs.
bool appleGitAvailable();
/// The first candidate that is an executable file and answers "--version".
std::optional<fs::path> findSystemGit(const std::optional<std::string>& pathValue, bool appleGitAvailable,
                                      const std::vector<std::string>& fixedDirectories);
/// `findSystemGit` for this process: its PATH and the fixed directories.
std::optional<fs::path> findSystemGit();

/// Links "system/bin/git" in the git root to `systemGit`; returns the link.
fs::path exposeSystemGit(const fs::path& systemGit);
std::optional<fs::path> managedGitURL();
bool isUsableManagedGit(const fs::path& git);

std::string shimScript(const std::optional<fs::path>& gitRoot);
void writeShim(const fs::path& shim, const std::optional<fs::path>& gitRoot);
fs::path installStandardShim();
fs::path temporaryShimURL();

/// The local archive named by "TOVEL_GIT_RUNTIME_ARCHIVE_PATH", else the
/// published archive's URL; throws `invalidDownloadURL` without one.
platform::URL artifactSourceURL();
/// Copies or downloads `source` into a new temporary archive file and checks
/// its size against `artifact`.
platform::Async<fs::path> fetchArchive(platform::URL source, GitRuntime::ManagedArtifact artifact);
/// Fetches, checks, unpacks and moves the managed git into place; returns it.
platform::Async<fs::path> installManagedRuntime();

/// `GitRuntime::prepare` with the system git found by `findSystemGit`.
void prepare(const std::function<std::optional<fs::path>()>& findSystemGit);

/// The install task this process started, if any.
std::optional<platform::Task<void>> installTask();
/// Forgets that this process started an install (tests start several).
void resetInstallStarted();
/// Clears the selection (tests).
void resetSelection();

}  // namespace tovel::gitruntime
