/*
 * Keeps a per-user systemd service running for the broker executable shipped in the app bundle.
 * Callers share one attempt at a time. An attempt first brings the installed executable and unit
 * file in line with the bundle, then asks systemctl whether the service is active, and starts it,
 * restarts it or leaves it alone. A marker file, written before a file is changed and removed
 * after a successful start, carries the need for a restart over to the next attempt if this one
 * fails midway.
 */
#include "TovelRuntimeCore/CrossApp/LinkBrokerLauncher.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string_view>
#include <utility>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace linkbrokerlauncher {

using namespace std::chrono_literals;
namespace Log = pelmora::Log;
using platform::FileManager;

constexpr std::string_view systemctlName = "systemctl";
constexpr std::string_view brokerExecutableName = "LinkBroker";
constexpr std::string_view reloadPendingMarkerName = "LinkBroker.reload-pending";
constexpr std::string_view quarantineAttribute = "user.com.apple.quarantine";
constexpr const char* missingExecutableMessage = "Link broker executable is missing from the app bundle";
constexpr const char* unloadTimeoutMessage = "Timed out waiting for the previous link broker to unload";
constexpr const char* alreadyLoadedMessage = "Link broker launch agent is already loaded";
// Sets both the limit of a run and the figure quoted in the time-out message.
constexpr int systemctlTimeLimitSeconds = 4;
constexpr int unloadPolls = 20;

