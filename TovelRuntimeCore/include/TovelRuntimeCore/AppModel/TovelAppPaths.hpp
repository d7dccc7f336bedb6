#pragma once
// Which kind of process the runtime is loaded into, and where that kind
// keeps its files. Nothing here is cached: every read looks at the main
// bundle, the file system and the build flavor again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

enum class TovelAppKind : std::uint8_t { templateHost, bundledStoreApp, mainApp };

/// The kind of the process and how it was decided. A process whose bundle
/// identifier matched none of the rules (or that has none) counts as the
/// main application as well, but only one that matched the main
/// application's own identifiers has `isExplicitMainApp` set; checks that
/// trust the main application must ask for that, not for the kind.
struct TovelAppKindDetection {
  TovelAppKind kind = TovelAppKind::mainApp;
  bool isExplicitMainApp = false;

  friend bool operator==(const TovelAppKindDetection&, const TovelAppKindDetection&) = default;
};

class TovelAppPaths {
 public:
  TovelAppPaths() = delete;

  /// The kind of the running process.
  static TovelAppKind kind();
  /// The kind with how it was decided.
  static TovelAppKindDetection detectKind();
  /// The decision for a given bundle identifier and resources folder
  /// (`detectKind` passes the main bundle's).
  static TovelAppKindDetection detectKind(const std::optional<std::string>& bundleIdentifier,
                                          const std::optional<std::filesystem::path>& resources);
  /// Whether `identifier` names a project built from the app template.
  static bool isTemplateIdentifier(const std::string& identifier);

  /// The product's name for the current build flavor; stops the process
  /// when the flavor is unset.
  static std::string flavorDisplayName();
  /// The two folders installed store apps are placed in; neither is created.
  static std::vector<std::filesystem::path> bundledAppsDirectories();

  /// An app identifier from the main bundle identifier alone: its fourth
  /// "."-separated piece when there are at least four, else the whole
  /// identifier; "unknown" without an identifier.
  static std::string fallbackAppIdentifier();
  static std::string fallbackAppIdentifier(const std::optional<std::string>& bundleIdentifier);
};

}  // namespace tovel
