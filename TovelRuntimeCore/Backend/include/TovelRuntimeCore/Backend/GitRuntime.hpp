#pragma once
// Which `git` the backend sees.
//
// `prepare()` picks, on every backend launch, in this order: a working git
// already on the machine (exposed through a symbolic link), the managed git
// runtime that the main application installs into the shared git root, or a
// shim script that runs the managed git once it is installed and waits while
// the main application is still installing it. The choice is exposed as
// `binDirectoryURL()`, a directory holding nothing but that `git`, for the
// backend's search path.
//
// The git root is the folder "git" in the main application's support folder
// (the user's Application Support folder, then `ReverseDNS::mainApp()`),
// shared by every app of the user:
//   system/bin/git               link to the chosen system git
//   runtime/git-runtime/bin/git  the managed git, beside its version file
//                                runtime/git-runtime/.tovel-git-version
//   shim/bin/git                 the standard shim
//   installing                   pid of the main application installing
//   installing-<UUID>            staging folder of one install
//
// The managed git is a published archive checked by byte size and SHA-256
// digest before it is unpacked or run. Its pins and host are a setting
// (`setManagedArtifact`): no archive is published for this platform, so
// without the setting the install fails at once and the shim stays in use.
// "TOVEL_GIT_RUNTIME_ARCHIVE_PATH" names a local archive to install instead
// of the download; it is checked against the same pins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

class GitRuntime {
 public:
  GitRuntime() = delete;

  /// The longest time the whole download may take.
  static constexpr int artifactDownloadTimeoutSeconds = 120;
  /// Polling attempts of the shim, 0.1 s apart.
  static constexpr int unavailableShimWaitAttemptCount = 1500;
  /// The time limit of every probe command.
  static constexpr double probeCommandTimeoutSeconds = 5.0;
  /// The version of the managed payload, stored in its version file.
  static constexpr std::string_view managedGitPayloadVersion = "2.55.0-tovel.2";
  /// The archive's platform in its published name.
  static std::string_view managedGitArtifactPlatform();

  /// The published archive of the managed git.
  struct ManagedArtifact {
    /// The archive's exact byte size.
    std::int64_t size = 0;
    /// Its SHA-256 digest, 64 lowercase hexadecimal digits.
    std::string sha256;
    /// The asset host's base URL ("https://assets.example"), without a
    /// trailing "/".
    std::string assetHost;

    friend bool operator==(const ManagedArtifact&, const ManagedArtifact&) = default;
  };
  /// Sets (or, with none, clears) the published archive. Throws
  /// `std::invalid_argument` for a negative size or a digest that is not 64
  /// lowercase hexadecimal digits.
  static void setManagedArtifact(std::optional<ManagedArtifact> artifact);
  static std::optional<ManagedArtifact> managedArtifact();
  /// The archive's URL: the asset host, "/tovel-misc-assets/git/", the
  /// payload version, "/git-", the payload version, "-", the platform, "-",
  /// the digest and ".tar.gz"; none without a published archive.
  static std::optional<std::string> managedGitArtifactURLString();

  /// The errors of the install.
  class RuntimeError : public pelmora::detail::StoredError {
   public:
    enum class Kind {
      unexpectedHTTPStatus,
      unexpectedSize,
      checksumMismatch,
      commandFailed,
      commandTimedOut,
      invalidDownloadURL,
      invalidArchive,
      artifactUnavailable,
    };

    static RuntimeError unexpectedHTTPStatus(int status);
    static RuntimeError unexpectedSize(std::int64_t expected, std::int64_t actual);
    static RuntimeError checksumMismatch(std::string expected, std::string actual);
    static RuntimeError commandFailed(std::string command, std::int32_t status);
    static RuntimeError commandTimedOut(std::string command, double seconds);
    static RuntimeError invalidDownloadURL();
    static RuntimeError invalidArchive();
    /// No archive is published for this platform (no `ManagedArtifact` set).
    static RuntimeError artifactUnavailable();

    Kind kind() const noexcept { return kind_; }
    pelmora::Log::AnyDomain domain() const override { return pelmora::Log::Domains::app; }

   private:
    RuntimeError(Kind kind, std::string description);
    Kind kind_;
  };

  /// Chooses the git the backend will run and, in the main application,
  /// starts installing the managed git when it falls back to the shim.
  /// Blocks while probes run; never throws.
  static void prepare();

  /// The folder holding the chosen git; none when nothing is selected.
  static std::optional<std::filesystem::path> binDirectoryURL();
  /// The chosen git executable, link or shim.
  static std::optional<std::filesystem::path> selectedExecutableURL();

  /// The shared git root (not created).
  static std::filesystem::path gitRootURL();

  /// `text` between single quotes, each single quote inside as `'"'"'`.
  static std::string shellSingleQuoted(std::string_view text);

  /// Where to look for a system git, in order: each absolute directory of the
  /// search path (empty and relative entries are skipped), then "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin" and,
  /// when `appleGitAvailable`, "/usr/bin"; each path once.
  static std::vector<std::string> systemCandidatePaths(const std::optional<std::string>& pathValue,
                                                       bool appleGitAvailable);

  /// The file's SHA-256 digest as 64 lowercase hexadecimal digits. Throws
  /// `std::system_error` when the file cannot be read.
  static std::string sha256(const std::filesystem::path& file);
};

}  // namespace tovel
