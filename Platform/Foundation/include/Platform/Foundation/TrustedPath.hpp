#pragma once
// Whether code or data at a path may be trusted: the item and every folder
// above it (after links are resolved) are owned by root or the current user
// and writable by neither group nor others (a sticky folder such as /tmp
// excepted). Anyone else who could write there could swap what is loaded.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// Why `path` may not be trusted ("<what is wrong>: <path>"), or nothing.
std::optional<std::string> untrustedPathReason(const std::filesystem::path& path);

}  // namespace platform
