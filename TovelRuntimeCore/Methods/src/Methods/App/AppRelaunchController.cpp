/*
 * Restarts the app by forking a child that waits for the current process to end and then executes
 * the new program. scheduleRelaunch checks the parameters and queues a request;
 * launchScheduledRequests, called by the exit method or by a step run before the process ends,
 * takes the queue once and forks a child per request. The queue and the launched flag are guarded
 * by lock_. The parent prepares strings and argument arrays before the fork, because the child may
 * use only async-signal-safe calls.
 */
#include "TovelRuntimeCore/Methods/App/AppRelaunchController.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

extern char** environ;

namespace tovel {
namespace apprelaunch {

// The regular-file test is needed because folders usually pass the execute check as well.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// The file `program` names, found as the shell's `exec` finds it: a name
/// with "/" as it stands, another on the folders of PATH (the system's
/// default path when PATH is not set; an empty entry is the working folder).
std::string programFile(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), program);
    if (!S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) {
      throw std::system_error(EACCES, std::generic_category(), program);
    }
    return program;
  }
  std::string searchPath;
  if (const char* path = std::getenv("PATH")) {
    searchPath = path;
  } else {
    // The first call with no buffer returns the size including the closing NUL, and the second
    // fills the buffer. For "/bin:/usr/bin" the size is 14, and the cut at the first NUL leaves 13
    // characters.
    searchPath.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, searchPath.data(), searchPath.size());
    searchPath.resize(searchPath.find('\0') == std::string::npos ? searchPath.size() : searchPath.find('\0'));
  }
  std::string_view rest = searchPath;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
    // Must come before the step to the next entry: npos + 1 wraps to 0, so nothing would be
    // removed and the loop would not end. A PATH of ":/usr/bin" tries "./name" and then
    // "/usr/bin/name".
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  throw std::system_error(ENOENT, std::generic_category(), program + " was not found on PATH");
}

/// Closes every descriptor from `first` to `last`, both included.
void closeRange(int first, int last, int highestDescriptor) {
  // Covers the empty range that arises when the kept descriptor is 3 and the caller asks for 3 to
  // 2.
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0) return;
  // Used when the system call fails, for example on a kernel without it. The bound matters because
  // `last` may be INT_MAX.
  for (int fd = first; fd <= last && fd <= highestDescriptor; ++fd) ::close(fd);
}

/// The forked child: only async-signal-safe calls from here on.
[[noreturn]] void runRelaunchChild(int pidfd, int highestDescriptor, const char* file, char* const* argv,
                                   char* const* scriptArgv) {
  // Keeps the standard streams and the pidfd. With pidfd 7 the two calls close 3 to 6 and 8
  // upwards, so files and sockets of the old process do not leak into the new program.
  closeRange(3, pidfd - 1, highestDescriptor);
  closeRange(pidfd + 1, INT_MAX, highestDescriptor);

  // Ignored signals stay ignored across execve, so each is set back to its default here. SIGKILL
  // and SIGSTOP refuse the change.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);  // some refuse; fine
  // The blocked-signal mask also survives execve; without clearing it the new program could start
  // with signals blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::setsid();

  // A pidfd becomes readable when its process ends, so the wait without a timeout holds the new
  // program back until the old one is gone. An interrupted wait is repeated; another error ends
  // the child without launching.
  pollfd ended{pidfd, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&ended, 1, -1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) ::_exit(127);
  }
  ::close(pidfd);

  ::execve(file, argv, environ);
  // execve returns only on failure. ENOEXEC means an executable file in no known format, such as a
  // script without a "#!" line, which is then handed to the shell.
  if (errno == ENOEXEC) ::execve("/bin/sh", scriptArgv, environ);
  ::_exit(127);
}

}  // namespace apprelaunch

// Tries the given path, then the bundle's executable, then the first process argument. An empty
// path counts as absent at each stage, and the call throws when none is left.
std::string resolveRelaunchExecutablePath(const std::optional<std::string>& execPath) {
  if (execPath && !execPath->empty()) return *execPath;
  if (auto bundle = platform::Bundle::main()) {
    if (auto executable = bundle->executablePath(); executable && !executable->empty()) return *executable;
  }
  const auto arguments = platform::ProcessInfo::arguments();
  if (!arguments.empty() && !arguments.front().empty()) return arguments.front();
  throw NativeMethodError::executionFailed("Failed to resolve executable path for relaunch");
}

AppRelaunchController& AppRelaunchController::shared() {
  static auto* controller = new AppRelaunchController;  // kept for the life of the process
  return *controller;
}

AppRelaunchController::AppRelaunchController() {
  // The step is added when shared() is first used. The lambda calls shared() later, when the step
  // runs; calling it directly in this constructor would re-enter the static's initialization.
  AppTerminationRuntime::addStepBeforeProcessEnd([] { AppRelaunchController::shared().launchScheduledRequests(); });
}

