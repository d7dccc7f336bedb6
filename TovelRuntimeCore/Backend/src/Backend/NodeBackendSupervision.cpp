// The supervised backend process: every start kills a stale backend, makes
// the child's three pipes, starts the readers of its output, connects the
// backend client to its standard input and cleans up after it has ended.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Process/PipeBytes.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "PelmoraMacOSUtils/Process/ProcessSupervised.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Shutdown.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/Backend/BackendOutputReader.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/NodeLogger.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"

namespace tovel {

namespace {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;
using Stream = NodeLogger::Stream;

constexpr std::string_view fixedSearchPath = "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin";


/// Starts `operation` as a task of its own, ended by the root scope at quit.
template <class F>
void startTask(F operation, std::string name) {
  platform::Task<void> task(std::move(operation), platform::TaskOptions().withName(std::move(name)));
  platform::RootTaskScope::shared().add(task);
}

/// Reads the child's standard output on the main loop (BackendOutputReader):
/// each line goes to the backend client as a line of the backend whose
/// standard input is `backend`, the rest to that backend's log. Reading waits
/// while log lines are logged, so a backend that floods its log is held
/// back instead of piling up its output here.
platform::Async<void> readStandardOutput(platform::io::FileDescriptor descriptor,
                                         std::shared_ptr<platform::FileHandle> backend, NodeLogger::Source source) {
  auto read = BackendOutputReader::read(TovelIPC::nodeStdio(), std::move(descriptor), std::move(backend),
                                        [source](std::vector<std::string> lines) -> platform::Async<void> {
                                          co_await NodeLogger::shared()->log(std::move(lines), Stream::stdout, source);
                                        });
  co_await std::move(read);
  co_await NodeLogger::shared()->streamEnded(Stream::stdout, source);
}

/// Reads the child's standard error as text lines (ended by a line feed, a
/// carriage return or both) for the backend log. Empty lines are skipped.
platform::Async<void> readStandardError(std::shared_ptr<platform::Pipe> pipe, NodeLogger::Source source) {
  // The reading handle alone is kept: holding the pipe would keep its
  // writing end open as well.
  std::shared_ptr<platform::FileHandle> reading = pipe->fileHandleForReading();
  auto bytes = pelmora::NSPipe::bytes(std::move(pipe)).makeAsyncIterator();
  std::string line;
  bool afterCarriageReturn = false;
  try {
    for (;;) {
      std::optional<std::uint8_t> byte = co_await bytes.next();
      if (!byte) break;
      const bool lineFeed = *byte == '\n';
      if (lineFeed && afterCarriageReturn) {  // the second half of "\r\n"
        afterCarriageReturn = false;
        continue;
      }
      afterCarriageReturn = *byte == '\r';
      if (!lineFeed && !afterCarriageReturn) {
        line.push_back(static_cast<char>(*byte));
        continue;
      }
      if (line.empty()) continue;
      std::string text = platform::utf8::repaired(std::exchange(line, std::string()));
      co_await NodeLogger::shared()->log(std::move(text), Stream::stderr, source);
    }
    if (!line.empty()) {
      std::string text = platform::utf8::repaired(line);
      co_await NodeLogger::shared()->log(std::move(text), Stream::stderr, source);
    }
  } catch (...) {
    // A failed read (or the reader's cancellation) ends this reader only.
  }
  co_await NodeLogger::shared()->streamEnded(Stream::stderr, source);
  (void)reading;
}

/// Connects the backend client to this start's standard input, then tells
/// the main actor's observers.
platform::Async<void> connectClient(std::shared_ptr<platform::FileHandle> stdinHandle) {
  const platform::Date start = platform::Date::now();
  logger::info(Log::Domains::app, "\u23F1\uFE0F [COLD_START] Connecting host \u2192 node (stdio)",
               {.event = [&](Log::MessageEvent& event) {
                 event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(start);
               }});
  co_await TovelIPC::nodeStdio()->connect(stdinHandle);
  const platform::Date end = platform::Date::now();
  const auto milliseconds = static_cast<std::int64_t>(end.timeIntervalSince(start) * 1000.0);
  logger::info(Log::Domains::app, "\u23F1\uFE0F [COLD_START] Tovel backend stdio bridge ready",
               {.event = [&](Log::MessageEvent& event) {
                 event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(end);
                 event.metadata["duration_ms"] = std::to_string(milliseconds);
               }});
  co_await platform::MainActor::hop();
  platform::NotificationCenter::defaultCenter()->post(std::string(BackendNotifications::nodeBackendDidConnect));
}

/// Cleans up after one child has ended.
platform::Async<void> handleExit(int status, std::shared_ptr<platform::FileHandle> stdinHandle) {
  logger::info(Log::Domains::app,
               Log::Message{"Node backend process terminated with exit code: ", static_cast<std::int64_t>(status)});
  logger::info(Log::Domains::app, "Cleaning up tovel backend resources");
  std::error_code ignored;
  fs::remove(NodeBackend::supportDirectory() / NodeBackend::backendPidFileName, ignored);
  logger::info(Log::Domains::app, "Tovel PID file cleaned up");
  const bool disconnected = co_await TovelIPC::disconnect(std::move(stdinHandle));
  if (!disconnected) {
    logger::debug(Log::Domains::app, "Skipped stale backend transport cleanup after replacement connected");
  }
}

/// The latest backend made and the writing end of its standard input, for
/// the end of the process.
struct LatestBackend {
  std::mutex mutex;
  std::shared_ptr<platform::Process> process;
  std::shared_ptr<platform::FileHandle> stdinHandle;
};

LatestBackend& latestBackend() {
  static auto* latest = new LatestBackend;  // read at the very end of the process
  return *latest;
}

/// Closes the pipe end behind `handle` while keeping its descriptor number
/// taken (it then names /dev/null), so a write still on its way in another
/// thread can never reach a file opened later under the same number.
void closeKeepingNumber(platform::FileHandle& handle) {
  const int descriptor = handle.fileDescriptor();
  if (descriptor < 0) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    try {
      handle.close();
    } catch (...) {
    }
    return;
  }
  ::dup3(null, descriptor, O_CLOEXEC);
  ::close(null);
}

/// What every start of the child uses.
struct LaunchConfiguration {
  fs::path runtimeRoot;
  std::string processTitle;
  fs::path entryPoint;
  std::map<std::string, std::string> environment;
};

/// The probes of "--disable-sigusr1" (Node 22.14 and later; the Node packed
/// from a Linux machine is often older, and an older Node stops at once on
/// the unknown option), one per executable for the life of the process.
struct HardeningProbes {
  std::mutex mutex;
  std::map<fs::path, platform::Task<bool>> byExecutable;
};

HardeningProbes& hardeningProbes() {
  static auto* probes = new HardeningProbes;  // its tasks may still run at exit
  return *probes;
}

/// Whether `node` accepts "--disable-sigusr1", asked once per executable by
/// running `node --disable-sigusr1 --version` in a task of its own, which
/// the launch starts early and every start of the backend awaits. A Node
/// that does not accept it is logged once and started without the option.
platform::Task<bool> inspectorHardeningProbe(const fs::path& node) {
  HardeningProbes& probes = hardeningProbes();
  std::lock_guard lock(probes.mutex);
  if (auto known = probes.byExecutable.find(node); known != probes.byExecutable.end()) return known->second;
  auto probe = platform::Task<bool>::detached(
      [node]() -> platform::Async<bool> {
        bool accepted = true;
        try {
          auto run = pelmora::NSTask::run(platform::URL::fileURLWithPath(node.string()),
                                          {"--disable-sigusr1", "--version"}, std::nullopt, {},
                                          platform::TaskPriority::userInitiated);
          co_await std::move(run);
        } catch (const pelmora::NSTask::Error&) {
          accepted = false;
        }
        if (!accepted) {
          logger::warning(
              Log::Domains::app,
              "Managed Node does not accept --disable-sigusr1; starting the backend without inspector hardening",
              {.submit = false});
        }
        co_return accepted;
      },
      platform::TaskOptions().withPriority(platform::TaskPriority::userInitiated).withName("node option probe"));
  probes.byExecutable.emplace(node, probe);
  return probe;
}

/// The probe's answer for `node`. A probe that ended with an error is
/// forgotten, so that the next start asks again.
platform::Async<bool> nodeAcceptsInspectorHardening(fs::path node) {
  const platform::Task<bool> probe = inspectorHardeningProbe(node);
  try {
    const bool accepted = co_await probe.value();
    co_return accepted;
  } catch (...) {
    HardeningProbes& probes = hardeningProbes();
    std::lock_guard lock(probes.mutex);
    if (auto known = probes.byExecutable.find(node); known != probes.byExecutable.end() && known->second == probe) {
      probes.byExecutable.erase(known);
    }
    throw;
  }
}

platform::Async<std::shared_ptr<platform::Process>> makeBackendProcess(std::shared_ptr<const LaunchConfiguration> config,
                                                                      pelmora::NSTask::InitializationReason reason) {
  const fs::path supportDirectory = NodeBackend::supportDirectory();
  const fs::path nodeBinary = NodeBackend::nodeBinaryURL();
  NodeBackend::killProcessIfNeeded(supportDirectory / NodeBackend::stalePidFileName,
                                   SupportProcessIdentity{nodeBinary, config->runtimeRoot});
  NodeBackend::createSupportDirectory(supportDirectory);

  auto output = platform::Pipe::make();
  auto error = platform::Pipe::make();
  auto input = platform::Pipe::make();
  std::shared_ptr<platform::FileHandle> stdinHandle = input->fileHandleForWriting();

  bool harden = !pelmora::BuildFlavor::current().isDevelopment();
  if (harden) {
    auto accepts = nodeAcceptsInspectorHardening(nodeBinary);
    harden = co_await std::move(accepts);
  }

  auto process = platform::Process::make();
  process->setExecutableURL(platform::URL::fileURLWithPath(nodeBinary.string()));
  process->setArguments(
      NodeBackend::backendProcessArguments(config->processTitle, config->entryPoint.string(), harden));
  process->setEnvironment(config->environment);
  process->setCurrentDirectoryURL(platform::URL::fileURLWithPath(config->runtimeRoot.string(), true));
  process->setQualityOfService(platform::QualityOfService::userInteractive);
  process->setStandardOutput(output);
  process->setStandardError(error);
  process->setStandardInput(input);
  {
    LatestBackend& latest = latestBackend();
    std::lock_guard lock(latest.mutex);
    latest.process = process;
    latest.stdinHandle = stdinHandle;
  }
  logger::info(Log::Domains::app, "Tovel backend stdin pipe established for termination signaling and IPC");

  // The readers hold only the reading ends, so they see the end of file once
  // the child (and the launch's copy of its ends) is gone. They belong to
  // this start: its messages count only while its standard input is the
  // client's, and its log records are its own.
  const NodeLogger::Source source = NodeLogger::newSource();
  platform::RootTaskScope::shared().add(platform::Task<void>(
      [descriptor = output->fileHandleForReading()->takeDescriptor(), stdinHandle,
       source]() mutable -> platform::Async<void> { co_await readStandardOutput(std::move(descriptor), stdinHandle, source); },
      platform::TaskOptions().withName("backend stdout reader")));
  startTask([error, source]() -> platform::Async<void> { co_await readStandardError(error, source); },
            "backend stderr reader");

  process->setTerminationHandler([stdinHandle](platform::Process& ended) {
    const int status = ended.terminationStatus();
    startTask([status, stdinHandle]() -> platform::Async<void> { co_await handleExit(status, stdinHandle); },
              "backend exit handler");
  });
  startTask([stdinHandle]() -> platform::Async<void> { co_await connectClient(stdinHandle); },
            "backend connect");
  if (!reason.isInitial()) {
    startTask([]() -> platform::Async<void> {
      platform::NotificationCenter::defaultCenter()->post(std::string(BackendNotifications::webViewConfigDidChange));
      co_return;
    }, "backend restart notice");
  }
  co_return process;
}

}  // namespace

