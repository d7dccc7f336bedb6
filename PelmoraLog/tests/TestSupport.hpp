/*
 * Gives the logging tests a fixture that puts recording back ends in place of the process-wide
 * ones and clears the logging settings before and after each test. Entries travel from one sink,
 * registered once per process, through a forwarding closure to whichever receiver the running test
 * has stored. The receiver and its mutex are function-local statics of inline functions, so test
 * files that include this header share one instance of each. Setup installs the back ends before a
 * test logs; teardown drains queued entries before it detaches the receiver and the back ends.
 */
#pragma once
// Helpers for the logging tests: temporary folders, environment variables
// and the process identity, each restored when the scope ends.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"

namespace pelmora::Log::testing {

using TemporaryFolder = platform::testing::TemporaryDirectory;

/// Sets (or, with nullopt, unsets) one variable for the scope.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value) { environment_.set(name, value); }

 private:
  platform::testing::ScopedEnvironment environment_;
};

using pelmora::testing::ScopedIdentity;

}  // namespace pelmora::Log::testing

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace pelmora::Log::testing {

/// Every entry handed to registered closures goes to the current test's
/// receiver (closures cannot be removed, so one is registered for all tests).
inline std::mutex& entryReceiverLock() {
  static std::mutex lock;
  return lock;
}
inline std::function<void(const Entry&)>& entryReceiver() {
  static std::function<void(const Entry&)> receiver;
  return receiver;
}
inline void registerForwardingSinkOnce() {
  // The static's initializer runs once per process, so calling this from each SetUp adds no second
  // sink, which would deliver entries twice.
  static const bool registered = [] {
    registerSink([](const Entry& entry) {
      std::function<void(const Entry&)> receiver;
      {
        // The receiver is copied under the lock and called after it is released. A receiver that
        // logs or replaces itself would otherwise lock the same non-recursive mutex again on its
        // own thread.
        std::lock_guard lock(entryReceiverLock());
        receiver = entryReceiver();
      }
      if (receiver) receiver(entry);
    });
    return true;
  }();
  (void)registered;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so check
// existence separately where the difference matters.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A clean logging configuration with recording back ends.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setLogBackend(unified);
    platform::crashreporting::setClient(crash);
    resetConfiguration();
    registerForwardingSinkOnce();
  }
  void TearDown() override {
    // Must come first: entries still queued belong to this test and need its receiver and back
    // ends in place.
    logger::drainSinkQueue();
    setEntryReceiver(nullptr);
    resetConfiguration();
    platform::setLogBackend(nullptr);
    platform::crashreporting::setClient(nullptr);
  }
  static void resetConfiguration() {
    setProcessesSinksAsynchronously(false);
    setSystemLogs(std::nullopt);
    setSentryLogs(std::nullopt);
    setFileLogs(nullptr);
    setBufferLogs(std::nullopt);
  }
  static void setEntryReceiver(std::function<void(const Entry&)> receiver) {
    std::lock_guard lock(entryReceiverLock());
    entryReceiver() = std::move(receiver);
  }
  static SentrySettings sentrySettings(bool submitErrorsByDefault = true, std::map<std::string, std::string> tags = {},
                                       bool autoSessionTracking = false) {
    return SentrySettings("https://key@example.invalid/1", "user-1", "1.0", "test", std::nullopt, std::nullopt, false,
                          1.0, 1.0, submitErrorsByDefault, autoSessionTracking, std::move(tags), false, false);
  }

  ScopedIdentity identity{"com.example.tests"};
  std::shared_ptr<platform::RecordingLogBackend> unified = std::make_shared<platform::RecordingLogBackend>();
  std::shared_ptr<platform::crashreporting::RecordingClient> crash =
      std::make_shared<platform::crashreporting::RecordingClient>();
};

}  // namespace pelmora::Log::testing
