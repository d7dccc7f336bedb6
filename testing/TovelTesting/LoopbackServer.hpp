#pragma once
// A tiny HTTP server on the loopback interface for the download tests: it
// answers each connection on a thread of its own with the test's handler.
// It keeps the head of every request it got, so a test can read the paths
// and headers sent (cookies among them); the helpers below build redirects,
// answers without a body (304, 404) and a stall that lasts until the server
// stops.
//
//   LoopbackServer server([](LoopbackServer& self, int connection, const std::string& request) {
//     const std::string path = LoopbackServer::requestPath(request);
//     if (path == "/old") LoopbackServer::send(connection, LoopbackServer::redirect(self.url("/new")));
//     else if (path == "/slow") self.stall();
//     else LoopbackServer::send(connection, LoopbackServer::response(200, "body"));
//   });

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

class LoopbackServer {
 public:
  /// Gets the connection and the request's head (up to the blank line).
  using Handler = std::function<void(LoopbackServer& server, int connection, const std::string& request)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on the loopback interface");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& thread : connections) thread.join();
    ::close(listener_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool isStopping() const { return stopping_; }
  int requestCount() const { return requests_; }

  /// The heads of the requests received so far, in the order they came.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

  /// Answers nothing and keeps the connection open until the server stops.
  void stall() const { pause(std::chrono::hours(1)); }

  /// The target of a request head ("/a/b?c" of "GET /a/b?c HTTP/1.1").
  static std::string requestPath(const std::string& request) {
    const std::size_t start = request.find(' ');
    if (start == std::string::npos) return {};
    const std::size_t end = request.find(' ', start + 1);
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }

  /// The value of the first header `name` (any letter case) of a request
  /// head, without surrounding spaces; none when it has none.
  static std::optional<std::string> requestHeader(const std::string& request, const std::string& name) {
    auto lowered = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    const std::string wanted = lowered(name) + ":";
    std::size_t at = request.find("\r\n");
    while (at != std::string::npos) {
      const std::size_t begin = at + 2;
      const std::size_t end = request.find("\r\n", begin);
      if (end == std::string::npos || end == begin) break;
      const std::string line = request.substr(begin, end - begin);
      if (lowered(line.substr(0, wanted.size())) == wanted) {
        std::string value = line.substr(wanted.size());
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
      }
      at = end;
    }
    return std::nullopt;
  }

  /// A redirect to `location` (302 unless told), with any further header
  /// lines ("Set-Cookie: a=1\r\n").
  static std::string redirect(const std::string& location, int status = 302, const std::string& headers = "") {
    return response(status, "", "Location: " + location + "\r\n" + headers);
  }

  /// Waits (in steps) until the server stops or `duration` passes.
  void pause(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopping_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  static bool send(int connection, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  /// The body of `request` (its head as the handler got it, with whatever
  /// of the body came along), read to its "Content-Length".
  std::string body(int connection, const std::string& request) const {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    std::string body = request.substr(end + 4);
    std::size_t length = 0;
    std::string head = request.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 17));
    }
    char buffer[4096];
    while (body.size() < length && !stopping_) {
      pollfd entry{connection, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    return body;
  }

  static std::string response(int status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
      pollfd entry{connection, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // A connection closed before its request's head was complete (a
    // browser's spare connection, a load stopped) asks nothing.
    if (request.find("\r\n\r\n") != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
      }
      ++requests_;
      handler_(*this, connection, request);
    }
    ::close(connection);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> heads_;
};

}  // namespace platform::testing
