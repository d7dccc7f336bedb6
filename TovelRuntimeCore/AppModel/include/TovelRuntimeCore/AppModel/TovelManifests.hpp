#pragma once
// The typed view of an app's package.json (its names, version and the SDK
// section "tovel") and the process-wide cache of decoded manifests. The view
// is strict: the file decodes as a whole or the read throws.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Coding/Described.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"

namespace tovel {

/// The SDK section of package.json (its member "tovel").
struct TovelSDKManifest {
  /// The oldest host the app accepts.
  struct HostRequirements {
    /// A version in text form.
    std::string minVersion;

    friend bool operator==(const HostRequirements&, const HostRequirements&) = default;
  };

  std::string sdkVersion;
  /// A creation time held as text, not parsed.
  std::string createdAt;
  std::optional<std::string> lastUpgrade;
  HostRequirements host;

  friend bool operator==(const TovelSDKManifest&, const TovelSDKManifest&) = default;
};
BOOST_DESCRIBE_STRUCT(TovelSDKManifest::HostRequirements, (), (minVersion))
BOOST_DESCRIBE_STRUCT(TovelSDKManifest, (), (sdkVersion, createdAt, lastUpgrade, host))

/// An app's package.json.
struct TovelPackageManifest {
  struct AppConfig {
    std::optional<std::string> displayName;
    std::optional<std::string> description;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
  };

  std::string name;
  std::optional<std::string> productName;
  std::optional<std::string> description;
  std::string version;
  std::optional<AppConfig> appConfig;
  std::optional<TovelSDKManifest> tovel;

  friend bool operator==(const TovelPackageManifest&, const TovelPackageManifest&) = default;

  /// Reads and decodes the manifest file at `file`. Throws the reading
  /// error, the JSON syntax error (a bare string or number at the top level
  /// is one) or the decoding error.
  static TovelPackageManifest read(const std::filesystem::path& file);
  /// The same for the file "package.json" in `directory`.
  static TovelPackageManifest readFromTovelDir(const std::filesystem::path& directory);

  /// The JSON text of the manifest: the members in the order above, absent
  /// optional members left out.
  std::string encodedJSON() const;
};
BOOST_DESCRIBE_STRUCT(TovelPackageManifest::AppConfig, (), (displayName, description))
BOOST_DESCRIBE_STRUCT(TovelPackageManifest, (), (name, productName, description, version, appConfig, tovel))

/// Decoded manifests by path, so that each is read from disk once per
/// process. Failed reads are not kept. A manifest read from a project's
/// runtime folder and one read from a folder directly are kept apart, so a
/// lookup of one kind never answers with the other kind's file.
class TovelManifestCache : public platform::Actor {
 public:
  /// The process-wide cache, created on first use.
  static std::shared_ptr<TovelManifestCache> shared();

  /// The manifest of the runtime folder of the project at `path` (the key is
  /// the path exactly as written). Throws the reading or decoding error.
  platform::Async<TovelPackageManifest> getManifest(std::string path);
  /// The manifest of the file "package.json" in `directory` itself.
  platform::Async<TovelPackageManifest> getManifestFromDirectPath(std::filesystem::path directory);
  /// Forgets the manifests kept under `path`, of both kinds.
  platform::Async<void> invalidate(std::string path);
  /// Forgets every manifest.
  platform::Async<void> clearAll();

 private:
  std::map<std::string, TovelPackageManifest> runtimeCache_;
  std::map<std::string, TovelPackageManifest> directCache_;
};

}  // namespace tovel
