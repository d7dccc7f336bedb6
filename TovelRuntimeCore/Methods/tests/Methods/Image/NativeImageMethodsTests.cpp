/*
 * Calls the nativeImage methods through a registry and checks the JSON they answer. Pictures go in
 * as files, Base64 buffers, data URLs or names, and most come back as a payload with a "dataURL"
 * and a "size", which the helpers decode again to sample pixels. There are two kinds of failure:
 * bad parameters raise an error, while a picture that cannot be made gives an empty payload or
 * empty data. The screen setup, the named images and the handle store are shared by the whole
 * process, so the tests undo what they install or compare against a count taken beforehand.
 */
#include "TovelRuntimeCore/Methods/Image/NativeImageMethods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::testing::pixelAt;
using platform::testing::RGBA;

constexpr RGBA red{255, 0, 0, 255};
constexpr RGBA blue{0, 0, 255, 255};

// The length is passed along, so raw pixel data may contain zero bytes.
std::string base64(std::string_view bytes) {
  return platform::Data(bytes.data(), bytes.size()).base64EncodedString();
}

// A refusal is recorded as a failure with the text, but does not leave the function: the ASSERT
// macros need one that returns void.
platform::Data fromBase64(std::string_view text) {
  platform::Data bytes;
  EXPECT_TRUE(platform::Data::fromBase64(text, bytes)) << text;
  return bytes;
}

std::string pngDataURL(std::size_t width, std::size_t height, RGBA colour = red) {
  return "data:image/png;base64," + base64(platform::testing::solidPNG(width, height, colour));
}

/// The bitmap in a payload's (or representation's) "dataURL".
std::shared_ptr<const platform::CGImage> bitmapOf(const json::value& payload) {
  // The view points into the payload's own string, so the payload must live until the bytes are
  // decoded. The bitmap returned is independent of it.
  const std::string_view url = payload.at("dataURL").as_string();
  // Without a comma, find gives npos, and npos + 1 wraps to 0, so the whole text is decoded.
  const auto bytes = fromBase64(url.substr(url.find(',') + 1));
  return platform::ImageRep::withData(bytes.bytes()).cgImage();
}

// Returns a copy, because callers pass the temporary answer of a call.
json::value sizeOf(const json::value& payload) { return payload.at("size"); }

/// A registry with the nativeImage family, the thumbnail cache in a private
/// folder and no screen (so thumbnails are made at scale 2).
class NativeImageMethodsTest : public ::testing::Test {
 protected:
  // The cache folder and the screens are set before the first call, so no test depends on the
  // machine's own cache or monitors.
  NativeImageMethodsTest() {
    registerNativeImageMethods(registry_);
    environment.set("XDG_CACHE_HOME", (root.path() / "cache").string());
    screens_->setScreens({});
    platform::ScreenConfiguration::install(screens_);
  }
  // The installed configuration is global. It is taken out here so that later tests in the same
  // process do not see it.
  ~NativeImageMethodsTest() override { platform::ScreenConfiguration::install(nullptr); }

  // An error raised by a method is not caught here. Refusals that are expected go through
  // runNativeMethodSteps, which compares their text.
  json::value call(const std::string& method, const json::value& params) {
    return testing::callNativeMethod(registry_, method, params);
  }
  // Takes the parameters as JSON text, which is handy for lists that mix numbers and strings.
  json::value callJSON(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(registry_, method, params);
  }

  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  // Shared, because the fixture and the global configuration both hold it while a test runs.
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  NativeMethodRegistry registry_;
};

// The answer when no picture could be made. Tests compare the whole value, so an additional key,
// such as a list of representations, would count as a difference.
const json::value emptyPayload = json::parse(R"({"dataURL": "", "size": {"width": 0, "height": 0}})");


