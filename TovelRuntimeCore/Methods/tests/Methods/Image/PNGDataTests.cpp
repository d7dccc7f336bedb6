/*
 * Checks that an image with a bitmap encodes to PNG bytes which decode to the same pixel size and
 * encode again to identical bytes, while an image that has a size but no bitmap gives no data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"

namespace tovel {

TEST(PNGDataTest, ImagesWithABitmapBecomePNGAndOthersNothing) {
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> rgba(3 * 2 * 4, 0);
  for (std::size_t pixel = 0; pixel < 6; ++pixel) {
    // The first channel steps by 40 per pixel, so the sixth holds 5 * 40 = 200 and still fits a
    // byte.
    rgba[pixel * 4] = static_cast<std::uint8_t>(pixel * 40);
    rgba[pixel * 4 + 3] = 255;
  }
  const auto bitmap = std::make_shared<platform::CGImage>(3, 2, rgba);
  const platform::Image image(bitmap, platform::CGSize{3, 2});
  const auto png = pngData(image);
  ASSERT_TRUE(png);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->data()));
  const auto readBack = platform::ImageRep::withData(png->bytes());
  EXPECT_EQ(readBack.pixelsWide(), 3u);
  EXPECT_EQ(readBack.pixelsHigh(), 2u);
  EXPECT_EQ(readBack.representationUsingType(platform::BitmapImageFileType::png), *png);

  EXPECT_EQ(pngData(platform::Image(platform::CGSize{10, 10})), std::nullopt);
}

}  // namespace tovel
