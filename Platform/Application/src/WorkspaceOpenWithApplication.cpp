// Opening URLs with one application: an open request to its running copy,
// else a detached start of its executable with the URLs as arguments.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Application/WorkspaceOpenRequest.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/IO/ChildExit.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Values/UserInfo.hpp"

extern char** environ;

namespace platform {

namespace workspaceopen {

namespace fs = std::filesystem;

constexpr std::string_view requestPrefix = "app.tovel.workspace-open.";
constexpr std::string_view acknowledgementPrefix = "app.tovel.workspace-open-acknowledgement.";

Error openError(int code, std::string description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), std::move(description));
  return Error(std::string(NSPOSIXErrorDomain), code, std::move(info));
}

/// The integer `value` holds, if it holds one (a Boolean is none).
std::optional<std::int64_t> integerOf(const std::any& value) {
  if (std::any_cast<bool>(&value) != nullptr) return std::nullopt;
  return UserInfo::integerValue(value);
}

/// A URL text that parses and has a scheme.
std::optional<URL> absoluteURL(std::string_view text) {
  auto url = URL::fromString(text);
  if (!url || url->scheme().empty()) return std::nullopt;
  return url;
}

/// The bundle folder at `applicationURL` and its identifier.
struct TargetBundle {
  fs::path folder;
  std::string bundleIdentifier;
};

TargetBundle targetBundle(const URL& applicationURL) {
  if (!applicationURL.isFileURL() || applicationURL.path().empty()) {
    throw openError(EINVAL, "The application URL " + applicationURL.absoluteString() + " is not a file URL");
  }
  const fs::path folder = applicationURL.path();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw openError(ENOENT, "There is no application bundle at " + folder.string());
  }
  const auto bundle = Bundle::withPath(folder);
  const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (!identifier || identifier->empty()) {
    throw openError(ENOENT, "The application bundle at " + folder.string() + " has no bundle identifier");
  }
  return {folder, *identifier};
}

/// The bundle's executable: the file "CFBundleExecutable" names directly
/// inside its "Contents/MacOS" (a name that leads elsewhere does not count).
fs::path bundleExecutable(const fs::path& folder) {
  const auto bundle = Bundle::withPath(folder);
  const auto executable = bundle ? bundle->executablePath() : std::nullopt;
  std::error_code error;
  const fs::path macOS = fs::weakly_canonical(folder / "Contents" / "MacOS", error);
  const fs::path resolved = executable && !error ? fs::weakly_canonical(*executable, error) : fs::path();
  if (!executable || error || resolved.parent_path() != macOS || !fs::is_regular_file(resolved, error) ||
      ::access(resolved.c_str(), X_OK) != 0) {
    throw openError(ENOENT, "The application bundle at " + folder.string() + " has no executable");
  }
  return resolved;
}

/// One wait for the acknowledgement of one request, decided once: by the
/// acknowledgement or by the end of the wait.
class AcknowledgementWait {
 public:
  explicit AcknowledgementWait(std::weak_ptr<DistributedNotificationCenter> center) : center_(std::move(center)) {}

  void arm(CheckedContinuation<bool> continuation) {
    std::unique_lock lock(mutex_);
    if (decided_) {
      const bool value = value_;
      lock.unlock();
      continuation.resume(value);
      return;
    }
    continuation_ = std::move(continuation);
  }

  /// Keeps the observer's registration for removal; removes it at once when
  /// the wait is over already.
  void keepObserver(DistributedObserverToken token) {
    {
      std::lock_guard lock(mutex_);
      if (!decided_) {
        observer_ = token;
        return;
      }
    }
    if (const auto center = center_.lock()) center->removeObserver(token);
  }

  void decide(bool value) {
    std::optional<CheckedContinuation<bool>> continuation;
    std::optional<DistributedObserverToken> observer;
    {
      std::lock_guard lock(mutex_);
      if (decided_) return;
      decided_ = true;
      value_ = value;
      continuation = std::exchange(continuation_, std::nullopt);
      observer = std::exchange(observer_, std::nullopt);
    }
    if (observer) {
      if (const auto center = center_.lock()) center->removeObserver(*observer);
    }
    if (continuation) continuation->resume(value);
  }

 private:
  std::mutex mutex_;
  bool decided_ = false;
  bool value_ = false;
  std::optional<CheckedContinuation<bool>> continuation_;
  std::optional<DistributedObserverToken> observer_;
  std::weak_ptr<DistributedNotificationCenter> center_;
};

Async<void> endWaitAfter(std::shared_ptr<AcknowledgementWait> wait, Duration limit) {
  try {
    co_await ContinuousClock().sleep(limit);
  } catch (const CancellationError&) {
  }
  wait->decide(false);
}

