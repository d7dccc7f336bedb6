#pragma once
// A raw client of an XPC listener, for tests that play a peer the session
// library would never be: it connects, opens a session by hand (the
// preamble, then the answer to the listener's challenge), writes frames from
// whichever process holds the socket, and sees whether the listener closes it.
// And a raw listener that challenges one client and tells what it heard.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Xpc/XPCCoding.hpp"

namespace platform::testing {

inline constexpr auto kRawPeerGuard = std::chrono::seconds(20);

/// A raw client socket connected to `path`, or -1 (and a failure).
inline int connectedSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

/// Writes `bytes` to a socket whose peer may have closed it (no SIGPIPE);
/// false when not all of it went.
inline bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

/// Whether the peer of `fd` closes it within the guard time, whatever frames
/// it sends first.
inline bool closedByPeer(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kRawPeerGuard;
  std::uint8_t buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 1))) != 1) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0 && errno != EINTR) return false;
  }
  return false;
}

/// Reads exactly `size` bytes from `fd`; false when it ends first.
inline bool readExactly(int fd, std::uint8_t* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

/// The next frame a raw peer reads from `fd`; absent when the connection
/// ends first.
inline std::optional<xpc::Frame> readFrame(int fd) {
  std::array<std::uint8_t, xpc::kFrameHeaderLength> header{};
  if (!readExactly(fd, header.data(), header.size())) return std::nullopt;
  std::vector<std::uint8_t> body(xpc::decodeFrameLength(header));
  if (!readExactly(fd, body.data(), body.size())) return std::nullopt;
  return xpc::decodeFrameBody(body);
}

/// The answer to the listener's challenge a raw client read, as a whole
/// frame; empty (and a failure) when no challenge came.
inline std::vector<std::uint8_t> answerTo(const std::optional<xpc::Frame>& challenge) {
  if (!challenge || challenge->kind != xpc::FrameKind::challenge) {
    ADD_FAILURE() << "the listener sent no challenge";
    return {};
  }
  xpc::Frame answer;
  answer.kind = xpc::FrameKind::answer;
  answer.payload = challenge->payload;
  return xpc::encodeFrame(answer);
}

/// Opens a session on the raw connected socket `fd` as a client does:
/// writes the preamble, then answers the listener's challenge.
inline void openRawSession(int fd) {
  const std::string_view preamble = xpc::kConnectionPreamble;
  ASSERT_EQ(::write(fd, preamble.data(), preamble.size()), static_cast<ssize_t>(preamble.size()));
  const std::vector<std::uint8_t> answer = answerTo(readFrame(fd));
  ASSERT_EQ(::write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
}

/// The first frame other than the listener's challenge that the peer of
/// `fd` sends; absent when it closes the connection first (or sends nothing
/// within the guard time).
inline std::optional<xpc::Frame> frameBesidesTheChallenge(int fd) {
  timeval limit{static_cast<time_t>(kRawPeerGuard.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  while (true) {
    std::optional<xpc::Frame> frame = readFrame(fd);
    if (!frame || frame->kind != xpc::FrameKind::challenge) return frame;
  }
}

/// A challenge as a raw listener sends it first, which lets a client write.
inline std::vector<std::uint8_t> challengeFrame() {
  xpc::Frame challenge;
  challenge.kind = xpc::FrameKind::challenge;
  challenge.payload.emplace(std::string(xpc::kChallengeNonceKey), XPCData(xpc::kChallengeNonceLength, 0x5a));
  return xpc::encodeFrame(challenge);
}

/// Plays a listener on the listening socket `listening` for one client, on a
/// thread of its own (the client's activation waits for the challenge):
/// accepts, reads the preamble, writes a challenge and reads on until the
/// client closes the connection. What the client wrote, the preamble
/// included; empty when no client came or it wrote less than the preamble.
inline std::future<std::vector<std::uint8_t>> challengeOneClient(int listening) {
  return std::async(std::launch::async, [listening] {
    std::vector<std::uint8_t> heard;
    pollfd waiting{listening, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kRawPeerGuard).count())) != 1) return heard;
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return heard;
    timeval limit{static_cast<time_t>(kRawPeerGuard.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    heard.resize(xpc::kConnectionPreamble.size());
    if (!readExactly(fd, heard.data(), heard.size()) || !sendAll(fd, challengeFrame())) {
      ::close(fd);
      return std::vector<std::uint8_t>();
    }
    std::uint8_t buffer[4096];
    for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      heard.insert(heard.end(), buffer, buffer + got);
    }
    ::close(fd);
    return heard;
  });
}

/// The preamble alone, as a client that wrote nothing else was heard.
inline std::vector<std::uint8_t> preambleAlone() {
  return {xpc::kConnectionPreamble.begin(), xpc::kConnectionPreamble.end()};
}

/// Runs `job` in a forked child that ends right after it (only
/// async-signal-safe calls belong in it); false when the child did not end
/// with success.
inline bool inForkedChild(const std::function<bool()>& job) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(job() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// The socket `fd` connected to `path` by a forked child that ends at once:
/// the kernel names that child, gone, as the connection's peer.
inline void connectFromEndedChild(int fd, const std::filesystem::path& path) {
  EXPECT_TRUE(inForkedChild([&] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }));
}

/// The preamble followed by `frame`, as a client writes them before it has
/// read the listener's challenge.
inline std::vector<std::uint8_t> preambleAnd(const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> bytes(xpc::kConnectionPreamble.begin(), xpc::kConnectionPreamble.end());
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

}  // namespace platform::testing
