#pragma once
// The two conversions of a contact's image that need no contact: the image
// written with a contact made into a bounded JPEG, and the MIME type of
// stored photo bytes. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Platform/Values/Data.hpp"

namespace tovel {

/// The longest side of a normalised contact image, in pixels.
inline constexpr std::size_t contactImageMaximumPixelSize = 4096;
/// The JPEG quality of a normalised contact image (0 to 1).
inline constexpr double contactImageJPEGQuality = 0.92;

/// `bytes` (PNG, JPEG, TIFF, GIF or ICO) as JPEG: upright by its recorded
/// orientation, scaled down to at most `contactImageMaximumPixelSize` pixels
/// on the longer side (never enlarged), transparent parts white, written at
/// `contactImageJPEGQuality`. Nothing when the bytes hold no readable image,
/// break their format or decode into more than `platform::maximumDecodedPixels`
/// pixels (a JPEG counts at the reduced scale it is decoded at). Never throws.
std::optional<platform::Data> normalizedContactImageData(std::span<const std::uint8_t> bytes);

/// The MIME type of the image format whose signature `bytes` begin with
/// ("image/jpeg", "image/png", "image/tiff", "image/gif",
/// "image/vnd.microsoft.icon"), else "application/octet-stream".
std::string contactImageMIMEType(std::span<const std::uint8_t> bytes);

}  // namespace tovel
