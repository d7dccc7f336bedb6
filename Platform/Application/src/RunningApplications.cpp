#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/IO/IOError.hpp"
#include "Platform/IO/ProcessExit.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/CodeIdentity.hpp"

namespace platform {

struct RunningApplication::Watch {
  std::optional<Task<void>> task;
  /// A duplicate of the pidfd the task waits on, for signals: the task owns
  /// the original and closes it when the wait ends.
  io::FileDescriptor signalTarget;
};

namespace {

/// The path of the executable `pid` runs, when it can be read.
std::optional<std::string> executablePathOf(pid_t pid) {
  auto executable = processExecutable(pid);
  if (!executable) return std::nullopt;
  return std::move(executable->path);
}

/// The applications made so far, so that one process has one object.
struct Known {
  struct Entry {
    unsigned long long startTime;
    std::weak_ptr<RunningApplication> application;
  };
  std::mutex mutex;
  std::map<pid_t, Entry> byProcess;
};

Known& known() {
  static Known* shared = new Known;  // alive for the whole process
  return *shared;
}

}  // namespace

RunningApplication::RunningApplication(std::optional<std::string> bundleIdentifier, int processIdentifier,
                                       std::optional<std::filesystem::path> bundlePath)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      processIdentifier_(processIdentifier),
      bundlePath_(std::move(bundlePath)) {
  declareProperty(std::string(NSRunningApplicationTerminatedKey),
                  [this]() -> CFTypeRef { return CFBoolean::get(isTerminated()); });
}

RunningApplication::~RunningApplication() {
  if (watch_ && watch_->task) watch_->task->cancel();
}

bool RunningApplication::terminate() { return sendSignal(SIGTERM); }

bool RunningApplication::forceTerminate() { return sendSignal(SIGKILL); }

bool RunningApplication::sendSignal(int signal) {
  if (!watch_ || !watch_->signalTarget) return false;
  // The descriptor lives as long as the application and names its process
  // alone: once that process is gone (reaped) the kernel refuses the signal
  // with ESRCH, whoever has its number now.
  return ::syscall(SYS_pidfd_send_signal, watch_->signalTarget.get(), signal, nullptr, 0) == 0;
}

bool RunningApplication::isTerminated() const { return terminated_.load(std::memory_order_acquire); }

void RunningApplication::markTerminated() {
  if (announced_.exchange(true, std::memory_order_acq_rel)) return;  // whoever notices first announces
  changeValue(NSRunningApplicationTerminatedKey, [this] { terminated_.store(true, std::memory_order_release); });
}

std::vector<std::shared_ptr<RunningApplication>> RunningApplication::runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
  std::vector<std::shared_ptr<RunningApplication>> found;
  std::error_code error;
  std::filesystem::directory_iterator processes("/proc", std::filesystem::directory_options::skip_permission_denied,
                                                error);
  if (error) return found;
  const pid_t itself = ::getpid();
  for (const auto& entry : processes) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parseError != std::errc() || end != name.data() + name.size() || pid <= 0) continue;

    auto executable = executablePathOf(pid);
    if (!executable) continue;
    auto folder = bundleFolderOfExecutable(*executable);
    if (!folder) continue;
    auto bundle = Bundle::withPath(*folder);
    if (!bundle || bundle->bundleIdentifier() != bundleIdentifier) continue;
    if (pid == itself) {
      found.push_back(current());
      continue;
    }
    auto started = processStartTime(pid);
    if (!started) continue;  // gone meanwhile
    if (auto application = watchedApplication(pid, *started, std::string(bundleIdentifier), *folder)) {
      found.push_back(std::move(application));
    }
  }
  return found;
}

std::shared_ptr<RunningApplication> RunningApplication::runningApplicationWithProcessIdentifier(int processIdentifier) {
  if (processIdentifier <= 0) return nullptr;
  if (processIdentifier == ::getpid()) return current();
  const auto started = processStartTime(processIdentifier);
  if (!started) return nullptr;
  const auto executable = executablePathOf(processIdentifier);
  if (!executable) return nullptr;
  std::optional<std::string> bundleIdentifier;
  const auto folder = bundleFolderOfExecutable(*executable);
  if (folder) {
    if (auto bundle = Bundle::withPath(*folder)) bundleIdentifier = bundle->bundleIdentifier();
  }
  return watchedApplication(processIdentifier, *started, std::move(bundleIdentifier),
                            folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt);
}

std::shared_ptr<RunningApplication> RunningApplication::watchedApplication(
    int pid, unsigned long long started, std::optional<std::string> bundleIdentifier,
    std::optional<std::filesystem::path> bundlePath) {
  Known& table = known();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.byProcess, [](const auto& known) { return known.second.application.expired(); });
  if (auto known = table.byProcess.find(pid); known != table.byProcess.end() && known->second.startTime == started) {
    if (auto application = known->second.application.lock()) return application;
  }
  io::FileDescriptor process;
  try {
    process = io::openProcess(pid);
  } catch (const io::IOError&) {
    return nullptr;  // gone meanwhile
  }
  // The number may have gone to a new process between the scan and the
  // pidfd: only the process that was scanned counts.
  if (processStartTime(pid) != started) return nullptr;
  io::FileDescriptor signalTarget(::fcntl(process.get(), F_DUPFD_CLOEXEC, 0));
  if (!signalTarget) return nullptr;  // out of descriptors: no half-made application
  auto application = std::make_shared<RunningApplication>(std::move(bundleIdentifier), pid, std::move(bundlePath));
  application->watch_ = std::make_unique<Watch>();
  application->watch_->signalTarget = std::move(signalTarget);
  auto held = std::make_shared<io::FileDescriptor>(std::move(process));
  std::weak_ptr<RunningApplication> weak = application;
  application->watch_->task.emplace(Task<void>::detached([weak, held]() -> Async<void> {
    try {
      auto wait = io::waitForProcessExit(std::move(*held));
      co_await std::move(wait);
    } catch (...) {
      co_return;  // cancelled: the application object went away
    }
    if (auto ended = weak.lock()) ended->markTerminated();
  }));
  table.byProcess.insert_or_assign(pid, Known::Entry{started, application});
  return application;
}

}  // namespace platform
