#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using platform::testing::flatGreyJPEG;
using platform::testing::pixelAt;
using platform::testing::withEXIFOrientation;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ImageError::Kind failureOf(const std::string& bytes, std::size_t maximumPixelSize, std::string* message = nullptr) {
  try {
    (void)ImageRep::thumbnailWithData(bytesOf(bytes), maximumPixelSize);
  } catch (const ImageError& error) {
    if (message != nullptr) *message = error.what();
    return error.kind();
  }
  ADD_FAILURE() << "read";
  return ImageError::Kind::fileError;
}

/// A grid of blocks of 16 by 16 pixels, each of one grey level, rows top
/// first; written as JPEG the levels survive in the middle of each block.
std::string greyBlocksJPEG(const std::vector<std::vector<std::uint8_t>>& rows) {
  constexpr std::size_t side = 16;
  const std::size_t width = rows[0].size() * side;
  const std::size_t height = rows.size() * side;
  std::vector<std::uint8_t> rgba(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t level = rows[y / side][x / side];
      auto* pixel = rgba.data() + (y * width + x) * 4;
      pixel[0] = pixel[1] = pixel[2] = level;
      pixel[3] = 255;
    }
  }
  const ImageRep rep(std::make_shared<const CGImage>(width, height, std::move(rgba)),
                     {static_cast<CGFloat>(width), static_cast<CGFloat>(height)});
  return std::string(rep.representationUsingType(BitmapImageFileType::jpeg, {.compressionFactor = 1.0}).asStringView());
}

TEST(ImageThumbnailTest, ScalesTheLongerSideDownAndNeverUp) {
  struct Case {
    std::string what;
    std::string bytes;
    std::size_t maximum;
    std::size_t width;
    std::size_t height;
  };
  const std::vector<Case> cases{
      {"wide PNG", platform::testing::blackPNG(8000, 2000), 4096, 4096, 1024},
      {"tall PNG", platform::testing::blackPNG(2000, 8000), 4096, 1024, 4096},
      {"small PNG", platform::testing::blackPNG(300, 200), 4096, 300, 200},
      {"PNG at the size", platform::testing::blackPNG(4096, 3), 4096, 4096, 3},
      {"thin PNG keeps a pixel", platform::testing::blackPNG(5000, 1), 100, 100, 1},
      {"JPEG decoded at 1/8", flatGreyJPEG(4000, 3000), 500, 500, 375},
      {"JPEG between two scales", flatGreyJPEG(1000, 700), 300, 300, 210},
      {"small JPEG", flatGreyJPEG(300, 200), 4096, 300, 200},
  };
  for (const auto& c : cases) {
    const auto rep = ImageRep::thumbnailWithData(bytesOf(c.bytes), c.maximum);
    EXPECT_EQ(rep.pixelsWide(), c.width) << c.what;
    EXPECT_EQ(rep.pixelsHigh(), c.height) << c.what;
    EXPECT_EQ(rep.size(), (CGSize{static_cast<CGFloat>(c.width), static_cast<CGFloat>(c.height)})) << c.what;
    const auto corner = pixelAt(*rep.cgImage(), c.width - 1, c.height - 1);
    const int expected = c.what.find("JPEG") != std::string::npos ? 128 : 0;
    EXPECT_LE(std::abs(corner[0] - expected), 2) << c.what;
    EXPECT_EQ(corner[3], 255) << c.what;
  }
}

