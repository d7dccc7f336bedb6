/*
 * Starts a child program with posix_spawn, passes signals to it and reports how it ended. The
 * setters store the configuration under mutex_. launch() turns it into argv, envp and file
 * actions, spawns the child and starts a detached task that waits for the exit and finishes in
 * didExit(). That records the result and calls the termination handler. The same mutex guards
 * configuration and run state. An object launches at most one child, and of the settings only the
 * termination handler still matters after launch(), because it is read when the child ends.
 */
#include "Platform/Process/Process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/IO/ChildExit.hpp"

// POSIX leaves declaring this variable to the program. launch() passes it on when no environment
// was set.
extern char** environ;

namespace platform {
namespace {

// With SIGPIPE ignored, writing to a child that has closed its input fails with EPIPE instead of
// ending this process. A signal's disposition belongs to the whole process, so one call covers all
// threads, and call_once keeps later launches from overwriting a handler installed since.
void ignoreSigpipeProcessWide() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

// The posix_spawn objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  // A copy would make two destructors destroy the same spawn objects.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The posix_spawn functions return the error number instead of setting errno, so the return value
// itself is what gets thrown.
void check(int error) {
  if (error != 0) throw Error::posix(error);
}

/// The descriptor the child gets for `stream` (its input end when `input`);
/// -1 to inherit.
int childEnd(const Process::Stream& stream, bool input) {
  if (const auto* pipe = std::get_if<std::shared_ptr<Pipe>>(&stream)) {
    const auto& handle = input ? (*pipe)->fileHandleForReading() : (*pipe)->fileHandleForWriting();
    const int number = handle->fileDescriptor();
    // A closed handle reports a negative number. Returning that would read as "inherit" in
    // launch(), so it becomes an error instead.
    if (number < 0) throw Error::posix(EBADF);
    return number;
  }
  if (const auto* handle = std::get_if<std::shared_ptr<FileHandle>>(&stream)) {
    const int number = (*handle)->fileDescriptor();
    if (number < 0) throw Error::posix(EBADF);
    return number;
  }
  return -1;
}

/// Closes this process's copy of the end a pipe gave the child.
void closeChildEnd(const Process::Stream& stream, bool input) {
  // Only pipes are touched; a FileHandle given as a stream stays open for its owner. While this
  // process still held a pipe's writing end, a reader of the child's output would not see the end
  // of the data.
  if (const auto* pipe = std::get_if<std::shared_ptr<Pipe>>(&stream)) {
    const auto& handle = input ? (*pipe)->fileHandleForReading() : (*pipe)->fileHandleForWriting();
    // launch() calls this when the child already runs but its exit is not yet watched, so an
    // exception must not escape here.
    try {
      handle->close();
    } catch (const Error&) {
      // The descriptor is released whatever close(2) reported.
    }
  }
}

}  // namespace

// Ownership by a shared_ptr is what lets launch() obtain one to itself through weak_from_this().
std::shared_ptr<Process> Process::make() { return std::make_shared<Process>(); }

void Process::setExecutableURL(std::optional<URL> url) {
  std::lock_guard lock(mutex_);
  executableURL_ = std::move(url);
}
// The getters return copies, so callers hold no reference into state that another thread may
// change under the lock.
std::optional<URL> Process::executableURL() const {
  std::lock_guard lock(mutex_);
  return executableURL_;
}
void Process::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(mutex_);
  arguments_ = std::move(arguments);
}
std::vector<std::string> Process::arguments() const {
  std::lock_guard lock(mutex_);
  return arguments_;
}
// nullopt makes the child inherit this process's environment; a map replaces it entirely, so an
// empty map gives an empty environment.
void Process::setEnvironment(std::optional<std::map<std::string, std::string>> environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}
std::optional<std::map<std::string, std::string>> Process::environment() const {
  std::lock_guard lock(mutex_);
  return environment_;
}
void Process::setCurrentDirectoryURL(std::optional<URL> url) {
  std::lock_guard lock(mutex_);
  currentDirectoryURL_ = std::move(url);
}
std::optional<URL> Process::currentDirectoryURL() const {
  std::lock_guard lock(mutex_);
  return currentDirectoryURL_;
}
void Process::setQualityOfService(QualityOfService qos) {
  std::lock_guard lock(mutex_);
  qos_ = qos;
}
QualityOfService Process::qualityOfService() const {
  std::lock_guard lock(mutex_);
  return qos_;
}
void Process::setStandardInput(Stream stream) {
  std::lock_guard lock(mutex_);
  standardInput_ = std::move(stream);
}
void Process::setStandardOutput(Stream stream) {
  std::lock_guard lock(mutex_);
  standardOutput_ = std::move(stream);
}
void Process::setStandardError(Stream stream) {
  std::lock_guard lock(mutex_);
  standardError_ = std::move(stream);
}
Process::Stream Process::standardInput() const {
  std::lock_guard lock(mutex_);
  return standardInput_;
}
Process::Stream Process::standardOutput() const {
  std::lock_guard lock(mutex_);
  return standardOutput_;
}
Process::Stream Process::standardError() const {
  std::lock_guard lock(mutex_);
  return standardError_;
}
// didExit() reads the handler when the child ends, so it can still be replaced while the child
// runs. One set after that is not called.
void Process::setTerminationHandler(TerminationHandler handler) {
  std::lock_guard lock(mutex_);
  terminationHandler_ = std::move(handler);
}
Process::TerminationHandler Process::terminationHandler() const {
  std::lock_guard lock(mutex_);
  return terminationHandler_;
}

