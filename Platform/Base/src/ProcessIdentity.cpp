#include "Platform/ProcessIdentity.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string_view>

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

}  // namespace

ProcessDescriptor::~ProcessDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<unsigned long long> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto line = readSmallFile(procPath(pid, "stat"));
  if (!line) return std::nullopt;
  // The command name may hold spaces and parentheses: fields count from the
  // last ')', which ends field 2.
  const auto close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*line).substr(close + 1);
  std::string_view field;
  for (int index = 3; index <= 22; ++index) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = rest.find_first_of(" \n");
    field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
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

bool processStillRuns(const ProcessIdentity& identity) {
  if (!identity.startTime) return false;
  if (identity.descriptor) {
    if (::syscall(SYS_pidfd_send_signal, identity.descriptor->get(), 0, nullptr, 0) == 0) return true;
    return errno == EPERM;  // runs, as someone we may not signal
  }
  return processStartTime(identity.pid) == identity.startTime;
}

}  // namespace platform
