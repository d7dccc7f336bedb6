#pragma once
// The bitmap formats behind `Image`, decoded and encoded with gdk-pixbuf.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "Platform/Image/Image.hpp"

namespace platform::pixbuf {

enum class Format : std::uint8_t { png, jpeg, tiff, gif, ico };

/// The format whose signature `bytes` begin with, if any.
std::optional<Format> formatOf(std::span<const std::uint8_t> bytes);
/// The format's name in messages ("PNG", "JPEG", ...).
std::string_view displayName(Format format);

/// The bitmap in `bytes`, which begin with the signature of `format`.
/// Throws `ImageError` (`corruptData`) when they break the format.
std::shared_ptr<const CGImage> decode(std::span<const std::uint8_t> bytes, Format format);

/// `bitmap` written in `type`. Throws `ImageError` (`emptyImage`,
/// `encodingFailed`).
Data encode(const CGImage& bitmap, BitmapImageFileType type, const BitmapRepresentationProperties& properties);

}  // namespace platform::pixbuf
