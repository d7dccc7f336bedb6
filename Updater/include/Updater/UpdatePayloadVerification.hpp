#pragma once
// The check of the application bundle an update brings, before it is
// installed: an app bundle with the expected identifier whose signature
// verifies, chains to the update anchors, belongs to the maker's team, names
// that identifier and carries the hardened-runtime flag
// (Platform/Security/SignedCode.hpp).
//
//   std::shared_ptr<platform::Bundle> bundle = verifyUpdatePayload(url, "app.tovel.macos.main");
//
// The team and the anchors come from the settings file "updater-settings.json"
// beside the agent's executable, which only its owner (root or the agent's
// user) may change, like every folder above it; a file that fails that rule
// counts as missing:
//   {"teamIdentifier": "<ten capital letters and digits>",
//    "anchors": "<PEM text of one or more certificates>"}
// Without usable settings no payload passes.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Security/Certificate.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel::updater {

/// The error of every failed check; its description is exactly `message`,
/// the reason the agent logs and reports.
class UpdateBundleVerificationError : public std::exception {
 public:
  explicit UpdateBundleVerificationError(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

inline constexpr std::string_view updaterSettingsFileName = "updater-settings.json";

/// The team and the anchors an update's signature must answer to.
struct UpdaterSettings {
  std::string teamIdentifier;
  std::vector<platform::SecCertificateRef> anchors;
};

/// The settings file read: the one installed with `setUpdaterSettingsFile`,
/// else "updater-settings.json" beside the running executable.
std::filesystem::path updaterSettingsFile();
/// Installs the settings file to read (none: beside the executable again).
/// Set in code only, for tests.
void setUpdaterSettingsFile(std::optional<std::filesystem::path> file);

/// The settings in `file`; none when it is missing, unreadable, fails the
/// ownership rule (Platform/Security/TrustedPath.hpp), holds other keys, a
/// team that is not ten capital letters and digits, or no certificate.
std::optional<UpdaterSettings> readUpdaterSettings(const std::filesystem::path& file);

/// Checks the candidate app bundle at `url` for `bundleIdentifier` and gives
/// the loaded bundle; throws `UpdateBundleVerificationError` at the first
/// failure. Synchronous, logs nothing, touches no agent state.
std::shared_ptr<platform::Bundle> verifyUpdatePayload(const platform::URL& url, std::string_view bundleIdentifier);

}  // namespace tovel::updater
