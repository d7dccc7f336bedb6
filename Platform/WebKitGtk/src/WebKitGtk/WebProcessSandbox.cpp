#include "WebKitGtk/WebProcessSandbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Values/URL.hpp"

namespace platform::webkitgtk {
namespace {

const Logger& sandboxLog() {
  static const auto* logger = new Logger("tovel.platform.webkitgtk", "sandbox");
  return *logger;
}

/// The namespaces WebKitGTK gives a web content process, and the mounts
/// that need them (a fresh /proc needs the pid namespace).
std::vector<std::string> trialArguments() {
  return {"--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-ipc", "--unshare-net",
          "--ro-bind",         "/",             "/",             "--proc",        "/proc",
          "--dev",             "/dev",          "true"};
}

/// Why `path` cannot be run, or nothing.
std::optional<std::string> notRunnable(const std::filesystem::path& path, std::string_view package) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0) {
    return path.string() + " is missing or cannot be run (the " + std::string(package) + " package)";
  }
  return std::nullopt;
}

/// The first line bubblewrap wrote to its standard error, once it is gone.
std::string firstLine(const std::shared_ptr<Pipe>& errors) {
  const int descriptor = errors->fileHandleForReading()->fileDescriptor();
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
  std::array<char, 1024> buffer{};
  const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
  if (count <= 0) return {};
  std::string text(buffer.data(), static_cast<std::size_t>(count));
  text = text.substr(0, text.find('\n'));
  return text;
}

/// The end of one trial run, handed from the pool thread that reaps it.
struct TrialEnd {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool exited = false;
  int status = 0;
};

/// The inode of the pid namespace of the process `which` names ("self" or
/// a pid), or nothing.
std::optional<std::uint64_t> pidNamespaceOf(const std::string& which) {
  struct stat status {};
  if (::stat(("/proc/" + which + "/ns/pid").c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_ino);
}

/// The "NSpid" line of a process's status: its pid in each namespace from
/// the one of /proc's mount inward.
std::vector<pid_t> namespacePids(const std::filesystem::path& process) {
  std::ifstream status(process / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("NSpid:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::vector<pid_t> pids;
    long long pid = 0;
    while (fields >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }
  return {};
}

}  // namespace

std::optional<std::string> webProcessSandboxUnavailableReason(const WebProcessSandboxSettings& settings) {
  if (auto reason = notRunnable(settings.bubblewrap, "bubblewrap")) return reason;
  // Without the proxy WebKit ends this process when it starts the first
  // sandboxed web process (it puts the session bus behind the proxy).
  if (auto reason = notRunnable(settings.dbusProxy, "xdg-dbus-proxy")) return reason;

  auto process = Process::make();
  process->setExecutableURL(URL::fileURLWithPath(settings.bubblewrap.string()));
  process->setArguments(trialArguments());
  process->setStandardInput(FileHandle::nullDevice());
  process->setStandardOutput(FileHandle::nullDevice());
  auto errors = Pipe::make();
  process->setStandardError(errors);
  auto end = std::make_shared<TrialEnd>();
  process->setTerminationHandler([end](Process& ended) {
    std::lock_guard lock(end->mutex);
    end->done = true;
    end->exited = ended.terminationReason() == ProcessTerminationReason::exit;
    end->status = ended.terminationStatus();
    end->ended.notify_all();
  });
  try {
    process->launch();
  } catch (const std::exception& error) {
    return settings.bubblewrap.string() + " cannot be started: " + error.what();
  }
  std::unique_lock lock(end->mutex);
  if (!end->ended.wait_for(lock, settings.trialLimit, [&] { return end->done; })) {
    lock.unlock();
    process->kill();
    return settings.bubblewrap.string() + " did not finish a trial run within " +
           std::to_string(settings.trialLimit.count()) + " ms";
  }
  if (end->exited && end->status == 0) return std::nullopt;
  const bool exited = end->exited;
  const int status = end->status;
  lock.unlock();
  std::string reason = settings.bubblewrap.string() + (exited ? " exited with status " : " was ended by signal ") +
                       std::to_string(status) + " in a trial run";
  if (const auto said = firstLine(errors); !said.empty()) reason += ": " + said;
  return reason;
}

WebProcessSandbox::WebProcessSandbox(WebProcessSandboxSettings settings) : settings_(std::move(settings)) {}

bool WebProcessSandbox::isAvailable() {
  if (!available_) {
    const auto reason = webProcessSandboxUnavailableReason(settings_);
    available_ = !reason.has_value();
    if (reason) {
      sandboxLog().log(OSLogType::error,
                       "Web content processes run without WebKitGTK's sandbox: bubblewrap cannot start here (" +
                           *reason + ")");
    }
  }
  return *available_;
}

void WebProcessSandbox::apply(WebKitWebContext* context, const std::filesystem::path& extensionsDirectory) {
  if (!isAvailable()) return;
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // WebKit loads the extension from its folder inside the sandbox (WebKit
  // 2.50 gives the folder it is told of itself as well; this keeps it given
  // whichever way a version does it).
  std::error_code error;
  if (std::filesystem::is_directory(extensionsDirectory, error)) {
    webkit_web_context_add_path_to_sandbox(context, extensionsDirectory.c_str(), TRUE);
  }
}

pid_t visibleProcessIdentifier(pid_t pid, std::uint64_t pidNamespace) {
  if (pidNamespace == 0 || pidNamespaceOf("self") == pidNamespace) return pid;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pidNamespaceOf(name) != pidNamespace) continue;
    const auto pids = namespacePids(entry.path());
    if (pids.size() >= 2 && pids.back() == pid) return pids.front();
  }
  return 0;
}

}  // namespace platform::webkitgtk