/// The first executable file named "systemctl" in an absolute folder of the
/// search path (the C library's default path when PATH is unset).
std::filesystem::path systemctlOnSearchPath() {
  const char* variable = std::getenv("PATH");
  const std::string_view searchPath = variable != nullptr ? variable : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = searchPath.find(':', start);
    // For "/usr/bin:/bin" the first pass takes 8 characters and moves start to 9; the second finds
    // no colon, so npos as the count takes the rest, "/bin".
    const std::string_view folder = searchPath.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty or relative entry names a folder by the working folder,
    // which whoever starts us may choose: systemctl is never taken from there.
    const std::filesystem::path candidate = std::filesystem::path(folder) / systemctlName;
    struct stat info {};
    // stat follows links, so a link to a regular file counts. The S_ISREG test is needed because a
    // folder can pass the X_OK check as well.
    if (folder.starts_with('/') && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // What starting a program that is not there reports.
  throw platform::Error::posix(ENOENT);
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

/// What a failed run said: its standard error, else its standard output,
/// trimmed; "unknown error" for bytes that are not UTF-8.
std::string failureDetail(const pelmora::NSTask::Error& error) {
  const platform::Data& bytes = error.stderr().empty() ? error.stdout() : error.stderr();
  const std::string_view text = bytes.asStringView();
  if (!platform::utf8::isValid(text)) return "unknown error";
  return pelmora::trimmingWhitespacesAndNewlines(text);
}

/// Whether the two files hold the same bytes (false when either cannot be read).
bool contentsEqual(const std::filesystem::path& first, const std::filesystem::path& second) {
  std::ifstream a(first, std::ios::binary);
  std::ifstream b(second, std::ios::binary);
  if (!a || !b) return false;
  std::array<char, 64 * 1024> left{};
  std::array<char, 64 * 1024> right{};
  for (;;) {
    a.read(left.data(), static_cast<std::streamsize>(left.size()));
    b.read(right.data(), static_cast<std::streamsize>(right.size()));
    // Only bad() means a read error here; a short last read sets the fail and end flags as a
    // matter of course.
    if (a.bad() || b.bad()) return false;
    const std::streamsize count = a.gcount();
    // Two files of 70,000 bytes compare 65,536 bytes and then 4,464, and the short second read
    // ends the loop. At exactly 65,536 bytes a second read of 0 bytes ends it.
    if (count != b.gcount()) return false;
    if (!std::equal(left.begin(), left.begin() + count, right.begin())) return false;
    // A short read is the end of both.
    if (count < static_cast<std::streamsize>(left.size())) return true;
  }
}

// Does not follow links, so a dangling link counts as present and gets removed before a copy or
// rewrite. A path that cannot be examined counts as absent.
bool itemExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void markReloadPending(const std::filesystem::path& marker) {
  // Only the marker's presence is ever tested, so an earlier one is left as it is.
  if (itemExists(marker)) return;
  FileManager::writeAtomically(marker, bytesOf("reload pending\n"));
}

void clearReloadPending(const std::filesystem::path& marker) {
  std::error_code ignored;
  // A marker that cannot be removed costs one more restart at the next attempt, so the error is
  // dropped.
  std::filesystem::remove(marker, ignored);
}

// Tells the type by rethrowing, so `error` must not be null.
bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const platform::CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

platform::Async<void> stopThenCheck(std::string unitName);

}  // namespace linkbrokerlauncher

using namespace linkbrokerlauncher;

// MARK: - Coordinator

const std::shared_ptr<LinkBrokerLauncher::LaunchCoordinator>& LinkBrokerLauncher::LaunchCoordinator::shared() {
  // Never destroyed: an attempt may still run while the process exits.
  static const auto* instance = new std::shared_ptr<LaunchCoordinator>(std::make_shared<LaunchCoordinator>());
  return *instance;
}

std::size_t LinkBrokerLauncher::LaunchCoordinator::pendingRequestCount() const { return pendingRequests_.load(); }

// Joins the attempt in flight or starts one and waits for it; callers who joined get the same
// outcome, errors included. The count covers joined callers too, and Leaving lowers it on return
// and on throw alike.
platform::Async<void> LinkBrokerLauncher::LaunchCoordinator::ensureRunning() {
  pendingRequests_.fetch_add(1);
  struct Leaving {
    std::atomic<std::size_t>& count;
    ~Leaving() { count.fetch_sub(1); }
  };
  const Leaving leaving{pendingRequests_};
  if (inFlight_) {
    // Copied, because the caller that started the attempt resets inFlight_ while this one may
    // still be waiting.
    const platform::Task<void> running = *inFlight_;
    co_await running.value();
    co_return;
  }
  const platform::Task<void> attempt = platform::Task<void>::detached(
      [] { return LinkBrokerLauncher::ensureRunningSerially(); },
      platform::TaskOptions().withPriority(platform::TaskPriority::userInitiated).withName("link broker launch"));
  inFlight_ = attempt;
  std::exception_ptr failure;
  try {
    co_await attempt.value();
  } catch (...) {
    // Kept until inFlight_ is cleared. If the error left at once, later callers would go on
    // joining an attempt that has already failed.
    failure = std::current_exception();
  }
  inFlight_.reset();
  if (failure) std::rethrow_exception(failure);
}

// MARK: - Attempt

std::filesystem::path LinkBrokerLauncher::installedExecutable() {
  // The identifier is part of the path, so apps with different identifiers keep separate installed
  // copies.
  const std::string identity = pelmora::ReverseDNS::mainApp().rawValue();
  return FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) / identity / "link-broker" /
         brokerExecutableName;
}

// Worked out afresh by ensureRunningSerially() and prepareLaunchAgent(). Both must arrive at the
// same paths, since one clears the marker that the other writes.
LinkBrokerLauncher::Paths LinkBrokerLauncher::paths() {
  Paths paths;
  paths.label = brokerServiceName();
  paths.unitName = paths.label + ".service";
  paths.sourceExecutable =
      std::filesystem::path(platform::Bundle::main()->bundlePath()) / "Contents" / "Resources" / brokerExecutableName;
  paths.installedExecutable = installedExecutable();
  paths.installDirectory = paths.installedExecutable.parent_path();
  paths.reloadPendingMarker = paths.installDirectory / reloadPendingMarkerName;
  paths.unitFile =
      FileManager::userDirectory(platform::SearchPathDirectory::preferences) / "systemd" / "user" / paths.unitName;
  return paths;
}

