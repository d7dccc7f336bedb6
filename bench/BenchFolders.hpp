#pragma once
// Temporary folders of the benchmarks, each with an owner that removes it:
// a benchmark's own for its scope, or one for the whole run that goes when
// the program ends.

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "TovelTesting/FileTesting.hpp"

namespace tovel::bench {

/// A new folder "<temporary folder>/<prefix>-XXXXXX", removed with all it
/// holds when its owner ends; none when it could not be made.
inline std::optional<platform::testing::TemporaryDirectory> temporaryFolder(std::string_view prefix) {
  try {
    return std::optional<platform::testing::TemporaryDirectory>(std::in_place,
                                                                std::filesystem::temp_directory_path(), prefix);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// The run's folder, made by the first call (named after that call's
/// `prefix`) and removed when the program ends; an empty path when it could
/// not be made.
inline const std::filesystem::path& runFolder(std::string_view prefix) {
  static const std::optional<platform::testing::TemporaryDirectory> folder = temporaryFolder(prefix);
  static const std::filesystem::path none;
  return folder ? folder->path() : none;
}

}  // namespace tovel::bench
