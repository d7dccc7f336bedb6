#pragma once
// Reading an image file named by a caller: a page or the backend gives the
// path, so it may name a named pipe (which blocks its reader for good), a
// device such as /dev/zero (which never ends) or a huge file. Every such path
// is read here, and from the main actor only through `loadImageFile`, which
// reads off it.
//
//   auto loading = loadImageFile(path);
//   std::optional<platform::Image> image = co_await std::move(loading);

#include <cstdint>
#include <filesystem>
#include <optional>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"

namespace tovel {

/// The largest image file read: more than a bitmap at the decoder's pixel
/// cap needs (16-bit RGBA, uncompressed) and a margin for its metadata.
inline constexpr std::uintmax_t maximumImageFileBytes = platform::maximumDecodedPixels * 8 + (1u << 20);

/// The image in the regular file at `path` (following symbolic links),
/// opened once and checked on the open descriptor. Nothing when it is
/// missing, no regular file (a folder, a named pipe or a device), larger
/// than `maximumImageFileBytes`, unreadable, no image, or a bitmap past the
/// decoder's pixel cap. Blocks while it reads: never call it on the main
/// actor.
std::optional<platform::Image> imageFromFile(const std::filesystem::path& path);

/// `imageFromFile` run on the blocking pool; the caller continues on its own
/// executor.
platform::Async<std::optional<platform::Image>> loadImageFile(std::filesystem::path path);

}  // namespace tovel
