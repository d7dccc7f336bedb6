/*
 * Works on path text alone: the functions expand a leading tilde, resolve dots and compare paths
 * without looking at what exists on disk, so symbolic links stay unresolved. Standardising expands
 * the tilde first, then rebuilds the path from its components.
 */
#include "TovelRuntimeCore/AppModel/ProjectPathText.hpp"

#include <vector>

#include "Platform/Foundation/FileManager.hpp"

namespace tovel::appmodel {

std::string expandingTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  // "~name" and "~name/x" come back unchanged; only "~" and "~/..." refer to this home folder.
  if (path.size() > 1 && path[1] != '/') return std::string(path);
  std::string home = platform::FileManager::homeDirectory().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string_view rest = path.substr(1);
  // With home "/", "~/a" becomes "/a" rather than "//a".
  if (home == "/" && !rest.empty()) return std::string(rest);
  return home + std::string(rest);
}

std::string standardizedPath(std::string_view input) {
  const std::string expanded = expandingTilde(input);
  const std::string_view path = expanded;
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';

  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // An absolute path cannot climb above its root, while a relative one keeps the excess:
      // "/a/../../b" gives "/b", "a/../../b" gives "../b".
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
      } else if (!absolute) {
        components.push_back(component);
      }
      continue;
    }
    components.push_back(component);
  }

  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result += '/';
    result += components[i];
  }
  if (result.empty()) return absolute ? "/" : ".";
  return result;
}

std::string_view droppingOneTrailingSlash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool isSameOrInside(std::string_view path, std::string_view root) {
  if (path == root) return true;
  // The separator check keeps "/a/bc" out of "/a/b"; the root must therefore come without a
  // trailing slash.
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace tovel::appmodel
