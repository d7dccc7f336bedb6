#pragma once
// The bitmap formats behind `Image`, decoded and encoded with gdk-pixbuf.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "Platform/Image/Image.hpp"

namespace platform::pixbuf {

/// gdk-pixbuf keeps process-wide state (its list of loaders, loaded on first
/// use) and some of its loaders rely on libraries with global handlers
/// (libtiff's error and warning handlers), and it does not promise that every
/// loader may run on several threads at once. Every call into its loaders
/// holds this lock, so images may be read and written from any thread.
std::mutex& lock();

enum class Format : std::uint8_t { png, jpeg, tiff, gif, ico };

/// The format whose signature `bytes` begin with, if any.
std::optional<Format> formatOf(std::span<const std::uint8_t> bytes);
/// The format's name in messages ("PNG", "JPEG", ...).
std::string_view displayName(Format format);

/// The format's MIME type ("image/png", ...).
std::string_view mimeType(Format format);

/// The bitmap in `bytes`, which begin with the signature of `format`.
/// Throws `ImageError` (`corruptData`) when they break the format,
/// (`tooLarge`) when its header claims more than `maximumDecodedPixels`.
std::shared_ptr<const CGImage> decode(std::span<const std::uint8_t> bytes, Format format);

/// The bitmap in `bytes` turned upright and scaled down to at most
/// `maximumSide` (at least 1) pixels on its longer side; see
/// `ImageRep::thumbnailWithData`. Throws as `decode` does.
std::shared_ptr<const CGImage> thumbnail(std::span<const std::uint8_t> bytes, Format format,
                                         std::size_t maximumSide);

/// `bitmap` written in `type`. Throws `ImageError` (`emptyImage`,
/// `encodingFailed`).
Data encode(const CGImage& bitmap, BitmapImageFileType type, const BitmapRepresentationProperties& properties);

}  // namespace platform::pixbuf