TEST(ImageThumbnailTest, TurnsTheImageUprightByItsEXIFOrientation) {
  // The upright picture is 3 blocks wide and 2 high; each row of the table
  // is how a camera stores it under that orientation.
  const std::vector<std::vector<std::uint8_t>> upright{{0, 50, 100}, {150, 200, 250}};
  constexpr std::uint8_t A = 0, B = 50, C = 100, D = 150, E = 200, F = 250;
  const std::vector<std::pair<std::uint16_t, std::vector<std::vector<std::uint8_t>>>> stored{
      {1, {{A, B, C}, {D, E, F}}},          // as shown
      {2, {{C, B, A}, {F, E, D}}},          // mirrored left to right
      {3, {{F, E, D}, {C, B, A}}},          // turned half round
      {4, {{D, E, F}, {A, B, C}}},          // mirrored top to bottom
      {5, {{A, D}, {B, E}, {C, F}}},        // mirrored along the diagonal
      {6, {{C, F}, {B, E}, {A, D}}},        // shown turned a quarter clockwise
      {7, {{F, C}, {E, B}, {D, A}}},        // mirrored along the other diagonal
      {8, {{D, A}, {E, B}, {F, C}}},        // shown turned a quarter anticlockwise
  };
  // At its own size, and at half size, which the JPEG reader decodes at a
  // reduced scale.
  for (const std::size_t block : {16u, 8u}) {
    for (const auto& [orientation, rows] : stored) {
      const auto jpeg = withEXIFOrientation(greyBlocksJPEG(rows), orientation);
      const auto rep = ImageRep::thumbnailWithData(bytesOf(jpeg), block * 3);
      const std::string what = "orientation " + std::to_string(orientation) + ", blocks of " + std::to_string(block);
      ASSERT_EQ(rep.pixelsWide(), block * 3) << what;
      ASSERT_EQ(rep.pixelsHigh(), block * 2) << what;
      for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
          const auto pixel = pixelAt(*rep.cgImage(), column * block + block / 2, row * block + block / 2);
          EXPECT_LE(std::abs(pixel[0] - upright[row][column]), 6)
              << what << ", block " << row << "," << column << " is " << int(pixel[0]);
        }
      }
    }
  }
  // A full decode keeps the stored rows.
  const auto stored6 = withEXIFOrientation(greyBlocksJPEG(stored[5].second), 6);
  EXPECT_EQ(ImageRep::withData(bytesOf(stored6)).pixelsWide(), 32u);
}

TEST(ImageThumbnailTest, ThePixelCapCountsWhatIsDecoded) {
  // 70,000,000 pixels: too many decoded whole, a quarter of that at half
  // scale.
  const auto large = flatGreyJPEG(10'000, 7'000);
  EXPECT_EQ(failureOf(large, 10'000), ImageError::Kind::tooLarge);
  EXPECT_THROW((void)ImageRep::withData(bytesOf(large)), ImageError);
  const auto rep = ImageRep::thumbnailWithData(bytesOf(large), 4096);
  EXPECT_EQ(rep.pixelsWide(), 4096u);
  EXPECT_EQ(rep.pixelsHigh(), 2867u);
  EXPECT_LE(std::abs(pixelAt(*rep.cgImage(), 2000, 1500)[0] - 128), 2);

  // Even an eighth of this one is more than the cap.
  auto huge = flatGreyJPEG(16, 16);
  const auto frame = huge.find("\xff\xc0");
  huge[frame + 5] = huge[frame + 7] = static_cast<char>(65'000 >> 8);
  huge[frame + 6] = huge[frame + 8] = static_cast<char>(65'000 & 0xff);
  std::string message;
  EXPECT_EQ(failureOf(huge, 4096, &message), ImageError::Kind::tooLarge);
  EXPECT_EQ(message,
            "The JPEG image is 65000 by 65000 pixels, more than 64000000 pixels even when decoded at 8125 by 8125");

  // Other formats are decoded whole, whatever the thumbnail's size.
  EXPECT_EQ(failureOf(platform::testing::pngHeaderOnly(60'000, 60'000), 4096, &message), ImageError::Kind::tooLarge);
  EXPECT_EQ(message, "The PNG image is 60000 by 60000 pixels, more than 64000000 pixels");
}

TEST(ImageThumbnailTest, BrokenOrUnknownBytesFail) {
  const auto jpeg = greyBlocksJPEG({{0, 100, 200}, {50, 150, 250}});
  const auto large = flatGreyJPEG(10'000, 7'000);
  EXPECT_EQ(failureOf(jpeg.substr(0, jpeg.size() / 2), 4096), ImageError::Kind::corruptData);
  EXPECT_EQ(failureOf(jpeg.substr(0, jpeg.size() / 2), 8), ImageError::Kind::corruptData);
  EXPECT_EQ(failureOf(large.substr(0, large.size() / 2), 4096), ImageError::Kind::corruptData);
  EXPECT_EQ(failureOf(jpeg.substr(0, jpeg.size() - 2), 4096), ImageError::Kind::corruptData) << "no end marker";
  EXPECT_THROW((void)ImageRep::withData(bytesOf(jpeg.substr(0, jpeg.size() / 2))), ImageError);
  EXPECT_EQ(ImageRep::thumbnailWithData(bytesOf(jpeg + "bytes after the end"), 4096).pixelsWide(), 48u);
  EXPECT_EQ(failureOf("not an image", 4096), ImageError::Kind::unknownFormat);
  EXPECT_EQ(failureOf("", 4096), ImageError::Kind::unknownFormat);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
