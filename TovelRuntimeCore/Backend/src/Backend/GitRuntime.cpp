/*
 * Chooses the git executable the runtime uses and, when none is at hand, installs one from a
 * published archive. `prepare` tries a system git first, then a managed git already unpacked, and
 * last a shell shim that stands in while a background task downloads, checks and unpacks the
 * archive. The shim and the installer meet only through the file system: a marker file holding the
 * installer's process id, and the fixed path at which the unpacked git appears. The artifact
 * setting, the selection and the state of the install are process-wide and guarded by one mutex.
 * The artifact must be set before `prepare` starts an install, or that install fails.
 */
#include "TovelRuntimeCore/Backend/GitRuntime.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Backend/GitRuntimeInternal.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/URLs/URLExtendedAttributes.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Shutdown.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel {

namespace {

namespace fs = std::filesystem;
namespace Domains = pelmora::Log::Domains;
using pelmora::AnyError;

constexpr std::string_view archivePathVariable = "TOVEL_GIT_RUNTIME_ARCHIVE_PATH";
constexpr std::string_view gitVersionFileName = ".tovel-git-version";
// The marker file's name. `shimScript` spells the same name out in its shell text, so both must
// change together.
constexpr std::string_view installingFileName = "installing";
constexpr double extractTimeoutSeconds = 60.0;
// Files are hashed in pieces of this size, so memory use does not grow with the archive.
constexpr std::size_t digestChunkSize = 1048576;

// Guards the artifact setting, the selection, the install flag and the task handle. The mutex is
// not recursive: functions that take it themselves, such as `select` and `managedArtifact`, must
// not be called while it is held.
std::mutex& stateLock() {
  static std::mutex lock;
  return lock;
}
std::optional<GitRuntime::ManagedArtifact>& artifactSetting() {
  static std::optional<GitRuntime::ManagedArtifact> artifact;
  return artifact;
}
std::optional<fs::path>& selection() {
  static std::optional<fs::path> selected;
  return selected;
}
// Set before the install task is created and left set when the install fails, so a process makes
// one attempt unless `resetInstallStarted` clears it.
bool& installStarted() {
  static bool started = false;
  return started;
}
std::optional<platform::Task<void>>& installTaskHandle() {
  static std::optional<platform::Task<void>> task;
  return task;
}

// Takes the state lock itself. An absent value means that no git is offered, and `binDirectoryURL`
// is then absent too.
void select(std::optional<fs::path> executable) {
  std::lock_guard lock(stateLock());
  selection() = std::move(executable);
}

// 24 characters hold any 64-bit value: the longest, the minimum with its sign, takes 20. The error
// code therefore needs no check.
std::string decimal(std::int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

/// The shortest form that reads back, with at least one fractional digit.
std::string secondsText(double seconds) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
  std::string text(buffer.data(), end);
  // A whole number comes out bare, so 60 becomes "60.0". Text with a point or an exponent stays as
  // it is, and the "n" keeps "inf" and "nan" from getting a fraction.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Upper-case digits are refused because the digest is later compared as text and also becomes part
// of the download's file name.
bool isLowercaseHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Follows links, so a link to an executable file counts while a folder with its execute bit set
// does not. A path that cannot be examined gives false.
bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

/// Removes `path` (a file, a link or a whole folder); failures are ignored.
void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Text of white space alone gives an empty string. Once a first other character is found, a last
// one must exist, so `last` needs no check; " 1.2\n" gives "1.2".
std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

/// The main application's support folder (not created).
fs::path mainAppSupportDirectory() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) /
         pelmora::ReverseDNS::mainApp().rawValue();
}

fs::path temporaryDirectory() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::temporary);
}

}  // namespace

// MARK: Errors

GitRuntime::RuntimeError::RuntimeError(Kind kind, std::string description)
    : StoredError(pelmora::Log::Message(std::move(description)), {}, std::source_location::current()), kind_(kind) {}

