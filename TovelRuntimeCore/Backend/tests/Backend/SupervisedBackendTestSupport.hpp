#pragma once
// A sandbox for tests that run the supervised backend for real: the managed
// Node runtime is the machine's node, the host's alert, URL opener and
// termination are scripted, and the backend notifications are counted.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Backend/BackendFixtures.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "PelmoraMacOSUtils/Process/ProcessSupervised.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"

namespace tovel::testing {

/// What the host's scripted services saw.
struct HostRecorder {
  mutable std::mutex mutex;
  std::vector<TovelAlert> alerts;
  std::vector<std::string> openedURLs;
  int terminations = 0;
  std::size_t answer = 0;  // the button every alert is answered with

  std::vector<TovelAlert> seenAlerts() const {
    std::lock_guard lock(mutex);
    return alerts;
  }
  std::vector<std::string> seenURLs() const {
    std::lock_guard lock(mutex);
    return openedURLs;
  }
  int seenTerminations() const {
    std::lock_guard lock(mutex);
    return terminations;
  }
};

class SupervisedBackendSandbox : public BackendSandbox {
 protected:
  SupervisedBackendSandbox() {
    // The machine's node knows no "--disable-sigusr1", which only the other
    // flavors pass.
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
    becomeApp(storeIdentifier);
    const auto bin = ::tovel::NodeBackend::nodeRuntimeDirectory() / ::tovel::NodeBackend::versionDirectoryName("20.0.0") / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink("/usr/bin/node", bin / "node");
    environment_.set("TOVEL_AUTOTEST_PID_FILE", ownPidFile().string());

    auto host = host_;
    TovelHostServices::setAlertPresenter([host](TovelAlert alert) -> platform::Async<std::size_t> {
      platform::MainActor::assertIsolated();
      std::lock_guard lock(host->mutex);
      host->alerts.push_back(std::move(alert));
      co_return host->answer;
    });
    TovelHostServices::setURLOpener([host](const platform::URL& url) {
      std::lock_guard lock(host->mutex);
      host->openedURLs.push_back(url.absoluteString());
      return true;
    });
    TovelHostServices::setTerminator([host] {
      platform::MainActor::assertIsolated();
      std::lock_guard lock(host->mutex);
      ++host->terminations;
    });
    auto counts = counts_;
    connectedToken_ = platform::NotificationCenter::defaultCenter()->addObserver(
        std::string(BackendNotifications::nodeBackendDidConnect), {}, [counts](const platform::Notification&) {
          EXPECT_TRUE(platform::MainActor::isMainThread());
          ++counts->connected;
        });
    restartToken_ = platform::NotificationCenter::defaultCenter()->addObserver(
        std::string(BackendNotifications::webViewConfigDidChange), {},
        [counts](const platform::Notification&) { ++counts->restarted; });
  }

  ~SupervisedBackendSandbox() override {
    // Every start made so far is launched (or failed to) before the
    // supervision stops ...
    EXPECT_TRUE(platform::MainRunLoop::runUntil([&] {
      return count("Started process nodeBackend") + count("Failed to start or run process nodeBackend") >=
             count(startMessage);
    }));
    pelmora::NSTask::cancelSupervision(pelmora::NSTask::Identifier(std::string(::tovel::NodeBackend::supervisionIdentifier)));
    // ... then every child launched has ended, the supervision has seen it,
    // and its exit handler has cleaned up and let the client go.
    const std::size_t launched = count("Started process nodeBackend");
    const auto deadline = std::chrono::steady_clock::now() + platform::MainRunLoop::defaultTimeLimit;
    for (;;) {
      if (count("Tovel PID file cleaned up") >= launched &&
          count("Process nodeBackend terminated", true) >= launched && (launched == 0 || !clientConnected())) {
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the backend was never cleaned up after";
        break;
      }
      platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(1));
    }
    runOnMainActor([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
    platform::NotificationCenter::defaultCenter()->removeObserver(connectedToken_);
    platform::NotificationCenter::defaultCenter()->removeObserver(restartToken_);
    TovelHostServices::setAlertPresenter({});
    TovelHostServices::setURLOpener({});
    TovelHostServices::setTerminator({});
  }

  static constexpr const char* startMessage = "Tovel backend stdin pipe established for termination signaling and IPC";
  static constexpr const char* exitPrefix = "Node backend process terminated with exit code: ";

  /// The pid file the test backend writes: the one the runtime deletes.
  static std::filesystem::path ownPidFile() {
    return ::tovel::NodeBackend::supportDirectory() / ::tovel::NodeBackend::backendPidFileName;
  }

  /// The records so far, each without its metadata.
  std::vector<platform::LogRecord> records() const { return log_.records(); }
  static std::string message(const platform::LogRecord& record) {
    return record.text.substr(0, record.text.find("\n\t"));
  }
  /// How many records read `text` (or begin with it).
  std::size_t count(const std::string& text, bool prefix = false) const {
    std::size_t result = 0;
    for (const auto& record : records()) {
      const std::string seen = message(record);
      if (prefix ? seen.rfind(text, 0) == 0 : seen == text) ++result;
    }
    return result;
  }
  /// The first record that reads `text`, metadata included.
  std::optional<platform::LogRecord> find(const std::string& text) const {
    for (const auto& record : records()) {
      if (message(record) == text) return record;
    }
    return std::nullopt;
  }
  void waitForLog(const std::string& text, std::size_t times = 1) const {
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return count(text) >= times; }))
        << "never logged " << times << "x: " << text;
  }
  void waitForConnections(int connections) const {
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return counts_->connected.load() >= connections; }))
        << "never connected " << connections << "x";
  }

  /// The restart notice is posted from a task of its own, in no fixed order
  /// with the connection.
  void waitForRestarts(int restarts) const {
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return counts_->restarted.load() >= restarts; }))
        << "never restarted " << restarts << "x";
  }

  int connections() const { return counts_->connected.load(); }
  int restarts() const { return counts_->restarted.load(); }

  /// Sends an event to the backend through the shared client.
  static void command(std::string method, std::optional<std::string> params = std::nullopt) {
    runOnMainActor([method, params]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->sendEventData(method, params);
    });
  }
  static bool clientConnected() { return stateOf(TovelIPC::nodeStdio()).isConnected; }

  /// The pid the running test backend wrote.
  static std::optional<pid_t> backendPid() {
    std::ifstream file(ownPidFile());
    pid_t pid = 0;
    if (!(file >> pid)) return std::nullopt;
    return pid;
  }

  std::shared_ptr<HostRecorder> host_ = std::make_shared<HostRecorder>();

 private:
  struct Counts {
    std::atomic<int> connected{0};
    std::atomic<int> restarted{0};
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  platform::NotificationObserverToken connectedToken_;
  platform::NotificationObserverToken restartToken_;
};

}  // namespace tovel::testing
