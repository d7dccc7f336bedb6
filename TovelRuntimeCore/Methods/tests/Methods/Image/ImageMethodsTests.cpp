/*
 * Calls the image.resize, image.applySquircleMask and image.getMetadata methods through a
 * registry, with JSON parameters and real files. A test writes its input pictures into the
 * fixture's temporary folder, makes the call, then decodes the written PNG and samples single
 * pixels. Failures are turned into "error: " strings, so a good answer and a refusal are compared
 * in the same way. Several tests also look at the folder afterwards, because a refused call must
 * leave no output and a successful one no extra file.
 */
#include "TovelRuntimeCore/Methods/Image/ImageMethods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include <exception>
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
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
constexpr RGBA clear{0, 0, 0, 0};

/// A PNG of `width` by `height` pixels, red on the left half and blue on the right.
std::string halvesPNG(std::size_t width, std::size_t height) {
  // Rows are appended from the top, four bytes a pixel. With width 200, column 99 is the last red
  // one and column 100 the first blue one.
  std::vector<std::uint8_t> pixels;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const RGBA colour = x < width / 2 ? red : blue;
      pixels.insert(pixels.end(), colour.begin(), colour.end());
    }
  }
  const platform::ImageRep rep(std::make_shared<const platform::CGImage>(width, height, std::move(pixels)),
                               platform::CGSize{static_cast<double>(width), static_cast<double>(height)});
  return std::string(rep.representationUsingType(platform::BitmapImageFileType::png).asStringView());
}

// Hands back a shared bitmap, which stays valid after the temporary image around it is gone.
std::shared_ptr<const platform::CGImage> readPNG(const fs::path& path) {
  return platform::Image::contentsOfFile(path).cgImage();
}

// Google Test builds a new fixture for each test, so files and registrations do not carry over
// from one test to the next.
class ImageMethodsTest : public ::testing::Test {
 protected:
  ImageMethodsTest() { registerImageMethods(registry_); }

  /// The answer, or "error: " and the failure's text (the system's own for
  /// a file that cannot be written).
  json::value call(const std::string& method, const json::value& params) {
    // A call that fails unexpectedly shows its error text in the mismatch instead of ending the
    // test with an exception.
    try {
      return testing::callNativeMethod(registry_, method, params);
    } catch (const std::exception& error) {
      return json::value(std::string("error: ") + error.what());
    }
  }

  // Only builds the path. Nothing is created, so tests can name files in folders that do not exist
  // yet.
  std::string at(std::string_view name) const { return (root.path() / name).string(); }

  platform::testing::TemporaryDirectory root;
  NativeMethodRegistry registry_;
};


TEST_F(ImageMethodsTest, MissingOrMistypedParametersAndUnloadableFilesFail) {
  // The header claims 10^10 pixels, about 40 GB at four bytes each, so the refusal has to come
  // from the stated size, before any pixel memory is reserved.
  platform::testing::writeBytes(root.path() / "huge.png", platform::testing::pngHeaderOnly(100000, 100000));
  platform::testing::writeBytes(root.path() / "text.png", "not an image");
  // Each row breaks one rule: a fractional height, no parameters at all, a number for a path, or
  // the wrong key. The parameter error comes back although "a" is no picture here, so the
  // parameters are checked before a file is loaded.
  const std::vector<testing::NativeMethodStep> steps{
      {"image.resize", R"({"inputPath": "a", "outputPath": "b", "width": 10, "height": 1.5})",
       "error: Invalid parameters: inputPath, outputPath, width, and height are required"},
      {"image.resize", "null", "error: Invalid parameters: inputPath, outputPath, width, and height are required"},
      {"image.applySquircleMask", R"({"inputPath": "a", "outputPath": 3})",
       "error: Invalid parameters: inputPath and outputPath are required"},
      {"image.getMetadata", R"({"path": "a"})", "error: Invalid parameters: inputPath is required"},
  };
  testing::runNativeMethodSteps(registry_, steps);

  // A missing file, no image, one past the decoder's pixel cap, a named pipe
  // and an endless device; nothing is written.
  ASSERT_EQ(::mkfifo((root.path() / "pipe.png").c_str(), 0600), 0);
  // Opening a pipe with no writer blocks, and reading the device has no end, so the loader must
  // find out the kind of file before it reads. Otherwise this loop would hang rather than fail.
  for (const std::string& input : {at("missing.png"), at("text.png"), at("huge.png"), at("pipe.png"), std::string("/dev/zero")}) {
    const std::string expected = "error: Execution failed: Failed to load image from " + input;
    EXPECT_EQ(call("image.getMetadata", {{"inputPath", input}}), json::value(expected));
    EXPECT_EQ(call("image.resize", {{"inputPath", input}, {"outputPath", at("out/r.png")}, {"width", 8}, {"height", 8}}),
              json::value(expected));
    EXPECT_EQ(call("image.applySquircleMask", {{"inputPath", input}, {"outputPath", at("out/s.png")}}),
              json::value(expected));
  }
  // The output folder may be made only once the input has loaded.
  EXPECT_FALSE(fs::exists(root.path() / "out"));
}

