/*
 * Starts command-line tools as child processes, awaits their end in coroutines, and looks up
 * folders and tools through environment variables. Both run functions share one shape: an EndWait
 * is tied to the process by its termination handler, the process is launched, and the coroutine
 * then suspends until that EndWait is decided. The capturing run reads the output to its end
 * before this wait, while the limited run starts a timer that competes to decide the same EndWait.
 * The lookups read the environment afresh at each call and pass over values that are not absolute
 * paths.
 */
#include "WorkspaceTools.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace platform::workspace {

namespace {

/// How a process ended, or nothing when the wait for it ran out first.
using Ending = std::optional<bool>;  // true: exited with 0

/// One wait for a process's end, resumed once: by the process's end or by
/// the end of the time limit, whichever comes first.
class EndWait {
 public:
  /// Keeps `ending` for the waiter (or hands it over, when it waits), unless
  /// the wait has already been decided.
  void decide(Ending ending) {
    // Moved out under the lock but resumed after it is released, so whatever the resumption sets
    // running never meets a held mutex_.
    std::optional<CheckedContinuation<Ending>> waiter;
    {
      std::lock_guard lock(mutex_);
      // The first decision stands. In runWithin the termination handler still fires when a tool
      // ends after its limit, and that late result is dropped here.
      if (decided_) return;
      decided_ = true;
      ending_ = ending;
      waiter = std::exchange(waiter_, std::nullopt);
    }
    if (waiter) waiter->resume(ending);
  }

  /// Called in the set-up of the waiter's continuation.
  void wait(CheckedContinuation<Ending> continuation) {
    std::unique_lock lock(mutex_);
    // The process may end before the coroutine gets this far. The kept ending then resumes it at
    // once; without this branch a quick tool would leave the waiter suspended for good.
    if (decided_) {
      const Ending ending = ending_;
      lock.unlock();
      continuation.resume(ending);
      return;
    }
    waiter_ = std::move(continuation);
  }

 private:
  std::mutex mutex_;
  bool decided_ = false;
  // Has a meaning only once decided_ is true, because an empty value is itself a decision: the
  // time limit ran out.
  Ending ending_;
  // Filled only when the waiter arrives before the decision, and emptied by decide, so the
  // continuation cannot be resumed twice.
  std::optional<CheckedContinuation<Ending>> waiter_;
};

std::shared_ptr<Process> makeProcess(const std::filesystem::path& tool, std::vector<std::string> arguments,
                                     const std::shared_ptr<EndWait>& wait) {
  auto process = Process::make();
  process->setExecutableURL(URL::fileURLWithPath(tool.string()));
  process->setArguments(std::move(arguments));
  process->setStandardInput(FileHandle::nullDevice());
  // The handler holds its own share of the EndWait, which therefore stays alive even when
  // runWithin has returned and the tool is still running.
  process->setTerminationHandler([wait](Process& ended) {
    // An end other than a normal exit counts as a failure, whatever status comes with it.
    wait->decide(ended.terminationReason() == ProcessTerminationReason::exit && ended.terminationStatus() == 0);
  });
  return process;
}

}  // namespace

namespace {

/// The absolute folder in `variable`, else `fallback` under $HOME.
std::optional<std::filesystem::path> homeFolder(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  // An empty or relative value is treated like an unset one: with XDG_CONFIG_HOME=conf and
  // HOME=/home/u the result is /home/u/.config.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> dataFolders() {
  std::vector<std::filesystem::path> folders;
  if (auto home = homeFolder("XDG_DATA_HOME", ".local/share")) folders.push_back(std::move(*home));
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable takes the default list just as an unset one does.
  std::string_view rest = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share/:/usr/share/";
  // Each round cuts off one entry, and the last one, without a colon, empties `rest`. "/a:b::/c"
  // gives /a and /c: "b" is relative and the entry between the two colons is empty.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  }
  return folders;
}

std::optional<std::filesystem::path> configHome() { return homeFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> cacheHome() { return homeFolder("XDG_CACHE_HOME", ".cache"); }

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For " \tab\n" first is 2 and the last non-blank is at 3, so the length is 3 - 2 + 1 = 2. The
  // last search cannot fail, since a non-blank was found above. The result points into the
  // caller's text and must not outlive it.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::filesystem::path> findTool(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty() || folder.front() != '/') continue;  // a relative entry would depend on our directory
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    // The error_code overload answers false for a missing file instead of throwing, so the search
    // goes on. The file check is needed beside X_OK because a directory can pass that test too.
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::filesystem::path requireTool(std::string_view name, std::string_view package) {
  if (auto found = findTool(name)) return *found;
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), std::string(name) + " was not found on the search path; install the " +
                                                        std::string(package) + " package");
  throw Error(std::string(NSPOSIXErrorDomain), ENOENT, std::move(info));
}

Async<CapturedRun> runCapturing(std::filesystem::path tool, std::vector<std::string> arguments) {
  auto ended = std::make_shared<EndWait>();
  auto process = makeProcess(tool, std::move(arguments), ended);
  auto output = Pipe::make();
  process->setStandardOutput(output);
  process->launch();  // closes our copy of the child's end
  auto reading = output->fileHandleForReading();
  // Reading comes before waiting for the end: a tool that fills the pipe blocks until someone
  // reads, so waiting first could last forever.
  auto read = performBlocking([reading] { return reading->readDataToEndOfFile(); });
  const Data bytes = co_await read;
  auto wait = withCheckedContinuation<Ending>([ended](CheckedContinuation<Ending> continuation) {
    ended->wait(std::move(continuation));
  });
  const Ending ending = co_await wait;
  CapturedRun run;
  // Only the termination handler decides this wait, as no timer is started here, so the fallback
  // is just a guard.
  run.succeeded = ending.value_or(false);
  run.output.assign(reinterpret_cast<const char*>(bytes.bytes().data()), bytes.bytes().size());
  co_return run;
}

Async<LimitedRun> runWithin(std::filesystem::path tool, std::vector<std::string> arguments, Duration limit) {
  auto ended = std::make_shared<EndWait>();
  auto process = makeProcess(tool, std::move(arguments), ended);
  process->setStandardOutput(FileHandle::nullDevice());
  process->launch();
  // The timer shares ownership of the EndWait and decides it with an empty ending. With a limit of
  // 2 s, a tool that exits with 1 after 1 s gives `failed`; one that exits with 0 after 3 s gives
  // `stillRunning`.
  Task<void> timer([ended, limit]() -> Async<void> {
    try {
      co_await ContinuousClock().sleep(limit);
    } catch (const CancellationError&) {
      co_return;  // the tool ended first
    }
    ended->decide(std::nullopt);
  });
  auto wait = withCheckedContinuation<Ending>([ended](CheckedContinuation<Ending> continuation) {
    ended->wait(std::move(continuation));
  });
  const Ending ending = co_await wait;
  // Ends the sleep early when the tool came first, so the timer does not linger for the rest of
  // the limit.
  timer.cancel();
  // Emptiness is tested before the value is read, as `false` inside the optional means a failed
  // run and not a missing one.
  if (!ending) co_return LimitedRun::stillRunning;
  co_return *ending ? LimitedRun::succeeded : LimitedRun::failed;
}

}  // namespace platform::workspace
