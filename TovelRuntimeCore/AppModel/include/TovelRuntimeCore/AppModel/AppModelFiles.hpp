#pragma once
// File helpers shared by the app model's sources.

#include <exception>
#include <filesystem>
#include <string>

#include "Platform/Foundation/FileManager.hpp"

namespace tovel::appmodel {

/// Whether anything (file or folder) is at `path`, links followed.
inline bool itemExists(const std::filesystem::path& path) { return platform::FileManager::fileExists(path); }

/// The path's text without trailing separators (the root "/" stays), so that
/// its last component is the entry's name even when it was given as a
/// directory ("/a/b/").
inline std::string withoutTrailingSeparators(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

/// Removes the item at `path`, if it can: nothing there, or nothing more to
/// do about it, is not a failure of the caller.
inline void removeIgnoringFailure(const std::filesystem::path& path) {
  try {
    platform::FileManager::removeItem(path);
  } catch (const std::exception&) {
  }
}

}  // namespace tovel::appmodel
