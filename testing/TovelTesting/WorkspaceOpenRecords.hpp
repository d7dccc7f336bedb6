#pragma once
// Reading the records of the workspace's test application
// (Platform/Application/testhelpers/WorkspaceOpenTarget.cpp): each record is
// a file of lines in the records folder, written whole, named "launch-<pid>"
// for a start and "open-<pid>-<n>" for the n-th open request it took.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TovelTesting/Polling.hpp"

namespace platform::testing {

/// How long the records' waits allow a started application.
inline constexpr std::chrono::seconds workspaceOpenRecordWait{20};

/// The lines of the record file `file` once it exists; nothing when it does
/// not appear within the wait.
inline std::optional<std::vector<std::string>> awaitOpenRecordLines(const std::filesystem::path& file) {
  if (!eventually([&] { return std::filesystem::exists(file); }, workspaceOpenRecordWait)) return std::nullopt;
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The name of the first "launch-<pid>" record in `folder` once there is
/// one; nothing when none appears within the wait.
inline std::optional<std::string> awaitLaunchRecord(const std::filesystem::path& folder) {
  std::optional<std::string> found;
  eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("launch-")) {
            found = name;
            return true;
          }
        }
        return false;
      },
      workspaceOpenRecordWait);
  return found;
}

}  // namespace platform::testing
