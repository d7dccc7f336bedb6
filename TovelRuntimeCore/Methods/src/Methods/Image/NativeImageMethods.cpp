/*
 * Answers the native image calls: making images from paths, raw or encoded bytes, data URLs and
 * names, and converting, resizing or cropping them. Most calls turn their input into an optional
 * image and then into a payload or Base64 data, so an image that can't be read usually gives an
 * empty answer, while missing parameters throw. File loading and thumbnails run on a background
 * job; the other calls work inside their own coroutine. Two stores are shared by the whole
 * process, each behind its own mutex: payloads of named images, and images kept under random
 * handles.
 */
#include "TovelRuntimeCore/Methods/Image/NativeImageMethods.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Graphics/ImageContext.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Methods/Image/HSLShiftedImage.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"
#include "TovelRuntimeCore/Methods/Image/JPEGData.hpp"
#include "TovelRuntimeCore/Methods/Image/RGBABitmapData.hpp"
#include "TovelRuntimeCore/Methods/Image/ResizedImage.hpp"
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"

namespace tovel {
namespace nativeimagemethods {

constexpr std::string_view dataURLRequired = "dataURL is required";
constexpr std::string_view sizeMustNotBeEmpty = "size must not be empty";
constexpr std::string_view noThumbnail = "unable to retrieve thumbnail preview image for the given path";
/// The scale factor of thumbnails when there is no main screen.
constexpr double fallbackScaleFactor = 2.0;

std::optional<std::string> string(const boost::json::object* params, std::string_view key) {
  return appparams::string(params, key);
}

std::optional<double> number(const boost::json::object* params, std::string_view key) {
  return windowparams::number(params, key);
}

/// A JSON array whose every element is a number.
std::optional<std::vector<double>> numberList(const boost::json::object* params, std::string_view key) {
  // No parameters, a missing key, a value that is no array and a single element that is no number
  // all give none; no partial list comes back. An empty array gives an empty list, which callers
  // see as present.
  if (params == nullptr) return std::nullopt;
  const auto* value = params->if_contains(key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<double> numbers;
  for (const auto& element : value->get_array()) {
    if (!element.is_number()) return std::nullopt;
    numbers.push_back(element.to_number<double>());
  }
  return numbers;
}

/// `text` as Base64; text that is no strict Base64 counts as no bytes.
platform::Data base64Bytes(std::string_view text) {
  platform::Data bytes;
  if (!platform::Data::fromBase64(text, bytes)) return {};
  return bytes;
}

// No bytes gives an empty string under "data", not an error, so a failed conversion and an empty
// one look the same to the caller.
boost::json::value dataResult(const std::optional<platform::Data>& bytes) {
  return boost::json::object{{"data", bytes ? bytes->base64EncodedString() : std::string()}};
}

// None is passed on as a null pointer. The pointer otherwise refers into `image`, which outlives
// the call.
boost::json::value payloadOf(const std::optional<platform::Image>& image) {
  return serializedNativeImage(image ? &*image : nullptr);
}

/// The image's bitmap written as `type`.
std::optional<platform::Data> encodedBitmap(const platform::Image& image, platform::BitmapImageFileType type,
                                            const platform::BitmapRepresentationProperties& properties = {}) {
  const auto bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  // The rep takes its size from the pixels, not from the image's points, unlike jpegData, which
  // passes the size in points.
  const platform::ImageRep rep(bitmap, platform::CGSize{static_cast<platform::CGFloat>(bitmap->width()),
                                                        static_cast<platform::CGFloat>(bitmap->height())});
  try {
    return rep.representationUsingType(type, properties);
  } catch (const platform::ImageError&) {
    return std::nullopt;
  }
}

/// A size in points truncated toward zero; nothing below 1 or beyond what
/// 64 bits hold.
std::optional<std::int64_t> wholePoints(double value) {
  // The largest 64-bit integer has no exact double, but 2^63 has, so the test is against that
  // value; casting it or anything above would be undefined.
  constexpr double beyond = 9223372036854775808.0;  // 2^63
  const double truncated = std::trunc(value);
  // Written as a negated comparison so that NaN fails as well. 2.9 gives 2, while 0.9 truncates to
  // 0 and gives none.
  if (!(truncated >= 1) || truncated >= beyond) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

/// The part of `bitmap` under `rect` (pixels, from the top left), widened to
/// whole pixels and cut to the bitmap; null when nothing is left.
std::shared_ptr<const platform::CGImage> croppedBitmap(const platform::CGImage& bitmap, double x, double y,
                                                       double width, double height) {
  // A negative width or height runs left or up from the origin: x 10 with width -4 becomes x 6
  // with width 4.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  // The near edges round down and the far edges round up, so each pixel touched is kept: x 1.5
  // with width 2 covers columns 1 to 3, three in all. The far edge must be computed from the
  // unrounded x.
  const double left = std::max(0.0, std::floor(x));
  const double top = std::max(0.0, std::floor(y));
  const double right = std::min(static_cast<double>(bitmap.width()), std::ceil(x + width));
  const double bottom = std::min(static_cast<double>(bitmap.height()), std::ceil(y + height));
  // A rectangle wholly outside ends here: x -5 with width 3 gives left 0 and right -2. Past this
  // line the edges lie within the bitmap, so the casts to unsigned and the subtractions can't
  // wrap.
  if (!std::isfinite(left) || !std::isfinite(top) || !(right > left) || !(bottom > top)) return nullptr;
  const auto column = static_cast<std::size_t>(left);
  const auto row = static_cast<std::size_t>(top);
  const auto columns = static_cast<std::size_t>(right) - column;
  const auto rows = static_cast<std::size_t>(bottom) - row;
  std::vector<std::uint8_t> pixels(columns * rows * 4);
  for (std::size_t line = 0; line < rows; ++line) {
    // Four bytes a pixel, rows without padding. In a bitmap 10 pixels wide, row 2 and column 3
    // start at byte (2 * 10 + 3) * 4 = 92.
    const auto* from = bitmap.rgba().data() + ((row + line) * bitmap.width() + column) * 4;
    std::copy(from, from + columns * 4, pixels.data() + line * columns * 4);
  }
  return std::make_shared<const platform::CGImage>(columns, rows, std::move(pixels));
}

/// The payloads of named images made without a shift, by normalised name.
struct NamedImagePayloadCache {
  // Held for each read or change of `payloads`, as calls may arrive on different threads.
  std::mutex mutex;
  std::map<std::string, boost::json::object, std::less<>> payloads;
};

// The static is made on first use, which C++ guarantees to happen once even when threads race for
// it.
NamedImagePayloadCache& namedImagePayloadCache() {
  static NamedImagePayloadCache cache;
  return cache;
}

/// The application's or system's image of a name beginning with "NS" or
/// "NX", else the system symbol of the name.
std::optional<platform::Image> namedImage(const std::string& name) {
  // The two prefixes choose the lookup for good: a failed "NS" name is not tried again as a
  // symbol.
  if (name.starts_with("NS") || name.starts_with("NX")) {
    try {
      return platform::Image::named(name);
    } catch (const std::exception&) {
      return std::nullopt;  // a resource of that name that is no image names nothing
    }
  }
  return platform::Image::systemSymbol(name, std::nullopt);
}

}  // namespace nativeimagemethods

namespace nim = nativeimagemethods;

NativeImageHandleStore& NativeImageHandleStore::shared() {
  static NativeImageHandleStore* store = new NativeImageHandleStore;  // lives until the process ends
  return *store;
}

// Stores the image under a new random handle that is neither 0 nor in use. The lock spans both the
// search for a free number and the insertion, so two threads can't settle on the same one.
std::uint64_t NativeImageHandleStore::insert(platform::Image image) {
  const std::lock_guard guard(mutex_);
  std::uint64_t handle = 0;
  // Starting from 0 makes the loop run at least once, and again if the random bytes come out as 0
  // or as a handle already taken.
  while (handle == 0 || images_.contains(handle)) {
    std::array<unsigned char, sizeof handle> random{};
    // RAND_bytes answers 1 on success. Anything else ends the process, so no handle is ever built
    // from the zeroed buffer.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
      platform::fatalError("NativeImageHandleStore: no random bytes for a handle");
    }
    handle = 0;
    for (std::size_t i = 0; i < random.size(); ++i) handle |= std::uint64_t{random[i]} << (8 * i);
  }
  images_.emplace(handle, std::move(image));
  return handle;
}

// Hands back a copy made under the lock, so the caller never holds a reference into the map. An
// unknown handle gives none.
std::optional<platform::Image> NativeImageHandleStore::image(std::uint64_t handle) const {
  const std::lock_guard guard(mutex_);
  const auto found = images_.find(handle);
  if (found == images_.end()) return std::nullopt;
  return found->second;
}

std::size_t NativeImageHandleStore::count() const {
  const std::lock_guard guard(mutex_);
  return images_.size();
}

platform::Async<boost::json::value> NativeImageCreateFromPathMethod::perform(const boost::json::object* params) {
  const std::string path = appparams::required<appparams::string>(params, "path");
  // Reading the file and building the payload both happen in the job; it owns its copy of the
  // path.
  auto loading = platform::performBlocking(
      [path]() -> boost::json::value { return nim::payloadOf(imageFromFile(std::filesystem::path(path))); });
  boost::json::value payload = co_await loading;
  co_return payload;
}

platform::Async<boost::json::value> NativeImageCreateThumbnailFromPathMethod::perform(
    const boost::json::object* params) {
  const auto path = nim::string(params, "path");
  const auto size = appparams::dictionary(params, "size");
  const auto width = size ? nim::number(&*size, "width") : std::nullopt;
  const auto height = size ? nim::number(&*size, "height") : std::nullopt;
  if (!path || !width || !height) throw NativeMethodError::invalidParams("path and size are required");
  // Sizes are cut to whole points before scaling, so 64.9 counts as 64, and anything under 1 is
  // refused as empty.
  const auto points = std::pair(nim::wholePoints(*width), nim::wholePoints(*height));
  if (!points.first || !points.second) throw NativeMethodError::invalidParams(std::string(nim::sizeMustNotBeEmpty));
  if (!platform::FileManager::fileExists(*path)) throw NativeMethodError::executionFailed(std::string(nim::noThumbnail));

  // The screen is looked up here, before the job starts, and only the resulting number is handed
  // to it.
  const auto screen = platform::ScreenConfiguration::current()->mainScreen();
  const double scale = screen ? screen->backingScaleFactor() : nim::fallbackScaleFactor;
  const auto pointsWide = static_cast<double>(*points.first);
  const auto pointsHigh = static_cast<double>(*points.second);
  // The thumbnail's pixels meet the canvas limits before anything is made.
  const double pixelsWide = std::round(pointsWide * scale);
  const double pixelsHigh = std::round(pointsHigh * scale);
  // Bounds the doubles before they are cast to 64-bit integers, where too large a value would be
  // undefined. The canvas then applies its own, real limit. Either refusal gives an empty payload,
  // not an error.
  constexpr double beyondAnyCanvas = 1e15;
  if (!(pixelsWide < beyondAnyCanvas) || !(pixelsHigh < beyondAnyCanvas) ||
      !platform::ImageContext::allowsSize(static_cast<std::int64_t>(pixelsWide), static_cast<std::int64_t>(pixelsHigh))) {
    co_return emptyNativeImagePayload();
  }

  // Icons are asked for by one edge, so the longer one is taken: 64 by 32 points at scale 2 make
  // 128 by 64 pixels and an icon edge of 128.
  auto generating = platform::performBlocking([path = *path, pointsWide, pointsHigh, scale,
                                               iconPixels = static_cast<std::size_t>(std::max(pixelsWide, pixelsHigh))]()
                                                  -> boost::json::value {
    const auto& workspace = platform::Workspace::shared();
    std::optional<platform::FileThumbnail> thumbnail;
    // A thrown error returns at once, so `thumbnail` holds a value wherever it is read below.
    try {
      thumbnail = workspace.thumbnailForFile(path, platform::CGSize{pointsWide, pointsHigh}, scale, true);
    } catch (const std::exception&) {
      return emptyNativeImagePayload();
    }
    // When the answer is only the file's icon, the icon is fetched anew at the pixel edge worked
    // out above, and the payload gets the requested size in points along with the scale. A real
    // preview goes out as its own bitmap.
    if (thumbnail->kind == platform::FileThumbnail::Kind::icon) {
      const platform::Image icon = workspace.iconForFile(path, iconPixels);
      return serializedNativeImage(&icon, std::vector<double>{scale}, pointsWide, pointsHigh);
    }
    const auto bitmap = thumbnail->image.cgImage();
    if (!bitmap) return emptyNativeImagePayload();
    return serializedNativeImageFromBitmap(*bitmap, scale);
  });
  boost::json::value payload = co_await generating;
  co_return payload;
}

platform::Async<boost::json::value> NativeImageCreateFromBitmapMethod::perform(const boost::json::object* params) {
  const auto data = nim::string(params, "data");
  const auto width = appparams::integer(params, "width");
  const auto height = appparams::integer(params, "height");
  if (!data || !width || !height) throw NativeMethodError::invalidParams("data, width, and height are required");
  // Text that is no valid Base64 becomes zero bytes here, so it is left to imageFromRGBA to accept
  // or refuse them for the given size.
  const platform::Data bytes = nim::base64Bytes(*data);
  co_return nim::payloadOf(imageFromRGBA(bytes.bytes(), *width, *height));
}

platform::Async<boost::json::value> NativeImageCreateFromBufferMethod::perform(const boost::json::object* params) {
  const std::string data = appparams::required<appparams::string>(params, "data");
  const auto width = appparams::integer(params, "width");
  const auto height = appparams::integer(params, "height");
  const platform::Data bytes = nim::base64Bytes(data);
  // Both dimensions together mean raw premultiplied RGBA. With one or none, the bytes are decoded
  // as an encoded image and a lone dimension is ignored.
  if (width && height) co_return nim::payloadOf(imageFromRGBA(bytes.bytes(), *width, *height));
  std::optional<platform::Image> image;
  try {
    // Bytes the decoder rejects with an exception give no image, so the call still answers with a
    // payload.
    image = platform::Image::withData(bytes.bytes());
  } catch (const std::exception&) {
    image.reset();
  }
  co_return nim::payloadOf(image);
}

platform::Async<boost::json::value> NativeImageCreateFromDataURLMethod::perform(const boost::json::object* params) {
  const std::string dataURL = appparams::required<appparams::string>(params, "dataURL");
  co_return nim::payloadOf(imageFromDataURL(dataURL));
}

platform::Async<boost::json::value> NativeImageCreateFromNamedImageMethod::perform(
    const boost::json::object* params) {
  std::string name = appparams::required<appparams::string>(params, "imageName");
  const auto shift = nim::numberList(params, "hslShift");
  // Takes out the first "ImageName", nine characters, wherever it stands, so "NSImageNameFolder"
  // and "NSFolder" share one lookup and one cache entry.
  if (const auto found = name.find("ImageName"); found != std::string::npos) name.erase(found, 9);

  auto& cache = nim::namedImagePayloadCache();
  // Only calls without a shift read or fill the cache, because its key is the name alone. A list
  // of the wrong length still counts as a shift: hslShifted returns the image unchanged, but the
  // cache is passed by.
  if (!shift) {
    const std::lock_guard guard(cache.mutex);
    if (const auto cached = cache.payloads.find(name); cached != cache.payloads.end()) co_return cached->second;
  }
  // The lock is not held while the image is made. Two calls for the same new name may both make
  // it, and the later one replaces the entry.
  const auto image = nim::namedImage(name);
  if (shift) {
    if (!image) co_return emptyNativeImagePayload();
    const platform::Image shifted = hslShifted(*image, *shift);
    co_return serializedNativeImage(&shifted);
  }
  boost::json::object payload = nim::payloadOf(image).as_object();
  {
    const std::lock_guard guard(cache.mutex);
    // A name that gave no image is stored as well, so later calls for it get the same answer
    // without a new lookup.
    cache.payloads.insert_or_assign(name, payload);
  }
  co_return payload;
}

platform::Async<boost::json::value> NativeImageToPNGMethod::perform(const boost::json::object* params) {
  const std::string dataURL = appparams::required<appparams::string>(params, "dataURL");
  const auto image = imageFromDataURL(dataURL);
  co_return nim::dataResult(image ? nim::encodedBitmap(*image, platform::BitmapImageFileType::png) : std::nullopt);
}

platform::Async<boost::json::value> NativeImageToJPEGMethod::perform(const boost::json::object* params) {
  const auto dataURL = nim::string(params, "dataURL");
  const auto quality = appparams::integer(params, "quality");
  if (!dataURL || !quality) throw NativeMethodError::invalidParams("dataURL and quality are required");
  // Clamped first, then scaled to 0 to 1: 75 gives 0.75, 150 gives 1 and -5 gives 0.
  const double factor = static_cast<double>(std::clamp<std::int64_t>(*quality, 0, 100)) / 100.0;
  const auto image = imageFromDataURL(*dataURL);
  co_return nim::dataResult(image ? jpegData(*image, factor) : std::nullopt);
}

platform::Async<boost::json::value> NativeImageToBitmapMethod::perform(const boost::json::object* params) {
  const std::string dataURL = appparams::required<appparams::string>(params, "dataURL");
  const auto image = imageFromDataURL(dataURL);
  // The bytes are premultiplied RGBA, the layout that createFromBitmap takes, though width and
  // height are not part of the answer.
  co_return nim::dataResult(image ? rgbaBitmapData(*image) : std::nullopt);
}

platform::Async<boost::json::value> NativeImageResizeMethod::perform(const boost::json::object* params) {
  const auto dataURL = nim::string(params, "dataURL");
  const auto width = appparams::integer(params, "width");
  const auto height = appparams::integer(params, "height");
  if (!dataURL || !width || !height) throw NativeMethodError::invalidParams("dataURL, width, and height are required");
  const auto quality = nim::string(params, "quality");
  const auto image = imageFromDataURL(*dataURL);
  if (!image) co_return emptyNativeImagePayload();
  // `quality` may be missing and is not checked here; resizedImage receives it as it came.
  co_return nim::payloadOf(resizedImage(*image, *width, *height, quality));
}

platform::Async<boost::json::value> NativeImageCropMethod::perform(const boost::json::object* params) {
  const auto dataURL = nim::string(params, "dataURL");
  const auto rect = appparams::dictionary(params, "rect");
  const auto x = rect ? nim::number(&*rect, "x") : std::nullopt;
  const auto y = rect ? nim::number(&*rect, "y") : std::nullopt;
  const auto width = rect ? nim::number(&*rect, "width") : std::nullopt;
  const auto height = rect ? nim::number(&*rect, "height") : std::nullopt;
  // The rectangle needs all four numbers. Negative extents are allowed and are turned round in
  // croppedBitmap.
  if (!dataURL || !x || !y || !width || !height) throw NativeMethodError::invalidParams("dataURL and rect are required");
  const auto image = imageFromDataURL(*dataURL);
  const auto bitmap = image ? image->cgImage() : nullptr;
  if (!bitmap) co_return emptyNativeImagePayload();
  auto cut = nim::croppedBitmap(*bitmap, *x, *y, *width, *height);
  if (!cut) co_return emptyNativeImagePayload();
  // The size in points comes from the request without its sign, not from the pixels cut: width
  // 50.5 at x 0 can take 51 columns yet is reported as 50.5.
  const platform::Image cropped(std::move(cut), platform::CGSize{std::abs(*width), std::abs(*height)});
  co_return serializedNativeImage(&cropped);
}

platform::Async<boost::json::value> NativeImageGetNativeHandleMethod::perform(const boost::json::object* params) {
  const std::string dataURL = appparams::required<appparams::string>(params, "dataURL");
  auto image = imageFromDataURL(dataURL);
  // An unreadable image gives empty data and stores nothing, so no handle is used up.
  if (!image) co_return nim::dataResult(std::nullopt);
  const std::uint64_t handle = NativeImageHandleStore::shared().insert(std::move(*image));
  std::array<std::uint8_t, 8> bytes{};
  // The lowest byte goes first whatever the machine's own order: handle 0x0102 gives 02 01 and six
  // zero bytes. Whoever reads the answer must put it together the same way.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(handle >> (8 * i));
  co_return nim::dataResult(platform::Data(bytes.data(), bytes.size()));
}

// The strings are the names the methods are registered under, so changing one changes what callers
// must ask for.
void registerNativeImageMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<NativeImageCreateFromPathMethod>("nativeImage.createFromPath"));
  registry.registerMethod(
      std::make_shared<NativeImageCreateThumbnailFromPathMethod>("nativeImage.createThumbnailFromPath"));
  registry.registerMethod(std::make_shared<NativeImageCreateFromBitmapMethod>("nativeImage.createFromBitmap"));
  registry.registerMethod(std::make_shared<NativeImageCreateFromBufferMethod>("nativeImage.createFromBuffer"));
  registry.registerMethod(std::make_shared<NativeImageCreateFromDataURLMethod>("nativeImage.createFromDataURL"));
  registry.registerMethod(std::make_shared<NativeImageCreateFromNamedImageMethod>("nativeImage.createFromNamedImage"));
  registry.registerMethod(std::make_shared<NativeImageToPNGMethod>("nativeImage.toPNG"));
  registry.registerMethod(std::make_shared<NativeImageToJPEGMethod>("nativeImage.toJPEG"));
  registry.registerMethod(std::make_shared<NativeImageToBitmapMethod>("nativeImage.toBitmap"));
  registry.registerMethod(std::make_shared<NativeImageResizeMethod>("nativeImage.resize"));
  registry.registerMethod(std::make_shared<NativeImageCropMethod>("nativeImage.crop"));
  registry.registerMethod(std::make_shared<NativeImageGetNativeHandleMethod>("nativeImage.getNativeHandle"));
}

}  // namespace tovel
