/*
 * Signals processes by pid without hitting a stranger that has taken over the number. For a pid
 * file, the number is parsed, a descriptor is opened on the process, and its executable and
 * working directory are read from /proc and compared with the expected ones; only a full match is
 * killed. A child started through `platform::Process` needs no such comparison, since its running
 * state vouches for it. Both ways open the descriptor before they check, and signal through it.
 */
#include "TovelRuntimeCore/Backend/SupportProcess.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <system_error>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Text/ErrorNumberText.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

/// The size of the buffer a process's paths are read into.
constexpr std::size_t pathBufferSize = 4096;

std::optional<std::string> readProcessLink(std::int32_t pid, const char* entry) {
  if (pid < 1) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/" + entry;
  char buffer[pathBufferSize] = {};
  // `readlink` writes no terminating zero, so the view below takes its size from the returned
  // length. A process that has ended or may not be inspected gives -1 and thus no path.
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  std::string_view bytes(buffer, static_cast<std::size_t>(length));
  if (const auto zero = bytes.find('\0'); zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  return platform::utf8::repaired(bytes);
}

/// The path as the system reports a running process's paths: absolute, with
/// symbolic links resolved as far as the path exists.
std::string resolved(const fs::path& path) {
  // A relative path is completed from this process's current directory before its links are
  // resolved.
  return platform::FileManager::resolvingSymlinksInPath(fs::absolute(path).string());
}

// On failure this gives -1 with `errno` set, which the callers see as an invalid descriptor.
int openProcess(std::int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int signalProcess(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

std::optional<std::int32_t> SupportProcess::loadPid(const fs::path& file) {
  // A missing file is an ordinary case and stays silent; a file that exists but cannot be read is
  // logged.
  if (!platform::FileManager::fileExists(file)) return std::nullopt;
  std::string text;
  try {
    text = std::string(platform::FileManager::contentsOfFile(file).asStringView());
    // Thrown so that text that is not UTF-8 takes the same logged path as a failed read.
    if (!platform::utf8::isValid(text)) throw std::system_error(EILSEQ, std::generic_category());
  } catch (const std::system_error& failure) {
    logger::error(Log::Domains::app, {"Failed to load pid: ", platform::errorNumberText(failure.code().value())});
    return std::nullopt;
  }
  const std::string number = pelmora::trimmingWhitespacesAndNewlines(text);
  if (number.empty()) return std::nullopt;
  // A "+" is allowed before the digits; `from_chars` itself reads a "-".
  std::string_view digits = number;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  std::int32_t pid = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, pid, 10);
  // The whole text must be one number that fits: "12ab" stops early and 99999999999 is out of
  // range, so both give nothing. A negative number does pass here and is turned away by `kill`.
  if (error != std::errc() || end != last) return std::nullopt;
  return pid;
}

void SupportProcess::killProcessIfNeeded(const fs::path& pidFile, const SupportProcessIdentity& expected) {
  const auto pid = loadPid(pidFile);
  if (!pid) return;
  // A status of 0 does not prove a kill, because a process skipped over its identity gives 0 as
  // well.
  const std::int32_t status = kill(*pid, expected);
  logger::debug(Log::Domains::app, {"Attempted killing process with pid: ", std::to_string(*pid)},
                {.event = [&](Log::MessageEvent& event) { event.metadata["Kill exit code"] = status; }});
}

std::int32_t SupportProcess::kill(std::int32_t pid, const SupportProcessIdentity& expected) {
  if (pid < 1) return -1;
  // Everything below is about the process this descriptor refers to: once it
  // is open, a pid that is freed and reused cannot redirect the signal.
  platform::io::FileDescriptor process(openProcess(pid));
  if (!process.isValid()) return -1;
  // Read before the signal, because a process that is gone no longer has a group to ask for.
  const pid_t group = ::getpgid(pid);

  const auto executable = executablePath(pid);
  const auto directory = workingDirectory(pid);
  // An identity that cannot be read counts as a stranger's: no signal is sent, and the skip is not
  // reported as a failure.
  if (!executable || !directory) {
    logger::warning(Log::Domains::app, "Process identity unreadable, skipping kill",
                    {.event = [&](Log::MessageEvent& event) {
                      event.metadata["pid"] = std::to_string(pid);
                      event.metadata["expectedPath"] = expected.executablePath.string();
                      event.metadata["expectedWorkingDirectory"] = expected.workingDirectory.string();
                    }});
    return 0;
  }
  const std::string expectedExecutable = resolved(expected.executablePath);
  const std::string expectedDirectory = resolved(expected.workingDirectory);
  // Both paths must match as text, which is why the expected ones are resolved first. The same
  // executable running in another directory is left alone.
  if (*executable != expectedExecutable || *directory != expectedDirectory) {
    logger::warning(Log::Domains::app, "Process identity changed, skipping kill",
                    {.event = [&](Log::MessageEvent& event) {
                      event.metadata["pid"] = std::to_string(pid);
                      event.metadata["expectedPath"] = expectedExecutable;
                      event.metadata["actualPath"] = *executable;
                      event.metadata["expectedWorkingDirectory"] = expectedDirectory;
                      event.metadata["actualWorkingDirectory"] = *directory;
                    }});
    return 0;
  }

  if (signalProcess(process.get(), SIGKILL) != 0) return -1;
  // The group is killed only when the process leads it; otherwise it may hold unrelated processes,
  // even this one. ESRCH means that no member is left, which is the wanted result.
  if (group == pid && ::killpg(group, SIGKILL) != 0) return errno == ESRCH ? 0 : -1;
  return 0;
}

std::optional<std::string> SupportProcess::executablePath(std::int32_t pid) { return readProcessLink(pid, "exe"); }

std::optional<std::string> SupportProcess::workingDirectory(std::int32_t pid) { return readProcessLink(pid, "cwd"); }

bool SupportProcess::sendSignalIfRunning(platform::Process& task, int signal) {
  const pid_t pid = task.processIdentifier();
  if (pid < 1) return false;
  // Opened before the running check: the child is not reaped yet when the
  // check passes, so the descriptor is its own.
  platform::io::FileDescriptor process(openProcess(pid));
  if (!process.isValid() || !task.isRunning()) return false;
  // True means the signal was accepted, not that the process has acted on it or ended.
  return signalProcess(process.get(), signal) == 0;
}

void SupportProcess::createSupportDirectory(const fs::path& directory) {
  platform::FileManager::createDirectory(directory, true);
}

}  // namespace tovel
