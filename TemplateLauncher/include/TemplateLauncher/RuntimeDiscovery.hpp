#pragma once
// Where an app's launcher finds the runtime: in the app's own bundle, else
// in a running instance of the main application, else in the best of its
// registered copies. The sources are injectable so that every branch can be
// tested; `DiscoverySources::system()` asks the platform.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
class Logger;
}  // namespace platform

namespace tovel::launcher {

inline constexpr std::string_view tovelMainAppId = "app.tovel.macos.main";
inline constexpr std::string_view runtimeRelativePath = "Contents/Resources/TovelRuntime.bundle";

/// The one alert a failed launch shows before the process exits with 1.
struct LaunchFailure {
  std::string title;
  std::string message;
  friend bool operator==(const LaunchFailure&, const LaunchFailure&) = default;
};

/// A modification date; none when the file's attributes cannot be read.
using ModificationDate = std::optional<std::filesystem::file_time_type>;

struct DiscoverySources {
  /// Whether anything exists at the path (a file, a folder or a link to either).
  std::function<bool(const std::filesystem::path&)> itemExists;
  /// The bundle folders of the running instances of the main application,
  /// in the platform's order; none for an instance that reports no folder.
  std::function<std::vector<std::optional<std::filesystem::path>>()> runningInstances;
  /// The registered copies of the main application, in the platform's order.
  std::function<std::vector<std::filesystem::path>()> registeredCopies;
  std::function<ModificationDate(const std::filesystem::path&)> modificationDate;

  /// The platform's answers.
  static DiscoverySources system();
};

/// The registered copies, best first: those under "/Applications/" in
/// their order, then those neither there nor in a "/DerivedData/" folder in
/// their order, then every "/DerivedData/" copy, the one whose executable
/// changed last first (a copy whose date cannot be read last, equal dates
/// in their order). A copy may be listed twice.
std::vector<std::filesystem::path> rankCandidates(
    const std::vector<std::filesystem::path>& locations,
    const std::function<ModificationDate(const std::filesystem::path&)>& modificationDate);

/// The runtime bundle to load for the app at `appBundle`, or the alert to
/// show; logs each step to `logger`.
std::variant<std::filesystem::path, LaunchFailure> discoverRuntime(const std::filesystem::path& appBundle,
                                                                   const DiscoverySources& sources,
                                                                   const platform::Logger& logger);

}  // namespace tovel::launcher
