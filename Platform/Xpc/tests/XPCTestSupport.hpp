#pragma once
// What the XPC test files share: a private socket folder per test, a value
// handed over once from a handler thread, and raw sockets at a service's
// path.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string>

#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/RawXPCPeer.hpp"

namespace platform::xpctest {

inline constexpr auto kGuard = std::chrono::seconds(20);

/// A value handed over once from a handler thread. Copies share it, so a
/// handler holds its own copy and never outlives what it sets.
template <class T>
class Handoff {
 public:
  void set(T value) const {
    std::lock_guard lock(inner_->mutex);
    if (!inner_->set) {
      inner_->set = true;
      inner_->promise.set_value(std::move(value));
    }
  }
  /// The value; a failure at the caller's line when none arrives in time.
  T get(std::source_location caller = std::source_location::current()) const { return get(kGuard, caller); }
  T get(std::chrono::seconds limit, std::source_location caller = std::source_location::current()) const {
    if (inner_->future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line())) << "nothing arrived";
      throw std::runtime_error("timed out");
    }
    return inner_->future.get();
  }
  bool isSet() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->set;
  }

 private:
  struct Inner {
    std::mutex mutex;
    bool set = false;
    std::promise<T> promise;
    std::shared_future<T> future = promise.get_future().share();
  };
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

/// A raw Unix socket bound at `path`, or -1 (and a failure) when it cannot be.
inline int boundSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

/// A raw Unix socket listening at `path` with room for `backlog` waiting
/// clients, or -1 (and a failure) when it cannot be.
inline int listeningSocket(const std::filesystem::path& path, int backlog) {
  const int fd = boundSocket(path);
  if (fd >= 0 && ::listen(fd, backlog) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

using platform::testing::closedByPeer;
using platform::testing::connectedSocket;
using platform::testing::openRawSession;
using platform::testing::sendAll;

/// Each test gets its own XPC socket folder.
class XPCFolderTest : public ::testing::Test {
 protected:
  XPCFolderTest() { environment_.set("XDG_RUNTIME_DIR", runtime_.path().string()); }

  /// A service name of the running test.
  static std::string service(const char* suffix = "") {
    return std::string("test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  }

  platform::testing::TemporaryDirectory runtime_;
  platform::testing::ScopedEnvironment environment_;
};

}  // namespace platform::xpctest
