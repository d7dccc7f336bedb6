#include "TovelRuntimeCore/PageBridges/ProtocolFilePaths.hpp"

#include <filesystem>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

/// `path` made absolute, with "." and ".." removed first and then its links
/// resolved; nothing when it does not exist. The ".." components are
/// removed by name, before links are followed.
std::optional<fs::path> normalised(const std::string& path) {
  // A NUL would cut the path short at the system call.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return std::nullopt;
  fs::path resolved = fs::canonical(absolute.lexically_normal(), error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

std::optional<platform::URL> resolveProtocolFileURL(const std::string& path, const std::optional<std::string>& root) {
  const auto file = normalised(path);
  if (!file) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::status(*file, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const std::string filePath = file->string();
  if (root) {
    const auto folder = normalised(*root);
    if (!folder) return std::nullopt;
    if (!fs::is_directory(*folder, error) || error) return std::nullopt;
    std::string prefix = folder->string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (filePath != folder->string() && filePath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  }
  return platform::URL::fileURLWithPath(filePath, false);
}

}  // namespace tovel