platform::Async<void> LinkBrokerLauncher::ensureRunningSerially() {
  const Paths where = paths();
  // Comparing and copying the executable blocks, so the file work goes through performBlocking and
  // is finished before systemctl is first asked.
  auto prepare = platform::performBlocking([] { return prepareLaunchAgent(); });
  const PreparedAgent prepared = co_await prepare;
  const bool loaded = co_await isLaunchAgentLoaded(where.unitName);
  if (!loaded) {
    co_await bootstrapLaunchAgent(where.unitName);
    // Cleared only once the start has succeeded. If the start throws, the marker stays and the
    // next attempt knows the service may lag behind its files.
    clearReloadPending(where.reloadPendingMarker);
    co_return;
  }
  // reloadPending covers an earlier attempt that changed the files and then failed: the files
  // match by now, so the other two flags are false although the service may still run the old
  // program.
  if (prepared.executableUpdated || prepared.unitUpdated || prepared.reloadPending) {
    co_await stopThenCheck(where.unitName);
    // "enable --now" leaves an active service as it is, so starting before the old one is gone
    // would keep the old program running.
    co_await waitForLaunchAgentUnload(where.unitName);
    co_await bootstrapLaunchAgent(where.unitName);
    clearReloadPending(where.reloadPendingMarker);
  }
  pelmora::logger::info(Log::Domains::app, alreadyLoadedMessage, {.submit = Log::Submission(false)});
}