/// Posts the open request to the process `pid` and waits for its
/// acknowledgement; true when it came in time.
Async<bool> requestOpen(const std::vector<URL>& urls, const std::string& bundleIdentifier, pid_t pid,
                        bool activates) {
  const auto center = DistributedNotificationCenter::defaultCenter();
  const std::string identifier = UUID().uuidString();
  UserInfoArray texts;
  for (const auto& url : urls) texts.emplace_back(url.absoluteString());
  UserInfo userInfo;
  userInfo.set(std::string(WorkspaceOpenRequest::urlsKey), std::move(texts));
  userInfo.set(std::string(WorkspaceOpenRequest::requestIdentifierKey), identifier);
  userInfo.set(std::string(WorkspaceOpenRequest::targetProcessIdentifierKey), static_cast<std::int64_t>(pid));
  userInfo.set(std::string(WorkspaceOpenRequest::activatesKey), activates);

  auto state = std::make_shared<AcknowledgementWait>(center);
  // The observer is in place before the post, so no acknowledgement comes
  // too early to be heard.
  state->keepObserver(center->addObserver(NotificationName(WorkspaceOpenRequest::acknowledgementName(identifier)),
                                          std::nullopt, NotificationSuspensionBehavior::deliverImmediately,
                                          [state](const Notification&) { state->decide(true); }));
  try {
    center->postNotificationName(NotificationName(WorkspaceOpenRequest::notificationName(bundleIdentifier)),
                                 std::nullopt, std::move(userInfo), true);
  } catch (const Error&) {
    state->decide(false);  // no acknowledgement can come: stop listening for one
    throw;
  }
  Task<void> timer([state]() -> Async<void> { co_await endWaitAfter(state, Workspace::openRequestAcknowledgementWait); },
                   TaskOptions().withName("workspace open request wait"));
  auto wait = withCheckedContinuation<bool>([state](CheckedContinuation<bool> continuation) {
    state->arm(std::move(continuation));
  });
  const bool acknowledged = co_await wait;
  timer.cancel();
  co_return acknowledged;
}

/// The posix_spawn objects, destroyed on every path.
struct DetachedSpawnSetup {
  DetachedSpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~DetachedSpawnSetup() {
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  DetachedSpawnSetup(const DetachedSpawnSetup&) = delete;
  DetachedSpawnSetup& operator=(const DetachedSpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

void checkSpawnStep(int result, const fs::path& executable) {
  if (result != 0) throw openError(result, "Cannot start " + executable.string() + ": " + std::strerror(result));
}

/// Whether the variable `entry` ("NAME=value") hands this process, as a
/// service, something that is not the started application's: the sockets
/// and notification socket of socket activation, the XPC service's launch state.
bool isServiceVariable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return name.starts_with("LISTEN_") || name == "NOTIFY_SOCKET" || name.starts_with("TOVEL_XPC_");
}

/// Reaps the started child `pid` when it ends.
void reapWhenEnded(pid_t pid) {
  Task<void>::detached(
      [pid]() -> Async<void> {
        try {
          co_await io::waitForChildExit(pid);
        } catch (const std::exception&) {
          // reaped elsewhere or the task was cancelled: nothing is owed to it
        }
      },
      TaskOptions().withName("started application exit"));
}

/// Starts `executable` with `arguments` in a session of its own, with its
/// standard streams on /dev/null, no other descriptor of this process and
/// this process's environment without its service variables; the caller
/// reaps the child (`reapWhenEnded`).
pid_t startDetached(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(executable.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  DetachedSpawnSetup setup;
  checkSpawnStep(::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                 executable);
  checkSpawnStep(::posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
                 executable);
  checkSpawnStep(::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
                 executable);
  checkSpawnStep(::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1), executable);
  sigset_t noSignals;
  ::sigemptyset(&noSignals);
  sigset_t defaults;  // every signal this process ignores is handled normally again
  ::sigfillset(&defaults);
  ::sigdelset(&defaults, SIGKILL);
  ::sigdelset(&defaults, SIGSTOP);
  checkSpawnStep(::posix_spawnattr_setsigmask(&setup.attributes, &noSignals), executable);
  checkSpawnStep(::posix_spawnattr_setsigdefault(&setup.attributes, &defaults), executable);
  checkSpawnStep(::posix_spawnattr_setflags(&setup.attributes,
                                            POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                 executable);
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!isServiceVariable(*entry)) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  pid_t pid = 0;
  checkSpawnStep(
      ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environment.data()),
      executable);
  return pid;
}

}  // namespace workspaceopen

std::string WorkspaceOpenRequest::notificationName(std::string_view bundleIdentifier) {
  return std::string(workspaceopen::requestPrefix) + std::string(bundleIdentifier);
}

std::string WorkspaceOpenRequest::acknowledgementName(std::string_view requestIdentifier) {
  return std::string(workspaceopen::acknowledgementPrefix) + std::string(requestIdentifier);
}

