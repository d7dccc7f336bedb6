#include "XPCServiceConnect.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "XPCRuntime.hpp"

extern char** environ;

namespace platform {
namespace {
std::mutex bundledDirectoryMutex;
std::optional<std::filesystem::path> bundledDirectory;
}  // namespace

void setBundledServicesDirectory(std::optional<std::filesystem::path> directory) {
  std::lock_guard lock(bundledDirectoryMutex);
  bundledDirectory = std::move(directory);
}

}  // namespace platform

namespace platform::xpc {
namespace {

using Kind = XPCRichError::Kind;

constexpr const char* kServiceNameVariable = "TOVEL_XPC_SERVICE_NAME";
constexpr const char* kAppVariable = "TOVEL_XPC_APP_PID";
constexpr const char* kReadyVariable = "TOVEL_XPC_READY_FD";
constexpr const char* kAppDescriptorVariable = "TOVEL_XPC_APP_PIDFD";
constexpr int kHandedReady = 3;
constexpr int kHandedApp = 4;
constexpr int kStartTimeoutMilliseconds = 10'000;

[[noreturn]] void fail(std::string detail) { throw XPCRichError(Kind::connectionInvalid, std::move(detail)); }

/// A connected socket, or -1 with errno set.
int tryConnect(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const SocketAddress address(path);
  if (!address.valid() || ::connect(fd, address.get(), address.size()) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

/// `fd` moved to a number of at least 10 (close-on-exec), so that placing it
/// at 3 in a child never leaves it close-on-exec.
int highDescriptor(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

std::filesystem::path bundledServicesDirectory() {
  {
    std::lock_guard lock(bundledDirectoryMutex);
    if (bundledDirectory) return *bundledDirectory;
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) fail("Cannot find the running executable: " + error.message());
  // <bundle>/Contents/MacOS/<executable> -> <bundle>/Contents/XPCServices
  return executable.parent_path().parent_path() / "XPCServices";
}

/// Whether the environment entry `entry` sets `name`.
bool isVariable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::string assignment(std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append(1, '=').append(value);
  return entry;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

/// Whether the listener at the other end of the connected `fd` is a process
/// on its way out: one that ends still listens until its descriptors close,
/// after it let go of its executable, so a connection made then reaches no
/// service.
bool listenerIsEnding(int fd) {
  const auto credentials = socketPeerCredentials(fd);
  // A process that is gone and left its socket to another is no service
  // ending: the peer check refuses it.
  return credentials && credentials->pid > 0 && processIsEnding(credentials->pid);
}

/// Waits (within the start limit) until no listener holds the lock beside
/// `socket`, so that a new one may take it.
void awaitListenerEnd(const std::filesystem::path& socket) {
  const int lock = ::open(lockFileFor(socket).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return;
  for (int waited = 0; waited < kStartTimeoutMilliseconds; waited += 5) {
    if (::flock(lock, LOCK_SH | LOCK_NB) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(lock);  // releases a shared lock taken
}

/// A pidfd of `pid` (close-on-exec), or -1 with errno set.
int openProcessDescriptor(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

/// The process a pidfd names, from its fdinfo; nothing when `fd` is no pidfd.
std::optional<pid_t> pidOfDescriptor(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (!line.starts_with("Pid:")) continue;
    std::string_view value = std::string_view(line).substr(4);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    pid_t pid = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

int startBundledService(const std::string& name, const std::filesystem::path& socketPath) {
  const std::filesystem::path executable = bundledServiceExecutable(name);
  if (::access(executable.c_str(), X_OK) != 0) {
    fail("The bundled XPC service \"" + name + "\" has no executable at " + executable.string());
  }
  // The service learns of our end through a pidfd of ours, which names this
  // process and no later one that is given its number.
  const int appDescriptor = highDescriptor(openProcessDescriptor(::getpid()));
  if (appDescriptor < 0) fail("Cannot start the XPC service \"" + name + "\": " + systemErrorText(errno));
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(appDescriptor);
    fail("Cannot start the XPC service \"" + name + "\": " + systemErrorText(saved));
  }
  const int readyWrite = highDescriptor(ready[1]);
  if (readyWrite < 0) {
    const int saved = errno;
    ::close(ready[0]);
    ::close(appDescriptor);
    fail("Cannot start the XPC service \"" + name + "\": " + systemErrorText(saved));
  }

  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (isVariable(text, kServiceNameVariable) || isVariable(text, kAppVariable) || isVariable(text, kReadyVariable) ||
        isVariable(text, kAppDescriptorVariable)) {
      continue;
    }
    variables.emplace_back(text);
  }
  variables.push_back(assignment(kServiceNameVariable, name));
  variables.push_back(assignment(kAppVariable, std::to_string(::getpid())));
  variables.push_back(assignment(kReadyVariable, std::to_string(kHandedReady)));
  variables.push_back(assignment(kAppDescriptorVariable, std::to_string(kHandedApp)));
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::string program = executable.string();
  char* arguments[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, readyWrite, kHandedReady);
  ::posix_spawn_file_actions_adddup2(&actions, appDescriptor, kHandedApp);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(readyWrite);
  ::close(appDescriptor);
  if (spawned != 0) {
    ::close(ready[0]);
    fail("Cannot start the XPC service \"" + name + "\": " + systemErrorText(spawned));
  }
  // Opened before anything can reap the child, so it names that process.
  const int childDescriptor = openProcessDescriptor(child);
  // The service lives on its own; its exit status is collected so that it
  // leaves no zombie behind.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();

  // Wait until it listens (one byte) or gives up (end of file).
  pollfd wait{ready[0], POLLIN, 0};
  int polled = 0;
  do {
    polled = ::poll(&wait, 1, kStartTimeoutMilliseconds);
  } while (polled < 0 && errno == EINTR);
  char byte = 0;
  const bool listening = polled == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!listening && childDescriptor >= 0) {
    // One that never listens serves nobody: it goes rather than linger.
    ::syscall(SYS_pidfd_send_signal, childDescriptor, SIGKILL, nullptr, 0);
  }
  closeQuietly(childDescriptor);
  if (!listening) {
    fail(polled == 0 ? "The XPC service \"" + name + "\" did not start listening in time"
                     : "The XPC service \"" + name + "\" ended before it listened");
  }
  const int fd = tryConnect(socketPath);
  if (fd < 0) fail("Cannot connect to the XPC service \"" + name + "\": " + systemErrorText(errno));
  return fd;
}

/// A non-negative number from the environment.
std::optional<int> descriptorVariable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  int fd = -1;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, fd);
  if (error != std::errc() || rest != end || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

std::filesystem::path bundledServiceExecutable(const std::string& name) {
  return bundledServicesDirectory() / (name + ".xpc") / "Contents" / "MacOS" / name;
}

std::optional<std::filesystem::path> expectedListenerExecutable(const ServiceTarget& target) {
  if (target.kind == ServiceTarget::Kind::bundled) return bundledServiceExecutable(target.name);
  return target.listenerExecutable;
}

XPCRichError listenerRefusal(const ServiceTarget& target, const std::string& why) {
  const char* what = target.kind == ServiceTarget::Kind::endpoint ? "endpoint" : "service";
  return XPCRichError(Kind::codeSigningRequirementFailed,
                      std::string("The listener of the XPC ") + what + " \"" + target.name + "\" is not that service: " + why);
}

void checkListeningSocketMaker(const ServiceTarget& target, uid_t maker) {
  if (maker != ::geteuid() && maker != 0) throw listenerRefusal(target, "it runs as another user");
}

void checkListenerPeer(const ServiceTarget& target, const std::filesystem::path& executable,
                       const XPCPeerCredentials& peer) {
  auto refuse = [&](const std::string& why) { throw listenerRefusal(target, why); };
  if (peer.uid != ::geteuid()) refuse("it runs as another user");
  // Without its start time the number may name another process by now, and
  // what was read about it may be that one's.
  if (!peer.startTime) refuse("its process could not be identified");
  if (!peer.executable) refuse("its executable could not be read");
  struct stat status {};
  if (::stat(executable.c_str(), &status) != 0) {
    refuse("the service has no executable at " + executable.string());
  }
  if (peer.executable->device != static_cast<std::uint64_t>(status.st_dev) ||
      peer.executable->inode != static_cast<std::uint64_t>(status.st_ino)) {
    refuse("it does not run " + executable.string());
  }
}

int connectToService(const ServiceTarget& target) {
  const bool bundled = target.kind == ServiceTarget::Kind::bundled;
  const std::filesystem::path path =
      bundled ? bundledServiceSocket(target.name, ::getpid()) : machServiceSocket(target.name);
  int fd = tryConnect(path);
  int saved = errno;
  if (fd >= 0 && bundled && listenerIsEnding(fd)) {
    // The service is ending (it crashed or quit): a new one takes its place.
    closeQuietly(fd);
    fd = -1;
    saved = ECONNREFUSED;
  }
  if (fd >= 0) return fd;
  if (bundled && (saved == ENOENT || saved == ECONNREFUSED)) {
    // One start at a time in this process; a start that raced ours wins.
    static std::mutex starting;
    std::lock_guard lock(starting);
    fd = tryConnect(path);
    if (fd >= 0 && !listenerIsEnding(fd)) return fd;
    closeQuietly(fd);
    awaitListenerEnd(path);
    return startBundledService(target.name, path);
  }
  if (saved == ENOENT || saved == ECONNREFUSED) {
    if (target.kind == ServiceTarget::Kind::endpoint) {
      fail("The XPC endpoint \"" + target.name + "\" has no live listener");
    }
    fail("The XPC service \"" + target.name + "\" has no live listener");
  }
  fail("Cannot connect to the XPC service \"" + target.name + "\": " + systemErrorText(saved));
}

ListeningSocket bindListeningSocket(const std::string& service, const std::filesystem::path& path) {
  ListeningSocket result;
  result.path = path;
  const std::filesystem::path lockPath = lockFileFor(path);
  result.lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (result.lock < 0) {
    fail("Cannot open the lock of the XPC service \"" + service + "\": " + systemErrorText(errno));
  }
  if (::flock(result.lock, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(result.lock);
    if (saved == EWOULDBLOCK) fail("The XPC service \"" + service + "\" already has a live listener");
    fail("Cannot lock the XPC service \"" + service + "\": " + systemErrorText(saved));
  }
  // Holding the lock, any socket file left at the path belongs to a
  // listener that has ended.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISSOCK(status.st_mode)) {
      ::close(result.lock);
      fail("The socket path of the XPC service \"" + service + "\" is taken by something that is not a socket");
    }
    ::unlink(path.c_str());
  }
  result.socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const SocketAddress address(path);
  if (result.socket < 0 || !address.valid() || ::bind(result.socket, address.get(), address.size()) != 0 ||
      ::listen(result.socket, SOMAXCONN) != 0) {
    const int saved = errno;
    closeQuietly(result.socket);
    ::close(result.lock);
    fail("Cannot listen for the XPC service \"" + service + "\": " + systemErrorText(saved));
  }
  noteOwnListeningSocket(result.socket);
  return result;
}

std::optional<ServiceStart> takeServiceStart(const std::string& service) {
  static std::atomic<bool> taken{false};
  const char* name = std::getenv(kServiceNameVariable);
  if (name == nullptr || service != name) return std::nullopt;
  const std::optional<int> app = descriptorVariable(kAppVariable);
  const std::optional<int> ready = descriptorVariable(kReadyVariable);
  const std::optional<int> appDescriptor = descriptorVariable(kAppDescriptorVariable);
  if (!app || *app <= 0 || !ready || ::fcntl(*ready, F_GETFD) < 0) return std::nullopt;
  if (!appDescriptor || pidOfDescriptor(*appDescriptor) != static_cast<pid_t>(*app)) return std::nullopt;
  if (taken.exchange(true)) return std::nullopt;
  ::fcntl(*ready, F_SETFD, FD_CLOEXEC);
  ::fcntl(*appDescriptor, F_SETFD, FD_CLOEXEC);
  return ServiceStart{static_cast<pid_t>(*app), *appDescriptor, *ready};
}

void reportServiceStart(ServiceStart start, bool listening) {
  if (!listening) {
    ::close(start.appDescriptor);
    ::close(start.ready);
    return;
  }
  // The app's pidfd becomes readable when the app ends. The watch lives as
  // long as the process, like the runtime it runs on.
  static boost::asio::posix::stream_descriptor* appWatch = nullptr;
  appWatch = new boost::asio::posix::stream_descriptor(Runtime::shared().io());
  boost::system::error_code error;
  appWatch->assign(start.appDescriptor, error);
  if (error) {
    // It could never tell when the app ends: the app learns that the
    // service gave up, and the service goes.
    ::close(start.appDescriptor);
    ::close(start.ready);
    ::kill(::getpid(), SIGTERM);
    return;
  }
  boost::asio::post(Runtime::shared().io(), [] {
    appWatch->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [](const boost::system::error_code& waited) {
                           if (waited != boost::asio::error::operation_aborted) ::kill(::getpid(), SIGTERM);
                         });
  });
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(start.ready, &byte, 1);
  ::close(start.ready);
}

}  // namespace platform::xpc
