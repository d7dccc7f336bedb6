/*
 * Checks how contact pictures are normalised to JPEG and how their MIME type is read from the
 * leading bytes. Most test pictures are painted as raw RGBA pixels, encoded, passed through
 * normalizedContactImageData and decoded again, so size and colour are judged on pixels and not on
 * file bytes. Input that holds no readable picture has to give an empty result, not an exception.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactImages.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::pixelAt;
using platform::testing::RGBA;

// The span only borrows the text's storage, so the string has to outlive every use of it.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Blocks of 16 by 16 pixels side by side, one colour each.
std::shared_ptr<const platform::CGImage> stripes(const std::vector<RGBA>& colours, std::size_t height = 16) {
  const std::size_t width = colours.size() * 16;
  std::vector<std::uint8_t> rgba(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    // x / 16 picks the block: with four colours the row is 64 pixels wide, and x = 40 takes colour
    // 2. Tests sample the middle of a block, where JPEG's blurring at the colour edges matters
    // least.
    for (std::size_t x = 0; x < width; ++x) std::copy_n(colours[x / 16].begin(), 4, rgba.begin() + (y * width + x) * 4);
  }
  return std::make_shared<const platform::CGImage>(width, height, std::move(rgba));
}

std::string encoded(const std::shared_ptr<const platform::CGImage>& bitmap, platform::BitmapImageFileType type) {
  const platform::ImageRep rep(bitmap, {static_cast<double>(bitmap->width()), static_cast<double>(bitmap->height())});
  // Full quality keeps the loss in a JPEG input small, so a colour difference found later comes
  // mainly from the normalisation.
  return std::string(rep.representationUsingType(type, {.compressionFactor = 1.0}).asStringView());
}

/// The normalised image, checked to be a JPEG, decoded.
platform::ImageRep normalised(const std::string& bytes, const std::string& what) {
  const auto jpeg = normalizedContactImageData(bytesOf(bytes));
  // The ASSERT macros work only in functions returning void. The exception ends the test here and
  // carries the case's name.
  if (!jpeg) throw std::runtime_error(what + ": not normalised");
  EXPECT_TRUE(jpeg->asStringView().starts_with("\xff\xd8\xff")) << what;
  return platform::ImageRep::withData(jpeg->bytes());
}

void expectNear(RGBA pixel, RGBA expected, const std::string& what) {
  // JPEG is lossy, so each channel may be off by 8: an expected 127 accepts 119 to 135.
  for (std::size_t c = 0; c < 4; ++c) EXPECT_LE(std::abs(pixel[c] - expected[c]), 8) << what << " channel " << c;
}

TEST(ContactImagesTest, TransparentPartsBecomeWhiteInAJPEGOfQuality92) {
  const auto png = encoded(stripes({{0, 0, 0, 0}, {0, 0, 0, 128}, {200, 30, 30, 255}, {10, 10, 200, 0}}),
                           platform::BitmapImageFileType::png);
  const auto rep = normalised(png, "translucent PNG");
  ASSERT_EQ(rep.pixelsWide(), 64u);
  expectNear(pixelAt(*rep.cgImage(), 8, 8), {255, 255, 255, 255}, "transparent");
  // Over white, alpha 128 leaves 255 * (255 - 128) / 255 = 127 of the background.
  expectNear(pixelAt(*rep.cgImage(), 24, 8), {127, 127, 127, 255}, "half-transparent black");
  expectNear(pixelAt(*rep.cgImage(), 40, 8), {200, 30, 30, 255}, "opaque");
  // The colour stored under zero alpha must not show through.
  expectNear(pixelAt(*rep.cgImage(), 56, 8), {255, 255, 255, 255}, "transparent blue");

  // Quality 92 scales the first entry (16) of the standard luminance table
  // to 3; the encoder's default (75) would give 8.
  const auto jpeg = *normalizedContactImageData(bytesOf(png));
  const auto table = jpeg.asStringView().find("\xff\xdb");
  ASSERT_NE(table, std::string_view::npos);
  // The marker takes two bytes, the segment length two and the table's precision and number one,
  // so the first entry is at offset 5. Quality 92 gives a scale of 200 - 2 * 92 = 16 percent, and
  // (16 * 16 + 50) / 100 is 3 in whole numbers.
  EXPECT_EQ(jpeg.bytes()[table + 5], 3);
}

TEST(ContactImagesTest, LargeImagesShrinkToTheLimitAndSmallOnesKeepTheirSize) {
  struct Case {
    std::string what;
    std::string bytes;
    std::size_t width;
    std::size_t height;
  };
  // The longer side is held to 4096 and the other follows in proportion: 7000 * 4096 / 10000 =
  // 2867.2, which becomes 2867.
  const std::vector<Case> cases{
      {"8000 x 2000", platform::testing::blackPNG(8000, 2000), 4096, 1024},
      {"300 x 200", platform::testing::blackPNG(300, 200), 300, 200},
      // More pixels than the cap when decoded whole; read at half scale.
      {"JPEG 10000 x 7000", platform::testing::flatGreyJPEG(10'000, 7'000), 4096, 2867},
  };
  for (const auto& c : cases) {
    const auto rep = normalised(c.bytes, c.what);
    EXPECT_EQ(rep.pixelsWide(), c.width) << c.what;
    EXPECT_EQ(rep.pixelsHigh(), c.height) << c.what;
  }
}

TEST(ContactImagesTest, ARotatedPhotoComesOutUpright) {
  // Stored dark above light under orientation 8 (to be shown turned a
  // quarter anticlockwise): dark left of light.
  std::vector<std::uint8_t> rows(16 * 32 * 4, 235);
  for (std::size_t i = 0; i < rows.size() / 2; ++i) rows[i] = 20;
  // The fills above also wrote the alpha bytes, so they are set back to opaque here.
  for (std::size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
  const auto jpeg = platform::testing::withEXIFOrientation(
      encoded(std::make_shared<const platform::CGImage>(16, 32, std::move(rows)), platform::BitmapImageFileType::jpeg), 8);
  const auto rep = normalised(jpeg, "orientation 8");
  // Width and height trade places because the turn is applied to the pixels themselves.
  ASSERT_EQ(rep.pixelsWide(), 32u);
  ASSERT_EQ(rep.pixelsHigh(), 16u);
  expectNear(pixelAt(*rep.cgImage(), 8, 8), {20, 20, 20, 255}, "left");
  expectNear(pixelAt(*rep.cgImage(), 24, 8), {235, 235, 235, 255}, "right");
}

TEST(ContactImagesTest, BytesThatAreNoReadableImageGiveNothing) {
  const auto jpeg = platform::testing::flatGreyJPEG(2000, 1000);
  // The halved JPEG still begins with a valid header, so a check of the signature alone would let
  // it through. The PNG claims 3.6 billion pixels, which has to be refused without decoding them.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"text", "not an image at all"},
      {"nothing", ""},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2)},
      {"PNG header claiming 60000 x 60000", platform::testing::pngHeaderOnly(60'000, 60'000)},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(normalizedContactImageData(bytesOf(bytes))) << what;
}

TEST(ContactImagesTest, TheMIMETypeComesFromTheSignature) {
  // A few leading bytes decide, so bare signatures do without a picture behind them. Those with
  // embedded zero bytes pass their length, since a plain literal would end at the first zero.
  const std::vector<std::pair<std::string, std::string>> cases{
      {encoded(stripes({{1, 2, 3, 255}}), platform::BitmapImageFileType::jpeg), "image/jpeg"},
      {encoded(stripes({{1, 2, 3, 255}}), platform::BitmapImageFileType::png), "image/png"},
      {encoded(stripes({{1, 2, 3, 255}}), platform::BitmapImageFileType::tiff), "image/tiff"},
      {std::string("MM\0*", 4), "image/tiff"},
      {"GIF89a", "image/gif"},
      {std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
      {"not an image", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"BM\x36\0\0\0", "application/octet-stream"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "application/octet-stream"},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(contactImageMIMEType(bytesOf(bytes)), type) << type;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