GitRuntime::RuntimeError GitRuntime::RuntimeError::unexpectedHTTPStatus(int status) {
  return RuntimeError(Kind::unexpectedHTTPStatus, "The Git runtime download returned HTTP " + decimal(status) + ".");
}
// `actual` is -1 when `fetchArchive` could not read the size of the file.
GitRuntime::RuntimeError GitRuntime::RuntimeError::unexpectedSize(std::int64_t expected, std::int64_t actual) {
  return RuntimeError(Kind::unexpectedSize, "The Git runtime download size did not match (expected " +
                                                decimal(expected) + ", received " + decimal(actual) + ").");
}
GitRuntime::RuntimeError GitRuntime::RuntimeError::checksumMismatch(std::string expected, std::string actual) {
  return RuntimeError(Kind::checksumMismatch,
                      "The Git runtime checksum did not match (expected " + expected + ", received " + actual + ").");
}
GitRuntime::RuntimeError GitRuntime::RuntimeError::commandFailed(std::string command, std::int32_t status) {
  return RuntimeError(Kind::commandFailed, command + " exited with status " + decimal(status) + ".");
}
// `seconds` is the limit the command was given, not the time it took; the grace periods after the
// limit are not counted.
GitRuntime::RuntimeError GitRuntime::RuntimeError::commandTimedOut(std::string command, double seconds) {
  return RuntimeError(Kind::commandTimedOut, command + " did not finish within " + secondsText(seconds) + " seconds.");
}
GitRuntime::RuntimeError GitRuntime::RuntimeError::invalidDownloadURL() {
  return RuntimeError(Kind::invalidDownloadURL, "The Git runtime download URL is invalid.");
}
GitRuntime::RuntimeError GitRuntime::RuntimeError::invalidArchive() {
  return RuntimeError(Kind::invalidArchive, "The extracted Git runtime is incomplete.");
}
GitRuntime::RuntimeError GitRuntime::RuntimeError::artifactUnavailable() {
  return RuntimeError(Kind::artifactUnavailable, "No Git runtime archive is published for this platform.");
}

// MARK: Settings and names

std::string_view GitRuntime::managedGitArtifactPlatform() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  // Every architecture other than 64-bit ARM gets the x64 name.
  return "linux-x64";
#endif
}

// An absent value clears the setting. Both checks come before the lock, so a refused artifact
// leaves the earlier one in place, and an install already running keeps the copy it took at its
// start.
void GitRuntime::setManagedArtifact(std::optional<ManagedArtifact> artifact) {
  if (artifact) {
    if (artifact->size < 0) throw std::invalid_argument("The Git runtime archive size cannot be negative");
    if (!isLowercaseHexDigest(artifact->sha256)) {
      throw std::invalid_argument("The Git runtime digest must be 64 lowercase hexadecimal digits");
    }
  }
  std::lock_guard lock(stateLock());
  artifactSetting() = std::move(artifact);
}

std::optional<GitRuntime::ManagedArtifact> GitRuntime::managedArtifact() {
  std::lock_guard lock(stateLock());
  return artifactSetting();
}

// Absent while no artifact is set. With version V on x64 the path ends in
// "/git/V/git-V-linux-x64-<sha256>.tar.gz", so a new digest also means a new address.
std::optional<std::string> GitRuntime::managedGitArtifactURLString() {
  const auto artifact = managedArtifact();
  if (!artifact) return std::nullopt;
  const std::string version(managedGitPayloadVersion);
  return artifact->assetHost + "/tovel-misc-assets/git/" + version + "/git-" + version + "-" +
         std::string(managedGitArtifactPlatform()) + "-" + artifact->sha256 + ".tar.gz";
}

std::optional<fs::path> GitRuntime::selectedExecutableURL() {
  std::lock_guard lock(stateLock());
  return selection();
}

// The folder is meant to be used as a whole, which is why each link or shim made here is named
// `git` and sits in a `bin` folder of its own.
std::optional<fs::path> GitRuntime::binDirectoryURL() {
  auto selected = selectedExecutableURL();
  if (!selected) return std::nullopt;
  return selected->parent_path();
}

