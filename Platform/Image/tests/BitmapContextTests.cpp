#include "Platform/Image/BitmapContext.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::pixelAt;
using testing::RGBA;

constexpr RGBA red{255, 0, 0, 255};
constexpr RGBA blue{0, 0, 255, 255};
constexpr RGBA clear{0, 0, 0, 0};

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST(BitmapContextTest, DrawsScaledIntoItsRectangleAndLeavesTheRestTransparent) {
  // Two pixels, red then blue, stretched over a band two rows high.
  std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 0, 255, 255};
  const CGImage source(2, 1, pixels);
  BitmapContext canvas(8, 4);
  canvas.draw(source, CGRect(0, 1, 8, 2));
  const auto result = canvas.makeImage();
  ASSERT_EQ(result->width(), 8u);
  ASSERT_EQ(result->height(), 4u);
  for (std::size_t x = 0; x < 8; ++x) {
    EXPECT_EQ(pixelAt(*result, x, 0), clear) << x;
    EXPECT_EQ(pixelAt(*result, x, 3), clear) << x;
  }
  EXPECT_EQ(pixelAt(*result, 0, 1), red);
  EXPECT_EQ(pixelAt(*result, 7, 2), blue);

  // A translucent source over transparency keeps its own colour and alpha.
  BitmapContext translucent(2, 2);
  translucent.draw(*testing::solidBitmap(1, 1, {0, 200, 0, 128}), CGRect(0, 0, 2, 2));
  EXPECT_EQ(pixelAt(*translucent.makeImage(), 1, 1), (RGBA{0, 200, 0, 128}));

  // Outside the canvas or empty: nothing drawn.
  BitmapContext untouched(2, 2);
  untouched.draw(source, CGRect(5, 5, 2, 2));
  untouched.draw(source, CGRect(0, 0, 0, 2));
  EXPECT_EQ(pixelAt(*untouched.makeImage(), 0, 0), clear);
}

TEST(BitmapContextTest, FileInfoReadsOnlyTheHeaderOfTheFormatsImagesDecode) {
  platform::testing::TemporaryDirectory dir;
  testing::writeBytes(dir / "small.png", testing::solidPNG(3, 2, red));
  testing::writeBytes(dir / "huge.png", testing::pngHeaderOnly(100000, 90000));
  testing::writeBytes(dir / "text.txt", "just text, no image at all");
  testing::writeBytes(dir / "empty.png", "");

  const auto small = imageFileInfo(dir / "small.png");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->pixelsWide, 3u);
  EXPECT_EQ(small->pixelsHigh, 2u);
  // A header that claims nine billion pixels is read, never decoded.
  const auto huge = imageFileInfo(dir / "huge.png");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->pixelCount(), 9'000'000'000u);
  // A small file may hold a great many pixels.
  testing::writeBytes(dir / "black.png", testing::blackPNG(8001, 8000));
  EXPECT_LT(std::filesystem::file_size(dir / "black.png"), 100'000u);
  EXPECT_EQ(imageFileInfo(dir / "black.png")->pixelCount(), 64'008'000u);
  testing::writeBytes(dir / "small-black.png", testing::blackPNG(30, 7));
  const auto black = Image::contentsOfFile(dir / "small-black.png").cgImage();
  EXPECT_EQ(black->width(), 30u);
  EXPECT_EQ(pixelAt(*black, 29, 6), (RGBA{0, 0, 0, 255}));
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);  // never opened for a writer to come
  for (const char* name : {"text.txt", "empty.png", "missing.png", "pipe.png"}) EXPECT_FALSE(imageFileInfo(dir / name)) << name;
}

TEST(BitmapContextTest, PNGTextValuesAreFoundByKeyword) {
  const std::string png = testing::solidPNG(1, 1, blue, {{"Thumb::URI", "file:///a"}, {"Thumb::MTime", "1700000000"}});
  EXPECT_EQ(pngTextValue(bytesOf(png), "Thumb::MTime"), "1700000000");
  EXPECT_EQ(pngTextValue(bytesOf(png), "Thumb::URI"), "file:///a");
  EXPECT_EQ(pngTextValue(bytesOf(png), "Thumb::Size"), std::nullopt);
  // Latin-1 text comes as UTF-8; a chunk cut short ends the search.
  EXPECT_EQ(pngTextValue(bytesOf(testing::solidPNG(1, 1, blue, {{"Title", "caf\xe9"}})), "Title"), "caf\xc3\xa9");
  EXPECT_EQ(pngTextValue(bytesOf(png.substr(0, 40)), "Thumb::URI"), std::nullopt);
  EXPECT_EQ(pngTextValue(bytesOf("not a png"), "Thumb::URI"), std::nullopt);
}

}  // namespace platform