std::optional<WorkspaceOpenRequest> WorkspaceOpenRequest::receive(const Notification& notification,
                                                                  DistributedNotificationCenter& center) {
  if (!notification.userInfo) return std::nullopt;
  const UserInfo& info = *notification.userInfo;
  const std::any* target = info.find(targetProcessIdentifierKey);
  const auto pid = target != nullptr ? workspaceopen::integerOf(*target) : std::nullopt;
  if (!pid || *pid != static_cast<std::int64_t>(::getpid())) return std::nullopt;
  const auto identifier = info.string(requestIdentifierKey);
  if (!identifier || identifier->empty()) return std::nullopt;

  WorkspaceOpenRequest request;
  if (const std::any* list = info.find(urlsKey)) {
    if (const auto* entries = std::any_cast<UserInfoArray>(list)) {
      for (const auto& entry : *entries) {
        const auto* text = std::any_cast<std::string>(&entry);
        if (text == nullptr) continue;
        if (auto url = workspaceopen::absoluteURL(*text)) request.urls.push_back(std::move(*url));
      }
    }
  }
  if (request.urls.empty()) return std::nullopt;
  if (const std::any* activates = info.find(activatesKey)) {
    if (const auto* flag = std::any_cast<bool>(activates)) request.activates = *flag;
  }
  try {
    center.postNotificationName(NotificationName(acknowledgementName(*identifier)), std::nullopt, std::nullopt, true);
  } catch (const Error&) {
    return std::nullopt;  // unacknowledged, the requester counts it as not taken
  }
  return request;
}

std::vector<URL> WorkspaceOpenRequest::launchURLs(const std::vector<std::string>& arguments) {
  std::vector<URL> urls;
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument.empty() || argument.front() == '-') continue;
    if (auto url = workspaceopen::absoluteURL(argument)) urls.push_back(std::move(*url));
  }
  return urls;
}

Async<void> Workspace::openURLs(std::vector<URL> urls, URL applicationURL, WorkspaceOpenConfiguration configuration) {
  if (urls.empty()) throw workspaceopen::openError(EINVAL, "No URL to open");
  for (const auto& url : urls) {
    if (url.scheme().empty()) {
      throw workspaceopen::openError(EINVAL, "The URL " + url.absoluteString() + " has no scheme");
    }
  }
  const workspaceopen::TargetBundle target = workspaceopen::targetBundle(applicationURL);

  std::vector<pid_t> running;
  for (const auto& application : RunningApplication::runningApplicationsWithBundleIdentifier(target.bundleIdentifier)) {
    if (application && !application->isTerminated()) running.push_back(application->processIdentifier());
  }
  if (!running.empty()) {
    for (const pid_t pid : running) {
      const bool taken = co_await workspaceopen::requestOpen(urls, target.bundleIdentifier, pid, configuration.activates);
      if (taken) co_return;
    }
    throw workspaceopen::openError(ETIMEDOUT, "The running application " + target.bundleIdentifier +
                                                  " did not take the URLs");
  }

  std::vector<std::string> arguments;
  if (!configuration.activates) arguments.emplace_back(WorkspaceOpenRequest::launchWithoutActivationArgument);
  for (const auto& url : urls) arguments.push_back(url.absoluteString());
  workspaceopen::reapWhenEnded(workspaceopen::startDetached(workspaceopen::bundleExecutable(target.folder), arguments));
}

Async<std::shared_ptr<RunningApplication>> Workspace::openApplication(URL applicationURL,
                                                                      WorkspaceOpenConfiguration configuration) {
  const workspaceopen::TargetBundle target = workspaceopen::targetBundle(applicationURL);
  const fs::path executable = workspaceopen::bundleExecutable(target.folder);
  if (!configuration.createsNewApplicationInstance) {
    for (auto& application : RunningApplication::runningApplicationsWithBundleIdentifier(target.bundleIdentifier)) {
      if (application && !application->isTerminated()) co_return application;
    }
  }
  std::vector<std::string> arguments;
  if (!configuration.activates) arguments.emplace_back(WorkspaceOpenRequest::launchWithoutActivationArgument);
  const pid_t pid = workspaceopen::startDetached(executable, arguments);
  // Watched before it can be reaped: until then its number is its own, even
  // when it has ended already.
  std::shared_ptr<RunningApplication> started;
  std::error_code unresolved;
  fs::path folder = fs::canonical(target.folder, unresolved);  // as the running applications name it
  if (unresolved) folder = target.folder;
  if (const auto startTime = processStartTime(pid)) {
    started = RunningApplication::watchedApplication(pid, *startTime, target.bundleIdentifier, folder);
  }
  workspaceopen::reapWhenEnded(pid);
  // Without a descriptor left to watch it, the application is only described.
  if (!started) started = std::make_shared<RunningApplication>(target.bundleIdentifier, pid, folder);
  co_return started;
}

}  // namespace platform