TEST_F(NativeImageMethodsTest, MissingOrMistypedParametersFailBeforeAnythingHappens) {
  // In each row a required parameter is missing or has the wrong type. Numbers in quotes are not
  // converted, and a pixel width of 1.5 is refused. The path "/" exists, so those errors cannot
  // come from a failed lookup.
  const std::vector<testing::NativeMethodStep> steps{
      {"nativeImage.createFromPath", "null", "error: Invalid parameters: path is required"},
      {"nativeImage.createFromPath", R"({"path": 5})", "error: Invalid parameters: path is required"},
      {"nativeImage.createThumbnailFromPath", R"({"path": "/"})", "error: Invalid parameters: path and size are required"},
      {"nativeImage.createThumbnailFromPath", R"({"path": "/", "size": {"width": 10}})",
       "error: Invalid parameters: path and size are required"},
      {"nativeImage.createThumbnailFromPath", R"({"path": "/", "size": {"width": "10", "height": 10}})",
       "error: Invalid parameters: path and size are required"},
      {"nativeImage.createFromBitmap", R"({"data": "", "width": 1.5, "height": 1})",
       "error: Invalid parameters: data, width, and height are required"},
      {"nativeImage.createFromBuffer", R"({"width": 1, "height": 1})", "error: Invalid parameters: data is required"},
      {"nativeImage.createFromDataURL", "{}", "error: Invalid parameters: dataURL is required"},
      {"nativeImage.createFromNamedImage", R"({"hslShift": [0, 0, 0]})", "error: Invalid parameters: imageName is required"},
      {"nativeImage.toPNG", R"({"dataURL": null})", "error: Invalid parameters: dataURL is required"},
      {"nativeImage.toJPEG", R"({"dataURL": "data:,", "quality": "80"})",
       "error: Invalid parameters: dataURL and quality are required"},
      {"nativeImage.toBitmap", "null", "error: Invalid parameters: dataURL is required"},
      {"nativeImage.resize", R"({"dataURL": "data:,", "width": 10})",
       "error: Invalid parameters: dataURL, width, and height are required"},
      {"nativeImage.crop", R"({"dataURL": "data:,", "rect": {"x": 0, "y": 0, "width": 1}})",
       "error: Invalid parameters: dataURL and rect are required"},
      {"nativeImage.getNativeHandle", R"({"dataURL": ["x"]})", "error: Invalid parameters: dataURL is required"},
  };
  testing::runNativeMethodSteps(registry_, steps);
}

TEST_F(NativeImageMethodsTest, FilesLoadUnderTheDecodersPixelCapAndFailuresGiveTheEmptyPayload) {
  // Unequal sides make swapped width and height visible.
  platform::testing::writeBytes(root.path() / "red.png", platform::testing::solidPNG(20, 40, red));
  platform::testing::writeBytes(root.path() / "huge.png", platform::testing::pngHeaderOnly(100000, 100000));
  platform::testing::writeBytes(root.path() / "text.png", "not an image");

  const auto loaded = call("nativeImage.createFromPath", {{"path", (root.path() / "red.png").string()}});
  EXPECT_EQ(sizeOf(loaded), json::parse(R"({"width": 20, "height": 40})"));
  // The last pixel of the last row shows that the picture was decoded to its end.
  EXPECT_EQ(pixelAt(*bitmapOf(loaded), 19, 39), red);
  // Too many pixels, undecodable content and a missing file look the same to the caller: an empty
  // payload and no error.
  for (const char* name : {"huge.png", "text.png", "missing.png"}) {
    EXPECT_EQ(call("nativeImage.createFromPath", {{"path", (root.path() / name).string()}}), emptyPayload) << name;
  }
  // Neither a folder, nor a named pipe or a device that would block or never end.
  ASSERT_EQ(::mkfifo((root.path() / "pipe.png").c_str(), 0600), 0);
  // Opening a pipe without a writer blocks and the device has no end, so the kind of file must be
  // known before reading.
  for (const std::string& path : {root.path().string(), (root.path() / "pipe.png").string(), std::string("/dev/zero")}) {
    EXPECT_EQ(call("nativeImage.createFromPath", {{"path", path}}), emptyPayload) << path;
  }
}

