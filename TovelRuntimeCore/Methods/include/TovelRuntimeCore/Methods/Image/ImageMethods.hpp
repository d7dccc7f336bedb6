#pragma once
// The image family: image files worked on by path, with no pixels through
// JSON.
//
//   "image.resize"            {inputPath, outputPath, width, height} -> {success: true, outputPath}
//   "image.applySquircleMask" {inputPath, outputPath}                -> {success: true, outputPath}
//   "image.getMetadata"       {inputPath}                            -> {width, height}
//
// Input files are read with the platform's image reader (the first image of
// the file, its stored pixels; one over the decoder's pixel cap does not
// load). Resizing stretches the picture to `width` by `height` pixels with
// high interpolation. The squircle mask keeps the picture, scaled into the
// rectangle inset by 8% of the shorter side, inside a rounded rectangle
// whose corner radius is 29% of that rectangle's shorter side; the rest is
// transparent, and the output has the input's size. Output is PNG, written
// whole at `outputPath` (its folder and missing parents made first) through
// a temporary file renamed over it, so a reader finds the old file or the
// new one, never a part. Decoding, drawing and writing run off the main
// actor, one call at a time each.
//
// Errors: `invalidParams` for missing or mistyped parameters;
// `executionFailed` "Failed to load image from <inputPath>", "Failed to
// resize image", "Invalid image dimensions", "Failed to apply squircle
// mask", "Failed to convert resized image to PNG", "Failed to convert
// masked image to PNG"; a folder or file that cannot be written fails with
// the system's error as it comes. The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_IMAGE_METHOD(Type)                                                           \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_IMAGE_METHOD(ImageResizeMethod)
TOVEL_IMAGE_METHOD(ImageApplySquircleMaskMethod)
TOVEL_IMAGE_METHOD(ImageGetMetadataMethod)

#undef TOVEL_IMAGE_METHOD

/// Registers "image.resize", "image.applySquircleMask" and "image.getMetadata", in that order.
void registerImageMethods(NativeMethodRegistry& registry);

}  // namespace tovel