void NodeBackend::startInspectorHardeningProbe() {
  if (pelmora::BuildFlavor::current().isDevelopment()) return;
  // The version as `nodeBinaryURL` finds it, without stopping the process
  // when there is none: the start itself reports that.
  std::optional<std::string> version = installedNodeVersion();
  if (!version) version = resourceNodeVersion();
  if (!version) return;
  inspectorHardeningProbe(nodeRuntimeDirectory() / versionDirectoryName(*version) / "bin" / "node");
}

void NodeBackend::launchSupervisedBackend(const fs::path& runtimeRoot, const fs::path& entryPointUrl,
                                          std::optional<std::string> appName,
                                          std::optional<std::string> gitBinDirectory) {
  auto config = std::make_shared<LaunchConfiguration>();
  config->environment = environment();

  const std::string nodeDirectory = nodeBinaryURL().parent_path().string();
  std::string searchPath = nodeDirectory;
  if (gitBinDirectory) searchPath += ":" + *gitBinDirectory;
  if (const auto sdk = TovelSDKSnapshots::sdkPath()) searchPath += ":" + (*sdk / "@tovel" / "core" / "cli").string();
  searchPath += ":";
  searchPath += fixedSearchPath;
  config->environment["PATH"] = searchPath;
  logger::info(Log::Domains::app, "Configured tovel backend", {.event = [&](Log::MessageEvent& event) {
                 event.metadata["NodeBin"] = nodeDirectory;
                 event.metadata["Root"] = runtimeRoot.string();
               }});

  config->runtimeRoot = runtimeRoot;
  config->processTitle = platform::ProcessInfo::processName() + " Backend";
  config->entryPoint = entryPointUrl;

  std::shared_ptr<const LaunchConfiguration> fixed = std::move(config);
  pelmora::NSTask::supervise(
      pelmora::NSTask::Identifier(std::string(supervisionIdentifier)),
      [fixed](pelmora::NSTask::InitializationReason reason) { return makeBackendProcess(fixed, reason); },
      [appName]() -> platform::Async<void> {
        platform::Task<void> alert([appName]() -> platform::Async<void> { co_await presentBackendCrashLoopAlert(appName); },
                                   platform::TaskOptions().withIsolation(platform::MainActor::shared()));
        co_await alert.value();
      });
}

