#pragma once
// The store's update check after launch: ten seconds after launching, an app
// installed from the store asks the store's public API for its latest
// version ("<base>/public_api/apps/<storeAppId>/latest-version", answered
// with a JSON object whose "version" is the latest version). When that text
// differs from the installed version (any difference counts), the app offers,
// at most once per calendar day and only while it is active, to update
// through the main application (the store deep link "check-updates").
//
// The API base is "TOVEL_API_BASE_URL" from the environment when it is set
// and not empty, else "API_BASE_URL" of the runtime's settings file
// (NodeBackendServiceSettings). The last time the offer was shown is kept in
// the standard user defaults under `lastPromptedKey`.
//
// Every failure ends the check quietly: network and answer failures leave
// one debug record, an unusable URL none. At most one check per process.
// Everything runs on the main thread.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"

namespace platform {
class URL;
}

namespace tovel {

class HostStoreUpdateChecker {
 public:
  HostStoreUpdateChecker() = delete;

  static constexpr std::string_view lastPromptedKey = "tovel.host.lastPromptedUpdateAt";
  static constexpr std::string_view apiBaseEnvironmentVariable = "TOVEL_API_BASE_URL";

  /// Starts the check in a task of its own once per process (later calls do
  /// nothing); none for an app without a store identity or installed version.
  static void checkOnLaunch();
  /// Lets the next `checkOnLaunch()` run again (for tests).
  static void resetLaunchCheck();

  /// The latest version the store reports, or none on any failure.
  static platform::Async<std::optional<std::string>> fetchLatestVersion(std::string storeAppId);
  /// The request URL, or none when the text built is no valid URL.
  static std::optional<platform::URL> latestVersionURL(const std::string& storeAppId);
  /// Compares, applies the daily limit and the active check, and offers the update.
  static platform::Async<void> checkForUpdate(std::string storeAppId, std::optional<std::string> projectId,
                                              std::string installedVersion);
  /// Shows the "Update Available" alert and acts on the answer.
  static void presentUpdateAlert(const std::string& storeAppId, const std::optional<std::string>& projectId);
};

}  // namespace tovel
