/*
 * Picks the path of the runtime bundle by trying places in a fixed order and returning at the
 * first that answers. Every fact about the machine comes through the callbacks in
 * `DiscoverySources`; `system()` fills them with platform queries, and `discoverRuntime` calls
 * each one only when its step is reached. The app's own runtime is the one place tested for
 * existence: a path built from a running instance or a registered copy is returned untested, so a
 * missing runtime there shows up when it is loaded. `rankCandidates` orders the registered copies,
 * and its first entry wins.
 */
#include "TemplateLauncher/RuntimeDiscovery.hpp"

#include <algorithm>
#include <system_error>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace tovel::launcher {
namespace {

// The match is anchored and case-sensitive: "/Applications/A.app" passes,
// "/Users/me/Applications/A.app" and "/applications/A.app" do not.
bool startsWithApplications(const std::filesystem::path& path) { return path.string().starts_with("/Applications/"); }
// Matches anywhere in the path, so "/Applications/DerivedData/Both.app" satisfies this test and
// the one above.
bool inDerivedData(const std::filesystem::path& path) {
  return path.string().find("/DerivedData/") != std::string::npos;
}

/// The executable of a copy: "Contents/MacOS/" and the copy's name without
/// its extension (its Info.plist is not consulted).
std::filesystem::path executableOf(const std::filesystem::path& location) {
  std::filesystem::path copy = location;
  if (!copy.has_filename()) copy = copy.parent_path();  // a folder URL's trailing "/"
  // "/X/Old.app" gives "/X/Old.app/Contents/MacOS/Old". With a trailing "/" left on, the stem
  // would be empty and the date would be read from the wrong path.
  return copy / "Contents" / "MacOS" / copy.stem();
}

std::filesystem::path runtimeIn(const std::filesystem::path& bundle) { return bundle / runtimeRelativePath; }

void log(const platform::Logger& logger, const std::string& text) { logger.log(platform::OSLogType::default_, text); }

}  // namespace

DiscoverySources DiscoverySources::system() {
  DiscoverySources sources;
  sources.itemExists = [](const std::filesystem::path& path) { return platform::FileManager::fileExists(path); };
  sources.runningInstances = [] {
    // With these sources, `discoverRuntime` must run on the main actor whenever the app has no
    // runtime of its own.
    platform::MainActor::assertIsolated();
    std::vector<std::optional<std::filesystem::path>> instances;
    for (const auto& running : platform::RunningApplication::runningApplicationsWithBundleIdentifier(tovelMainAppId)) {
      // An instance without a folder keeps its place in the list, because the choice in step 2
      // depends on which instance comes first.
      instances.push_back(running->bundlePath());
    }
    return instances;
  };
  sources.registeredCopies = [] {
    std::vector<std::filesystem::path> copies;
    for (const auto& url : platform::ApplicationRegistry::urlsForApplicationsWithBundleIdentifier(tovelMainAppId)) {
      copies.emplace_back(url.path());
    }
    return copies;
  };
  sources.modificationDate = [](const std::filesystem::path& path) -> ModificationDate {
    std::error_code error;
    // The overload taking an error code reports a missing file without throwing; the copy then
    // simply ranks as undated.
    const auto date = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return date;
  };
  return sources;
}

std::vector<std::filesystem::path> rankCandidates(
    const std::vector<std::filesystem::path>& locations,
    const std::function<ModificationDate(const std::filesystem::path&)>& modificationDate) {
  std::vector<std::filesystem::path> ranked;
  for (const auto& location : locations) {
    if (startsWithApplications(location)) ranked.push_back(location);
  }
  // "/DerivedData/" copies are left out here but not in the pass above, which is how a copy under
  // both folders comes to be listed twice.
  for (const auto& location : locations) {
    if (!startsWithApplications(location) && !inDerivedData(location)) ranked.push_back(location);
  }
  // Each date is read once, before sorting: a comparison whose answers
  // change during the sort would leave the order undefined.
  std::vector<std::pair<std::filesystem::path, ModificationDate>> derived;
  for (const auto& location : locations) {
    if (inDerivedData(location)) derived.emplace_back(location, modificationDate(executableOf(location)));
  }
  // Dated copies go before undated ones and newer before older. Two undated copies, or two with
  // equal dates, compare false both ways, so the stable sort leaves them in registration order.
  std::stable_sort(derived.begin(), derived.end(), [](const auto& x, const auto& y) {
    if (!x.second) return false;  // the distant past is never later
    return !y.second || *x.second > *y.second;
  });
  for (auto& [location, date] : derived) ranked.push_back(std::move(location));
  return ranked;
}

std::variant<std::filesystem::path, LaunchFailure> discoverRuntime(const std::filesystem::path& appBundle,
                                                                   const DiscoverySources& sources,
                                                                   const platform::Logger& logger) {
  const std::filesystem::path localRuntime = runtimeIn(appBundle);
  const bool hasLocalRuntime = sources.itemExists(localRuntime);
  log(logger, "Step 1: Local runtime " + std::string(hasLocalRuntime ? "found" : "not found") + " at " +
                  localRuntime.string());
  if (hasLocalRuntime) return localRuntime;

  const auto instances = sources.runningInstances();
  log(logger, "Step 2: Found " + std::to_string(instances.size()) + " running instance(s)");
  // The outer optional says whether an instance was chosen, the inner one whether that instance
  // reports a folder.
  std::optional<std::optional<std::filesystem::path>> picked;
  for (const auto& instance : instances) {
    if (instance && startsWithApplications(*instance)) {
      picked = instance;
      break;
    }
  }
  // The first instance is taken even when it reports no folder; later ones are then not tried and
  // the search moves on to the registered copies.
  if (!picked && !instances.empty()) picked = instances.front();
  if (picked && *picked) {
    log(logger, "Step 2: Using running instance at " + (*picked)->string());
    return runtimeIn(**picked);
  }

  const auto copies = sources.registeredCopies();
  log(logger, "Step 3: Found " + std::to_string(copies.size()) + " registered app(s)");
  const auto ranked = rankCandidates(copies, sources.modificationDate);
  for (std::size_t index = 0; index < ranked.size(); ++index) {
    log(logger, "  Candidate " + std::to_string(index + 1) + ": " + ranked[index].string());
  }
  // Every copy falls into at least one ranking group, so the list is empty only when no copy is
  // registered.
  if (ranked.empty()) {
    return LaunchFailure{"Tovel is not installed", "This app requires Tovel to run. Please install Tovel and try again."};
  }
  log(logger, "Step 3: Using best candidate at " + ranked.front().string());
  return runtimeIn(ranked.front());
}

}  // namespace tovel::launcher
