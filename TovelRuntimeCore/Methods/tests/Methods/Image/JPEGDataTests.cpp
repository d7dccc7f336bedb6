#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Methods/Image/JPEGData.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

/// A noisy bitmap, so that the quality shows in the file's size, or a
/// smooth one, which a good JPEG keeps close.
platform::Image testImage(std::size_t width, std::size_t height, bool noisy) {
  std::vector<std::uint8_t> rgba(width * height * 4);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const std::size_t pixel = i / 4;
    const auto smooth = static_cast<std::uint8_t>((pixel % width) * 255 / width + (i % 4) * 20);
    rgba[i] = (i % 4 == 3) ? 255 : noisy ? static_cast<std::uint8_t>(state >> 24) : smooth;
  }
  return platform::Image(std::make_shared<platform::CGImage>(width, height, std::move(rgba)),
                         platform::CGSize{static_cast<double>(width), static_cast<double>(height)});
}

}  // namespace TOVEL_UNITY_ID

TEST(JPEGDataTest, WritesTheBitmapAtTheGivenQualityAndNothingWithoutABitmap) {
  const auto noisy = TOVEL_UNITY_ID::testImage(40, 30, true);
  const auto low = jpegData(noisy, 0.1);
  const auto high = jpegData(noisy, 0.95);
  ASSERT_TRUE(low && high);
  ASSERT_GE(low->size(), 3u);
  EXPECT_EQ(low->data()[0], 0xFF);
  EXPECT_EQ(low->data()[1], 0xD8);
  EXPECT_LT(low->size(), high->size());
  const auto image = TOVEL_UNITY_ID::testImage(40, 30, false);
  const auto smooth = jpegData(image, 0.95);
  ASSERT_TRUE(smooth);
  const auto readBack = platform::ImageRep::withData(smooth->bytes());
  EXPECT_EQ(readBack.pixelsWide(), 40u);
  EXPECT_EQ(readBack.pixelsHigh(), 30u);
  // Close to the source at high quality: the pixels were written, not a blank.
  const auto& source = image.cgImage()->rgba();
  const auto& decoded = readBack.cgImage()->rgba();
  long difference = 0;
  for (std::size_t i = 0; i < source.size(); i += 4) difference += std::abs(int(source[i]) - int(decoded[i]));
  EXPECT_LT(difference / long(source.size() / 4), 8);

  EXPECT_EQ(jpegData(platform::Image(platform::CGSize{10, 10}), 0.6), std::nullopt);
}

}  // namespace tovel
