#pragma once
// The addresses and keys of the services the main application's backend
// talks to (crash reporting, the hosted database, the web site, the API).
// They are not built into the runtime: they come from the settings file
// "backend-services.json" of the runtime core's resource bundle, read once
// when the process first needs them (at start, when the backend's environment
// is built). The file is one JSON object whose members, named after the
// variables, hold texts:
//   { "SENTRY_DSN": "https://...", "SUPABASE_URL": "https://...", ... }
// A variable the file does not set is the empty text. Two members are the
// runtime's own and never reach the backend's environment:
// "RUNTIME_SENTRY_DSN", the crash-reporting endpoint of the runtime itself
// (its crash reporting stays off without it), and
// "RUNTIME_LOCAL_SIGNING_FALLBACK_SECRET", the text from which local code
// signing builds its keychain password when no stored secret can be had
// (only its length may be logged). Values are secrets of
// the main application's accounts: they are never logged, not even when the
// file is faulty (records then name the file and the member, not the value).

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

class NodeBackendServiceSettings {
 public:
  /// The variables the settings provide, in the environment's order.
  static constexpr std::array<std::string_view, 5> variableNames = {
      "SENTRY_DSN", "SUPABASE_ANON_KEY", "SUPABASE_URL", "TOVEL_WEB_URL", "API_BASE_URL"};
  /// The runtime's own crash-reporting endpoint (not one of `variableNames`).
  static constexpr std::string_view runtimeCrashReportingEndpoint = "RUNTIME_SENTRY_DSN";
  /// The base of local code signing's fallback secret (not one of `variableNames`).
  static constexpr std::string_view runtimeLocalSigningFallbackSecret = "RUNTIME_LOCAL_SIGNING_FALLBACK_SECRET";
  static constexpr std::string_view resourceName = "backend-services";
  static constexpr std::string_view resourceExtension = "json";

  NodeBackendServiceSettings() = default;
  explicit NodeBackendServiceSettings(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}

  /// The value of `variable` (or of a runtime-own member); "" when the
  /// settings do not set it.
  std::string value(std::string_view variable) const;

  /// The base text of local code signing's fallback secret; "" when the
  /// settings do not set it. A secret: never log it (its length at most).
  std::string fallbackLocalSigningSecret() const { return value(runtimeLocalSigningFallbackSecret); }

  /// Reads the file at `path`. A missing file gives empty settings (info
  /// record); a file that cannot be read or is not a JSON object gives empty
  /// settings (error record); a member of a known name (a variable's, or
  /// a runtime-own one) that is not a text is
  /// skipped (error record); members of other names are ignored.
  static NodeBackendServiceSettings load(const std::filesystem::path& path);

  /// The process's settings: read from the resource bundle at the first call.
  static NodeBackendServiceSettings current();
  /// Replaces the process's settings; absent makes the next `current()` read
  /// the file again (for tests).
  static void install(std::optional<NodeBackendServiceSettings> settings);

  friend bool operator==(const NodeBackendServiceSettings&, const NodeBackendServiceSettings&) = default;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace tovel
