#include "Platform/ProcessIdentity.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

std::string procPath(pid_t pid, std::string_view leaf) {
  std::string path = "/proc/";
  path += std::to_string(pid);
  path += '/';
  path += leaf;
  return path;
}

/// The whole of a small /proc file; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[512];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

/// The fields of `pid`'s stat line after its command name (field 3 first),
/// as views into `line`, which holds the line read; nothing when it cannot
/// be read.
std::optional<std::vector<std::string_view>> statFields(pid_t pid, std::string& line) {
  if (pid <= 0) return std::nullopt;
  auto text = readSmallFile(procPath(pid, "stat"));
  if (!text) return std::nullopt;
  line = std::move(*text);
  return statLineFields(line);
}

/// Field `number` (3 or later) of a stat line's `fields` as a number.
template <class Number>
std::optional<Number> numericField(const std::vector<std::string_view>& fields, std::size_t number) {
  if (number < 3 || fields.size() <= number - 3) return std::nullopt;
  const std::string_view field = fields[number - 3];
  Number value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

#ifdef SO_PEERPIDFD
constexpr int kPeerPidDescriptorOption = SO_PEERPIDFD;
#else
constexpr int kPeerPidDescriptorOption = 77;  // the kernel's SO_PEERPIDFD (Linux 6.5)
#endif

/// Whether the pidfd `descriptor` names a process that has not been reaped.
bool descriptorNamesLiveProcess(int descriptor) {
  if (::syscall(SYS_pidfd_send_signal, descriptor, 0, nullptr, 0) == 0) return true;
  return errno == EPERM;  // runs, as someone we may not signal
}

}  // namespace

std::optional<std::vector<std::string_view>> statLineFields(std::string_view line) {
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  std::vector<std::string_view> fields;
  while (true) {
    const auto begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return fields;
}

std::optional<ucred> socketPeerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials;
}

ProcessDescriptor::~ProcessDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<unsigned long long> processStartTime(pid_t pid) {
  std::string line;
  const auto fields = statFields(pid, line);
  if (!fields) return std::nullopt;
  return numericField<unsigned long long>(*fields, 22);
}

bool processIsEnding(pid_t pid) {
  std::string line;
  const auto fields = statFields(pid, line);
  if (!fields || fields->empty()) return false;
  const std::string_view state = (*fields)[0];
  constexpr unsigned long kProcessExiting = 0x4;  // the kernel's PF_EXITING, in field 9
  const auto flags = numericField<unsigned long>(*fields, 9);
  return state == "Z" || state == "X" || (flags && (*flags & kProcessExiting) != 0);
}

std::optional<ProcessExecutable> processExecutable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string link = procPath(pid, "exe");
  struct stat status {};
  if (::stat(link.c_str(), &status) != 0) return std::nullopt;
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (target.ends_with(deletedSuffix)) target.erase(target.size() - deletedSuffix.size());
  return ProcessExecutable{std::move(target), static_cast<std::uint64_t>(status.st_dev),
                           static_cast<std::uint64_t>(status.st_ino)};
}

ProcessIdentity identifyProcess(pid_t pid, uid_t uid, gid_t gid) {
  ProcessIdentity identity;
  identity.pid = pid;
  identity.uid = uid;
  identity.gid = gid;
  const auto first = processStartTime(pid);
  if (!first) return identity;
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) identity.descriptor = std::make_shared<const ProcessDescriptor>(static_cast<int>(fd));
  identity.executable = processExecutable(pid);
  // Read last: when the number was reused meanwhile, the descriptor and the
  // executable may be another process's, and none of it counts.
  const auto last = processStartTime(pid);
  if (last && *last == *first) identity.startTime = first;
  return identity;
}

ProcessIdentity identifyProcessByDescriptor(const ucred& credentials, int descriptor) {
  ProcessIdentity identity;
  identity.pid = credentials.pid;
  identity.uid = credentials.uid;
  identity.gid = credentials.gid;
  if (descriptor < 0) return identity;  // gone: its number may be another's now
  identity.descriptor = std::make_shared<const ProcessDescriptor>(descriptor);
  // While the process lives its number is its own; read it, then check that
  // it still lives, so that nothing read belongs to a later process.
  if (!descriptorNamesLiveProcess(descriptor)) return identity;
  const auto first = processStartTime(identity.pid);
  if (!first) return identity;
  identity.executable = processExecutable(identity.pid);
  const auto last = processStartTime(identity.pid);
  if (last && *last == *first && descriptorNamesLiveProcess(descriptor)) identity.startTime = first;
  return identity;
}

std::optional<ProcessIdentity> identifySocketPeer(int fd) {
  const std::optional<ucred> credentials = socketPeerCredentials(fd);
  if (!credentials) return std::nullopt;
  int descriptor = -1;
  socklen_t size = sizeof descriptor;
  const bool named = ::getsockopt(fd, SOL_SOCKET, kPeerPidDescriptorOption, &descriptor, &size) == 0 && descriptor >= 0;
  if (!named && errno == ENOPROTOOPT) return identifyProcess(credentials->pid, credentials->uid, credentials->gid);
  // Without a descriptor the connector is gone.
  return identifyProcessByDescriptor(*credentials, named ? descriptor : -1);
}

bool processStillRuns(const ProcessIdentity& identity) {
  if (!identity.startTime) return false;
  if (identity.descriptor) {
    if (::syscall(SYS_pidfd_send_signal, identity.descriptor->get(), 0, nullptr, 0) == 0) return true;
    return errno == EPERM;  // runs, as someone we may not signal
  }
  return processStartTime(identity.pid) == identity.startTime;
}

}  // namespace platform
