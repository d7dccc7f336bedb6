#pragma once
// Which kind of process the runtime is loaded into, and where that kind
// keeps its files. Nothing here is cached: every read looks at the main
// bundle, the file system and the build flavor again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

  // The roots the app's files live under. Each is recomputed on every read.
  // The app data folder is the user's Application Support folder (the XDG
  // data folder) with the current reverse-DNS identity appended; reading a
  // root that needs it while that identity is unset stops the process.

  /// The app's runtime files as shipped with the process (for a template
  /// host, the project's runtime folder), when there are any.
  static std::optional<std::filesystem::path> bundledRoot();
  /// The same as `bundledRoot`.
  static std::optional<std::filesystem::path> runtimeRoot();
  /// Where the app may write runtime files: the runtime root for a template
  /// host or the main application that has one, else a folder in the app
  /// data folder (created on read, except a store app's own folder).
  static std::filesystem::path writableRoot();
  /// The app data folder, created on read.
  static std::filesystem::path userDataRoot();
  /// Always absent: callers fall back to the runtime root.
  static std::optional<std::filesystem::path> debugRoot();
  /// The runtime root's ".devserverhost" file, when it exists.
  static std::optional<std::filesystem::path> devServerHostFile();

  /// The running app's identifier: the first non-blank string "id" of the
  /// `package.json` candidates, else `fallbackAppIdentifier()`.
  static std::string canonicalAppIdentifier();
  /// The `package.json` files `canonicalAppIdentifier` consults, in order,
  /// without repeats.
  static std::vector<std::filesystem::path> runtimeManifestCandidateURLs();

  // Project roots and project lookup. The roots come from the standard user
  // defaults ("TovelProjectsRoot", "TovelPendingRelocationRoots"), which are
  // read on every call and never written.

  /// Whether an app identifier may name a folder: not empty, not "." or
  /// "..", and without "/" or a zero character. Every use of an app
  /// identifier as a path component checks it first, so that an identifier
  /// can never lead out of the folder it is appended to.
  static bool isValidAppIdentifierPathComponent(std::string_view appId) noexcept;

  /// The configured projects root as a folder, or nothing when it is unsafe:
  /// blank, relative, the file-system root, the home folder, a folder that
  /// contains the home folder, or one of the home folder's standard
  /// subfolders. Only the text is checked; the folder need not exist.
  static std::optional<std::filesystem::path> validatedProjectsRoot(std::string_view configured);
  /// The folder that holds new projects: the valid configured projects root,
  /// else `legacyAppsDirectory()`. An unsafe configured root is logged once
  /// per process. Not created.
  static std::filesystem::path projectsDirectory();
  /// The app data folder's "apps" folder, created on read.
  static std::filesystem::path legacyAppsDirectory();
  /// The valid configured earlier project roots, in stored order (repeats kept).
  static std::vector<std::filesystem::path> pendingRelocationRootDirectories();
  /// The projects directory, the legacy apps directory, then the pending
  /// relocation roots; repeats are kept.
  static std::vector<std::filesystem::path> allProjectRootDirectories();

  /// The app identifier a project recorded in the `package.json` of its
  /// runtime folder, else of its sources folder: "tovel"."appId" when it
  /// ends with "-" and the top-level "id" (both trimmed).
  static std::optional<std::string> persistedProjectAppId(const std::filesystem::path& project);
  /// The project folder of the app `appId`: in each project root in turn, the
  /// folder named `appId` (unless its manifest names another app) or the one
  /// other folder whose manifest names it; a root where several folders
  /// claim it is logged and skipped. Without a match, the projects
  /// directory's folder named `appId`, existing or not. Nothing when `appId`
  /// cannot name a folder (`isValidAppIdentifierPathComponent`); callers
  /// treat that as no project.
  static std::optional<std::filesystem::path> projectDirectory(std::string_view appId);

  /// Creates the directory with its missing parents, ignoring any failure,
  /// and returns it.
  static const std::filesystem::path& ensureDirectory(const std::filesystem::path& directory);
};

}  // namespace tovel