TEST_F(ImageMethodsTest, MetadataIsThePixelSize) {
  platform::testing::writeBytes(root.path() / "wide.png", platform::testing::solidPNG(512, 256, red));
  EXPECT_EQ(call("image.getMetadata", {{"inputPath", at("wide.png")}}), json::parse(R"({"width": 512, "height": 256})"));
}

TEST_F(ImageMethodsTest, ResizeStretchesIntoANewFolderAndRefusesImpossibleSizes) {
  // The sides grow by 4 and by 2, so the proportions are not kept. The seam moves from column 8 to
  // column 32, and the samples at 20 and 44 lie 12 columns from it, clear of any blending.
  platform::testing::writeBytes(root.path() / "square.png", halvesPNG(16, 16));
  const std::string output = at("made/deeper/resized.png");
  EXPECT_EQ(call("image.resize", {{"inputPath", at("square.png")}, {"outputPath", output}, {"width", 64}, {"height", 32}}),
            json::value({{"success", true}, {"outputPath", output}}));
  const auto bitmap = readPNG(output);
  ASSERT_EQ(bitmap->width(), 64u);
  ASSERT_EQ(bitmap->height(), 32u);
  EXPECT_EQ(pixelAt(*bitmap, 0, 0), red);
  EXPECT_EQ(pixelAt(*bitmap, 20, 31), red);
  EXPECT_EQ(pixelAt(*bitmap, 44, 0), blue);
  EXPECT_EQ(pixelAt(*bitmap, 63, 31), blue);

  // These are whole numbers, so they pass the parameter check and are refused by the resizing
  // step, with its own message.
  for (const auto& [width, height] : {std::pair<json::value, json::value>{0, 64}, {64, -3}, {100000, 100000}}) {
    EXPECT_EQ(call("image.resize",
                   {{"inputPath", at("square.png")}, {"outputPath", at("never.png")}, {"width", width}, {"height", height}}),
              json::value("error: Execution failed: Failed to resize image"));
  }
  EXPECT_FALSE(fs::exists(root.path() / "never.png"));
}

TEST_F(ImageMethodsTest, AWriteReplacesTheWholeFileOrFailsWithTheSystemsError) {
  platform::testing::writeBytes(root.path() / "square.png", halvesPNG(8, 8));
  platform::testing::writeBytes(root.path() / "out/old.png", "old content");
  ASSERT_EQ(call("image.resize",
                 {{"inputPath", at("square.png")}, {"outputPath", at("out/old.png")}, {"width", 4}, {"height", 4}})
                .at("success"),
            json::value(true));
  // The new width proves that the old content was replaced.
  EXPECT_EQ(readPNG(root.path() / "out/old.png")->width(), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "out"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  // A folder where the file's folder should be: the system's error, and the
  // file that is there stays whole.
  platform::testing::writeBytes(root.path() / "blocked", "a file");
  const auto failed = call("image.applySquircleMask", {{"inputPath", at("square.png")}, {"outputPath", at("blocked/x.png")}});
  ASSERT_TRUE(failed.is_string());
  EXPECT_TRUE(failed.as_string().starts_with("error: ")) << failed;
  // The failure must carry the system's message and not the method's own wording. The exact text
  // is left open, as it depends on the system.
  EXPECT_FALSE(failed.as_string().starts_with("error: Execution failed: Failed")) << failed;
  std::ifstream blocked(root.path() / "blocked");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(blocked), {}), "a file");
}