TEST_F(NativeImageMethodsTest, ThumbnailsTakeTheBitmapAtTheScaleAndRefuseEmptyOrImpossibleSizes) {
  const fs::path file = root.path() / "wide.png";
  platform::testing::writeBytes(file, platform::testing::solidPNG(200, 150, blue));
  const std::string path = file.string();

  // No screen: scale 2. A 200 × 150 thumbnail of 100 × 100 points is 100 × 75.
  const auto thumbnail = call("nativeImage.createThumbnailFromPath",
                              {{"path", path}, {"size", {{"width", 100}, {"height", 100}}}});
  EXPECT_EQ(sizeOf(thumbnail), json::parse(R"({"width": 100, "height": 75})"));
  // Boost.JSON does not treat 2 and 2.0 as equal, so the scale has to be a floating-point number.
  EXPECT_EQ(thumbnail.at("scaleFactors"), json::parse("[2.0]"));
  ASSERT_EQ(thumbnail.at("representations").as_array().size(), 1u);
  EXPECT_EQ(bitmapOf(thumbnail)->width(), 200u);

  // A width of 0.5 counts as empty, as does a negative one, and 1e30 fits no 64-bit integer. These
  // three and the missing file raise errors, while a size that is merely too large gives the empty
  // payload.
  const std::vector<testing::NativeMethodStep> steps{
      {"nativeImage.createThumbnailFromPath", R"({"path": ")" + path + R"(", "size": {"width": 0.5, "height": 10}})",
       "error: Invalid parameters: size must not be empty"},
      {"nativeImage.createThumbnailFromPath", R"({"path": ")" + path + R"(", "size": {"width": -4, "height": 10}})",
       "error: Invalid parameters: size must not be empty"},
      {"nativeImage.createThumbnailFromPath", R"({"path": ")" + path + R"(", "size": {"width": 1e30, "height": 10}})",
       "error: Invalid parameters: size must not be empty"},
      {"nativeImage.createThumbnailFromPath",
       R"({"path": ")" + (root.path() / "none.png").string() + R"(", "size": {"width": 10, "height": 10}})",
       "error: Execution failed: unable to retrieve thumbnail preview image for the given path"},
      // 100,000 points a side: past the pixel cap, refused before any canvas.
      {"nativeImage.createThumbnailFromPath", R"({"path": ")" + path + R"(", "size": {"width": 100000, "height": 100000}})",
       json::serialize(emptyPayload)},
  };
  testing::runNativeMethodSteps(registry_, steps);

  // A folder exists, so it answers a payload (its icon, when the theme has one).
  const auto folder = call("nativeImage.createThumbnailFromPath",
                           {{"path", root.path().string()}, {"size", {{"width", 16}, {"height", 16}}}});
  // Only the key is checked, since the icon itself depends on the installed theme.
  EXPECT_TRUE(folder.as_object().contains("dataURL"));
}

