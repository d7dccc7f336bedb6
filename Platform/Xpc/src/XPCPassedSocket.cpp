#include "XPCPassedSocket.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <set>
#include <set>
#include <string_view>

#include "Platform/Xpc/XPCRichError.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "XPCConnection.hpp"

namespace platform::xpc {
namespace passedsocket {

[[noreturn]] void failAdopting(std::string detail) {
  throw XPCRichError(XPCRichError::Kind::connectionInvalid, std::move(detail));
}

/// The passed descriptors already given to a listener (once closed, their
/// numbers may name anything), made on first use: a listener may start
/// while static objects are still being made.
struct GivenOut {
  std::mutex mutex;
  std::set<int> descriptors;
};
GivenOut& givenOut() {
  static GivenOut* const instance = new GivenOut();  // lives as long as the process
  return *instance;
}

/// How many sockets systemd passed, read once: each reading marks them all
/// close-on-exec again, and a number given out and closed may meanwhile name
/// another file.
int passedCount() {
  static const int count = std::max(::sd_listen_fds(0), 0);
  return count;
}

int takeServiceLock(const std::string& service, const std::filesystem::path& socket) {
  const std::filesystem::path lockPath = lockFileFor(socket);
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    failAdopting("Cannot open the lock of the XPC service \"" + service + "\": " + systemErrorText(errno));
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(lock);
    if (saved == EWOULDBLOCK) failAdopting("The XPC service \"" + service + "\" already has a live listener");
    failAdopting("Cannot lock the XPC service \"" + service + "\": " + systemErrorText(saved));
  }
  return lock;
}

/// The socket flag of a listening entry of /proc/net/unix (__SO_ACCEPTCON).
constexpr unsigned long kListeningFlag = 0x10000;
constexpr unsigned long kStreamType = 1;

/// The next field of `line` from `position` on (spaces skipped).
std::string_view nextField(std::string_view line, std::size_t& position) {
  while (position < line.size() && line[position] == ' ') ++position;
  const std::size_t start = position;
  while (position < line.size() && line[position] != ' ') ++position;
  return line.substr(start, position - start);
}

std::optional<unsigned long> hexField(std::string_view field) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace passedsocket

std::optional<ListeningSocket> adoptPassedSocket(const std::string& service, const std::filesystem::path& path) {
  passedsocket::GivenOut& givenOut = passedsocket::givenOut();
  std::lock_guard guard(givenOut.mutex);
  const int count = passedsocket::passedCount();
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (givenOut.descriptors.contains(fd)) continue;
    if (::sd_is_socket_unix(fd, SOCK_STREAM, 1, path.c_str(), 0) <= 0) continue;
    ListeningSocket result;
    result.lock = passedsocket::takeServiceLock(service, path);
    result.socket = fd;
    result.path = path;
    givenOut.descriptors.insert(fd);
    return result;
  }
  return std::nullopt;
}

namespace passedsocket {

/// The inodes of the sockets this process's listeners made (socket inode
/// numbers are not reused in practice). Made on first use: listeners may
/// start while static objects are still being made.
struct OwnSockets {
  std::mutex mutex;
  std::set<unsigned long> inodes;
};
OwnSockets& ownSockets() {
  static OwnSockets* const sockets = new OwnSockets();  // lives as long as the process
  return *sockets;
}

bool isOwnSocket(unsigned long inode) {
  OwnSockets& sockets = ownSockets();
  std::lock_guard lock(sockets.mutex);
  return sockets.inodes.contains(inode);
}

}  // namespace passedsocket

void noteOwnListeningSocket(int socket) {
  struct stat status {};
  if (::fstat(socket, &status) != 0) return;
  passedsocket::OwnSockets& sockets = passedsocket::ownSockets();
  std::lock_guard lock(sockets.mutex);
  sockets.inodes.insert(static_cast<unsigned long>(status.st_ino));
}

bool someoneListensAt(const std::filesystem::path& path) {
  // Lines: "<slot>: <references> <protocol> <flags> <type> <state> <inode> <path>",
  // the path absent for an unbound socket; the first line names the columns.
  std::ifstream table("/proc/net/unix");
  std::string line;
  if (!std::getline(table, line)) return false;
  while (std::getline(table, line)) {
    std::size_t position = 0;
    passedsocket::nextField(line, position);  // slot
    passedsocket::nextField(line, position);  // references
    passedsocket::nextField(line, position);  // protocol
    const std::optional<unsigned long> flags = passedsocket::hexField(passedsocket::nextField(line, position));
    const std::optional<unsigned long> type = passedsocket::hexField(passedsocket::nextField(line, position));
    passedsocket::nextField(line, position);  // state
    const std::string_view inodeText = passedsocket::nextField(line, position);
    if (!flags || !type || (*flags & passedsocket::kListeningFlag) == 0 || *type != passedsocket::kStreamType) continue;
    unsigned long inode = 0;
    auto [inodeEnd, inodeError] = std::from_chars(inodeText.data(), inodeText.data() + inodeText.size(), inode);
    if (inodeError == std::errc() && inodeEnd == inodeText.data() + inodeText.size() && passedsocket::isOwnSocket(inode)) {
      continue;
    }
    if (position < line.size() && std::string_view(line).substr(position + 1) == path.native()) return true;
  }
  return false;
}

}  // namespace platform::xpc
