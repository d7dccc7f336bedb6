#include "TovelRuntimeCore/Images/RenderedPNGData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TovelTesting/ImageTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::pixelAt;
using platform::testing::RGBA;

constexpr RGBA red{255, 0, 0, 255};
constexpr RGBA clear{0, 0, 0, 0};

/// A red image of `width` by `height` points drawn by as many pixels.
platform::Image redImage(std::size_t width, std::size_t height) {
  return platform::Image(platform::testing::solidBitmap(width, height, red),
                         platform::CGSize{static_cast<double>(width), static_cast<double>(height)});
}

std::shared_ptr<const platform::CGImage> decoded(const platform::Data& png) {
  return platform::ImageRep::withData(png.bytes()).cgImage();
}

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST(RenderedPNGDataTest, DrawsAspectFitAndCentredOnATransparentCanvas) {
  // A wide image in a square: a band across the middle.
  auto png = renderedPNGData(redImage(4, 2), 8, 8, 2);
  ASSERT_TRUE(png);
  auto bitmap = decoded(*png);
  ASSERT_EQ(bitmap->width(), 16u);
  ASSERT_EQ(bitmap->height(), 16u);
  EXPECT_EQ(pixelAt(*bitmap, 8, 0), clear);
  EXPECT_EQ(pixelAt(*bitmap, 8, 3), clear);
  EXPECT_EQ(pixelAt(*bitmap, 0, 4), red);
  EXPECT_EQ(pixelAt(*bitmap, 15, 11), red);
  EXPECT_EQ(pixelAt(*bitmap, 8, 12), clear);

  // A tall image in a wide canvas: a column in the middle, scaled up.
  png = renderedPNGData(redImage(1, 2), 30, 10, 1);
  bitmap = decoded(*png);
  EXPECT_EQ(pixelAt(*bitmap, 14, 5), red);
  EXPECT_EQ(pixelAt(*bitmap, 5, 5), clear);
  EXPECT_EQ(pixelAt(*bitmap, 25, 5), clear);
}

TEST(RenderedPNGDataTest, PixelSidesAreRoundedAndImpossibleCanvasesGiveNothing) {
  struct Case {
    double width;
    double height;
    double scale;
    std::size_t pixelsWide;  // 0: no data
    std::size_t pixelsHigh;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {10.3, 7.7, 1.5, 15, 12},  // 15.45 and 11.55
      {300, 200, 4, 1200, 800},
      {0.2, 10, 2, 0, 0},        // 0.4 rounds to no pixel
      {-5, 10, 1, 0, 0},
      {10, 10, 0, 0, 0},
      {nan, 10, 1, 0, 0},
      {10, 10, std::numeric_limits<double>::infinity(), 0, 0},
  };
  for (const auto& c : cases) {
    const auto png = renderedPNGData(redImage(2, 2), c.width, c.height, c.scale);
    if (c.pixelsWide == 0) {
      EXPECT_FALSE(png) << c.width << "x" << c.height << "@" << c.scale;
      continue;
    }
    ASSERT_TRUE(png) << c.width << "x" << c.height << "@" << c.scale;
    const auto bitmap = decoded(*png);
    EXPECT_EQ(bitmap->width(), c.pixelsWide);
    EXPECT_EQ(bitmap->height(), c.pixelsHigh);
  }
  // An image with nothing to draw gives nothing; one without a size fills
  // the canvas.
  EXPECT_FALSE(renderedPNGData(platform::Image(platform::CGSize{32, 32}), 16, 16, 1));
  const platform::Image sizeless(platform::testing::solidBitmap(2, 2, red), platform::CGSize{0, 0});
  const auto filled = decoded(*renderedPNGData(sizeless, 6, 3, 1));
  EXPECT_EQ(pixelAt(*filled, 0, 0), red);
  EXPECT_EQ(pixelAt(*filled, 5, 2), red);
}

}  // namespace tovel