fs::path GitRuntime::gitRootURL() { return mainAppSupportDirectory() / "git"; }

std::string GitRuntime::shellSingleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, the quote is
      // written in double quotes, and the quoting is opened again: it's becomes 'it'"'"'s'.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::vector<std::string> GitRuntime::systemCandidatePaths(const std::optional<std::string>& pathValue,
                                                          bool appleGitAvailable) {
  return gitruntime::candidatePaths(pathValue, appleGitAvailable, gitruntime::fixedSystemDirectories());
}

std::string GitRuntime::sha256(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> chunk(digestChunkSize);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the file is closed, as `close` may overwrite `errno`.
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "Cannot read " + file.string());
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return platform::Data(digest, length).hexEncodedString();
}

void GitRuntime::prepare() { gitruntime::prepare([] { return gitruntime::findSystemGit(); }); }

namespace gitruntime {

// MARK: Commands

void runCommand(const std::string& executable, const std::vector<std::string>& arguments, double timeout) {
  struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  // Shared with the termination handler, which may still run after this function has thrown for a
  // timeout.
  auto completion = std::make_shared<Completion>();
  auto process = platform::Process::make();
  process->setExecutableURL(platform::URL::fileURLWithPath(executable));
  process->setArguments(arguments);
  process->setStandardOutput(platform::FileHandle::nullDevice());
  process->setStandardError(platform::FileHandle::nullDevice());
  process->setTerminationHandler([completion](platform::Process&) {
    std::lock_guard lock(completion->mutex);
    completion->done = true;
    completion->changed.notify_all();
  });
  process->launch();

  auto waitFor = [&](double seconds) {
    std::unique_lock lock(completion->mutex);
    // The predicate covers a command that ended before the wait began, whose notification nobody
    // heard, as well as spurious wake-ups.
    return completion->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return completion->done; });
  };
  if (waitFor(timeout)) {
    const int status = process->terminationStatus();
    if (status == 0) return;
    throw GitRuntime::RuntimeError::commandFailed(executable, status);
  }
  // The command gets one second to end when asked and one more after being killed. Ending within
  // that time still counts as a timeout, because the limit was already passed.
  process->terminate();
  if (!waitFor(1.0)) {
    process->kill();
    waitFor(1.0);
  }
  throw GitRuntime::RuntimeError::commandTimedOut(executable, timeout);
}

// MARK: System git

const std::vector<std::string>& fixedSystemDirectories() {
  static const std::vector<std::string> directories{"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"};
  return directories;
}

