#pragma once
// The layout of a project folder: its sources folder and its runtime folder,
// each with a current and a legacy name, and the user-defaults keys under
// which project roots are configured.

#include <array>
#include <filesystem>
#include <string_view>

namespace tovel {

class TovelProjectLayout {
 public:
  TovelProjectLayout() = delete;

  static constexpr std::string_view sourcesDirName = "sources";
  static constexpr std::string_view runtimeDirName = "runtime";
  static constexpr std::string_view legacySourcesDirName = ".tovel-sources";
  static constexpr std::string_view legacyRuntimeDirName = ".tovel";
  static constexpr std::array<std::string_view, 2> sourcesDirNames{sourcesDirName, legacySourcesDirName};
  static constexpr std::array<std::string_view, 2> runtimeDirNames{runtimeDirName, legacyRuntimeDirName};

  static constexpr std::string_view projectsRootUserDefaultsKey = "TovelProjectsRoot";
  static constexpr std::string_view pendingRelocationRootsUserDefaultsKey = "TovelPendingRelocationRoots";

  /// Something that answers whether an item exists at a path (following
  /// symbolic links), as the platform's file manager does.
  using ExistenceTest = bool (*)(const std::filesystem::path&);

  /// The project's runtime folder: "runtime" when something exists there,
  /// else ".tovel" when something exists there, else "runtime" all the same.
  static std::filesystem::path runtimeDirectory(const std::filesystem::path& project,
                                                ExistenceTest exists = defaultExists);
  /// The same for the sources folder ("sources", then ".tovel-sources").
  static std::filesystem::path sourcesDirectory(const std::filesystem::path& project,
                                                ExistenceTest exists = defaultExists);

  /// Exact, case-sensitive comparisons with the two names.
  static bool isRuntimeDirName(std::string_view name) noexcept;
  static bool isSourcesDirName(std::string_view name) noexcept;

  /// The platform file manager's existence test.
  static bool defaultExists(const std::filesystem::path& path);
};

}  // namespace tovel
