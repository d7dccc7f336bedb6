#pragma once
// The nativeImage family: images made from files, thumbnails, raw pixels,
// encoded bytes, data URLs and image names, converted, resized and cropped.
// No image lives in the runtime between calls: each method takes its input
// as text (a path, a name, Base64 or a data URL) and answers a native image
// payload (SerializedNativeImage.hpp), whose "dataURL" the caller hands to
// the next method, or {"data": Base64}.
//
//   "nativeImage.createFromPath"          {path}                      -> payload (single form)
//   "nativeImage.createThumbnailFromPath" {path, size: {width, height}} -> payload with one rendering
//   "nativeImage.createFromBitmap"        {data, width, height}       -> payload (raw RGBA, premultiplied)
//   "nativeImage.createFromBuffer"        {data, width?, height?}     -> payload (RGBA with both sizes, else encoded)
//   "nativeImage.createFromDataURL"       {dataURL}                   -> payload
//   "nativeImage.createFromNamedImage"    {imageName, hslShift?}      -> payload
//   "nativeImage.toPNG" / "toBitmap"      {dataURL}                   -> {data}
//   "nativeImage.toJPEG"                  {dataURL, quality 0-100}    -> {data}
//   "nativeImage.resize"                  {dataURL, width, height, quality?} -> payload
//   "nativeImage.crop"                    {dataURL, rect: {x, y, width, height}} -> payload
//   "nativeImage.getNativeHandle"         {dataURL}                   -> {data: 8 bytes, little-endian}
//
// Missing or mistyped parameters fail with `invalidParams` before anything
// happens; later failures answer the empty payload or an empty "data". A
// size in pixels taken from the parameters (bitmaps, buffers, resizes,
// thumbnails) is refused past the decoder's pixel cap before any pixel is
// allocated. Files are read, and thumbnails made, off the main actor. The
// calling window is not used.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_NATIVE_IMAGE_METHOD(Type)                                                    \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_NATIVE_IMAGE_METHOD(NativeImageCreateFromPathMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageCreateThumbnailFromPathMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageCreateFromBitmapMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageCreateFromBufferMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageCreateFromDataURLMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageCreateFromNamedImageMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageToPNGMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageToJPEGMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageToBitmapMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageResizeMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageCropMethod)
TOVEL_NATIVE_IMAGE_METHOD(NativeImageGetNativeHandleMethod)

#undef TOVEL_NATIVE_IMAGE_METHOD

/// The images handed out by "nativeImage.getNativeHandle", each kept for
/// the life of the process under its handle: an opaque random 64-bit key
/// (never 0, never given out twice), not an address. Nothing is removed.
class NativeImageHandleStore {
 public:
  static NativeImageHandleStore& shared();

  /// Keeps `image` under a new handle and answers it.
  std::uint64_t insert(platform::Image image);
  /// The image kept under `handle`, if any.
  std::optional<platform::Image> image(std::uint64_t handle) const;
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, platform::Image> images_;
};

/// Registers the twelve "nativeImage." methods in the order listed above.
void registerNativeImageMethods(NativeMethodRegistry& registry);

}  // namespace tovel
