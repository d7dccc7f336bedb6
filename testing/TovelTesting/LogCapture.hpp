#pragma once
// Records what the code under test writes to the unified log during one
// test: the system-log sink on, sinks run on the calling thread, a recording
// back end, and an app identity and build flavor when none is set; the
// earlier settings come back when the scope ends. For the tests of modules
// that link the logging library.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace pelmora::testing {

/// The process's app identity for the scope, put back afterwards.
class ScopedIdentity {
 public:
  explicit ScopedIdentity(std::string_view identity) : saved_(ReverseDNS::unsafeCurrent) {
    ReverseDNS::unsafeCurrent = ReverseDNS::parse(identity);
  }
  ~ScopedIdentity() { ReverseDNS::unsafeCurrent = saved_; }
  ScopedIdentity(const ScopedIdentity&) = delete;
  ScopedIdentity& operator=(const ScopedIdentity&) = delete;

 private:
  std::optional<ReverseDNS> saved_;
};

class LogCapture {
 public:
  /// `identity` is the app identity used when none is set.
  explicit LogCapture(std::string_view identity = "com.example.tests")
      : savedIdentity_(ReverseDNS::unsafeCurrent), savedFlavor_(BuildFlavor::unsafeCurrent) {
    if (!ReverseDNS::unsafeCurrent) ReverseDNS::unsafeCurrent = ReverseDNS::parse(identity);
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

  /// The texts of the records so far.
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& record : records()) result.push_back(record.text);
    return result;
  }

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