/// "disable --now"; a failure counts only while the service is still active.
platform::Async<void> linkbrokerlauncher::stopThenCheck(std::string unitName) {
  // Carried out of the handler because co_await is not allowed inside a catch block.
  std::exception_ptr failure;
  try {
    std::vector<std::string> arguments{"--user", "disable", "--now", unitName};
    co_await LinkBrokerLauncher::runSystemctl(std::move(arguments), false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (isCancellation(failure)) std::rethrow_exception(failure);
  // A stop that failed for a service no longer active has still reached its goal, so the error is
  // dropped.
  const bool stillLoaded = co_await LinkBrokerLauncher::isLaunchAgentLoaded(unitName);
  if (stillLoaded) std::rethrow_exception(failure);
}

// Makes the installed executable and the unit file match the bundle and reports what changed. A
// missing bundle executable throws before an installed file is touched, though the two folders
// have been created by then.
LinkBrokerLauncher::PreparedAgent LinkBrokerLauncher::prepareLaunchAgent() {
  const Paths where = paths();
  FileManager::createDirectory(where.installDirectory, true);
  FileManager::createDirectory(where.unitFile.parent_path(), true);
  if (!FileManager::fileExists(where.sourceExecutable)) {
    throw NativeMethodError::executionFailed(missingExecutableMessage);
  }

  PreparedAgent prepared;
  prepared.unitPath = where.unitFile;
  // Read before this run writes the marker, so it speaks only of an earlier attempt.
  prepared.reloadPending = itemExists(where.reloadPendingMarker);

  prepared.executableUpdated = needsCopy(where.sourceExecutable, where.installedExecutable);
  if (prepared.executableUpdated) {
    // Must come before the first change: if the process ends between here and the restart, the
    // marker is what makes the next attempt restart the service.
    markReloadPending(where.reloadPendingMarker);
    // Removed rather than overwritten: copy_file without options refuses an existing target, and
    // Linux refuses to open a running program for writing.
    if (itemExists(where.installedExecutable)) FileManager::removeItem(where.installedExecutable);
    std::filesystem::copy_file(where.sourceExecutable, where.installedExecutable);
    std::filesystem::permissions(where.installedExecutable, static_cast<std::filesystem::perms>(0755),
                                 std::filesystem::perm_options::replace);
  }
  // Runs even when nothing was copied, so an attribute added to the installed file later is
  // removed as well.
  removeQuarantine(where.installedExecutable);

  const std::string contents = unitFileContents(where.label, where.installedExecutable);
  // An identical unit file is not rewritten and unitUpdated stays false, while executableUpdated
  // may already be true.
  if (itemExists(where.unitFile) && FileManager::contentsOfFile(where.unitFile).asStringView() == contents) {
    return prepared;
  }
  markReloadPending(where.reloadPendingMarker);
  try {
    FileManager::writeAtomically(where.unitFile, bytesOf(contents));
  } catch (...) {
    // A second try makes sense only if an item at the path may have blocked the first; a failure
    // of the second try goes to the caller.
    if (!itemExists(where.unitFile)) throw;
    FileManager::removeItem(where.unitFile);
    FileManager::writeAtomically(where.unitFile, bytesOf(contents));
  }
  prepared.unitUpdated = true;
  return prepared;
}

// MARK: - systemctl

platform::Async<std::int32_t> LinkBrokerLauncher::runSystemctl(std::vector<std::string> arguments,
                                                               bool allowsNonzeroExit) {
  // Built before `arguments` is moved into the run; both error messages below begin with it.
  const std::string command = std::string(systemctlName) + " " + joined(arguments);
  // The search may throw ENOENT, which leaves this method directly because it happens outside the
  // try.
  const platform::URL executable = platform::URL::fileURLWithPath(systemctlOnSearchPath().string());
  // 4 s for the run, then SIGTERM, 1 s, SIGKILL, 1 s; the streams are read to
  // their end after an exit in time, for 1 s at most after a time-out.
  const pelmora::NSTask::TimeLimit limit(std::chrono::seconds(systemctlTimeLimitSeconds),
                                         pelmora::NSTask::ReaderWait::unlimited(),
                                         pelmora::NSTask::ReaderWait::upTo(1s));
  std::optional<pelmora::NSTask::Error> failure;
  try {
    co_await pelmora::NSTask::run(executable, std::move(arguments), std::nullopt, {},
                                  platform::TaskPriority::userInitiated, limit);
    co_return 0;
  } catch (const pelmora::NSTask::Error& error) {
    failure.emplace(error);
  }
  using Kind = pelmora::NSTask::Error::Stage::Kind;
  switch (failure->stage().kind()) {
    case Kind::nonZeroTermination:
      // Only a normal exit yields a status. A run ended by a signal throws even when nonzero exits
      // are allowed.
      if (allowsNonzeroExit && failure->stage().reason() == pelmora::NSTask::TerminationReason::exit) {
        co_return failure->stage().status();
      }
      throw NativeMethodError::executionFailed(command + " failed: " + failureDetail(*failure));
    case Kind::timedOut:
      throw NativeMethodError::executionFailed(command + " timed out after " +
                                               std::to_string(systemctlTimeLimitSeconds) + " seconds");
    case Kind::unableToStart:
      // The cause, when there is one, is raised in place of the task error that wraps it.
      if (failure->underlyingError()) failure->underlyingError()->raise();
      throw *failure;
    case Kind::standardOutputFailed:
    case Kind::standardErrorFailed:
    case Kind::outputUnfinished:
      throw *failure;
  }
  throw *failure;
}

// "is-active --quiet" answers by exit status alone: 0 means active, and an inactive unit gives 3,
// which reads as false. Nonzero exits are therefore allowed here, while a time-out or a failure to
// start systemctl still throws.
platform::Async<bool> LinkBrokerLauncher::isLaunchAgentLoaded(const std::string& unitName) {
  std::vector<std::string> arguments{"--user", "is-active", "--quiet", unitName};
  const std::int32_t status = co_await runSystemctl(std::move(arguments), true);
  co_return status == 0;
}

platform::Async<void> LinkBrokerLauncher::waitForLaunchAgentUnload(const std::string& unitName) {
  // If the fourth poll finds the service gone, three sleeps, about 300 ms, have gone by besides
  // the checks themselves.
  for (int poll = 1; poll <= unloadPolls; ++poll) {
    const bool loaded = co_await isLaunchAgentLoaded(unitName);
    if (!loaded) co_return;
    // No sleep follows the last poll, as no check would come after it: 20 polls have 19 sleeps
    // between them, about 1.9 s.
    if (poll < unloadPolls) co_await platform::ContinuousClock().sleep(100ms);
  }
  throw NativeMethodError::executionFailed(unloadTimeoutMessage);
}

// Enables and starts the unit, with one more try after a disable. After each failed try the state
// is asked, and an active service makes the failure moot. The error thrown at the end is that of
// the second try.
platform::Async<void> LinkBrokerLauncher::bootstrapLaunchAgent(const std::string& unitName) {
  // "enable" also has the service manager reload its unit files, so a rewritten unit needs no
  // separate daemon-reload.
  const std::vector<std::string> enable{"--user", "enable", "--now", unitName};
  std::exception_ptr failure;
  try {
    co_await runSystemctl(enable, false);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (isCancellation(failure)) std::rethrow_exception(failure);
  const bool loadedAfterFirst = co_await isLaunchAgentLoaded(unitName);
  if (loadedAfterFirst) co_return;

  try {
    std::vector<std::string> disable{"--user", "disable", "--now", unitName};
    co_await runSystemctl(std::move(disable), false);
  } catch (const platform::CancellationError&) {
    // Cancellation has to end the attempt here instead of leading on to the second try.
    throw;
  } catch (...) {
    // Only clears the way for the second try.
  }
  failure = nullptr;
  try {
    co_await runSystemctl(enable, false);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (isCancellation(failure)) std::rethrow_exception(failure);
  const bool loadedAfterSecond = co_await isLaunchAgentLoaded(unitName);
  if (loadedAfterSecond) co_return;
  std::rethrow_exception(failure);
}

// MARK: - Files

bool LinkBrokerLauncher::needsCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!FileManager::fileExists(to)) return true;
  const platform::FileAttributes source = FileManager::attributesOfItem(from);
  const platform::FileAttributes destination = FileManager::attributesOfItem(to);
  if (source.size != destination.size) return true;
  return !contentsEqual(from, to);
}

void LinkBrokerLauncher::removeQuarantine(const std::filesystem::path& path) {
  const std::string attribute(quarantineAttribute);
  if (::removexattr(path.c_str(), attribute.c_str()) == 0) return;
  const int error = errno;
  // No such attribute, or a file system without user attributes: nothing to remove.
  if (error == ENODATA || error == ENOTSUP) return;
  throw platform::Error::posix(error);
}

// Writes a path as one double-quoted word for ExecStart, escaping what systemd would otherwise
// interpret. For example, /opt/a "b" 50% becomes "/opt/a \"b\" 50%%".
std::string LinkBrokerLauncher::quotedCommandWord(const std::string& path) {
  constexpr std::string_view hexDigits = "0123456789abcdef";
  const auto escapeByte = [&](std::string& out, unsigned char byte) {
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0xF];
  };
  std::string word = "\"";
  const std::string_view text = path;
  std::size_t index = 0;
  while (index < text.size()) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte >= 0x80) {
      // A whole UTF-8 sequence stays as it is; a stray byte is escaped.
      std::size_t next = index;
      char32_t scalar = 0;
      // On success `next` stands past the sequence: a two-byte character at index 5 leaves it at
      // 7, and both bytes are copied unchanged.
      if (platform::utf8::decodeOne(text, next, scalar)) {
        word.append(text.substr(index, next - index));
        index = next;
      } else {
        escapeByte(word, byte);
        ++index;
      }
      continue;
    }
    switch (byte) {
      case '\\': word += "\\\\"; break;
      case '"': word += "\\\""; break;
      // systemd expands percent specifiers such as %h in this line, and a doubled sign stands for
      // a plain one.
      case '%': word += "%%"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // A raw newline would end the ExecStart line early. Byte 0x0A is written as \x0a, from
          // its high half 0 and its low half 10.
          escapeByte(word, byte);
        } else {
          word += static_cast<char>(byte);
        }
    }
    ++index;
  }
  word += '"';
  return word;
}

// prepareLaunchAgent() compares this text byte for byte with the file on disk, so a change to the
// wording here makes existing installations rewrite their unit and restart the service.
std::string LinkBrokerLauncher::unitFileContents(const std::string& label, const std::filesystem::path& executable) {
  std::string contents;
  contents += "[Unit]\n";
  contents += "Description=" + label + "\n";
  contents += "\n";
  contents += "[Service]\n";
  // With this type systemd counts the service as started only after the broker reports that it is
  // ready, so "enable --now" waits for that within the time limit of a systemctl run.
  contents += "Type=notify\n";
  contents += "ExecStart=" + quotedCommandWord(executable.string()) + "\n";
  // Brings the broker back after it exits by itself, but not after a stop through systemctl, so
  // stopThenCheck() is not undone.
  contents += "Restart=always\n";
  contents += "\n";
  contents += "[Install]\n";
  // This is the target "enable" links the unit to, so the broker also starts along with the user's
  // service manager.
  contents += "WantedBy=default.target\n";
  return contents;
}

}  // namespace tovel