TEST_F(NativeImageMethodsTest, RawPixelsArePremultipliedBothWaysAndShortOrHugeBuffersMakeNoImage) {
  // Half-transparent red (premultiplied 128) and opaque blue.
  const std::string pixels("\x80\x00\x00\x80\x00\x00\xff\xff", 8);
  // With both sizes given, the two methods read the buffer in the same way, as raw pixels.
  for (const char* method : {"nativeImage.createFromBitmap", "nativeImage.createFromBuffer"}) {
    const auto made = call(method, {{"data", base64(pixels)}, {"width", 2}, {"height", 1}});
    EXPECT_EQ(sizeOf(made), json::parse(R"({"width": 2, "height": 1})")) << method;
    // The stored red of 128 is divided by the alpha: 128 × 255 / 128 = 255.
    EXPECT_EQ(pixelAt(*bitmapOf(made), 0, 0), (RGBA{255, 0, 0, 128})) << method;
    // And back: the same premultiplied bytes.
    EXPECT_EQ(call("nativeImage.toBitmap", {{"dataURL", made.at("dataURL")}}), json::value({{"data", base64(pixels)}}));
  }
  // The sizes are JSON values, so the table can hold numbers beyond 32 bits and pass them on
  // unchanged.
  struct Case {
    std::string data;
    json::value width;
    json::value height;
  };
  // The eight bytes make two pixels, while 3 × 1 needs twelve bytes. The product of -2 and -1 is
  // 2, which would match the buffer, so the sign of each side has to be checked.
  const Case refused[] = {
      {base64(pixels), 3, 1},                       // fewer bytes than the size needs
      {base64(pixels), 100000, 100000},             // past the pixel cap: nothing allocated
      {base64(pixels), 4294967296, 4294967296},     // a product that wraps to 0 in 64 bits
      {base64(pixels), -2, -1},
      {base64(pixels).insert(4, "\n"), 2, 1},       // not strict Base64: no bytes
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call("nativeImage.createFromBitmap", {{"data", c.data}, {"width", c.width}, {"height", c.height}}),
              emptyPayload)
        << c.width << "x" << c.height;
  }

  // Without both sizes the buffer is an encoded image.
  const auto decoded = call("nativeImage.createFromBuffer",
                            {{"data", base64(platform::testing::solidPNG(3, 2, blue))}, {"width", 3}});
  // The height of 2 was not among the parameters, so the size comes from the PNG, and the lone
  // width is ignored.
  EXPECT_EQ(sizeOf(decoded), json::parse(R"({"width": 3, "height": 2})"));
  EXPECT_EQ(call("nativeImage.createFromBuffer", {{"data", base64(platform::testing::pngHeaderOnly(100000, 100000))}}),
            emptyPayload);
}

TEST_F(NativeImageMethodsTest, DataURLsAreReadAtTheFirstCommaWithStrictBase64) {
  const std::string png = base64(platform::testing::solidPNG(4, 4, red));
  EXPECT_EQ(sizeOf(call("nativeImage.createFromDataURL", {{"dataURL", pngDataURL(4, 4)}})),
            json::parse(R"({"width": 4, "height": 4})"));
  // The text before the comma is not examined: even without "data:" the picture loads.
  EXPECT_EQ(sizeOf(call("nativeImage.createFromDataURL", {{"dataURL", "image/png;base64," + png}})),
            json::parse(R"({"width": 4, "height": 4})"));
  // The second comma belongs to the Base64 part, where it is not a legal character, and neither is
  // a line break. The last URL decodes well but describes too many pixels.
  for (const std::string& url : {"data:image/png;base64," + png + "," + png, "data:image/png;base64,\n" + png,
                                 std::string("no comma"), "data:image/png;base64," + base64(
                                     platform::testing::pngHeaderOnly(100000, 100000))}) {
    // Only the start of the URL is printed, to keep a failure message readable.
    EXPECT_EQ(call("nativeImage.createFromDataURL", {{"dataURL", url}}), emptyPayload) << url.substr(0, 40);
  }
  EXPECT_EQ(call("nativeImage.toPNG", {{"dataURL", "no comma"}}), json::parse(R"({"data": ""})"));
  const auto toPNG = call("nativeImage.toPNG", {{"dataURL", pngDataURL(4, 4)}});
  // The answer of toPNG is plain Base64 with no data URL prefix, so it is decoded directly.
  EXPECT_EQ(platform::ImageRep::withData(fromBase64(toPNG.at("data").as_string()).bytes()).pixelsWide(), 4u);
}

TEST_F(NativeImageMethodsTest, JPEGQualityIsClampedIntoItsRange) {
  const std::string url = pngDataURL(16, 16, blue);
  // Copies the text out, because the answer it belongs to is gone when the lambda returns.
  const auto jpeg = [&](std::int64_t quality) {
    return std::string(call("nativeImage.toJPEG", {{"dataURL", url}, {"quality", quality}}).at("data").as_string());
  };
  const std::string best = jpeg(100);
  // Without this, two failed encodings would both be empty and pass the comparison below.
  ASSERT_FALSE(best.empty());
  const auto decoded = platform::ImageRep::withData(fromBase64(best).bytes());
  EXPECT_EQ(decoded.pixelsWide(), 16u);
  // 150 is treated as 100, and -5 as 0.
  EXPECT_EQ(jpeg(150), best);
  EXPECT_EQ(jpeg(-5), jpeg(0));
  // Shows that the quality reaches the encoder. If it were ignored, the two clamping checks above
  // would hold for the wrong reason.
  EXPECT_NE(jpeg(0), best);
  EXPECT_EQ(call("nativeImage.toJPEG", {{"dataURL", "data:,"}, {"quality", 50}}), json::parse(R"({"data": ""})"));
}