// Lists the paths to try, in order and without duplicates: the PATH folders, the fixed ones, then
// /usr/bin. With PATH "/a/bin::tools:/a/bin/", the empty and the relative entry are dropped and
// both spellings of /a/bin give the single candidate /a/bin/git.
std::vector<std::string> candidatePaths(const std::optional<std::string>& pathValue, bool appleGitAvailable,
                                        const std::vector<std::string>& fixedDirectories) {
  std::vector<std::string> directories;
  if (pathValue) {
    std::string_view rest(*pathValue);
    for (;;) {
      const auto colon = rest.find(':');
      // Without a colon the count is `npos`, so the piece is all that remains and the loop ends
      // after it.
      const auto piece = rest.substr(0, colon);
      // An empty or relative entry names a folder by the working folder,
      // which whoever starts us may choose: git is never taken from there.
      if (piece.starts_with('/')) directories.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  directories.insert(directories.end(), fixedDirectories.begin(), fixedDirectories.end());
  if (appleGitAvailable) directories.emplace_back("/usr/bin");

  std::vector<std::string> candidates;
  for (const auto& directory : directories) {
    if (directory.empty()) continue;
    const std::string candidate = (fs::path(directory) / "git").lexically_normal().string();
    // /usr/bin may also have come in through PATH, so leaving it out of the added folders is not
    // enough.
    if (candidate == "/usr/bin/git" && !appleGitAvailable) continue;
    if (std::find(candidates.begin(), candidates.end(), candidate) != candidates.end()) continue;
    candidates.push_back(candidate);
  }
  return candidates;
}

bool appleGitAvailable() { return true; }

// Returns the first candidate that answers `--version` with status 0 within the probe's limit.
// Each hanging candidate costs that limit in full, as they are tried one after the other.
std::optional<fs::path> findSystemGit(const std::optional<std::string>& pathValue, bool appleGitAvailable,
                                      const std::vector<std::string>& fixedDirectories) {
  for (const auto& candidate : candidatePaths(pathValue, appleGitAvailable, fixedDirectories)) {
    if (!isExecutableFile(candidate)) continue;
    // Catches a link elsewhere that leads to /usr/bin/git. The resolved path serves only this
    // test; the candidate itself is run and returned, so a link that is later pointed at another
    // git is still followed.
    const std::string resolved = platform::FileManager::resolvingSymlinksInPath(candidate);
    if (resolved == "/usr/bin/git" && !appleGitAvailable) continue;
    try {
      runCommand(candidate, {"--version"}, GitRuntime::probeCommandTimeoutSeconds);
      return fs::path(candidate);
    } catch (...) {
      // A candidate that cannot run, fails or hangs is skipped.
    }
  }
  return std::nullopt;
}

std::optional<fs::path> findSystemGit() {
  const char* path = std::getenv("PATH");
  return findSystemGit(path ? std::optional<std::string>(path) : std::nullopt, appleGitAvailable(),
                       fixedSystemDirectories());
}

// Puts a link to the system git in a folder of its own, so that offering this folder does not
// offer the other tools beside the real git. Failures throw, and `prepare` then goes on to the
// managed git.
fs::path exposeSystemGit(const fs::path& systemGit) {
  const fs::path link = GitRuntime::gitRootURL() / "system" / "bin" / "git";
  fs::create_directories(link.parent_path());
  std::error_code error;
  // `symlink_status` looks at the link itself, so a link whose target is gone is recognised too. A
  // link that already names this git is kept; anything else is replaced.
  if (fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error).string() == systemGit.string() && !error) {
    return link;
  }
  removeQuietly(link);
  // Creating a link fails where a file exists, so the old entry has to be removed first.
  fs::create_symlink(systemGit, link);
  return link;
}

// MARK: Managed git

bool isUsableManagedGit(const fs::path& git) {
  if (!isExecutableFile(git)) return false;
  const fs::path versionFile = git.parent_path().parent_path() / gitVersionFileName;
  std::ifstream in(versionFile, std::ios::binary);
  if (!in) return false;
  const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || trimmed(contents) != GitRuntime::managedGitPayloadVersion) return false;
  try {
    runCommand(git.string(), {"--version"}, GitRuntime::probeCommandTimeoutSeconds);
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<fs::path> managedGitURL() {
  // `shimScript` and `verifyAndUnpack` build this same path below the root; if one of them
  // differs, an installed git is never found.
  const fs::path git = GitRuntime::gitRootURL() / "runtime" / "git-runtime" / "bin" / "git";
  if (isUsableManagedGit(git)) return git;
  return std::nullopt;
}

// MARK: Shims

std::string shimScript(const std::optional<fs::path>& gitRoot) {
  const std::string rootLine = gitRoot ? "git_root=" + GitRuntime::shellSingleQuoted(gitRoot->string())
                                       : R"(git_root=$(CDPATH= cd -- "$(dirname -- "$0")/../.." && pwd))";
  // Each round runs the managed git if it is there, and otherwise waits 0.1 seconds, as long as
  // the marker names a live process. A missing marker, one that is not a plain number, or a
  // process that has gone ends the wait at once. The check after the loop catches an install that
  // finished just after the last look. `exec` replaces the shell, so git's own exit status reaches
  // the caller; 127 is the shell's status for a command not found.
  const std::vector<std::string> lines{
      "#!/bin/sh",
      rootLine,
      "run_managed_git_if_ready() {",
      R"(  managed_git="$git_root/runtime/git-runtime/bin/git")",
      R"(  if [ -x "$managed_git" ]; then)",
      R"(    exec "$managed_git" "$@")",
      "  fi",
      "}",
      "attempts=0",
      R"(while [ "$attempts" -lt )" + decimal(GitRuntime::unavailableShimWaitAttemptCount) + " ]; do",
      R"(  run_managed_git_if_ready "$@")",
      R"(  [ -r "$git_root/installing" ] || break)",
      R"(  install_pid=$(cat "$git_root/installing"))",
      R"(  case "$install_pid" in)",
      R"(    ''|*[!0-9]*) break ;;)",
      "  esac",
      R"(  kill -0 "$install_pid" 2>/dev/null || break)",
      "  attempts=$((attempts + 1))",
      "  /bin/sleep 0.1",
      "done",
      R"(run_managed_git_if_ready "$@")",
      R"(echo "Git is not ready yet. Keep Tovel online and try again in a moment." >&2)",
      "exit 127",
  };
  std::string script;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += '\n';
    script += lines[i];
  }
  return script;
}

// Rewrites the shim only when its text differs, and through an atomic write, so a shell starting
// the shim does not meet a half-written script.
void writeShim(const fs::path& shim, const std::optional<fs::path>& gitRoot) {
  platform::FileManager::createDirectory(shim.parent_path(), /*withIntermediateDirectories=*/true);
  const std::string text = shimScript(gitRoot);
  std::ifstream in(shim, std::ios::binary);
  const std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool unchanged = in && !in.bad() && existing == text;
  in.close();
  if (!unchanged) {
    platform::FileManager::writeAtomically(
        shim, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0755);
  }
  // Set even when the text was unchanged, which restores the mode of a shim that had lost its
  // execute bit.
  fs::permissions(shim, static_cast<fs::perms>(0755), fs::perm_options::replace);
}

fs::path installStandardShim() {
  const fs::path shim = GitRuntime::gitRootURL() / "shim" / "bin" / "git";
  writeShim(shim, std::nullopt);
  return shim;
}

// The process id in the folder's name keeps processes that run at the same time from sharing a
// shim.
fs::path temporaryShimURL() {
  return temporaryDirectory() /
         (pelmora::ReverseDNS::mainApp().rawValue() + "-git-shim-" + decimal(::getpid())) / "bin" / "git";
}

// MARK: Install

platform::URL artifactSourceURL() {
  const char* archive = std::getenv(std::string(archivePathVariable).c_str());
  if (archive != nullptr && archive[0] != '\0') return platform::URL::fileURLWithPath(archive);
  const auto text = GitRuntime::managedGitArtifactURLString();
  std::optional<platform::URL> url = text ? platform::URL::fromString(*text) : std::nullopt;
  if (!url) throw GitRuntime::RuntimeError::invalidDownloadURL();
  return *url;
}

// Brings the archive to a new temporary file and checks its size, which is cheaper than the digest
// and so comes first. On success the caller owns the file and must remove it.
platform::Async<fs::path> fetchArchive(platform::URL source, GitRuntime::ManagedArtifact artifact) {
  const fs::path destination = temporaryDirectory() / ("tovel-git-" + platform::UUID().uuidString() + ".tar.gz");
  if (source.isFileURL()) {
    // A copy is used because the later steps delete the archive they work on, and the file the
    // user named must stay.
    fs::copy_file(source.decodedPath(), destination);
  } else {
    auto session = platform::URLSession::make(platform::URLSessionConfiguration::ephemeral()
                                                  .withTimeoutIntervalForRequest(30)
                                                  .withTimeoutIntervalForResource(GitRuntime::artifactDownloadTimeoutSeconds));
    std::optional<platform::URLDownload> download;
    std::exception_ptr failure;
    try {
      download = co_await session->download(source);
    } catch (...) {
      // Kept rather than thrown on at once, so that the session is invalidated on both paths.
      failure = std::current_exception();
    }
    session->invalidateAndCancel();
    if (failure) std::rethrow_exception(failure);
    const int status = download->response.statusCode;
    if (status < 200 || status > 299) {
      removeQuietly(download->location);
      throw GitRuntime::RuntimeError::unexpectedHTTPStatus(status);
    }
    std::error_code moved;
    fs::rename(download->location, destination, moved);
    if (moved) {
      // Another file system: copy, then drop the download.
      try {
        fs::copy_file(download->location, destination);
      } catch (...) {
        removeQuietly(download->location);
        throw;
      }
      removeQuietly(download->location);
    }
  }
  std::error_code error;
  const auto size = fs::file_size(destination, error);
  // -1 never equals the expected size, since `setManagedArtifact` refuses negative sizes; an
  // unreadable file thus fails the comparison below.
  const std::int64_t actual = error ? -1 : static_cast<std::int64_t>(size);
  if (actual != artifact.size) {
    removeQuietly(destination);
    throw GitRuntime::RuntimeError::unexpectedSize(artifact.size, actual);
  }
  co_return destination;
}

namespace {

/// Steps 3 to 10 of the install, on the blocking pool: check the digest,
/// unpack into a staging folder and move the result into place.
fs::path verifyAndUnpack(const fs::path& archive, const GitRuntime::ManagedArtifact& artifact) {
  std::string digest;
  try {
    digest = GitRuntime::sha256(archive);
  } catch (...) {
    removeQuietly(archive);
    throw;
  }
  if (digest != artifact.sha256) {
    removeQuietly(archive);
    throw GitRuntime::RuntimeError::checksumMismatch(artifact.sha256, digest);
  }
  try {
    pelmora::removeQuarantine(platform::URL::fileURLWithPath(archive.string()));
  } catch (...) {
    removeQuietly(archive);
    throw;
  }

  const fs::path root = GitRuntime::gitRootURL();
  // Staging lies under the same root as the final place, so the move at the end can be a plain
  // rename. The random name keeps two installs from unpacking into one folder.
  const fs::path staging = root / ("installing-" + platform::UUID().uuidString());
  struct CleanUp {
    fs::path staging;
    fs::path archive;
    ~CleanUp() {
      removeQuietly(staging);
      removeQuietly(archive);
    }
  } cleanUp{staging, archive};

  platform::FileManager::createDirectory(staging, /*withIntermediateDirectories=*/true);
  runCommand("/usr/bin/tar", {"-xzf", archive.string(), "-C", staging.string()}, extractTimeoutSeconds);
  // The unpacked git must prove itself here, before the old runtime is deleted; a bad archive
  // leaves the old one untouched.
  if (!isUsableManagedGit(staging / "git-runtime" / "bin" / "git")) throw GitRuntime::RuntimeError::invalidArchive();
  removeQuietly(root / "runtime");
  fs::rename(staging, root / "runtime");
  const fs::path installed = root / "runtime" / "git-runtime" / "bin" / "git";
  // Tested again because the files now lie at another path, the one the shim and `managedGitURL`
  // use.
  if (!isUsableManagedGit(installed)) throw GitRuntime::RuntimeError::invalidArchive();
  return installed;
}

// Lets no install error out, since git is optional here. The selection is left alone: the shim
// stays selected and hands over to the new git by itself, and a later `prepare` that finds no
// system git selects the managed one directly.
platform::Async<void> runInstall() {
  try {
    const fs::path git = co_await installManagedRuntime();
    pelmora::logger::info(Domains::app, "Tovel-managed Git is ready",
                          {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["path"] = git.string(); }});
  } catch (...) {
    pelmora::logger::warning(Domains::app, "Could not install the optional Git runtime",
                             {.underlying = AnyError::current()});
  }
  // Runs after success and failure alike. Were the marker left after a failure, shims would go on
  // waiting while this process lives.
  removeQuietly(GitRuntime::gitRootURL() / installingFileName);
}

}  // namespace

