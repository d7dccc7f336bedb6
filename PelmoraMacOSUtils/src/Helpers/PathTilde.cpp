#include "PelmoraMacOSUtils/Helpers/PathTilde.hpp"

#include "Platform/Foundation/FileManager.hpp"

namespace pelmora {
namespace {

constexpr std::string_view kFileScheme = "file://";

/// The home folder's path without a trailing slash ("/" stays "/").
std::string homePath() {
  std::string home = platform::FileManager::homeDirectory().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

}  // namespace

void expandTilde(std::string& path) {
  const std::size_t start = path.starts_with(kFileScheme) ? kFileScheme.size() : 0;
  if (start >= path.size() || path[start] != '~') return;
  // "~" alone or "~/...": a tilde followed by a name is another user's home.
  if (start + 1 < path.size() && path[start + 1] != '/') return;
  path.replace(start, 1, homePath());
}

void abbreviateWithTilde(std::string& path) {
  if (path.starts_with(kFileScheme)) path.erase(0, kFileScheme.size());
  const std::string home = homePath();
  if (home.empty() || home == "/" || !path.starts_with(home)) return;
  if (path.size() > home.size() && path[home.size()] != '/') return;  // "/home/anna" is not below "/home/ann"
  path.replace(0, home.size(), "~");
}

std::string expandingTilde(std::string_view path) {
  std::string copy(path);
  expandTilde(copy);
  return copy;
}

std::string abbreviatingWithTilde(std::string_view path) {
  std::string copy(path);
  abbreviateWithTilde(copy);
  return copy;
}

}  // namespace pelmora
