#pragma once
// Publication of the main application's SDK into the shared store: one
// immutable snapshot per version and identity, built in a locked staging
// folder and moved into place in one step, then made current. Neither entry
// throws: every failure is logged and answered with nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovel {

class TovelSDKPublication {
 public:
  TovelSDKPublication() = delete;

  /// Moves the finished staging folder (first argument) to the snapshot's
  /// place (second); throws on failure, and must fail when the snapshot
  /// already exists.
  using MoveOperation = std::function<void(const std::filesystem::path& staging, const std::filesystem::path& snapshot)>;

  /// Publishes the SDK the main application carries; the store's "current"
  /// link on success. Content-addressed in development and internal builds.
  static std::optional<std::filesystem::path> ensureSdkAvailable();

  /// Publishes `bundledPath` into `sdkRoot` and makes it current; the root's
  /// "current" on success. The snapshot is named after the SDK's version and
  /// either its content hash (`contentAddressed`) or the main bundle's build.
  /// `moveOperation`, when given, replaces the final move.
  static std::optional<std::filesystem::path> ensureBundledSdk(const std::filesystem::path& sdkRoot,
                                                               const std::filesystem::path& bundledPath,
                                                               bool contentAddressed,
                                                               const MoveOperation& moveOperation = {});

  /// The string "version" of the SDK's "@tovel/core/package.json".
  static std::optional<std::string> readBundledSdkVersion(const std::filesystem::path& sdk);

  /// SHA-256 over the SDK's regular files that are not hidden and lie in no
  /// hidden folder, in path order: each file's relative path, a 0x00 byte,
  /// its content and a 0xFF byte. 64 lower-case hexadecimal digits. Throws
  /// when the folder cannot be listed or a file cannot be read.
  static std::string sdkContentHash(const std::filesystem::path& sdk);

  /// The main bundle's "CFBundleVersion" when it is a string, else
  /// "unknown-build".
  static std::string bundleBuild();
};

}  // namespace tovel
