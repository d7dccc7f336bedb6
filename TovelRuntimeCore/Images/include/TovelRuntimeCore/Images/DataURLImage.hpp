#pragma once
// Images given as text: a data URL, or (for the methods that take either) a
// data URL or a file path.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"

namespace tovel {

/// The image in a data URL. The header is the text before the first ","
/// (none: nothing); only whether it contains ";base64" matters, so it need
/// not begin with "data:". With ";base64" the payload is strict Base64
/// (whitespace fails); otherwise its percent-escapes are decoded (a
/// malformed escape, or text that is not UTF-8, fails). Nothing when the
/// decoding fails or the bytes are no image the platform reads (bitmaps
/// over the decoder's pixel cap included).
std::optional<platform::Image> imageFromDataURL(std::string_view dataURL);

/// A text beginning with "data:" read as a data URL, any other as the path
/// of an image file (relative to the current directory when relative) read
/// by `imageFromFile`; nothing when the file is missing, no regular file,
/// too large, unreadable or no image. Blocks while it reads a file: on the
/// main actor use `loadImageSource`.
std::optional<platform::Image> loadImageFromSource(std::string_view source);

/// `loadImageFromSource` with the file read off the main actor (a data URL
/// is decoded where it is awaited).
platform::Async<std::optional<platform::Image>> loadImageSource(std::string source);

}  // namespace tovel
