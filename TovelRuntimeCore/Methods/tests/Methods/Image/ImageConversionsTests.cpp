// The pixel conversions the image methods share: the colour shift,
// resizing and raw RGBA.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "TovelRuntimeCore/Methods/Image/HSLShiftedImage.hpp"
#include "TovelRuntimeCore/Methods/Image/RGBABitmapData.hpp"
#include "TovelRuntimeCore/Methods/Image/ResizedImage.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::pixelAt;
using platform::testing::RGBA;

/// Three pixels: half-transparent orange, opaque teal, transparent; 3 by 1
/// points drawn at two pixels a point (the bitmap is 3 × 1 but the image 1.5 × 0.5).
platform::Image mixed() {
  auto bitmap = std::make_shared<const platform::CGImage>(
      3, 1, std::vector<std::uint8_t>{255, 128, 0, 128, 0, 128, 128, 255, 0, 0, 0, 0});
  // The point size differs from the pixel size, so a shift that rebuilt the size from the bitmap
  // would answer 3 × 1 and be caught.
  return platform::Image(std::move(bitmap), platform::CGSize{1.5, 0.5});
}

platform::Image blackThenWhite() {
  return platform::Image(
      std::make_shared<const platform::CGImage>(2, 1, std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}),
      platform::CGSize{2, 1});
}


TEST(HSLShiftedImageTest, NeutralAndOutOfRangeShiftsKeepTheColoursAndShortListsKeepTheImage) {
  const platform::Image image = mixed();
  // Hue 0 and hue 1 both mean no turn, and 0.5 is the middle that leaves saturation and lightness
  // alone. Values outside 0 to 1, such as 7, -3 and 1.5, leave their component unshifted.
  const std::vector<std::vector<double>> neutral{{-1, -1, -1}, {0, 0.5, 0.5}, {1, 0.5, 0.5}, {7, -3, 1.5}};
  for (const auto& shift : neutral) {
    const platform::Image shifted = hslShifted(image, shift);
    ASSERT_TRUE(shifted.cgImage());
    // All twelve bytes must match exactly, so a neutral shift may not lose even one step to
    // rounding, the half-transparent pixel included.
    EXPECT_EQ(shifted.cgImage()->rgba(), image.cgImage()->rgba()) << shift[0] << " " << shift[1] << " " << shift[2];
    EXPECT_EQ(shifted.size().width, 1.5);
    EXPECT_EQ(shifted.size().height, 0.5);
  }
  // A list needs exactly three entries. The four zeros would turn the picture grey and darker if
  // their first three were used; comparing the pointers shows that no new bitmap was made.
  for (const std::vector<double>& shift : {std::vector<double>{0.2, 0.1}, std::vector<double>{0, 0, 0, 0}}) {
    EXPECT_EQ(hslShifted(image, shift).cgImage(), image.cgImage()) << "the same bitmap, not a copy";
  }
  const platform::Image bitmapless(platform::CGSize{4, 4});
  EXPECT_FALSE(hslShifted(bitmapless, std::vector<double>{0.5, 0.5, 0.5}).cgImage());
}

TEST(HSLShiftedImageTest, EachComponentMovesItsOwnWayAndAlphaStays) {
  const platform::Image image = mixed();
  // Saturation 0: grey, alpha kept.
  auto grey = pixelAt(*hslShifted(image, std::vector<double>{-1, 0, -1}).cgImage(), 0, 0);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_EQ(grey[3], 128);
  // Lightness 1 adds half the range to every colour; 0 takes it away.
  const auto lighter = pixelAt(*hslShifted(image, std::vector<double>{-1, -1, 1}).cgImage(), 1, 0);
  // The teal pixel is 0, 128, 128. Adding 127.5 gives 127.5 for red, hence the tolerance of 1, and
  // 255.5 for green, which is cut to 255.
  EXPECT_NEAR(lighter[0], 128, 1);
  EXPECT_EQ(lighter[1], 255);
  EXPECT_EQ(lighter[3], 255);
  const auto darker = pixelAt(*hslShifted(image, std::vector<double>{-1, -1, 0}).cgImage(), 1, 0);
  EXPECT_EQ(darker[0], 0);
  // 128 less 127.5 is 0.5, which may round to 0 or to 1.
  EXPECT_LE(darker[1], 1);
  // Half a turn of hue makes orange bluish.
  const auto turned = pixelAt(*hslShifted(image, std::vector<double>{0.5, -1, -1}).cgImage(), 0, 0);
  EXPECT_GT(turned[2], turned[0]);
  // A transparent pixel stays clean whatever the shift.
  EXPECT_EQ(pixelAt(*hslShifted(image, std::vector<double>{0.3, 1, 1}).cgImage(), 2, 0), (RGBA{0, 0, 0, 0}));
}