TEST_F(NativeImageMethodsTest, ResizeAndCropGiveTheirPixelsOrTheEmptyPayload) {
  // From 4 × 2 to 8 × 8 the sides grow by 2 and by 4, so the picture is stretched and not fitted.
  const std::string url = pngDataURL(4, 2);
  const auto resized = call("nativeImage.resize", {{"dataURL", url}, {"width", 8}, {"height", 8}, {"quality", "best"}});
  EXPECT_EQ(sizeOf(resized), json::parse(R"({"width": 8, "height": 8})"));
  EXPECT_EQ(pixelAt(*bitmapOf(resized), 7, 7), red);
  for (const auto& [width, height] : {std::pair<json::value, json::value>{0, 8}, {100000, 100000}, {-1, 5}}) {
    EXPECT_EQ(call("nativeImage.resize", {{"dataURL", url}, {"width", width}, {"height", height}}), emptyPayload);
  }
  // The size is fine here, but nothing follows the comma, so there is no source picture.
  EXPECT_EQ(call("nativeImage.resize", {{"dataURL", "data:,"}, {"width", 8}, {"height", 8}}), emptyPayload);

  // A 4 × 4 picture: left half red, right half blue.
  std::vector<std::uint8_t> straight;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const RGBA colour = x < 2 ? red : blue;
      straight.insert(straight.end(), colour.begin(), colour.end());
    }
  }
  const platform::ImageRep rep(std::make_shared<const platform::CGImage>(4, 4, straight), platform::CGSize{4, 4});
  const std::string halves = "data:image/png;base64," + rep.representationUsingType(platform::BitmapImageFileType::png).base64EncodedString();
  const auto crop = [&](double x, double y, double width, double height) {
    return call("nativeImage.crop",
                {{"dataURL", halves}, {"rect", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}});
  };
  // Widened to whole pixels, then cut to the image.
  const auto right = crop(1.5, 1, 10, 10);
  EXPECT_EQ(sizeOf(right), json::parse(R"({"width": 3, "height": 3})"));
  // Column 0 of the result is source column 1, still red, and column 2 is source column 3, which
  // is blue.
  EXPECT_EQ(pixelAt(*bitmapOf(right), 0, 0), red);
  EXPECT_EQ(pixelAt(*bitmapOf(right), 2, 2), blue);
  // The rectangle starts exactly at the right border, so it shares no pixel with the picture. The
  // next one ends at -5, before the picture begins.
  EXPECT_EQ(crop(4, 0, 2, 2), emptyPayload);
  EXPECT_EQ(crop(-10, -10, 5, 5), emptyPayload);
  // 1e300 fits no integer type, so the rectangle must be cut to the picture before its sides are
  // converted.
  EXPECT_EQ(crop(0, 0, 1e300, 1e300).at("size"), json::parse(R"({"width": 4, "height": 4})"));
}

