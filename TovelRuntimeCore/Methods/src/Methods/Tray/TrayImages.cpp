/*
 * Turns JSON descriptions of tray images into platform images and gives them their final look.
 * parseTrayImageSource sorts a value into plain text or a serialized image with several
 * renderings. Text goes to loadTrayImage, which tries it as a data URL, file, symbol and resource
 * name; the serialized form goes to trayImage, which rebuilds it rendering by rendering.
 * styledTrayImage then tints the result or marks it as a template. Input that can't be used comes
 * back as an empty optional, and no state is kept between calls.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayImages.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Image/BitmapContext.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace trayimages {

void trayImageLog(std::string message) {
  pelmora::logger::log(pelmora::Log::Domains::app, pelmora::Log::Level::warning, std::move(message),
                       {.submit = pelmora::Log::Submission(false)});
}

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

/// The image file at `path` drawn whole into a square of the tray's side.
std::optional<platform::Image> squeezedFileImage(const std::string& path) {
  std::optional<platform::Image> loaded = imageFromFile(std::filesystem::path(path));
  if (!loaded) return std::nullopt;
  // The same constant serves as pixel count and as logical size, so the canvas has one pixel per
  // unit.
  constexpr auto side = static_cast<std::size_t>(trayFileImageSide);
  const platform::CGSize size{trayFileImageSide, trayFileImageSide};
  const auto bitmap = loaded->cgImage();
  if (!bitmap || bitmap->width() == 0 || bitmap->height() == 0) {
    // An icon container keeps its own drawing; it only takes the size.
    loaded->setSize(size);
    return loaded;
  }
  // Drawn over a fresh transparent canvas, source-over gives what a copy
  // would.
  platform::BitmapContext canvas(side, side);
  // The source fills the whole square without keeping its proportions: a 64 by 32 picture comes
  // out stretched in height.
  canvas.draw(*bitmap, platform::CGRect(0, 0, trayFileImageSide, trayFileImageSide));
  return platform::Image(canvas.makeImage(), size);
}

}  // namespace trayimages

using trayimages::member;
using trayimages::squeezedFileImage;
using trayimages::trayImageLog;

// Accepts finite JSON numbers, integer or floating. Zero passes only with `allowZero`; a negative
// number never does.
std::optional<double> parseTrayImageNumber(const boost::json::value* value, bool allowZero) {
  if (!value || value->is_bool() || !value->is_number()) return std::nullopt;
  const double number = value->to_number<double>();
  if (!std::isfinite(number)) return std::nullopt;
  if (allowZero ? number < 0 : number <= 0) return std::nullopt;
  return number;
}

std::optional<platform::CGSize> parseTrayImageSize(const boost::json::value* value, bool allowZero) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto& object = value->get_object();
  const auto width = parseTrayImageNumber(member(object, "width"), allowZero);
  const auto height = parseTrayImageNumber(member(object, "height"), allowZero);
  // Both sides must hold: {"width": 16} alone gives no size at all.
  if (!width || !height) return std::nullopt;
  return platform::CGSize{*width, *height};
}

std::optional<SerializedTrayImageRepresentation> parseTrayImageRepresentation(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  const auto* dataURL = member(object, "dataURL");
  const auto scaleFactor = parseTrayImageNumber(member(object, "scaleFactor"), false);
  const auto size = parseTrayImageSize(member(object, "size"), false);
  // A rendering needs all three fields, with scale and size above zero.
  if (!dataURL || !dataURL->is_string() || !scaleFactor || !size) return std::nullopt;
  return SerializedTrayImageRepresentation{std::string(dataURL->get_string()), *scaleFactor, *size};
}

std::optional<SerializedTrayNativeImage> parseSerializedTrayNativeImage(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  const auto* isEmpty = member(object, "isEmpty");
  const auto* dataURL = member(object, "dataURL");
  const auto* representations = member(object, "representations");
  if (!isEmpty || !isEmpty->is_bool() || !dataURL || !dataURL->is_string() || !representations ||
      !representations->is_array()) {
    // This isn't an error yet: parseTrayImageSource goes on to try the value as an object with
    // just a data URL.
    return std::nullopt;
  }
  // A size of 0 by 0 is valid only when `isEmpty` is true; with false it makes the whole image
  // fail.
  const auto size = parseTrayImageSize(member(object, "size"), isEmpty->get_bool());
  if (!size) return std::nullopt;
  SerializedTrayNativeImage image{isEmpty->get_bool(), std::string(dataURL->get_string()), *size, {}};
  for (const auto& element : representations->get_array()) {
    // A malformed rendering is dropped on its own and the image stands. If none is left,
    // trayImage() falls back to the image's own `dataURL`.
    if (auto representation = parseTrayImageRepresentation(element)) {
      image.representations.push_back(std::move(*representation));
    }
  }
  return image;
}

std::optional<std::string> dataURLString(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto* dataURL = member(value.get_object(), "dataURL");
  if (!dataURL || !dataURL->is_string() || dataURL->get_string().empty()) return std::nullopt;
  return std::string(dataURL->get_string());
}

std::optional<TrayImageSource> parseTrayImageSource(const boost::json::value& value) {
  if (value.is_string()) return TrayImageSource(std::string(value.get_string()));
  // The full form must be tried first. It also carries a `dataURL`, so the looser test below would
  // accept it and lose its size and renderings.
  if (auto image = parseSerializedTrayNativeImage(value)) return TrayImageSource(std::move(*image));
  // Catches objects that fail the full form, for instance for want of a size, as long as their
  // data URL isn't empty.
  if (auto dataURL = dataURLString(value)) return TrayImageSource(std::move(*dataURL));
  return std::nullopt;
}

std::optional<platform::Image> loadTrayImage(std::string_view source) {
  // A data URL that doesn't decode ends here; it is neither tried as a name nor logged by this
  // function.
  if (source.starts_with("data:")) return imageFromDataURL(source);
  const std::string name(source);
  // The order decides which one wins when a name fits several: file first, then system symbol,
  // then named resource.
  if (auto image = squeezedFileImage(name)) return image;
  if (auto symbol = platform::Image::systemSymbol(name, std::nullopt)) return symbol;
  try {
    if (auto named = platform::Image::named(name)) return named;
  } catch (const std::exception&) {
    // A resource of that name that is no image names nothing.
  }
  trayImageLog("Tray: Could not load image: " + name);
  return std::nullopt;
}

std::optional<platform::Image> trayImage(const SerializedTrayNativeImage& source) {
  if (source.isEmpty) return std::nullopt;
  // Each representation is decoded under the decoder's own cap; together
  // they stay under it too, so a long list of large renderings can neither
  // fill the memory nor keep the main actor decoding.
  std::uint64_t pixelsLeft = platform::maximumDecodedPixels;
  std::vector<platform::ImageRep> kept;
  for (const auto& representation : source.representations) {
    const auto decoded = imageFromDataURL(representation.dataURL);
    if (!decoded) continue;
    auto bitmap = decoded->cgImage();
    if (!bitmap) continue;
    // The cast makes the product 64 bits wide, so large sides can't wrap it to a small number.
    const std::uint64_t pixels = static_cast<std::uint64_t>(bitmap->width()) * bitmap->height();
    if (pixels > pixelsLeft) {
      trayImageLog("Tray: Skipped image representations past the pixel limit");
      // Stops the list rather than skipping one entry. With a limit of 100 and renderings of 60,
      // 50 and 10 pixels, the first leaves 40, the second ends the loop, and the third isn't
      // decoded though it would fit. Those already kept are still used.
      break;
    }
    pixelsLeft -= pixels;
    // The rendering keeps its pixels but takes its declared logical size, so 32 pixels over a size
    // of 16 give a double-density version.
    kept.emplace_back(std::move(bitmap), representation.size);
  }
  if (!kept.empty()) {
    platform::Image image(source.size);
    for (auto& rep : kept) image.addRepresentation(std::move(rep));
    return image;
  }
  // Reached when no rendering was listed or none could be used.
  auto image = imageFromDataURL(source.dataURL);
  if (!image) return std::nullopt;
  platform::Image sized(source.size);
  for (const auto& rep : image->representations()) sized.addRepresentation(platform::ImageRep(rep.cgImage(), source.size));
  // An image without bitmap representations has nothing to copy into `sized`, so it is returned
  // itself and only takes the size.
  if (image->representations().empty()) {
    image->setSize(source.size);
    return image;
  }
  return sized;
}

platform::Image styledTrayImage(const platform::Image& image, const std::optional<std::string>& color) {
  if (color) {
    // A colour that menuColor doesn't recognise isn't an error; the image falls through to the
    // template form.
    if (const auto tint = menuColor(*color)) return tintedMenuImage(image, *tint);
  }
  // The flag is set on a copy, so the caller's image isn't marked. A template image is recoloured
  // by the system to suit the menu bar.
  platform::Image templated = image;
  templated.setTemplate(true);
  return templated;
}

}  // namespace tovel