TEST(ResizedImageTest, StretchesToThePixelSizeWithTheNamedInterpolation) {
  const auto reds = [](std::optional<std::string_view> quality) {
    const auto resized = resizedImage(blackThenWhite(), 4, 1, quality);
    EXPECT_TRUE(resized);
    std::vector<int> values;
    for (std::size_t x = 0; x < 4; ++x) values.push_back(pixelAt(*resized->cgImage(), x, 0)[0]);
    return values;
  };
  // Each source pixel covers two target pixels: the target centres fall at 0.25, 0.75, 1.25 and
  // 1.75 in the source, so columns 0, 0, 1 and 1 are taken.
  const std::vector<int> nearest{0, 0, 255, 255};
  // An absent or unknown name falls back to nearest, and names are case-sensitive: "BEST" does not
  // count as "best".
  for (const auto quality : {std::optional<std::string_view>(), std::optional<std::string_view>("good"),
                             std::optional<std::string_view>("BEST"), std::optional<std::string_view>("fast")}) {
    EXPECT_EQ(reds(quality), nearest) << quality.value_or("(absent)");
  }
  for (const std::string_view quality : {"better", "best"}) EXPECT_NE(reds(quality), nearest) << quality;

  const auto stretched = resizedImage(blackThenWhite(), 64, 32, "best");
  ASSERT_TRUE(stretched);
  EXPECT_EQ(stretched->cgImage()->width(), 64u);
  EXPECT_EQ(stretched->cgImage()->height(), 32u);
  EXPECT_EQ(stretched->size().width, 64);
  // Opposite corners check that the stretch reaches the edges without mixing in the other colour
  // or a transparent border.
  EXPECT_EQ(pixelAt(*stretched->cgImage(), 0, 31), (RGBA{0, 0, 0, 255}));
  EXPECT_EQ(pixelAt(*stretched->cgImage(), 63, 0), (RGBA{255, 255, 255, 255}));
}

TEST(ResizedImageTest, ImpossibleSizesAndImagesWithoutABitmapGiveNothing) {
  constexpr auto huge = std::numeric_limits<std::int64_t>::max();
  // The last size needs a check before multiplying: the square of 2^63 - 1 wraps to 1 in unsigned
  // 64 bits and would pass for a single pixel.
  const std::pair<std::int64_t, std::int64_t> sizes[] = {{0, 64}, {64, -1}, {100000, 100000}, {huge, huge}};
  for (const auto& [width, height] : sizes) {
    EXPECT_FALSE(resizedImage(blackThenWhite(), width, height, std::nullopt)) << width << "x" << height;
  }
  EXPECT_FALSE(resizedImage(platform::Image(platform::CGSize{2, 2}), 4, 4, std::nullopt));
}

TEST(RGBABitmapDataTest, RawBytesArePremultipliedRowsFromTheTopLeft) {
  // 3 × 2: the top-left pixel first; a half-transparent one premultiplied.
  std::vector<std::uint8_t> straight(3 * 2 * 4, 255);
  straight[0] = 10;   // top-left red
  straight[4 * 4 + 3] = 128;  // the second pixel of the bottom row, half transparent
  const platform::Image image(std::make_shared<const platform::CGImage>(3, 2, straight), platform::CGSize{3, 2});
  const auto data = rgbaBitmapData(image);
  ASSERT_TRUE(data);
  // Two rows of 3 × 4 bytes, with no padding between the rows.
  ASSERT_EQ(data->size(), 24u);
  const auto bytes = data->bytes();
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{10, 255, 255, 255}));
  // Pixel 4 starts at byte 16. Its white is scaled by its alpha: 255 × 128 / 255 = 128, so all
  // four bytes are equal.
  EXPECT_EQ((std::vector<int>{bytes[16], bytes[17], bytes[18], bytes[19]}), (std::vector<int>{128, 128, 128, 128}));

  // Back again: the straight colours return and the size is in points.
  const auto back = imageFromRGBA(bytes, 3, 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size().width, 3);
  EXPECT_EQ(back->size().height, 2);
  // Dividing by the alpha undoes the scaling: 128 × 255 / 128 = 255.
  EXPECT_EQ(pixelAt(*back->cgImage(), 1, 1), (RGBA{255, 255, 255, 128}));
  EXPECT_FALSE(rgbaBitmapData(platform::Image(platform::CGSize{3, 3})));
}

TEST(RGBABitmapDataTest, TooFewBytesOrImpossibleSizesMakeNoImage) {
  const std::vector<std::uint8_t> eight(8, 255);
  EXPECT_TRUE(imageFromRGBA(eight, 2, 1));
  EXPECT_TRUE(imageFromRGBA(eight, 1, 1)) << "bytes past the pixels are ignored";
  constexpr auto huge = std::numeric_limits<std::int64_t>::max();
  // Eight bytes hold two pixels, so 3 × 1 is four bytes short. For -2 × -1 the product is 2, which
  // would fit, so each side has to be checked by itself.
  const std::pair<std::int64_t, std::int64_t> sizes[] = {
      {3, 1}, {0, 2}, {-2, -1}, {100000, 100000},
      {std::int64_t{1} << 32, std::int64_t{1} << 32},  // a product that wraps to 0 in 64 bits
      {huge, 2}};
  for (const auto& [width, height] : sizes) {
    EXPECT_FALSE(imageFromRGBA(eight, width, height)) << width << "x" << height;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