bool NodeBackend::stopForProcessEnd(std::chrono::milliseconds grace) {
  pelmora::NSTask::endSupervisionAfterCurrentRun(pelmora::NSTask::Identifier(std::string(supervisionIdentifier)));
  std::shared_ptr<platform::Process> process;
  std::shared_ptr<platform::FileHandle> stdinHandle;
  {
    LatestBackend& latest = latestBackend();
    std::lock_guard lock(latest.mutex);
    process = latest.process;
    stdinHandle = latest.stdinHandle;
  }
  if (!process || !process->isRunning()) return true;
  logger::info(Log::Domains::app, "Closing the backend's standard input for the end of the process", {.submit = false});
  if (stdinHandle) closeKeepingNumber(*stdinHandle);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (process->isRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!process->isRunning()) return true;
  logger::warning(Log::Domains::app, "Backend did not exit after its input closed; killing it", {.submit = false});
  sendSignalIfRunning(*process, SIGKILL);
  const auto killDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (process->isRunning() && std::chrono::steady_clock::now() < killDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !process->isRunning();
}

std::optional<std::int32_t> NodeBackend::supervisedProcessIdentifier() {
  std::shared_ptr<platform::Process> process;
  {
    LatestBackend& latest = latestBackend();
    std::lock_guard lock(latest.mutex);
    process = latest.process;
  }
  if (!process || !process->isRunning()) return std::nullopt;
  return static_cast<std::int32_t>(process->processIdentifier());
}

platform::Async<void> NodeBackend::presentBackendCrashLoopAlert(std::optional<std::string> appName) {
  platform::MainActor::assertIsolated();
  logger::error(Log::Domains::app, "Backend crash-looped on launch \u2014 showing failure alert",
                {.submit = Log::Submission{"macos-app", "node-backend", "crash-loop"},
                 .event = [&](Log::MessageEvent& event) {
                   if (appName) event.metadata["appName"] = *appName;
                 }});
  TovelAlert alert;
  alert.messageText = appName.value_or("This app") + " failed to start";
  alert.informativeText =
      "The background process kept crashing on launch. Restarting Tovel may help; if it keeps happening the app "
      "may be broken.";
  alert.style = TovelAlert::Style::critical;
  alert.buttons = {"Quit"};
  alert.requestsCriticalAttention = true;
  std::size_t pressed = co_await TovelHostServices::runModal(std::move(alert));
  (void)pressed;  // the one button quits
  TovelHostServices::terminate();
}

}  // namespace tovel
