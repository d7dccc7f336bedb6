/*
 * Turns images into JSON payloads that carry PNG data URLs and sizes in whole points. A plain
 * image gives one PNG at its pixel size, while the overload with scale factors and the bitmap
 * route build entries with imageRepresentationPayload and wrap them with
 * multiRepresentationPayload. When no PNG can be produced, these routes return the same empty
 * payload with a size of 0 by 0, so callers get an object of familiar shape instead of an error.
 */
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"
#include "TovelRuntimeCore/Images/RenderedPNGData.hpp"

namespace tovel {
namespace serializednativeimage {

/// A point size as the payload's integer: truncated toward zero, 0 for
/// what is not a number, the nearest limit beyond 64 bits.
std::int64_t truncatedPoints(double points) {
  // NaN has to be caught first: it fails both range tests below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(points)) return 0;
  // 2^63 is exactly representable; anything at or beyond it is out of range.
  constexpr double limit = 9223372036854775808.0;
  // The range tests keep the cast defined. Values inside the range only lose their fraction, so
  // 20.9 gives 20 and -20.9 gives -20.
  if (points >= limit) return std::numeric_limits<std::int64_t>::max();
  if (points <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(points));
}

boost::json::object sizeObject(std::int64_t width, std::int64_t height) {
  return boost::json::object{{"width", width}, {"height", height}};
}

}  // namespace serializednativeimage

boost::json::object emptyNativeImagePayload() {
  return boost::json::object{{"dataURL", ""}, {"size", serializednativeimage::sizeObject(0, 0)}};
}

boost::json::object serializedNativeImage(const platform::Image* image) {
  if (image == nullptr) return emptyNativeImagePayload();
  const auto bitmap = image->cgImage();
  if (!bitmap) return emptyNativeImagePayload();
  // The representation is sized in pixels, one point per pixel, so the reported size is the
  // bitmap's and not the image's own point size.
  const platform::ImageRep rep(bitmap, platform::CGSize{static_cast<platform::CGFloat>(bitmap->width()),
                                                        static_cast<platform::CGFloat>(bitmap->height())});
  platform::Data png;
  try {
    png = rep.representationUsingType(platform::BitmapImageFileType::png);
  } catch (const platform::ImageError&) {
    return emptyNativeImagePayload();
  }
  return boost::json::object{
      {"dataURL", pngDataURL(png)},
      {"size", serializednativeimage::sizeObject(static_cast<std::int64_t>(bitmap->width()),
                                                 static_cast<std::int64_t>(bitmap->height()))}};
}

boost::json::object serializedNativeImage(const platform::Image* image, const std::vector<double>& scaleFactors,
                                          double width, double height) {
  if (image == nullptr) return emptyNativeImagePayload();
  boost::json::array representations;
  for (const double scaleFactor : scaleFactors) {
    // A scale factor that yields no PNG is left out and the others are kept; if none succeeds, the
    // empty array leads to the empty payload.
    if (auto png = renderedPNGData(*image, width, height, scaleFactor)) {
      representations.emplace_back(imageRepresentationPayload(*png, width, height, scaleFactor));
    }
  }
  return multiRepresentationPayload(representations, width, height);
}

boost::json::object serializedNativeImageFromBitmap(const platform::CGImage& bitmap, double scaleFactor) {
  // The negated comparison rejects NaN as well as zero and negative factors, all of which would
  // spoil the divisions below.
  if (!(scaleFactor > 0) || !std::isfinite(scaleFactor)) return emptyNativeImagePayload();
  // The representation takes a shared pointer, but the caller only lends a reference, so a shared
  // copy is made for it.
  const auto shared = std::make_shared<const platform::CGImage>(bitmap);
  const platform::ImageRep rep(shared, platform::CGSize{static_cast<platform::CGFloat>(bitmap.width()),
                                                        static_cast<platform::CGFloat>(bitmap.height())});
  platform::Data png;
  try {
    png = rep.representationUsingType(platform::BitmapImageFileType::png);
  } catch (const platform::ImageError&) {
    return emptyNativeImagePayload();
  }
  // Pixels become points here: 101 pixels at a factor of 2 are 50.5 points, which the payload then
  // reports as 50.
  const double width = static_cast<double>(bitmap.width()) / scaleFactor;
  const double height = static_cast<double>(bitmap.height()) / scaleFactor;
  boost::json::array representations;
  representations.emplace_back(imageRepresentationPayload(png, width, height, scaleFactor));
  return multiRepresentationPayload(representations, width, height);
}

boost::json::object imageRepresentationPayload(const platform::Data& pngData, double width, double height,
                                               double scaleFactor) {
  return boost::json::object{
      {"dataURL", pngDataURL(pngData)},
      {"scaleFactor", scaleFactor},
      {"size", serializednativeimage::sizeObject(serializednativeimage::truncatedPoints(width),
                                                 serializednativeimage::truncatedPoints(height))}};
}

boost::json::object multiRepresentationPayload(const boost::json::array& representations, double width,
                                               double height) {
  if (representations.empty()) return emptyNativeImagePayload();
  // The top-level data URL is the first representation's, so the order of the scale factors
  // decides which one it is. If that first entry has no string under "dataURL", the whole payload
  // is empty, whatever the later entries hold.
  const auto* first = representations.front().if_object();
  const boost::json::value* firstDataURL = first != nullptr ? first->if_contains("dataURL") : nullptr;
  if (firstDataURL == nullptr || !firstDataURL->is_string()) return emptyNativeImagePayload();
  boost::json::array scaleFactors;
  for (const auto& representation : representations) {
    const auto* object = representation.if_object();
    if (object == nullptr) continue;
    // Entries without a scale factor add nothing here, so this list can be shorter than the
    // representations and must not be matched to them by index.
    if (const auto* scaleFactor = object->if_contains("scaleFactor")) scaleFactors.push_back(*scaleFactor);
  }
  return boost::json::object{
      {"dataURL", *firstDataURL},
      {"representations", representations},
      {"scaleFactors", std::move(scaleFactors)},
      {"size", serializednativeimage::sizeObject(serializednativeimage::truncatedPoints(width),
                                                 serializednativeimage::truncatedPoints(height))}};
}

}  // namespace tovel