TEST_F(NativeImageMethodsTest, NamedImagesAreLookedUpByPrefixAndCachedWithoutAShift) {
  platform::Image folder(platform::testing::solidBitmap(2, 2, blue), platform::CGSize{2, 2});
  // Names and symbols are registered for the whole process, which is why the end of this test
  // removes them again.
  folder.setName("NSFolderTest");
  platform::Image::setSystemSymbol("star.test", platform::Image(platform::testing::solidBitmap(3, 3, red),
                                                                platform::CGSize{3, 3}));

  // "ImageName" is taken out once; "NS" names are images, the others symbols.
  const auto named = callJSON("nativeImage.createFromNamedImage", R"({"imageName": "NSImageNameFolderTest"})");
  EXPECT_EQ(pixelAt(*bitmapOf(named), 0, 0), blue);
  EXPECT_EQ(sizeOf(callJSON("nativeImage.createFromNamedImage", R"({"imageName": "star.test"})")),
            json::parse(R"({"width": 3, "height": 3})"));
  // The "NS" prefix sends the lookup to the named images, and the symbol "star.test" is not tried
  // as a substitute.
  EXPECT_EQ(callJSON("nativeImage.createFromNamedImage", R"({"imageName": "NSstar.test"})"), emptyPayload);

  // Cached, the empty payload included, whatever the images become.
  EXPECT_EQ(callJSON("nativeImage.createFromNamedImage", R"({"imageName": "late.test"})"), emptyPayload);
  platform::Image::setSystemSymbol("late.test", platform::Image(platform::testing::solidBitmap(1, 1, red),
                                                                platform::CGSize{1, 1}));
  // The symbol exists by now, but the first, empty answer is still served from the cache.
  EXPECT_EQ(callJSON("nativeImage.createFromNamedImage", R"({"imageName": "late.test"})"), emptyPayload);
  // A shift is served fresh and not cached; a list with a non-number is no shift.
  const auto shifted = callJSON("nativeImage.createFromNamedImage", R"({"imageName": "late.test", "hslShift": [-1, -1, -1]})");
  EXPECT_EQ(pixelAt(*bitmapOf(shifted), 0, 0), red);
  // The string makes the whole list invalid. The call then counts as unshifted and gets the cached
  // empty payload.
  EXPECT_EQ(callJSON("nativeImage.createFromNamedImage", R"({"imageName": "late.test", "hslShift": [0, "a", 0]})"),
            emptyPayload);
  const auto grey = callJSON("nativeImage.createFromNamedImage", R"({"imageName": "star.test", "hslShift": [-1, 0, -1]})");
  const auto pixel = pixelAt(*bitmapOf(grey), 1, 1);
  EXPECT_EQ(pixel[0], pixel[2]);
  // Asked without a shift, the symbol is still red, so the grey version did not replace the cached
  // one.
  EXPECT_EQ(pixelAt(*bitmapOf(callJSON("nativeImage.createFromNamedImage", R"({"imageName": "star.test"})")), 1, 1), red);
  folder.setName(std::nullopt);
  platform::Image::setSystemSymbol("star.test", std::nullopt);
  platform::Image::setSystemSymbol("late.test", std::nullopt);
}

TEST_F(NativeImageMethodsTest, EachHandleIsANewOpaqueKeyThatKeepsItsImage) {
  const std::string url = pngDataURL(3, 3, blue);
  auto& store = NativeImageHandleStore::shared();
  // Other tests in the process may have stored handles, so only the growth from here on is
  // checked.
  const std::size_t before = store.count();
  std::set<std::uint64_t> handles;
  for (int i = 0; i < 2; ++i) {
    const auto answer = call("nativeImage.getNativeHandle", {{"dataURL", url}});
    const auto bytes = fromBase64(answer.at("data").as_string());
    ASSERT_EQ(bytes.size(), 8u);
    std::uint64_t handle = 0;
    // The lowest byte comes first: bytes 1, 2 and six zeros would give 1 + 2 × 256 = 513. Each
    // byte is widened to 64 bits before the shift, since shifts of up to 56 bits would not fit an
    // int.
    for (std::size_t k = 0; k < 8; ++k) handle |= std::uint64_t{bytes.bytes()[k]} << (8 * k);
    EXPECT_NE(handle, 0u);
    // The store holds the picture itself, so the handle is enough to get it back without the data
    // URL.
    const auto kept = store.image(handle);
    ASSERT_TRUE(kept);
    EXPECT_EQ(pixelAt(*kept->cgImage(), 2, 2), blue);
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), 2u) << "the same dataURL twice: two handles";
  EXPECT_EQ(store.count(), before + 2);
  EXPECT_EQ(call("nativeImage.getNativeHandle", {{"dataURL", "data:,"}}), json::parse(R"({"data": ""})"));
  // A picture that cannot be read gives empty data, and no entry is added for it.
  EXPECT_EQ(store.count(), before + 2);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
