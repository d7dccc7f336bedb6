#pragma once
// Records what this module writes to the unified log during one test: the
// system-log sink on, sinks run on the calling thread, a recording back end
// and an app identity and build flavor; the earlier settings come back when the scope ends.

#include <memory>
#include <optional>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace pelmora::testing {

class LogCapture {
 public:
  LogCapture() : savedIdentity_(ReverseDNS::unsafeCurrent), savedFlavor_(BuildFlavor::unsafeCurrent) {
    if (!ReverseDNS::unsafeCurrent) ReverseDNS::unsafeCurrent = ReverseDNS::parse("com.example.foundation-tests");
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

 private:
  std::optional<ReverseDNS> savedIdentity_;
  std::optional<BuildFlavor> savedFlavor_;
  std::shared_ptr<platform::RecordingLogBackend> backend_ = std::make_shared<platform::RecordingLogBackend>();
};

}  // namespace pelmora::testing