platform::Async<fs::path> installManagedRuntime() {
  const auto artifact = GitRuntime::managedArtifact();
  if (!artifact) throw GitRuntime::RuntimeError::artifactUnavailable();
  const platform::URL source = artifactSourceURL();
  const fs::path archive = co_await fetchArchive(source, *artifact);
  // Hashing and running tar block their thread, so they are moved to the blocking pool with their
  // own copies of the path and the artifact.
  auto unpack = platform::performBlocking([archive, artifact = *artifact] { return verifyAndUnpack(archive, artifact); });
  co_return co_await unpack;
}

// MARK: Selection

void prepare(const std::function<std::optional<fs::path>()>& findSystemGit) {
  if (const auto system = findSystemGit()) {
    try {
      select(exposeSystemGit(*system));
      pelmora::logger::info(Domains::app, "Using system Git",
                            {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["path"] = system->string(); }});
      return;
    } catch (...) {
      pelmora::logger::warning(Domains::app, "Could not expose system Git through the isolated tool directory",
                               {.underlying = AnyError::current()});
    }
  }

  if (const auto managed = managedGitURL()) {
    select(*managed);
    pelmora::logger::info(Domains::app, "Using Tovel-managed Git",
                          {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["path"] = managed->string(); }});
    return;
  }

  try {
    // The shim is selected before the install begins, so callers have a git to run in the
    // meantime.
    select(installStandardShim());
  } catch (...) {
    pelmora::logger::warning(Domains::app, "Could not create the Git fallback shim in Application Support",
                             {.underlying = AnyError::current()});
    try {
      const fs::path shim = temporaryShimURL();
      // This shim lies outside the git root and cannot find it from its own path, so the root is
      // written into the script.
      writeShim(shim, GitRuntime::gitRootURL());
      select(shim);
    } catch (...) {
      select(std::nullopt);
      pelmora::logger::error(Domains::app, "Could not create a no-prompt Git fallback shim",
                             {.underlying = AnyError::current()});
    }
  }

  // Other kinds of process keep the shim but never install, so only the main application writes
  // the marker and replaces the runtime.
  if (TovelAppPaths::kind() != TovelAppKind::mainApp) return;
  {
    std::lock_guard lock(stateLock());
    // The flag is tested and set under one lock, so of several concurrent calls only one starts
    // the install.
    if (installStarted()) return;
    installStarted() = true;
  }
  try {
    const std::string pid = decimal(::getpid());
    // Written before the task exists, because the task removes the marker when it ends; written
    // later, it could outlast a quick failure.
    platform::FileManager::writeAtomically(GitRuntime::gitRootURL() / installingFileName,
                                           std::span(reinterpret_cast<const std::uint8_t*>(pid.data()), pid.size()));
  } catch (...) {
    // The shims then stop waiting; the install goes on.
  }
  auto task = platform::Task<void>::detached([] { return runInstall(); },
                                             platform::TaskOptions().withName("git runtime install")
                                                 .withPriority(platform::TaskPriority::utility));
  platform::RootTaskScope::shared().add(task);
  std::lock_guard lock(stateLock());
  installTaskHandle() = task;
}

// Absent until `prepare` has stored the task, which happens shortly after the install flag is set.
std::optional<platform::Task<void>> installTask() {
  std::lock_guard lock(stateLock());
  return installTaskHandle();
}

// Clears the flag and forgets the handle, so that the next `prepare` may install again. It neither
// asks a running install to stop nor removes the marker file.
void resetInstallStarted() {
  std::lock_guard lock(stateLock());
  installStarted() = false;
  installTaskHandle().reset();
}

void resetSelection() { select(std::nullopt); }

}  // namespace gitruntime

}  // namespace tovel
