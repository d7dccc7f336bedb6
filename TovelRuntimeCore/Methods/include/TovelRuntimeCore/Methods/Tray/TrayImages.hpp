#pragma once
// A tray's image and pressed image: the `image` parameter read into a
// source (a string, or a serialised native image), the source turned into
// an image, and the image styled for the status bar (tinted with the tray's
// colour, else a template the bar tints itself).
//
// Free functions without state, run on the main actor.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Image/Image.hpp"

namespace tovel {

/// One rendering of a serialised native image.
struct SerializedTrayImageRepresentation {
  std::string dataURL;
  double scaleFactor = 1;  // greater than 0
  platform::CGSize size;   // points, both greater than 0
};

/// A native image as it crosses from the page or the backend.
struct SerializedTrayNativeImage {
  bool isEmpty = false;
  std::string dataURL;
  platform::CGSize size;  // points; greater than 0 unless `isEmpty`
  std::vector<SerializedTrayImageRepresentation> representations;
};

/// A data URL, a file path, a system symbol name or a named image's name;
/// or a serialised native image.
using TrayImageSource = std::variant<std::string, SerializedTrayNativeImage>;

/// A string (the empty one too) as is; else a complete serialised native
/// image; else an object's non-empty "dataURL"; else none.
std::optional<TrayImageSource> parseTrayImageSource(const boost::json::value& value);
/// An object with a boolean "isEmpty", a string "dataURL", a "size" (zero
/// allowed only when empty) and a "representations" array, whose invalid
/// elements are dropped; none when any of these is missing or wrong.
std::optional<SerializedTrayNativeImage> parseSerializedTrayNativeImage(const boost::json::value& value);
/// An object with a string "dataURL", a positive "scaleFactor" and a
/// positive "size"; else none.
std::optional<SerializedTrayImageRepresentation> parseTrayImageRepresentation(const boost::json::value& value);
/// An object whose "width" and "height" both read as numbers.
std::optional<platform::CGSize> parseTrayImageSize(const boost::json::value* value, bool allowZero);
/// A finite JSON number (never a boolean) greater than 0, or 0 as well when
/// `allowZero`; none for an absent value.
std::optional<double> parseTrayImageNumber(const boost::json::value* value, bool allowZero);
/// The non-empty string "dataURL" of an object; else none.
std::optional<std::string> dataURLString(const boost::json::value& value);

/// The side in points of an image file squeezed for the status bar.
inline constexpr double trayFileImageSide = 18;

/// The image a string names: a data URL ("data:..."), else an image file
/// (squeezed into 18 by 18 points whatever its proportions), else a system
/// symbol, else a named image. None when nothing fits; only a string that
/// is no data URL logs a warning then. The file is read with
/// `imageFromFile`, which blocks: call it off the main actor.
std::optional<platform::Image> loadTrayImage(std::string_view source);
/// The image of a serialised native image: its representations that decode,
/// each at its own size in points, in an image of the object's size; when
/// none decodes, the object's own data URL at the object's size. None for
/// an empty object or when nothing decodes. The representations kept hold
/// at most `platform::maximumDecodedPixels` pixels together; the ones past
/// that are left undecoded.
std::optional<platform::Image> trayImage(const SerializedTrayNativeImage& source);
/// `image` tinted with `color` when that names a colour, else `image` as a
/// template.
platform::Image styledTrayImage(const platform::Image& image, const std::optional<std::string>& color);

}  // namespace tovel
