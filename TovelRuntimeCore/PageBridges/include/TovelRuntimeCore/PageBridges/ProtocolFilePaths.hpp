#pragma once
// The check of a file path the backend names in answer to a request of an
// app-registered scheme: before such a file is read it must be an existing
// regular file and, when the backend gives a root folder, lie inside that
// folder once symbolic links and "." and ".." components are resolved.

#include <optional>
#include <string>

#include "Platform/Values/URL.hpp"

namespace tovel {

/// The file URL of `path` with its links resolved, when it names an
/// existing regular file (inside `root` when one is given); nothing
/// otherwise. A relative path is taken from the current folder. The path is
/// taken literally ("%" is no escape). Reads only file-system metadata.
std::optional<platform::URL> resolveProtocolFileURL(const std::string& path,
                                                    const std::optional<std::string>& root);

}  // namespace tovel
