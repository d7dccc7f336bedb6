/*
 * Checks how a tray image travels from a JSON parameter to the picture the menu bar draws.
 * parseTrayImageSource turns the parameter into a string or a native image, loadTrayImage or
 * trayImage turns that into a platform image, and styledTrayImage tints it or marks it as a
 * template. The tests take these steps one at a time, with PNGs built in memory or in a temporary
 * directory. Log lines are captured where a failure must, or must not, be reported. System symbols
 * and named images outlive the call that registers them, so the test that adds them also removes
 * them.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayImages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Values/Data.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::RGBA;

// The result starts with the five characters "data:", which a later test cuts off with substr(5)
// to get a URL without its scheme.
std::string pngDataURL(const std::string& png) {
  return "data:image/png;base64," + platform::Data::fromString(png).base64EncodedString();
}

/// What a source read as: "none", "string:<text>" or "native:<representations>".
std::string describe(const std::optional<TrayImageSource>& source) {
  if (!source) return "none";
  if (const auto* text = std::get_if<std::string>(&*source)) return "string:" + *text;
  return "native:" + std::to_string(std::get<SerializedTrayNativeImage>(*source).representations.size());
}

// Dereferences cgImage(), so the image must have a bitmap. x and y count pixels of that bitmap,
// not points.
RGBA pixel(const platform::Image& image, std::size_t x, std::size_t y) {
  return platform::testing::pixelAt(*image.cgImage(), x, y);
}

// Looks for text anywhere in a line and through everything captured so far, so a line from an
// earlier step matches as well.
bool logged(const pelmora::testing::LogCapture& logs, const std::string& text) {
  const auto texts = logs.texts();
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(TrayImagesTest, ImageParametersReadAsStringsNativeImagesOrTheirDataURL) {
  // A valid representation. The last case puts it before and after the invalid ones, so a count of
  // 2 shows that bad entries are dropped without ending the read.
  const std::string rep = R"({"dataURL": "r", "scaleFactor": 2, "size": {"width": 1, "height": 1}})";
  struct Case {
    std::string json;
    std::string expected;
  };
  // An object is first read as a native image; if a field fails, its non-empty dataURL is used as
  // a plain string, and failing that there is no source. With width -1 and dataURL "data:x" the
  // result is "string:data:x", while a zero size with an empty dataURL gives "none". Width and
  // height of 1e308 pass, since each is finite even though their product is not.
  const std::vector<Case> cases{
      {"42", "none"},
      {"true", "none"},
      {"null", "none"},
      {"[\"data:x\"]", "none"},
      {"{}", "none"},
      {R"({"dataURL": ""})", "none"},
      {R"({"dataURL": 7})", "none"},
      {R"("")", "string:"},
      {R"("star")", "string:star"},
      {R"({"dataURL": "data:x"})", "string:data:x"},
      // An empty image may have no size; any other may not.
      {R"({"isEmpty": true, "dataURL": "", "size": {"width": 0, "height": 0}, "representations": []})", "native:0"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": 0, "height": 0}, "representations": []})",
       "string:data:x"},
      {R"({"isEmpty": false, "dataURL": "", "size": {"width": 0, "height": 0}, "representations": []})", "none"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": 1e308, "height": 1e308}, "representations": []})",
       "native:0"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": -1, "height": 1}, "representations": []})",
       "string:data:x"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": true, "height": 1}, "representations": []})",
       "string:data:x"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": "2", "height": 1}, "representations": []})",
       "string:data:x"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": 2}, "representations": []})", "string:data:x"},
      {R"({"isEmpty": "false", "dataURL": "data:x", "size": {"width": 2, "height": 2}, "representations": []})",
       "string:data:x"},
      // Representations must be there, as an array; the invalid ones go.
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": 2, "height": 2}})", "string:data:x"},
      {R"({"isEmpty": false, "dataURL": "data:x", "size": {"width": 2, "height": 2}, "representations": {}})",
       "string:data:x"},
      {R"({"isEmpty": false, "dataURL": "", "size": {"width": 2, "height": 2}, "representations": [)" + rep + "," +
           R"({"dataURL": "r", "scaleFactor": 0, "size": {"width": 1, "height": 1}},)" +
           R"({"dataURL": "r", "scaleFactor": -1, "size": {"width": 1, "height": 1}},)" +
           R"({"dataURL": "r", "scaleFactor": "2", "size": {"width": 1, "height": 1}},)" +
           R"({"dataURL": "r", "scaleFactor": true, "size": {"width": 1, "height": 1}},)" +
           R"({"dataURL": "r", "scaleFactor": 2, "size": {"width": 0, "height": 1}},)" +
           R"({"dataURL": 1, "scaleFactor": 2, "size": {"width": 1, "height": 1}},)" + R"(null, 3, "r", )" + rep +
           "]}",
       "native:2"},
  };
  for (const auto& c : cases) {
    // The JSON text is added to a failure because the cases have no names.
    EXPECT_EQ(describe(parseTrayImageSource(json::parse(c.json))), c.expected) << c.json;
  }
}

TEST(TrayImagesTest, NumbersAreFiniteNonBooleanJSONNumbers) {
  struct Case {
    json::value value;
    bool allowZero;
    std::optional<double> expected;
  };
  // The integer 2^63 is beyond the signed 64-bit range but, being a power of two, converts to a
  // double exactly. Zero passes or fails by allowZero alone, whereas -0.5 is refused even where
  // zero is allowed. Booleans are refused too, so false is not taken for 0.
  const std::vector<Case> cases{
      {json::value(3), false, 3.0},
      {json::value(std::uint64_t{1} << 63), false, 9223372036854775808.0},
      {json::value(1e308), false, 1e308},
      {json::value(0.0), false, std::nullopt},
      {json::value(0), true, 0.0},
      {json::value(-0.5), true, std::nullopt},
      {json::value(true), true, std::nullopt},
      {json::value(false), true, std::nullopt},
      {json::value("1"), true, std::nullopt},
      {json::value(nullptr), true, std::nullopt},
      {json::value(std::numeric_limits<double>::infinity()), false, std::nullopt},
      {json::value(std::numeric_limits<double>::quiet_NaN()), true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTrayImageNumber(&c.value, c.allowZero), c.expected) << json::serialize(c.value);
  }
  // A null pointer stands for a field that is absent, and reads as no number rather than as zero.
  EXPECT_EQ(parseTrayImageNumber(nullptr, true), std::nullopt);
}

TEST(TrayImagesTest, StringSourcesAreDataURLsFilesSymbolsOrNamedImages) {
  // Capture has to begin before the first load, since the test also proves that some failures log
  // nothing.
  pelmora::testing::LogCapture logs;
  platform::testing::TemporaryDirectory dir;
  const RGBA red{255, 0, 0, 255};
  platform::testing::writeBytes(dir / "wide.png", platform::testing::solidPNG(32, 16, red));
  platform::testing::writeBytes(dir / "text.png", "not an image");
  // The header declares 100,000 by 100,000, that is 10 billion pixels, with no pixel data behind
  // it. The refusal has to come from the declared size, as the file itself is tiny.
  platform::testing::writeBytes(dir / "huge.png", platform::testing::pngHeaderOnly(100'000, 100'000));

  // A file is squeezed into the square, whatever its proportions.
  const auto squeezed = loadTrayImage((dir / "wide.png").string());
  ASSERT_TRUE(squeezed);
  EXPECT_EQ(squeezed->size(), (platform::CGSize{18, 18}));
  ASSERT_TRUE(squeezed->cgImage());
  EXPECT_EQ(squeezed->cgImage()->width(), 18u);
  EXPECT_EQ(pixel(*squeezed, 0, 0), red);
  // Row 17 is the last one. Keeping the 2:1 proportions would make the picture 18 by 9 and leave
  // rows of the square unfilled, so red here shows that it was stretched.
  EXPECT_EQ(pixel(*squeezed, 9, 17), red);

  // Data URLs are read as they are, unsqueezed, and never logged.
  const auto decoded = loadTrayImage(pngDataURL(platform::testing::solidPNG(3, 2, red)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), (platform::CGSize{3, 2}));
  // These fail at different stages: no comma, bad base64, a percent escape cut short, bytes that
  // are no image, and an image too large to decode.
  for (const auto& broken : std::vector<std::string>{"data:", "data:image/png;base64,!!!", "data:image/png,%8",
                                   "data:image/png;base64,bm90IGFuIGltYWdl",
                                   pngDataURL(platform::testing::pngHeaderOnly(100'000, 100'000))}) {
    EXPECT_FALSE(loadTrayImage(broken)) << broken.substr(0, 40);
  }
  // Must come before the file and name failures below, which do log.
  EXPECT_TRUE(logs.texts().empty());

  // Names come after files: a system symbol, then a named image.
  platform::Image symbol(platform::CGSize{5, 5});
  // The symbol is 5 points wide and the named image 2, so the size alone tells which lookup
  // answered.
  platform::Image::setSystemSymbol("tray.test.symbol", symbol);
  platform::Image named(platform::testing::solidBitmap(2, 2, red), platform::CGSize{2, 2});
  named.setName("TrayTestNamed");
  EXPECT_EQ(loadTrayImage("tray.test.symbol")->size(), (platform::CGSize{5, 5}));
  EXPECT_EQ(loadTrayImage("TrayTestNamed")->size(), (platform::CGSize{2, 2}));
  // Both registrations are undone here. The loop below relies on it: "TrayTestNamed" loaded a
  // moment ago and must now fail.
  platform::Image::setSystemSymbol("tray.test.symbol", std::nullopt);
  named.setName(std::nullopt);

  // Anything else logs what could not be loaded.
  for (const auto& missing : std::vector<std::string>{std::string(), (dir / "text.png").string(), (dir / "huge.png").string(),
                                    dir.path().string(), (dir / "missing.png").string(), std::string("TrayTestNamed")}) {
    EXPECT_FALSE(loadTrayImage(missing)) << missing;
    EXPECT_TRUE(logged(logs, "Tray: Could not load image: " + missing)) << missing;
  }
}

TEST(TrayImagesTest, NativeImagesUseTheirRepresentationsElseTheirOwnDataURL) {
  const RGBA blue{0, 0, 255, 255};
  const std::string small = pngDataURL(platform::testing::solidPNG(2, 2, blue));
  const std::string large = pngDataURL(platform::testing::solidPNG(4, 4, blue));
  // Makes a square representation at scale 1, with side in points. The pixel count comes from the
  // PNG in the URL, so the two can differ.
  const auto rep = [](std::string url, double side) {
    return SerializedTrayImageRepresentation{std::move(url), 1, platform::CGSize{side, side}};
  };

  // Renderings that decode are kept in order at their own size in points;
  // the others are skipped, the header "data:" not being needed.
  const SerializedTrayNativeImage both{
      false, "", {2, 2}, {rep(small, 2), rep("data:,broken", 2), rep(large.substr(5), 2)}};
  const auto image = trayImage(both);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (platform::CGSize{2, 2}));
  ASSERT_EQ(image->representations().size(), 2u);
  EXPECT_EQ(image->representations()[0].pixelsWide(), 2u);
  // Index 1 holds the third entry, because the broken one between leaves no gap.
  EXPECT_EQ(image->representations()[1].pixelsWide(), 4u);
  EXPECT_EQ(image->representations()[1].size(), (platform::CGSize{2, 2}));

  // Without a rendering that decodes, the object's own data URL at its size.
  const SerializedTrayNativeImage fallback{false, large, {1e308, 1e308}, {rep("data:,broken", 1)}};
  const auto own = trayImage(fallback);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->size(), (platform::CGSize{1e308, 1e308}));
  ASSERT_EQ(own->representations().size(), 1u);
  EXPECT_EQ(own->representations()[0].size(), (platform::CGSize{1e308, 1e308}));
  EXPECT_EQ(own->representations()[0].pixelsWide(), 4u);
  // Tinting has to work on the 4 by 4 pixels and not on the size in points; (3, 3) is the last of
  // those pixels.
  const auto styled = styledTrayImage(*own, std::string("#ff0000"));  // a size no bitmap has
  EXPECT_FALSE(styled.isTemplate());
  EXPECT_EQ(pixel(styled, 3, 3), (RGBA{255, 0, 0, 255}));

  const std::string tooLarge = pngDataURL(platform::testing::pngHeaderOnly(100'000, 100'000));
  EXPECT_FALSE(trayImage({true, large, {0, 0}, {rep(large, 4)}}));  // empty, whatever it holds
  EXPECT_FALSE(trayImage({false, "data:,broken", {2, 2}, {}}));
  // Here both the representation and the object's own URL are past the pixel limit, so the
  // fallback does not get round it.
  EXPECT_FALSE(trayImage({false, tooLarge, {2, 2}, {rep(tooLarge, 2)}}));
}

TEST(TrayImagesTest, ManyRepresentationsStayWithinThePixelLimit) {
  pelmora::testing::LogCapture logs;
  // 100,000 renderings read; those that break cost nothing.
  SerializedTrayNativeImage many{false, pngDataURL(platform::testing::solidPNG(1, 1, {0, 0, 0, 255})), {1, 1}, {}};
  // "data:," has an empty payload, so none of the 100,000 copies decodes and the 1 by 1 image of
  // the object's own URL is used.
  many.representations.assign(100'000, SerializedTrayImageRepresentation{"data:,", 1, {1, 1}});
  const auto fallback = trayImage(many);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->representations().size(), 1u);

  // Each bitmap of 16 million pixels is small as a file; four fill the limit.
  const std::string dense = pngDataURL(platform::testing::blackPNG(4000, 4000));
  SerializedTrayNativeImage heavy{false, "", {16, 16}, {}};
  // Fifty copies come to 800 million pixels if all were decoded. The limit therefore has to apply
  // to the sum over the representations, not to each bitmap alone.
  heavy.representations.assign(50, SerializedTrayImageRepresentation{dense, 1, {16, 16}});
  const auto kept = trayImage(heavy);
  ASSERT_TRUE(kept);
  // The division rounds down, since a bitmap is kept whole or not at all. Reaching the limit drops
  // the remaining representations but not the image.
  EXPECT_EQ(kept->representations().size(), platform::maximumDecodedPixels / (4000 * 4000));
  EXPECT_TRUE(logged(logs, "Tray: Skipped image representations past the pixel limit"));
}

TEST(TrayImagesTest, AColourThatReadsTintsElseTheImageIsATemplate) {
  // The source is pure blue, so a low blue value after tinting shows that the colour was replaced
  // and not mixed in.
  const platform::Image blue(platform::testing::solidBitmap(2, 2, {0, 0, 255, 255}), platform::CGSize{2, 2});
  const auto tinted = styledTrayImage(blue, std::string("red"));
  EXPECT_FALSE(tinted.isTemplate());
  const auto tint = pixel(tinted, 1, 1);
  // A colour name may stand for a shade other than pure 255, 0, 0, so bounds are checked here,
  // while the hex colour below is compared exactly.
  EXPECT_GT(tint[0], 200);
  EXPECT_LT(tint[2], 100);
  EXPECT_EQ(tint[3], 255);
  const auto green = styledTrayImage(blue, std::string(" #00ff00 "));
  EXPECT_FALSE(green.isTemplate());
  EXPECT_EQ(pixel(green, 0, 1), (RGBA{0, 255, 0, 255}));

  // A missing, blank or unreadable colour leads to the same result: the pixels stay blue and the
  // template flag is set, so a bad colour does not cost the tray its image.
  for (const auto& color : std::vector<std::optional<std::string>>{std::nullopt, "", "  ", "nonsense", "#12"}) {
    const auto styled = styledTrayImage(blue, color);
    EXPECT_TRUE(styled.isTemplate()) << color.value_or("(none)");
    EXPECT_EQ(pixel(styled, 0, 0), (RGBA{0, 0, 255, 255}));
  }
}

}  // namespace tovel
