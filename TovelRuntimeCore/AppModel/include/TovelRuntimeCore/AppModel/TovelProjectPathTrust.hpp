#pragma once
// Whether a project path handed to the runtime may be used directly, needs
// the user's confirmation first, or must be refused. A project folder (or
// its sources or runtime folder) directly inside a managed project root is
// trusted, optionally only with proof that an installed store app points
// back into it; a project anywhere else needs confirmation; anything that is
// not a project is refused. Every evaluation reads the file system afresh.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel {

class TovelProjectPathTrust {
 public:
  TovelProjectPathTrust() = delete;

  static constexpr std::string_view missingOrInvalidPathReason = "missing or invalid path";
  static constexpr std::string_view notAProjectReason = "path is not a Tovel project";

  class Decision {
   public:
    enum class Case : std::uint8_t { trusted, confirmationRequired, rejected };

    /// The project may be used; `path` is the normalised, resolved path evaluated.
    static Decision trusted(std::string path) { return {Case::trusted, std::move(path)}; }
    /// The project may be used once the user confirms; same payload.
    static Decision confirmationRequired(std::string path) { return {Case::confirmationRequired, std::move(path)}; }
    /// The path must not be used, for `reason`.
    static Decision rejected(std::string reason) { return {Case::rejected, std::move(reason)}; }

    Case caseValue() const noexcept { return case_; }
    /// The evaluated path; absent for `rejected`.
    std::optional<std::string> path() const {
      return case_ == Case::rejected ? std::nullopt : std::optional<std::string>(payload_);
    }
    /// The refusal's reason; absent unless `rejected`.
    std::optional<std::string> reason() const {
      return case_ == Case::rejected ? std::optional<std::string>(payload_) : std::nullopt;
    }

    friend bool operator==(const Decision&, const Decision&) = default;

   private:
    Decision(Case value, std::string payload) : case_(value), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
  };

  struct Options {
    /// The projects root compared first; `TovelAppPaths::projectsDirectory()` when absent.
    std::optional<std::filesystem::path> managedAppsDirectory = std::nullopt;
    /// Trust a managed project only when an installed store app's runtime
    /// entry links back into it.
    bool requireManagedProjectEvidence = false;
    /// The folders installed store apps live in;
    /// `TovelAppPaths::bundledAppsDirectories()` when absent.
    std::optional<std::vector<std::filesystem::path>> bundledAppsDirectories = std::nullopt;
  };

  /// The decision for `path`. Never throws; file-system failures count
  /// against the path.
  static Decision evaluate(const std::optional<std::string>& path, const Options& options);
  /// The same with every option at its default.
  static Decision evaluate(const std::optional<std::string>& path);

  /// The path trimmed, with a leading tilde expanded and standardised;
  /// nothing for no path, a blank one or "/".
  static std::optional<std::string> normalizeProjectPath(const std::optional<std::string>& path);
};

}  // namespace tovel
