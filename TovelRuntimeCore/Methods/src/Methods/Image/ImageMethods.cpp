/*
 * Answers native calls that resize an image file, mask it with rounded corners or report its pixel
 * size. Each call checks its parameters first, then hands copies of them to a background job that
 * loads the bitmap, draws it on a new canvas where needed and writes a PNG. A failure in the job
 * is carried back as a value and thrown again in the awaiting coroutine, so callers see the same
 * exception as if the work had run in place.
 */
#include "TovelRuntimeCore/Methods/Image/ImageMethods.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Graphics/ImageContext.hpp"
#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"

namespace tovel {
namespace imagemethods {

constexpr std::string_view failedToLoad = "Failed to load image from ";

/// A call's outcome from the background: its answer, or its failure (the
/// method's own, or the system's error of a folder or file as it came).
using Outcome = std::variant<boost::json::value, std::exception_ptr>;

/// The first image of the file at `inputPath`, with its stored pixels.
std::shared_ptr<const platform::CGImage> loadBitmap(const std::string& inputPath) {
  // A file that gives no image and an image without a bitmap end in the same error, so callers can
  // use the result without a null check.
  const auto image = imageFromFile(std::filesystem::path(inputPath));
  const auto bitmap = image ? image->cgImage() : nullptr;
  if (!bitmap) throw NativeMethodError::executionFailed(std::string(failedToLoad) + inputPath);
  return bitmap;
}

/// Writes `bitmap` as PNG at `outputPath`, its folder made first.
boost::json::value writePNG(const platform::CGImage& bitmap, const std::string& outputPath,
                            std::string_view conversionFailure) {
  platform::Data png;
  try {
    const auto shared = std::make_shared<const platform::CGImage>(bitmap);
    // The size in points equals the size in pixels, one point for each pixel.
    const platform::ImageRep rep(shared, platform::CGSize{static_cast<platform::CGFloat>(bitmap.width()),
                                                          static_cast<platform::CGFloat>(bitmap.height())});
    png = rep.representationUsingType(platform::BitmapImageFileType::png);
  } catch (const platform::ImageError&) {
    // Only a conversion error gets the caller's message. Errors from making the folder or writing
    // the file lie outside this try and leave as they are.
    throw NativeMethodError::executionFailed(std::string(conversionFailure));
  }
  const std::filesystem::path path(outputPath);
  // A bare file name has no parent path, so there is no folder to make. The PNG is already encoded
  // here, so a failed conversion leaves neither a folder nor a file behind.
  if (path.has_parent_path()) platform::FileManager::createDirectory(path.parent_path(), true);
  platform::FileManager::writeAtomically(path, png.bytes());
  return boost::json::object{{"success", true}, {"outputPath", outputPath}};
}

/// Runs `work` off the main actor and answers its outcome there: its value,
/// or its failure thrown again.
platform::Async<boost::json::value> inBackground(std::function<boost::json::value()> work) {
  // The job catches everything itself and returns it as an Outcome, so no exception crosses
  // performBlocking. The work is moved in and must own what it uses, because it runs apart from
  // the caller's stack.
  auto running = platform::performBlocking([work = std::move(work)]() -> Outcome {
    try {
      return work();
    } catch (...) {
      return std::current_exception();
    }
  });
  Outcome outcome = co_await running;
  // Thrown after the await, in this coroutine, with its original type, so a NativeMethodError
  // stays one.
  if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*failure);
  co_return std::get<boost::json::value>(std::move(outcome));
}

// Stretches the whole bitmap to exactly width by height; the proportions are not kept, so a 200 by
// 100 image resized to 50 by 50 is squeezed sideways.
boost::json::value resized(const std::string& inputPath, const std::string& outputPath, std::int64_t width,
                           std::int64_t height) {
  const auto bitmap = loadBitmap(inputPath);
  // Too small, too large (past the decoder's pixel cap) or beyond memory.
  auto canvas = platform::ImageContext::make(width, height);
  if (!canvas) throw NativeMethodError::executionFailed("Failed to resize image");
  // Set before the draw, which is the step that scales.
  canvas->setInterpolationQuality(platform::InterpolationQuality::high);
  canvas->draw(*bitmap, platform::CGRect(0, 0, static_cast<platform::CGFloat>(width),
                                         static_cast<platform::CGFloat>(height)));
  return writePNG(*canvas->makeImage(), outputPath, "Failed to convert resized image to PNG");
}

// Scales the whole image into a centred rounded rectangle and leaves a margin round it, on a
// canvas of the image's own pixel size.
boost::json::value squircleMasked(const std::string& inputPath, const std::string& outputPath) {
  const auto bitmap = loadBitmap(inputPath);
  const auto width = static_cast<std::int64_t>(bitmap->width());
  const auto height = static_cast<std::int64_t>(bitmap->height());
  if (width <= 0 || height <= 0) throw NativeMethodError::executionFailed("Invalid image dimensions");
  auto canvas = platform::ImageContext::make(width, height);
  if (!canvas) throw NativeMethodError::executionFailed("Failed to apply squircle mask");

  // Inset and radius both follow the shorter side. For 1000 by 500 the inset is 40, the inner
  // rectangle 920 by 420 and the radius 0.29 * 420 = 121.8. Equal insets on all sides change the
  // proportions slightly unless the image is square.
  const double inset = 0.08 * static_cast<double>(std::min(width, height));
  const platform::CGRect inner(inset, inset, static_cast<double>(width) - 2 * inset,
                               static_cast<double>(height) - 2 * inset);
  const double radius = 0.29 * std::min(inner.size.width, inner.size.height);
  // The clip has to be in place before the draw, or the corners would be painted too.
  canvas->clipToRoundedRect(inner, radius);
  canvas->draw(*bitmap, inner);
  return writePNG(*canvas->makeImage(), outputPath, "Failed to convert masked image to PNG");
}

}  // namespace imagemethods