TEST_F(ImageMethodsTest, TheSquircleKeepsTheSizeAndClearsTheMarginAndCornersAt1024) {
  platform::testing::writeBytes(root.path() / "icon.png", platform::testing::solidPNG(1024, 1024, red));
  const std::string output = at("icon-masked.png");
  // A width and height given are ignored.
  EXPECT_EQ(call("image.applySquircleMask",
                 {{"inputPath", at("icon.png")}, {"outputPath", output}, {"width", 10}, {"height", 10}}),
            json::value({{"success", true}, {"outputPath", output}}));
  const auto bitmap = readPNG(output);
  ASSERT_EQ(bitmap->width(), 1024u);
  ASSERT_EQ(bitmap->height(), 1024u);
  // Inset 81.92, inner side 860.16, corner radius 249.4464: the corner arcs
  // meet the diagonal about 155 pixels in from each corner.
  for (const auto& [x, y] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 0}, {1023, 1023}, {1023, 0}, {0, 1023},       // the corners
           {80, 512}, {512, 80}, {943, 512}, {512, 943},     // the margin on every side
           {100, 100}, {150, 150}, {923, 100}, {873, 873}}) {  // outside the rounded corners
    // The inner square spans 81.92 to 942.08, so columns 80 and 943 lie wholly outside. Columns 81
    // and 942 are partly covered, and their blended values are not sampled. On the diagonal 150 is
    // outside the arc and 160 inside.
    EXPECT_EQ(pixelAt(*bitmap, x, y), clear) << x << "," << y;
  }
  for (const auto& [x, y] : std::vector<std::pair<std::size_t, std::size_t>>{
           {82, 512}, {941, 512}, {512, 82}, {512, 941}, {160, 160}, {863, 863}, {512, 512}}) {
    // The first and last fully covered columns and rows, then points just inside the arcs. These
    // must be pure red, untouched by edge smoothing.
    EXPECT_EQ(pixelAt(*bitmap, x, y), red) << x << "," << y;
  }
}

TEST_F(ImageMethodsTest, TheSquircleSqueezesAWidePictureIntoItsInnerRectangle) {
  // The shorter side sets the measures: 8 is 0.08 × 100 and 24.36 is 0.29 × 84. The whole picture
  // is squeezed by 184 / 200 = 0.92, so its middle lands at 8 + 100 × 0.92 = 100.
  platform::testing::writeBytes(root.path() / "wide.png", halvesPNG(200, 100));
  ASSERT_EQ(call("image.applySquircleMask", {{"inputPath", at("wide.png")}, {"outputPath", at("wide-masked.png")}})
                .at("success"),
            json::value(true));
  const auto bitmap = readPNG(root.path() / "wide-masked.png");
  ASSERT_EQ(bitmap->width(), 200u);
  ASSERT_EQ(bitmap->height(), 100u);
  // Inset 8, inner 184 × 84, radius 24.36: the halves meet at x = 100.
  EXPECT_EQ(pixelAt(*bitmap, 7, 50), clear);
  // The inner rectangle covers columns 8 to 191. At mid-height the corners play no part, so its
  // edge columns are fully coloured.
  EXPECT_EQ(pixelAt(*bitmap, 8, 50), red);
  EXPECT_EQ(pixelAt(*bitmap, 98, 50), red);
  EXPECT_EQ(pixelAt(*bitmap, 102, 50), blue);
  EXPECT_EQ(pixelAt(*bitmap, 191, 50), blue);
  EXPECT_EQ(pixelAt(*bitmap, 192, 50), clear);
  EXPECT_EQ(pixelAt(*bitmap, 10, 10), clear);  // a rounded corner
  // The rounding ends at 8 + 24.36 = 32.36, so column 50 is on the straight part of the top edge.
  EXPECT_EQ(pixelAt(*bitmap, 50, 8), red);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
