#pragma once
// Whether code or data at a path may be trusted: the item and every folder
// above it (after links are resolved) are owned by root or the current user
// and writable by neither group nor others (a sticky folder such as /tmp
// excepted). Anyone else who could write there could swap what is loaded.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// Why `path` may not be trusted ("<what is wrong>: <path>"), or nothing.
std::optional<std::string> untrustedPathReason(const std::filesystem::path& path);

/// Why the item whose status is `status`, found at `path`, may not be
/// trusted (its owner and mode alone), or nothing.
std::optional<std::string> untrustedItemReason(const struct stat& status, const std::string& path);
/// Why a folder above the absolute, link-free `path` may not be trusted, or
/// nothing.
std::optional<std::string> untrustedFoldersAbove(const std::filesystem::path& path);

}  // namespace platform
