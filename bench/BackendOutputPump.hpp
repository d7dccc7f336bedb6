#pragma once
// What the runtime's backend reader does, for the benchmarks that run a real
// node backend: each line the backend writes to its standard output goes to
// the stdio client, read on the main loop (BackendOutputReader) until the
// pipe ends or fails.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/Backend/BackendOutputReader.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

namespace bench {

inline platform::Task<void> pumpBackendOutput(std::shared_ptr<tovel::TovelStdioClient> client,
                                              platform::io::FileDescriptor descriptor,
                                              std::shared_ptr<platform::FileHandle> backend) {
  return platform::Task<void>(
      [client, descriptor = std::move(descriptor), backend]() mutable -> platform::Async<void> {
        auto read = tovel::BackendOutputReader::read(client, std::move(descriptor), backend,
                                                     [](std::vector<std::string>) -> platform::Async<void> { co_return; });
        co_await std::move(read);
      },
      platform::TaskOptions().withName("backend output pump"));
}

/// A node backend running `script`, joined to `connection`: the client writes to
/// its standard input, and its standard output is pumped into the client.
/// Ending it disconnects the client, closes the pipe and stops the process.
class NodeBackend {
 public:
  NodeBackend(std::shared_ptr<tovel::TovelStdioClient> connection, const std::string& script)
      : client_(std::move(connection)) {
    process_ = platform::Process::make();
    process_->setExecutableURL(platform::URL::fileURLWithPath("/usr/bin/node"));
    process_->setArguments({script});
    auto input = platform::Pipe::make();
    auto output = platform::Pipe::make();
    process_->setStandardInput(input);
    process_->setStandardOutput(output);
    process_->launch();
    stdin_ = input->fileHandleForWriting();
    auto client = client_;
    auto handle = stdin_;
    platform::MainRunLoop::waitFor(
        platform::Task([client, handle]() -> platform::Async<void> { co_await client->connect(handle); }));
    reader_.emplace(pumpBackendOutput(client_, output->fileHandleForReading()->takeDescriptor(), stdin_));
  }
  ~NodeBackend() {
    auto client = client_;
    platform::MainRunLoop::waitFor(platform::Task([client]() -> platform::Async<void> { co_await client->disconnect(); }));
    stdin_->close();
    // The process is ended and waited for, so that none outlives the
    // benchmark: asked first, then killed when it does not go.
    process_->terminate();
    if (!waitForExit(std::chrono::seconds(5))) {
      process_->kill();
      waitForExit(std::chrono::seconds(5));
    }
  }
  NodeBackend(const NodeBackend&) = delete;
  NodeBackend& operator=(const NodeBackend&) = delete;

  pid_t pid() const { return process_->processIdentifier(); }

 private:
  /// Whether the process has ended (and been reaped) within `limit`.
  bool waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_->isRunning()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::shared_ptr<tovel::TovelStdioClient> client_;
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<platform::FileHandle> stdin_;
  std::optional<platform::Task<void>> reader_;
};

/// The "bench:done" report a backend sends when a run is over.
struct DoneReport {
  std::mutex mutex;
  std::optional<std::string> text;
};

/// Routes the backend's messages that carry "bench:done" into `report`
/// (until the router is set back to none).
inline void routeDoneReports(std::shared_ptr<DoneReport> report) {
  tovel::TovelIPCWebViewBridge::shared().setBackendMessageRouter(
      [report](const std::string& message) -> platform::Async<void> {
        if (message.find("bench:done") != std::string::npos) {
          std::lock_guard lock(report->mutex);
          report->text = message;
        }
        co_return;
      });
}

/// Forgets `report`'s last text, then sends the backend `method` with
/// `params` (JSON text) on `client` to start a run.
inline void startRun(DoneReport& report, const std::shared_ptr<tovel::TovelStdioClient>& client,
                     const std::string& method, const std::string& params) {
  {
    std::lock_guard lock(report.mutex);
    report.text.reset();
  }
  platform::MainRunLoop::waitFor(platform::Task([client, method, params]() -> platform::Async<void> {
    co_await client->sendEventData(method, params);
  }));
}

/// The params of the backend's "bench:done" report, turning the main loop
/// until it came, `limit` at the most; none when it did not.
inline std::optional<boost::json::value> waitForDoneParams(DoneReport& report, std::chrono::milliseconds limit) {
  platform::MainRunLoop::runUntil(
      [&] {
        std::lock_guard lock(report.mutex);
        return report.text.has_value();
      },
      limit);
  std::lock_guard lock(report.mutex);
  if (!report.text) return std::nullopt;
  return boost::json::parse(*report.text).at("params");
}

}  // namespace bench
