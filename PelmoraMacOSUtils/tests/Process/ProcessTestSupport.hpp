#pragma once
// Helpers for the process tests: what the library writes to the unified log
// during a test, and a shell process made for a test.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Process/Process.hpp"

namespace pelmora::testing {

/// Records the unified-log records of one test: the system-log sink on, sinks
/// run on the calling thread, an app identity and build flavor; the earlier
/// settings come back when the scope ends.
class ProcessLogCapture {
 public:
  ProcessLogCapture() : savedIdentity_(ReverseDNS::unsafeCurrent), savedFlavor_(BuildFlavor::unsafeCurrent) {
    if (!ReverseDNS::unsafeCurrent) ReverseDNS::unsafeCurrent = ReverseDNS::parse("com.example.process-tests");
    if (!BuildFlavor::unsafeCurrent) BuildFlavor::unsafeCurrent = BuildFlavor::development;
    platform::setLogBackend(backend_);
    Log::setProcessesSinksAsynchronously(false);
    Log::setSystemLogs(Log::SystemSettings(false, false));
  }
  ~ProcessLogCapture() {
    logger::drainSinkQueue();
    Log::setSystemLogs(std::nullopt);
    platform::setLogBackend(nullptr);
    ReverseDNS::unsafeCurrent = savedIdentity_;
    BuildFlavor::unsafeCurrent = savedFlavor_;
  }
  ProcessLogCapture(const ProcessLogCapture&) = delete;
  ProcessLogCapture& operator=(const ProcessLogCapture&) = delete;

  std::vector<platform::LogRecord> records() const { return backend_->records(); }

  /// The texts of the records so far.
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& record : records()) result.push_back(record.text);
    return result;
  }

 private:
  std::optional<ReverseDNS> savedIdentity_;
  std::optional<BuildFlavor> savedFlavor_;
  std::shared_ptr<platform::RecordingLogBackend> backend_ = std::make_shared<platform::RecordingLogBackend>();
};

/// A process that runs `/bin/sh -c script`, not launched.
inline std::shared_ptr<platform::Process> shellProcess(const std::string& script) {
  auto process = platform::Process::make();
  process->setExecutableURL(platform::URL::fileURLWithPath("/bin/sh"));
  process->setArguments({"-c", script});
  return process;
}

/// Waits (real time, at most 30 s) until `condition` holds.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pelmora::testing