void AppRelaunchController::scheduleRelaunch(const boost::json::object* params) {
  // Presence is checked apart from the value because the readers return none both for a missing
  // key and for a wrong type, and only the second is an error.
  const bool hasExecPath = params != nullptr && params->contains("execPath");
  const bool hasArgs = params != nullptr && params->contains("args");
  const auto execPath = appparams::string(params, "execPath");
  if (hasExecPath && !execPath) throw NativeMethodError::invalidParams("execPath must be a string");
  auto args = appparams::stringArray(params, "args");
  if (hasArgs && !args) throw NativeMethodError::invalidParams("args must be an array of strings");

  // Resolved now rather than at launch, so a failure still reaches the caller.
  ScheduledAppRelaunch relaunch{resolveRelaunchExecutablePath(execPath), {}};
  // Given arguments are used as they are, even an empty array. For a process started as "app --a",
  // no parameters gives "--a", while `execPath` alone gives no arguments, since the old ones
  // belong to another program.
  if (hasArgs) {
    relaunch.arguments = std::move(*args);
  } else if (!hasExecPath) {
    auto arguments = platform::ProcessInfo::arguments();
    if (!arguments.empty()) relaunch.arguments.assign(arguments.begin() + 1, arguments.end());
  }
  std::lock_guard guard(lock_);
  requests_.push_back(std::move(relaunch));
}

void AppRelaunchController::launchScheduledRequests() {
  std::vector<ScheduledAppRelaunch> taken;
  {
    std::lock_guard guard(lock_);
    // The flag is set only when there was something to launch, so an early call with an empty
    // queue does not use up the single launch.
    if (hasLaunchedScheduledRequests_ || requests_.empty()) return;
    taken = std::exchange(requests_, {});
    hasLaunchedScheduledRequests_ = true;
  }
  // Runs after the lock is released, so forking and logging do not hold up other users of the
  // queue.
  for (const auto& relaunch : taken) launch(relaunch);
}

// Catches all exceptions and logs them, so one request that fails does not stop the rest or the
// ending of the process.
void AppRelaunchController::launch(const ScheduledAppRelaunch& relaunch) {
  try {
    const std::string file = apprelaunch::programFile(relaunch.executablePath);

    // Everything the child needs is made before the fork.
    std::vector<std::string> words{relaunch.executablePath};
    // argv points into these strings, so `words` must not change once the pointers are taken. The
    // first word is the path as requested, not the file found on PATH.
    words.insert(words.end(), relaunch.arguments.begin(), relaunch.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string fileWord = file;
    std::vector<char*> scriptArgv{shell.data(), fileWord.data()};
    // Starts at 1 to skip the program name, whose place the file takes: "tool", "--a" becomes
    // "/bin/sh", "/usr/bin/tool", "--a".
    for (std::size_t index = 1; index < words.size(); ++index) scriptArgv.push_back(words[index].data());
    scriptArgv.push_back(nullptr);
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    // Limit for the fallback closing loop. An open-file limit of 1024 gives 1023; an unknown limit
    // or one of 1048576 and above gives 65536, which keeps the loop short.
    const int highestDescriptor = openMax > 0 && openMax < (1 << 20) ? static_cast<int>(openMax) - 1 : (1 << 16);

    // Opened before the fork so that it refers to this process; the child inherits the descriptor
    // and waits on it.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
    if (pidfd < 0) throw std::system_error(errno, std::generic_category(), "pidfd_open");
    const pid_t child = ::fork();
    if (child == 0) apprelaunch::runRelaunchChild(pidfd, highestDescriptor, file.c_str(), argv.data(), scriptArgv.data());
    // Saved at once because close() may overwrite errno before the fork result is checked.
    const int forkError = errno;
    ::close(pidfd);
    if (child < 0) throw std::system_error(forkError, std::generic_category(), "fork");
  } catch (...) {
    namespace Log = pelmora::Log;
    pelmora::logger::error(Log::Domains::app, "Failed to schedule app relaunch",
                           {.underlying = pelmora::AnyError::current(),
                            .submit = false,
                            .event = [&](Log::MessageEvent& event) {
                              event.metadata["execPath"] = relaunch.executablePath;
                            }});
  }
}

std::vector<ScheduledAppRelaunch> AppRelaunchController::scheduledRequests() const {
  // Returns a copy made under the lock, so the caller can read it while new requests arrive.
  std::lock_guard guard(lock_);
  return requests_;
}

void AppRelaunchController::resetForTesting() {
  std::lock_guard guard(lock_);
  requests_.clear();
  hasLaunchedScheduledRequests_ = false;
}

}  // namespace tovel
