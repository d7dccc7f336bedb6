#pragma once
// A real node backend for the web-contents tests, on the backend host's own
// connection: it records what it reads and answers decision requests as the
// test plans (fixtures/webcontents-backend.js).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "Backend/BackendTestSupport.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "WebView/EarlierWebContentsEventsSent.hpp"

namespace tovel::testing {

class WebContentsBackend {
 public:
  WebContentsBackend() : node_(TovelIPC::nodeStdio(), "WebView/fixtures/webcontents-backend.js") {}
  ~WebContentsBackend() {
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }
  WebContentsBackend(const WebContentsBackend&) = delete;
  WebContentsBackend& operator=(const WebContentsBackend&) = delete;

  /// How the backend answers, by method (see the fixture).
  void plan(const std::string& planJSON) {
    onMain([planJSON]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->sendEventData("test:plan", planJSON);
    });
  }

  /// Every message the backend has read so far: {method, params, request}.
  boost::json::array received() {
    const std::string text = onMain([]() -> platform::Async<std::string> {
      co_return co_await TovelIPC::nodeStdio()->send<std::string>("test:received");
    });
    return boost::json::parse(text).as_array();
  }

  /// The messages once at least `count` have arrived.
  boost::json::array waitForReceived(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      boost::json::array messages = received();
      if (messages.size() >= count || std::chrono::steady_clock::now() > deadline) return messages;
      platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
  }
  /// The messages (as `describeReceived` lines) whose method begins with
  /// `prefix`, once at least `count` of them have arrived (at most 20 s).
  /// The lines beginning with `prefix` and holding `containing`, once there
  /// are `count` of them (or after 20 s).
  std::vector<std::string> waitForReceivedLines(const std::string& prefix, std::size_t count,
                                                std::string_view containing = {});


 private:
  EarlierWebContentsEventsSent earlierEventsSent_;  // before the backend connects
  NodeBackend node_;
};

/// A received message as one compact line: method and params.
inline std::string describeReceived(const boost::json::value& message) {
  const auto& object = message.as_object();
  std::string line(object.at("method").as_string());
  if (const auto* params = object.if_contains("params")) line += " " + boost::json::serialize(*params);
  return line;
}

inline std::vector<std::string> WebContentsBackend::waitForReceivedLines(const std::string& prefix,
                                                                         std::size_t count,
                                                                         std::string_view containing) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::vector<std::string> lines;
    for (const auto& message : received()) {
      std::string line = describeReceived(message);
      if (line.starts_with(prefix) && line.find(containing) != std::string::npos) lines.push_back(std::move(line));
    }
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(5));
  }
}

}  // namespace tovel::testing
