#pragma once
// Images as they cross the JSON boundary: the native image payload.
//
// Single form:   {"dataURL": "data:image/png;base64,...", "size": {"width", "height"}}
//                with the bitmap's size in pixels.
// Several renderings of one image:
//                {"dataURL": the first rendering's, "representations": [
//                   {"dataURL", "scaleFactor", "size": {"width", "height"}}, ...],
//                 "scaleFactors": [...], "size": {"width", "height"}}
//                with sizes in points, the same in every representation.
// The empty payload {"dataURL": "", "size": {"width": 0, "height": 0}} stands
// for no image at all, whichever form was asked for.
//
// Sizes are integers, the point sizes truncated toward zero (a size that is
// not a number counts as 0; one beyond 64 bits as the nearest limit).
// Base64 is the standard alphabet with padding and no line breaks.
//
// Nothing here keeps state, throws or logs: a failure gives the empty
// payload, and the caller decides what that means. Safe from any thread.

#include <boost/json/fwd.hpp>

#include <vector>

namespace platform {
class CGImage;
class Data;
class Image;
}  // namespace platform

namespace tovel {

/// The single form of `image` (null: no image): its bitmap as PNG and the
/// bitmap's pixel size; the empty payload when there is no image, it has no
/// bitmap, or the PNG cannot be written.
boost::json::object serializedNativeImage(const platform::Image* image);

/// `image` (null: no image) rendered once per scale factor, in order, aspect
/// fit and centred on a transparent canvas of `width` by `height` points
/// (see RenderedPNGData.hpp). A rendering that fails is left out; when none
/// succeeds, or there is no image, the empty payload.
boost::json::object serializedNativeImage(const platform::Image* image, const std::vector<double>& scaleFactors,
                                          double width, double height);

/// A bitmap that already has the pixels of one scale: one representation
/// of scale `scaleFactor`, its point size the pixel size ÷ the scale factor.
/// The empty payload when the PNG cannot be written or the scale factor is
/// not a positive number.
boost::json::object serializedNativeImageFromBitmap(const platform::CGImage& bitmap, double scaleFactor);

/// One representation: `pngData` as a data URL, `scaleFactor` as given and
/// the point size `width` by `height`.
boost::json::object imageRepresentationPayload(const platform::Data& pngData, double width, double height,
                                               double scaleFactor);

/// The payload of `representations` (representation objects, in order):
/// the first one's data URL, the list itself, the scale factor of each that
/// has one, and the point size `width` by `height`. The empty payload when
/// the list is empty or its first element has no string "dataURL".
boost::json::object multiRepresentationPayload(const boost::json::array& representations, double width,
                                               double height);

/// The empty payload.
boost::json::object emptyNativeImagePayload();

}  // namespace tovel