void Process::launch() {
  // The exit task captures this pointer, which keeps the object alive until the child has ended
  // even if the caller drops its own.
  std::shared_ptr<Process> self = weak_from_this().lock();
  precondition(self != nullptr, "A process is launched through the shared pointer of Process::make()");
  ignoreSigpipeProcessWide();

  // Held until the new state is recorded, so two concurrent launches cannot both pass the check
  // below.
  std::unique_lock lock(mutex_);
  // launched_ is set only after a successful spawn, so a launch that threw may be tried again.
  precondition(!launched_, "The process was launched already");
  if (!executableURL_ || !executableURL_->isFileURL() || executableURL_->path().empty()) {
    throw Error::posix(EINVAL);
  }
  std::string path = executableURL_->path();
  std::vector<std::string> argumentTexts;
  argumentTexts.reserve(arguments_.size() + 1);
  // By convention argv[0] is the program itself: /bin/sh with the arguments -c and "exit 7"
  // becomes {"/bin/sh", "-c", "exit 7", nullptr}.
  argumentTexts.push_back(path);
  argumentTexts.insert(argumentTexts.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  // The pointers lead into argumentTexts, so they are taken only once it has stopped growing, and
  // it must outlive the spawn call.
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentTexts;
  std::vector<char*> envp;
  if (environment_) {
    for (const auto& [key, value] : *environment_) environmentTexts.push_back(key + "=" + value);
    // A second pass, because a push_back in the first could move the strings and leave earlier
    // pointers dangling.
    for (std::string& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }

  SpawnSetup setup;
  const int inputEnd = childEnd(standardInput_, true);
  const int outputEnd = childEnd(standardOutput_, false);
  const int errorEnd = childEnd(standardError_, false);
  // The dup2 actions run in the child, so this process keeps its own standard streams. A stream
  // without an end gets no action and is inherited.
  if (inputEnd >= 0) check(::posix_spawn_file_actions_adddup2(&setup.actions, inputEnd, STDIN_FILENO));
  if (outputEnd >= 0) check(::posix_spawn_file_actions_adddup2(&setup.actions, outputEnd, STDOUT_FILENO));
  if (errorEnd >= 0) check(::posix_spawn_file_actions_adddup2(&setup.actions, errorEnd, STDERR_FILENO));
  if (currentDirectoryURL_) {
    // Changes the directory in the child only. A missing directory shows up as an error of
    // posix_spawn below.
    check(::posix_spawn_file_actions_addchdir_np(&setup.actions, currentDirectoryURL_->path().c_str()));
  }
  // A child inherits the calling thread's signal mask and, across exec, ignored signals. Without
  // these two sets it would start with SIGPIPE ignored, as set up above, and with whatever the
  // caller had blocked.
  sigset_t noSignals;
  ::sigemptyset(&noSignals);
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  check(::posix_spawnattr_setsigmask(&setup.attributes, &noSignals));
  check(::posix_spawnattr_setsigdefault(&setup.attributes, &defaults));
  // The two calls above only store the sets; posix_spawn applies them because of these flags.
  check(::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  pid_t pid = 0;
  // The path is used as given, without a PATH search. A failure throws before launched_ and pid_
  // change, so the object still counts as not launched.
  check(::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                      environment_ ? envp.data() : environ));

  // Nobody else reaps this child, so its pid cannot be reused before this.
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  // Failing to get a pidfd does not fail the launch; signal() then uses the pid.
  if (pidfd >= 0) pidfd_.reset(static_cast<int>(pidfd));
  launched_ = true;
  pid_ = pid;
  closeChildEnd(standardInput_, true);
  closeChildEnd(standardOutput_, false);
  closeChildEnd(standardError_, false);
  lock.unlock();

  // The exit is watched on a queue of its own rather than on the shared task
  // pool: a caller that blocks a pool thread until the child has ended (even
  // every pool thread at once) must still learn of the end.
  const DispatchQueue exitQueue("child exit");
  Task<void>::detached(
      [self, pid]() -> Async<void> {
        std::optional<io::ExitStatus> status;
        try {
          status = co_await io::waitForChildExit(pid);
        } catch (const std::exception& error) {
          reportWarning(std::string("Waiting for child ") + std::to_string(pid) +
                        " through its pidfd failed, waiting with waitpid: " + error.what());
        }
        // The fallback stands after the try block because co_await is not allowed inside a catch
        // handler.
        if (!status) {
          auto wait = performBlocking([pid] {
            int raw = 0;
            pid_t result = -1;
            do {
              result = ::waitpid(pid, &raw, 0);
            } while (result < 0 && errno == EINTR);
            if (result < 0) {  // reaped by someone else: its status is lost
              reportError("Child " + std::to_string(pid) + " was reaped elsewhere; its exit status is lost");
              // The real status cannot be recovered, so a made-up one is returned to let didExit()
              // run and the handler learn of the end.
              return io::ExitStatus::signaled(SIGKILL);
            }
            // On Linux, exit code 3 arrives as raw 0x0300 and yields exited(3), while death by
            // signal 9 arrives as raw 9 and yields signaled(9).
            if (WIFSIGNALED(raw)) return io::ExitStatus::signaled(WTERMSIG(raw));
            return io::ExitStatus::exited(WEXITSTATUS(raw));
          });
          status = co_await wait;
        }
        self->didExit(status->kind == io::ExitStatus::Kind::signaled, status->value);
      },
      TaskOptions().withIsolation(exitQueue.executor()).withName("child exit"));
}

// Runs once the child has been waited for; `value` is a signal number when `signaled`, an exit
// code otherwise.
void Process::didExit(bool signaled, int value) {
  TerminationHandler handler;
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
    status_ = value;
    reason_ = signaled ? TerminationReason::uncaughtSignal : TerminationReason::exit;
    // Closed under the lock that signal() takes, so no signal can go through a descriptor number
    // that has since been reused.
    pidfd_.reset();
    handler = terminationHandler_;
  }
  // Called after the lock is released and the state is recorded, because handlers call accessors
  // such as terminationStatus(), which take the lock and require exited_.
  if (handler) handler(*this);
}

// Zero until a launch succeeds; the number stays readable after the exit.
pid_t Process::processIdentifier() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

bool Process::isRunning() const {
  std::lock_guard lock(mutex_);
  return launched_ && !exited_;
}

// Read it together with terminationReason(): 9 can be an exit code or the number of the signal
// that ended the child.
int Process::terminationStatus() const {
  std::lock_guard lock(mutex_);
  precondition(exited_, "The process has not exited yet");
  return status_;
}

Process::TerminationReason Process::terminationReason() const {
  std::lock_guard lock(mutex_);
  precondition(exited_, "The process has not exited yet");
  return reason_;
}

void Process::terminate() { signal(SIGTERM); }
void Process::interrupt() { signal(SIGINT); }
void Process::kill() { signal(SIGKILL); }

// Does nothing before the launch or once the exit is recorded, when the pid may already belong to
// another process. A pidfd keeps referring to this child, so it is preferred. Errors from either
// call are not reported.
void Process::signal(int number) {
  std::lock_guard lock(mutex_);
  if (!launched_ || exited_) return;
  if (pidfd_) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0);
  } else {
    ::kill(pid_, number);  // no pidfd (an old kernel): the pid is the only way
  }
}

}  // namespace platform
