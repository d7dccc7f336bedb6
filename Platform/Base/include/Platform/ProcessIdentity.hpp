#pragma once
// A running process as the kernel names it: its number and credentials, when
// it started (which tells it from a later process given the same number), a
// pidfd that keeps naming exactly that process, and the executable file it
// runs. Peer checks read it once, when a socket peer connects, and compare
// against it later, so that a process that ended (or a new one that took its
// number) is never taken for the one that connected.
//
//   platform::ProcessIdentity peer = platform::identifyProcess(credentials.pid, credentials.uid, credentials.gid);
//   if (!peer.startTime) ...  // ended, or replaced while it was being read
//   if (platform::processStillRuns(peer)) ...

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The file a process executes: the path the kernel gives for it (a path
/// that was deleted or replaced since loses nothing here: device and inode
/// name the file that runs).
struct ProcessExecutable {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const ProcessExecutable&, const ProcessExecutable&) = default;
};

/// An open pidfd; closed when the last holder lets it go.
class ProcessDescriptor {
 public:
  explicit ProcessDescriptor(int fd) noexcept : fd_(fd) {}
  ~ProcessDescriptor();
  ProcessDescriptor(const ProcessDescriptor&) = delete;
  ProcessDescriptor& operator=(const ProcessDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

struct ProcessIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  /// Clock ticks after boot; absent when it could not be read, or when it
  /// changed while the identity was being read (the number was reused).
  std::optional<unsigned long long> startTime;
  /// A pidfd of the process, opened while it was known to be the one with
  /// `startTime`; absent when it could not be opened.
  std::shared_ptr<const ProcessDescriptor> descriptor;
  /// What it executes; absent when that could not be read.
  std::optional<ProcessExecutable> executable;

  /// Equal when they name the same process the same way (the descriptors
  /// themselves are not compared).
  friend bool operator==(const ProcessIdentity& a, const ProcessIdentity& b) noexcept {
    return a.pid == b.pid && a.uid == b.uid && a.gid == b.gid && a.startTime == b.startTime &&
           a.executable == b.executable;
  }
};

/// The fields of a stat line ("/proc/<pid>/stat") after the command name,
/// field 3 (the state) first, as views into `line`; nothing when it has no
/// command name. The command name may hold spaces and parentheses: fields
/// count from the last ')', which ends field 2.
std::optional<std::vector<std::string_view>> statLineFields(std::string_view line);

/// When `pid` started (clock ticks after boot, field 22 of its stat line);
/// nothing when it is gone or the line cannot be read.
std::optional<unsigned long long> processStartTime(pid_t pid);

/// Whether `pid` is on its way out: a zombie, or a process that is exiting
/// (it may still hold its descriptors, after it let go of its executable);
/// false when it cannot be read (gone).
bool processIsEnding(pid_t pid);

/// The executable `pid` runs (its "/proc/<pid>/exe"), with " (deleted)"
/// taken off the path; nothing when it cannot be read (gone, or not ours).
std::optional<ProcessExecutable> processExecutable(pid_t pid);

/// The peer of the connected Unix socket `fd` as the kernel named it when it
/// connected (SO_PEERCRED): its pid, uid and gid; nothing, with errno set,
/// when they cannot be read.
std::optional<ucred> socketPeerCredentials(int fd);

/// Reads the identity of `pid` whose credentials the caller has (from
/// `socketPeerCredentials`): the start time, then a pidfd and the executable, then the
/// start time again, last. When the two start times differ or the second
/// cannot be read, `startTime` is absent, so the rest is never trusted.
ProcessIdentity identifyProcess(pid_t pid, uid_t uid, gid_t gid);

/// The peer of the connected Unix socket `fd`, read as `identifyProcess`
/// does, but held by the pidfd the kernel gives for the process that
/// connected (SO_PEERPIDFD) where it has one: a connector that ended before
/// this is read, even one whose number another process took since, gets no
/// `startTime`. Without SO_PEERPIDFD the number SO_PEERCRED recorded is read
/// with `identifyProcess`. Nothing, with errno set, when the credentials
/// cannot be read.
std::optional<ProcessIdentity> identifySocketPeer(int fd);

/// The process a pidfd names, read as `identifySocketPeer` reads a connector
/// it holds by its pidfd: `credentials` are the ones the kernel gave with
/// `descriptor` (SO_PEERPIDFD, or SCM_PIDFD beside SCM_CREDENTIALS), and the
/// identity takes `descriptor` over. A process that ended before this is read
/// (even one whose number another process took since), or a `descriptor` of
/// -1 (the kernel gave none: the process had ended), gets no `startTime`.
ProcessIdentity identifyProcessByDescriptor(const ucred& credentials, int descriptor);

/// Whether the process `identity` names still runs: through its pidfd when
/// it has one, else by its number and start time.
bool processStillRuns(const ProcessIdentity& identity);

}  // namespace platform
