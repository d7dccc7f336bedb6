// Launching the backend: the entry point, git, the app's manifest and the
// host version gate, then the hand-over to supervision.

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Shutdown.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelManifests.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Backend/GitRuntime.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"
#include "TovelRuntimeCore/Runtime/VersionTovelDisplay.hpp"

namespace tovel {

namespace {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

/// The first candidate that exists, ".js" before ".ts".
std::optional<fs::path> firstExisting(const fs::path& folder) {
  for (const char* extension : {".js", ".ts"}) {
    fs::path candidate = folder / (std::string("tovel") + extension);
    // The error_code overload makes a folder that is missing or can't be read count as "no such
    // file" instead of throwing, so the search simply goes on to the next extension.
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

/// "productName", else "appConfig"."displayName", else "name".
std::string appNameOf(const TovelPackageManifest& manifest) {
  // Only presence is tested: a productName that is present but empty is returned as it stands,
  // without falling through to the next choice.
  if (manifest.productName) return *manifest.productName;
  if (manifest.appConfig && manifest.appConfig->displayName) return *manifest.appConfig->displayName;
  return manifest.name;
}

/// Prepares git off the task pool's threads; its bin folder, if any.
platform::Async<std::optional<std::string>> prepareGit() {
  // Both GitRuntime calls share one blocking block, so the folder is looked up only after
  // prepare() has returned.
  auto call = platform::performBlocking([]() -> std::optional<std::string> {
    GitRuntime::prepare();
    const auto directory = GitRuntime::binDirectoryURL();
    if (!directory) return std::nullopt;
    return directory->string();
  });
  std::optional<std::string> directory = co_await call;
  co_return directory;
}

// A bundled root is read by its direct path; without one, the cache is asked for the parent folder
// of the writable root. Errors are left to launchTask, which tells a cancellation from a failed
// read.
platform::Async<TovelPackageManifest> readManifest() {
  const auto cache = TovelManifestCache::shared();
  if (const auto root = TovelAppPaths::bundledRoot()) {
    TovelPackageManifest manifest = co_await cache->getManifestFromDirectPath(*root);
    co_return manifest;
  }
  TovelPackageManifest manifest = co_await cache->getManifest(TovelAppPaths::writableRoot().parent_path().string());
  co_return manifest;
}

/// The launch after `launch()` has found the entry point and the runtime root.
platform::Async<void> launchTask(fs::path entryPoint, fs::path runtimeRoot) {
  // The node executable's option probe runs beside the git probes; only the
  // start of the backend, after every check below, waits for its answer.
  NodeBackend::startInspectorHardeningProbe();
  // Detached with its own priority, so the git work doesn't inherit the settings of the launch
  // task that awaits it.
  platform::Task<std::optional<std::string>> git = platform::Task<std::optional<std::string>>::detached(
      []() -> platform::Async<std::optional<std::string>> {
        std::optional<std::string> directory = co_await prepareGit();
        co_return directory;
      },
      platform::TaskOptions().withPriority(platform::TaskPriority::userInitiated).withName("git prepare"));
  // Git is finished before the manifest is read. A null folder is no failure:
  // launchSupervisedBackend then leaves git's folder out of the child's PATH.
  const std::optional<std::string> gitBinDirectory = co_await git.value();

  // Exactly one of these two is set once the try block has been passed: the manifest after a good
  // read, the exception after a failed one.
  std::optional<TovelPackageManifest> manifest;
  std::exception_ptr failure;
  try {
    TovelPackageManifest read = co_await readManifest();
    manifest = std::move(read);
  } catch (const platform::CancellationError&) {
    // A cancelled launch stops here without a backend, unlike the other errors below, which let
    // the launch go on.
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }

  std::optional<std::string> appName;
  // An unreadable manifest doesn't stop the launch. The backend then starts with no app name and
  // no version check, and a later crash alert speaks of "This app".
  if (!manifest) {
    logger::debug(Log::Domains::app, "Could not read app manifest (may be legacy app)",
                  {.underlying = pelmora::AnyError::fromException(failure)});
  } else {
    appName = appNameOf(*manifest);
    // A manifest without this section has no minimum version to compare, so it goes straight to
    // the hand-over.
    if (manifest->tovel) {
      const TovelSDKManifest& sdk = *manifest->tovel;
      logger::info(Log::Domains::app, "Launching app with SDK version", {.event = [&](Log::MessageEvent& event) {
                     event.metadata["sdkVersion"] = sdk.sdkVersion;
                     event.metadata["appName"] = *appName;
                     event.metadata["createdAt"] = sdk.createdAt;
                     event.metadata["hostMinVersion"] = sdk.host.minVersion;
                   }});
      // A minimum version that can't be parsed gives null here, and the test below then lets the
      // backend start.
      const std::optional<pelmora::Version> required = pelmora::Version::parse(sdk.host.minVersion);
      const pelmora::Version current = pelmora::Version::current();
      // The comparison is strict: with a minimum of 1.5.0, a host at 1.4.0 is refused while one at
      // 1.5.0 starts.
      if (required && current < *required) {
        logger::error(Log::Domains::app, "App requires newer host version \u2014 refusing to launch backend",
                      {.event = [&](Log::MessageEvent& event) {
                        event.metadata["required"] = sdk.host.minVersion;
                        event.metadata["current"] = current.description();
                      }});
        std::string requiredText = sdk.host.minVersion;
        // showHostVersionAlert asserts that it runs on the main actor, which this task doesn't, so
        // the alert gets a task isolated there. The lambda captures its two texts by value.
        platform::Task<void> alert(
            [appName, requiredText]() -> platform::Async<void> {
              co_await NodeBackend::showHostVersionAlert(appName, requiredText);
            },
            platform::TaskOptions().withIsolation(platform::MainActor::shared()));
        // Waiting keeps this launch task alive until the alert has been dealt with; the return
        // after it is what keeps the backend from being started.
        co_await alert.value();
        co_return;
      }
    }
  }
  // From here on the supervisor makes each child, the first as well as every restart, from the
  // values passed now. A manifest changed later is not read again by those restarts.
  NodeBackend::launchSupervisedBackend(runtimeRoot, entryPoint, std::move(appName), gitBinDirectory);
}

}  // namespace

// The SDK snapshot wins over a tovel-core folder beside the bundled root. An SDK without an entry
// point falls through to the second place instead of ending the search.
std::optional<fs::path> NodeBackend::entryPointUrl() {
  if (const auto sdk = TovelSDKSnapshots::sdkPath()) {
    // For an SDK at /sdk this tries /sdk/@tovel/core/cli/tovel.js, then tovel.ts in the same
    // folder.
    if (auto found = firstExisting(*sdk / "@tovel" / "core" / "cli")) {
      logger::info(Log::Domains::app, "Using tovel CLI from SDK",
                   {.event = [&](Log::MessageEvent& event) { event.metadata["path"] = found->string(); }});
      return found;
    }
  }
  if (const auto root = TovelAppPaths::bundledRoot()) {
    // The parent path makes it a sibling: a root of /work/app leads to /work/tovel-core/cli.
    if (auto found = firstExisting(root->parent_path() / "tovel-core" / "cli")) {
      logger::info(Log::Domains::app, "Dev mode: Using tovel CLI from sibling tovel-core",
                   {.event = [&](Log::MessageEvent& event) { event.metadata["path"] = found->string(); }});
      return found;
    }
  }
  logger::warning(Log::Domains::app, "No tovel CLI found - app will run without backend");
  return std::nullopt;
}

// Does only the path lookups itself and leaves git, manifest and version check to a task, so it
// returns before the backend has started. Both early returns leave the app running without a
// backend.
void NodeBackend::launch() {
  const platform::Date start = platform::Date::now();
  logger::info(Log::Domains::app, "\u23F1\uFE0F [COLD_START] Node backend launch started",
               {.event = [&](Log::MessageEvent& event) {
                 event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(start);
               }});
  std::optional<fs::path> entryPoint = entryPointUrl();
  if (!entryPoint) {
    logger::info(Log::Domains::app, "No tovel CLI found - skipping backend launch");
    return;
  }
  // Needed even when the entry point came from the SDK, because this folder becomes the child's
  // working directory and part of the identity used to recognise a stale backend.
  std::optional<fs::path> runtimeRoot = TovelAppPaths::bundledRoot();
  if (!runtimeRoot) {
    logger::warning(Log::Domains::app, "No runtime root found - skipping backend launch");
    return;
  }
  // The lambda owns both paths, since the locals of launch() are gone by the time the task runs.
  platform::Task<void> task(
      [entry = std::move(*entryPoint), root = std::move(*runtimeRoot)]() -> platform::Async<void> {
        co_await launchTask(entry, root);
      },
      platform::TaskOptions().withName("backend launch"));
  // The root scope holds the task after this function returns and ends it at quit; launchTask
  // meets that as a cancellation.
  platform::RootTaskScope::shared().add(task);
}

// Ends the app whichever button is pressed, so a caller must not count on doing anything
// afterwards. It has to be called on the main actor.
platform::Async<void> NodeBackend::showHostVersionAlert(std::optional<std::string> appName,
                                                        std::string requiredVersion) {
  platform::MainActor::assertIsolated();
  const std::string label = appName.value_or("This app");
  const std::optional<pelmora::Version> required = pelmora::Version::parse(requiredVersion);
  // If the required version can't be parsed, its raw text is shown rather than nothing.
  const std::string requiredDisplay = required ? tovelDisplayDescription(*required) : requiredVersion;
  const std::string runningDisplay = tovelDisplayDescription(pelmora::Version::current());

  TovelAlert alert;
  alert.messageText = "Update Tovel to run " + label;
  alert.informativeText = label + " needs Tovel " + requiredDisplay + " or later" + ", but this version is " +
                          runningDisplay + ". Update Tovel and try again.";
  alert.style = TovelAlert::Style::critical;
  alert.buttons = {"Update Tovel", "Quit"};
  // The result is compared with positions in the buttons list: 0 stands for "Update Tovel", and
  // anything else goes straight to the termination below.
  const std::size_t pressed = co_await TovelHostServices::runModal(std::move(alert));
  if (pressed == 0) {
    TovelAgentDeeplink::openCheckForUpdate();
    try {
      // Termination follows the update request by half a second instead of at once. A cancellation
      // only shortens this wait.
      co_await platform::ContinuousClock().sleep(std::chrono::milliseconds(500));
    } catch (const platform::CancellationError&) {
      // Ending anyway.
    }
  }
  TovelHostServices::terminate();
}

}  // namespace tovel
