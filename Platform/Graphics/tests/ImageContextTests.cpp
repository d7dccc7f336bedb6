/*
 * Checks the bitmap context by drawing tiny images and comparing single pixels. The tests cover
 * the size limits, the conversion between straight and premultiplied colour, the sampling of
 * stretched bitmaps and the rounded clip. Canvases are a few pixels wide where exact values
 * matter, so that each expected number can be worked out by hand.
 */
#include "Platform/Graphics/ImageContext.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "TovelTesting/ImageTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::pixelAt;
using testing::RGBA;

constexpr RGBA opaqueRed{255, 0, 0, 255};
constexpr RGBA clear{0, 0, 0, 0};

/// Black on the left, white on the right, one pixel each.
std::shared_ptr<const CGImage> blackThenWhite() {
  return std::make_shared<const CGImage>(2, 1, std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255});
}

TEST(ImageContextTest, SizesMeetTheSideLimitAndTheDecodersPixelCapBeforeAnyAllocation) {
  struct Case {
    std::int64_t width;
    std::int64_t height;
    bool allowed;
  };
  constexpr auto huge = std::numeric_limits<std::int64_t>::max();
  // Both sides of 8000 by 8001 are allowed, but the product is 64,008,000, past the 64,000,000 of
  // 8000 by 8000. The huge pairs must fail on their sides, before a product could overflow.
  const Case cases[] = {
      {1, 1, true},         {32767, 1, true},    {8000, 8000, true},  // exactly the cap
      {0, 5, false},        {5, -1, false},      {32768, 1, false},   {8000, 8001, false},
      {100000, 100000, false}, {huge, huge, false}, {huge, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageContext::allowsSize(c.width, c.height), c.allowed) << c.width << "x" << c.height;
    if (!c.allowed) {
      EXPECT_FALSE(ImageContext::make(c.width, c.height)) << c.width << "x" << c.height;
    }
  }
}

TEST(ImageContextTest, RawPixelsArePremultipliedAndReadBackStraight) {
  // Half-transparent red: 255 straight is 128 premultiplied.
  const CGImage half(1, 1, {255, 0, 0, 128});
  auto canvas = ImageContext::make(1, 1);
  ASSERT_TRUE(canvas);
  canvas->draw(half, CGRect(0, 0, 1, 1));
  EXPECT_EQ(canvas->premultipliedRGBA(), (std::vector<std::uint8_t>{128, 0, 0, 128}));
  EXPECT_EQ(pixelAt(*canvas->makeImage(), 0, 0), (RGBA{255, 0, 0, 128}));

  // Three pixels: half-transparent red, fully transparent, and opaque. Red comes back as (128 *
  // 255 + 64) / 128 = 255, and the opaque one is unchanged.
  const std::vector<std::uint8_t> raw{128, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
  const auto image = ImageContext::imageFromPremultipliedRGBA(raw, 3, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixelAt(*image, 0, 0), (RGBA{255, 0, 0, 128}));
  EXPECT_EQ(pixelAt(*image, 1, 0), clear);
  EXPECT_EQ(pixelAt(*image, 2, 0), (RGBA{10, 20, 30, 255}));
  // Too few bytes for the size, or a size past the cap: no bitmap.
  EXPECT_FALSE(ImageContext::imageFromPremultipliedRGBA(std::span(raw).first(11), 3, 1));
  EXPECT_FALSE(ImageContext::imageFromPremultipliedRGBA(raw, 100000, 100000));
}

TEST(ImageContextTest, StretchedBitmapsAreSampledByTheInterpolationQuality) {
  const auto sampled = [](InterpolationQuality quality) {
    auto canvas = ImageContext::make(4, 1);
    canvas->setInterpolationQuality(quality);
    canvas->draw(*blackThenWhite(), CGRect(0, 0, 4, 1));
    const auto bitmap = canvas->makeImage();
    std::vector<int> reds;
    for (std::size_t x = 0; x < 4; ++x) {
      // At the edges the filter reaches beyond the bitmap, where an unpadded source would be
      // transparent.
      EXPECT_EQ(pixelAt(*bitmap, x, 0)[3], 255) << "the edges stay opaque";
      reds.push_back(pixelAt(*bitmap, x, 0)[0]);
    }
    return reds;
  };
  // The centres of the four pixels fall at 0.25, 0.75, 1.25 and 1.75 in the bitmap, so the nearest
  // source pixel is black twice, then white twice.
  EXPECT_EQ(sampled(InterpolationQuality::low), (std::vector<int>{0, 0, 255, 255}));
  for (const auto quality : {InterpolationQuality::medium, InterpolationQuality::high}) {
    const auto reds = sampled(quality);
    EXPECT_EQ(reds.front(), 0);
    EXPECT_EQ(reds.back(), 255);
    // 0.75 lies between the source pixels' centres at 0.5 and 1.5, so a smooth filter mixes both.
    EXPECT_GT(reds[1], 0) << "blended";
    EXPECT_LT(reds[2], 255) << "blended";
  }
}

TEST(ImageContextTest, ARoundedRectangleClipKeepsCornersAndMarginsTransparent) {
  auto canvas = ImageContext::make(100, 100);
  canvas->clipToRoundedRect(CGRect(10, 10, 80, 80), 20);
  // One red pixel stretched over the whole canvas, so whatever stays transparent was held back by
  // the clip.
  canvas->draw(*testing::solidBitmap(1, 1, opaqueRed), CGRect(0, 0, 100, 100));
  const auto bitmap = canvas->makeImage();
  EXPECT_EQ(pixelAt(*bitmap, 5, 50), clear);    // margin
  // The corner's arc is centred at (30, 30) with radius 20. This pixel's centre is about 24.7 away
  // and so outside; that of (20, 20) is about 13.4 away and inside.
  EXPECT_EQ(pixelAt(*bitmap, 12, 12), clear);   // cut-off corner
  EXPECT_EQ(pixelAt(*bitmap, 87, 87), clear);
  EXPECT_EQ(pixelAt(*bitmap, 50, 11), opaqueRed);  // straight side
  EXPECT_EQ(pixelAt(*bitmap, 20, 20), opaqueRed);  // inside the arc
  EXPECT_EQ(pixelAt(*bitmap, 50, 50), opaqueRed);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
