#pragma once
// Temporary folders of the benchmarks, each with an owner that removes it:
// a benchmark's own for its scope, or one for the whole run that goes when
// the program ends.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tovel::bench {

/// A new folder "<temporary folder>/<prefix>-XXXXXX", removed with all it
/// holds when this ends; an empty path when it could not be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The run's folder, made by the first call (named after that call's
/// `prefix`) and removed when the program ends.
inline const std::filesystem::path& runFolder(std::string_view prefix) {
  static const TemporaryFolder folder(prefix);
  return folder.path();
}

}  // namespace tovel::bench
