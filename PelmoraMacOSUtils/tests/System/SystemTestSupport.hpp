#pragma once
// Helpers for the tests of the system facts, permissions and log streams.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace pelmora::testing {

/// Records what the library writes to the unified log during one test (the
/// system-log sink on, sinks run on the calling thread); the earlier
/// settings come back when the scope ends.
class LogCapture {
 public:
  LogCapture() : savedIdentity_(ReverseDNS::unsafeCurrent), savedFlavor_(BuildFlavor::unsafeCurrent) {
    if (!ReverseDNS::unsafeCurrent) ReverseDNS::unsafeCurrent = ReverseDNS::parse("com.example.system-tests");
    if (!BuildFlavor::unsafeCurrent) BuildFlavor::unsafeCurrent = BuildFlavor::development;
    platform::setLogBackend(backend_);
    Log::setProcessesSinksAsynchronously(false);
    Log::setSystemLogs(Log::SystemSettings(false, false));
  }
  ~LogCapture() {
    logger::drainSinkQueue();
    Log::setSystemLogs(std::nullopt);
    platform::setLogBackend(nullptr);
    ReverseDNS::unsafeCurrent = savedIdentity_;
    BuildFlavor::unsafeCurrent = savedFlavor_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<platform::LogRecord> records() const { return backend_->records(); }

  /// How many records of `type` contain `text`.
  std::size_t count(platform::OSLogType type, const std::string& text) const {
    auto all = records();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const platform::LogRecord& record) {
      return record.type == type && record.text.find(text) != std::string::npos;
    }));
  }

 private:
  std::optional<ReverseDNS> savedIdentity_;
  std::optional<BuildFlavor> savedFlavor_;
  std::shared_ptr<platform::RecordingLogBackend> backend_ = std::make_shared<platform::RecordingLogBackend>();
};

}  // namespace pelmora::testing