namespace im = imagemethods;

platform::Async<boost::json::value> ImageResizeMethod::perform(const boost::json::object* params) {
  const auto inputPath = appparams::string(params, "inputPath");
  const auto outputPath = appparams::string(params, "outputPath");
  const auto width = appparams::integer(params, "width");
  const auto height = appparams::integer(params, "height");
  // Only presence is checked here. A zero or negative size goes on to the canvas, whose refusal
  // becomes an execution failure, not a parameter error.
  if (!inputPath || !outputPath || !width || !height) {
    throw NativeMethodError::invalidParams("inputPath, outputPath, width, and height are required");
  }
  // The lambda holds copies, so the job does not depend on `params` staying alive.
  auto work = im::inBackground([input = *inputPath, output = *outputPath, w = *width, h = *height] {
    return im::resized(input, output, w, h);
  });
  boost::json::value result = co_await std::move(work);
  co_return result;
}

platform::Async<boost::json::value> ImageApplySquircleMaskMethod::perform(const boost::json::object* params) {
  const auto inputPath = appparams::string(params, "inputPath");
  const auto outputPath = appparams::string(params, "outputPath");
  if (!inputPath || !outputPath) throw NativeMethodError::invalidParams("inputPath and outputPath are required");
  auto work = im::inBackground([input = *inputPath, output = *outputPath] { return im::squircleMasked(input, output); });
  boost::json::value result = co_await std::move(work);
  co_return result;
}

platform::Async<boost::json::value> ImageGetMetadataMethod::perform(const boost::json::object* params) {
  const std::string inputPath = appparams::required<appparams::string>(params, "inputPath");
  auto work = im::inBackground([inputPath]() -> boost::json::value {
    // The file is loaded as for the other methods, so one that gives no bitmap fails here with the
    // same message. The numbers are pixels, not points.
    const auto bitmap = im::loadBitmap(inputPath);
    return boost::json::object{{"width", bitmap->width()}, {"height", bitmap->height()}};
  });
  boost::json::value result = co_await std::move(work);
  co_return result;
}

void registerImageMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ImageResizeMethod>("image.resize"));
  registry.registerMethod(std::make_shared<ImageApplySquircleMaskMethod>("image.applySquircleMask"));
  registry.registerMethod(std::make_shared<ImageGetMetadataMethod>("image.getMetadata"));
}

}  // namespace tovel
