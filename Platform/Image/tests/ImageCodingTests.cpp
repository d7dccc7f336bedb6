/*
 * Checks that the image classes decode, refuse and encode bitmaps as expected, comparing RGBA
 * bytes with the pixels each fixture was built from. formats() makes one 2 by 2 sample per format,
 * which the decoding, damage and thread tests feed to Image::withData; claimingSize() supplies the
 * input for the pixel cap test. Where a failure is wanted, the call sits in a try block followed
 * by ADD_FAILURE and the handler checks the kind of ImageError, so both a silent success and a
 * wrong kind are reported.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Pixels = std::vector<std::uint8_t>;
using platform::testing::TemporaryDirectory;

/// Red, green / blue, half-transparent white.
const Pixels colourPixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
/// Black, white / dark grey, light grey: JPEG keeps brightness, not colour, at this size.
const Pixels greyPixels{0, 0, 0, 255, 255, 255, 255, 255, 64, 64, 64, 255, 192, 192, 192, 255};

/// A 2 by 2 image written by gdk-pixbuf itself, so the fixtures do not come
/// from the encoder under test.
Pixels encodeWithPixbuf(const Pixels& rgba, const char* type) {
  // The pixbuf borrows the bytes: gdk_pixbuf_new_from_data copies nothing and gets no destroy
  // callback here, so rgba must outlive it. The 8 before the null pointers is the row stride, 2
  // pixels of 4 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 2, 2, 8, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  // Options are name and value pairs ended by a null pointer; the null right after type is the
  // error slot. JPEG alone gets a quality, the highest, which keeps its loss small enough for the
  // tolerance in formats().
  const bool saved = type == std::string("jpeg")
                         ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, "quality", "100", nullptr)
                         : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << type;
  // A failed save leaves buffer null and size 0, which gives an empty vector; the expectation
  // above records the failure without ending the test.
  Pixels bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

/// A 2 by 2 GIF (gdk-pixbuf writes none): a palette of red, green, blue and
/// white, and the indices 0 1 / 2 3 in one LZW block.
Pixels gif() {
  return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x91, 0, 0,          // screen, 4-colour palette
          255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,                // palette
          0x2c, 0, 0, 0, 0, 2, 0, 2, 0, 0,                               // image descriptor
          2, 3, 0x44, 0x34, 0x05, 0,                                     // LZW data
          0x3b};
}

struct Format {
  std::string name;
  Pixels bytes;
  Pixels expected;
  /// How far each decoded channel may be from the expected one.
  int tolerance = 0;
};

std::vector<Format> formats() {
  // The palette has no transparency, so the last pixel is opaque white with alpha 255, not the 128
  // of colourPixels.
  const Pixels gifPixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  return {
      {"PNG", encodeWithPixbuf(colourPixels, "png"), colourPixels},
      {"JPEG", encodeWithPixbuf(greyPixels, "jpeg"), greyPixels, 4},
      {"TIFF", encodeWithPixbuf(colourPixels, "tiff"), colourPixels},
      {"GIF", gif(), gifPixels},
      {"ICO", encodeWithPixbuf(colourPixels, "ico"), colourPixels},
  };
}

// Overwrites in place, highest byte first: 8001 (0x1f41) in width 2 becomes 0x1f, 0x41. Higher
// bits that do not fit are dropped, and bytes must already reach at + width.
void putBigEndian(Pixels& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}
void putLittleEndian(Pixels& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

/// A real small image of the format whose header claims `width` by
/// `height` pixels (the pixel data stays that of the small image).
Pixels claimingSize(const std::string& format, std::uint32_t width, std::uint32_t height) {
  if (format == "PNG") {
    const std::string bytes = platform::testing::pngHeaderOnly(width, height);
    return Pixels(bytes.begin(), bytes.end());
  }
  if (format == "GIF") {
    Pixels bytes = gif();
    putLittleEndian(bytes, 6, width, 2);  // the logical screen
    putLittleEndian(bytes, 8, height, 2);
    putLittleEndian(bytes, 29, width, 2);  // the image descriptor
    putLittleEndian(bytes, 31, height, 2);
    return bytes;
  }
  if (format == "JPEG") {
    Pixels bytes = encodeWithPixbuf(greyPixels, "jpeg");
    // Looks for the frame header, marker 0xffc0 (baseline) or 0xffc2 (progressive), after the
    // two-byte start marker. Two length bytes and one precision byte follow the marker, so the
    // height lies at i + 5 and the width after it at i + 7; the loop bound keeps both writes
    // inside the data.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
      if (bytes[i] == 0xff && (bytes[i + 1] == 0xc0 || bytes[i + 1] == 0xc2)) {
        putBigEndian(bytes, i + 5, height, 2);
        putBigEndian(bytes, i + 7, width, 2);
        break;
      }
    }
    return bytes;
  }
  // TIFF, little-endian as gdk-pixbuf writes it: the first directory's
  // width (256) and length (257).
  Pixels bytes = encodeWithPixbuf(colourPixels, "tiff");
  // Bytes 4 to 7 hold the offset of the first directory, which opens with a two-byte entry count.
  // Entries of 12 bytes follow, so with a directory at 8 they start at 10, 22, 34 and so on.
  const std::size_t directory = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
  const std::size_t entries = bytes[directory] | bytes[directory + 1] << 8;
  for (std::size_t e = 0; e < entries; ++e) {
    const std::size_t at = directory + 2 + 12 * e;
    const unsigned tag = bytes[at] | bytes[at + 1] << 8;
    const unsigned type = bytes[at + 2] | bytes[at + 3] << 8;
    if (tag != 256 && tag != 257) continue;
    const std::uint32_t value = tag == 256 ? width : height;
    // Type 3 is a 16-bit value, kept in the first two bytes of the entry's four-byte value field.
    // A larger size is clamped, not wrapped: 100000 becomes 65535 instead of 34464.
    if (type == 3) {
      putLittleEndian(bytes, at + 8, std::min<std::uint32_t>(value, 65535), 2);
    } else {
      putLittleEndian(bytes, at + 8, value, 4);
    }
  }
  return bytes;
}

// The size checks come first because the loop indexes rgba() by the length of expected. A failed
// ASSERT leaves just this helper, and the calling test goes on. A tolerance of 0 demands equal
// bytes.
void expectPixels(const CGImage& bitmap, const Pixels& expected, int tolerance, const std::string& what) {
  ASSERT_EQ(bitmap.width(), 2u) << what;
  ASSERT_EQ(bitmap.height(), 2u) << what;
  ASSERT_EQ(bitmap.rgba().size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_LE(std::abs(int(bitmap.rgba()[i]) - int(expected[i])), tolerance) << what << " byte " << i;
  }
}

TEST(ImageCodingTest, DecodesEachFormatFromDataAndFromFile) {
  TemporaryDirectory dir;
  for (const auto& format : formats()) {
    const auto image = Image::withData(format.bytes);
    EXPECT_EQ(image.size(), (CGSize{2, 2})) << format.name;
    ASSERT_EQ(image.representations().size(), 1u) << format.name;
    EXPECT_EQ(image.representations()[0].pixelsWide(), 2u);
    EXPECT_EQ(image.representations()[0].size(), (CGSize{2, 2}));
    ASSERT_TRUE(image.cgImage()) << format.name;
    expectPixels(*image.cgImage(), format.expected, format.tolerance, format.name);

    // A file's extension does not matter; its bytes do.
    const auto path = dir / ("image-" + format.name + ".bin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before contentsOfFile reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(format.bytes.data()),
                                                static_cast<std::streamsize>(format.bytes.size()));
    const auto fromFile = Image::contentsOfFile(path);
    ASSERT_TRUE(fromFile.cgImage()) << format.name;
    expectPixels(*fromFile.cgImage(), format.expected, format.tolerance, format.name + " file");

    expectPixels(*ImageRep::withData(format.bytes).cgImage(), format.expected, format.tolerance, format.name + " rep");
  }
}

TEST(ImageCodingTest, EncodedBitmapsDecodeToThePixelsWritten) {
  struct Case {
    BitmapImageFileType type;
    Pixels pixels;
    std::string signature;
    int tolerance;
  };
  const std::vector<Case> cases{
      {BitmapImageFileType::png, colourPixels, "\x89PNG", 0},
      {BitmapImageFileType::tiff, colourPixels, "II*", 0},
      {BitmapImageFileType::jpeg, greyPixels, "\xff\xd8\xff", 4},
  };
  for (const auto& c : cases) {
    // colourPixels has white at alpha 128, and with tolerance 0 it must come back as 255, 255,
    // 255, 128; colours left multiplied by alpha would read 128 instead. JPEG has no alpha, hence
    // its opaque grey pixels.
    const ImageRep rep(std::make_shared<const CGImage>(2, 2, c.pixels), {2, 2});
    const auto data = rep.representationUsingType(c.type, {.compressionFactor = 1.0});
    EXPECT_TRUE(data.asStringView().starts_with(c.signature)) << c.signature;
    const auto decoded = Image::withData(data.bytes());
    expectPixels(*decoded.cgImage(), c.pixels, c.tolerance, c.signature);
  }

  // A lower JPEG quality gives a smaller file.
  std::vector<std::uint8_t> noise(64 * 64 * 4);
  // Every fourth byte is alpha and stays 255; the others vary sharply, for instance byte 1 is 7919
  // >> 3 = 989, cut to 221. Flat pixels would compress to much the same size at either quality.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7919 >> 3);
  const ImageRep large(std::make_shared<const CGImage>(64, 64, noise), {64, 64});
  EXPECT_LT(large.representationUsingType(BitmapImageFileType::jpeg, {.compressionFactor = 0.1}).size(),
            large.representationUsingType(BitmapImageFileType::jpeg, {.compressionFactor = 0.9}).size());

  const Image image(std::make_shared<const CGImage>(2, 2, colourPixels), {2, 2});
  const auto tiff = image.tiffRepresentation();
  expectPixels(*Image::withData(tiff.bytes()).cgImage(), colourPixels, 0, "tiffRepresentation");
}

TEST(ImageCodingTest, CorruptOrTruncatedDataFailsWithTheFormatNamed) {
  for (const auto& format : formats()) {
    // Each variant keeps the start of the file, so the format is still recognised and the failure
    // must be corruptData rather than unknownFormat. A sample shorter than 8 bytes would send
    // these iterators past its end.
    const std::vector<std::pair<std::string, Pixels>> damaged{
        {"half", Pixels(format.bytes.begin(), format.bytes.begin() + format.bytes.size() / 2)},
        {"header only", Pixels(format.bytes.begin(), format.bytes.begin() + 8)},
        {"garbage body", [&] {
           Pixels bytes(format.bytes.begin(), format.bytes.begin() + 8);
           bytes.resize(200, 0xA5);
           return bytes;
         }()},
    };
    for (const auto& [what, bytes] : damaged) {
      try {
        (void)Image::withData(bytes);
        ADD_FAILURE() << format.name << " " << what << " loaded";
      } catch (const ImageError& error) {
        EXPECT_EQ(error.kind(), ImageError::Kind::corruptData) << format.name << " " << what << ": " << error.what();
        EXPECT_NE(std::string(error.what()).find("The " + format.name + " data is corrupt"), std::string::npos)
            << error.what();
      }
      EXPECT_THROW((void)ImageRep::withData(bytes), ImageError) << format.name << " " << what;
    }
  }
}

// The cap is 64,000,000 pixels, exactly 8000 by 8000, so 8001 by 8000 (64,008,000) is just over
// it. The kind must be tooLarge, not corruptData, even though the data behind the header could not
// fill such a bitmap.
TEST(ImageCodingTest, BitmapsClaimingMorePixelsThanTheCapAreRefusedFromTheirHeader) {
  struct Case {
    std::string format;
    std::uint32_t width;
    std::uint32_t height;
  };
  // More pixels than any memory holds, and one row more than the cap. (The
  // TIFF reader refuses the largest sizes itself, before it tells the size.)
  const std::vector<Case> cases{
      {"PNG", 100'000, 100'000}, {"PNG", 8'001, 8'000},   {"GIF", 65'535, 65'535},
      {"GIF", 8'001, 8'000},     {"JPEG", 65'000, 65'000}, {"JPEG", 8'000, 8'001},
      {"TIFF", 8'001, 8'000},
  };
  for (const auto& c : cases) {
    const std::string what = c.format + " " + std::to_string(c.width) + " x " + std::to_string(c.height);
    const Pixels bytes = claimingSize(c.format, c.width, c.height);
    try {
      (void)Image::withData(bytes);
      ADD_FAILURE() << what << " loaded";
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), ImageError::Kind::tooLarge) << what << ": " << error.what();
      EXPECT_EQ(std::string(error.what()), "The " + c.format + " image is " + std::to_string(c.width) + " by " +
                                               std::to_string(c.height) + " pixels, more than 64000000 pixels");
    }
  }
  // From a file the same, with the file named.
  TemporaryDirectory dir;
  const auto path = dir / "icon.png";
  {
    const Pixels bytes = claimingSize("PNG", 100'000, 100'000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  try {
    (void)Image::contentsOfFile(path);
    ADD_FAILURE() << "loaded";
  } catch (const ImageError& error) {
    EXPECT_EQ(error.kind(), ImageError::Kind::tooLarge);
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
}

// No case holds a whole signature of a format that is read, so the kind is unknownFormat and not
// corruptData; empty input falls under the same rule.
TEST(ImageCodingTest, UnknownDataFails) {
  const std::vector<Pixels> cases{
      {},
      {0x89, 'P', 'N'},                 // shorter than any signature
      {'B', 'M', 0, 0, 0, 0},           // a format this platform does not read
      {'<', 's', 'v', 'g', '>'},
      Pixels(100, 0),
  };
  for (const auto& bytes : cases) {
    try {
      (void)Image::withData(bytes);
      ADD_FAILURE() << "loaded " << bytes.size() << " bytes";
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), ImageError::Kind::unknownFormat) << error.what();
    }
    try {
      (void)ImageRep::withData(bytes);
      ADD_FAILURE() << "loaded " << bytes.size() << " bytes";
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), ImageError::Kind::unknownFormat) << error.what();
    }
  }
}

TEST(ImageCodingTest, WritingWithoutPixelsFails) {
  struct Case {
    std::string what;
    // Builds and writes the image when called, inside the try block below; if it were built while
    // the table is filled, an exception would escape the handler.
    std::function<void()> write;
    ImageError::Kind kind;
  };
  // Two kinds are told apart: emptyImage where a bitmap exists but has a side of 0, and noBitmap
  // where there is none to write, as with a bare size or a drawing handler.
  const std::vector<Case> cases{
      {"zero width",
       [] { (void)ImageRep(std::make_shared<const CGImage>(0, 3, Pixels{}), {0, 3}).representationUsingType(BitmapImageFileType::png); },
       ImageError::Kind::emptyImage},
      {"zero height",
       [] { (void)Image(std::make_shared<const CGImage>(3, 0, Pixels{}), {3, 0}).tiffRepresentation(); },
       ImageError::Kind::emptyImage},
      {"no representation", [] { (void)Image(CGSize{4, 4}).tiffRepresentation(); }, ImageError::Kind::noBitmap},
      {"drawing handler",
       [] { (void)Image::withSize({4, 4}, false, [](CGRect) { return true; }).tiffRepresentation(); },
       ImageError::Kind::noBitmap},
  };
  for (const auto& c : cases) {
    try {
      c.write();
      ADD_FAILURE() << c.what << " written";
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what << ": " << error.what();
    }
  }
}

TEST(ImageCodingTest, TheBitmapIsTheSmallestRepresentationCoveringTheSize) {
  const auto bitmap = [](std::size_t side) { return std::make_shared<const CGImage>(side, side, Pixels(side * side * 4)); };
  Image image(CGSize{16, 16});
  EXPECT_EQ(image.cgImage(), nullptr);
  const auto small = bitmap(8), exact = bitmap(16), large = bitmap(32);
  // The representations all claim 16 by 16 points, so their pixel sides decide: with 8 and 32
  // present, 32 is the one that covers 16, and once 16 is added it wins as the smaller cover. The
  // bitmaps are compared by pointer, not by content.
  image.addRepresentation(ImageRep(large, {16, 16}));
  image.addRepresentation(ImageRep(small, {16, 16}));
  EXPECT_EQ(image.cgImage(), large);
  image.addRepresentation(ImageRep(exact, {16, 16}));
  EXPECT_EQ(image.cgImage(), exact);
  image.setSize({64, 64});
  EXPECT_EQ(image.cgImage(), large) << "none covers: the largest";

  // A copy shares the representations and has settings of its own.
  Image copy = image;
  copy.setTemplate(true);
  copy.setCapInsets({1, 2, 3, 4});
  copy.setResizingMode(Image::ResizingMode::stretch);
  EXPECT_FALSE(image.isTemplate());
  EXPECT_EQ(image.resizingMode(), Image::ResizingMode::tile);
  EXPECT_EQ(copy.capInsets(), (NSEdgeInsets{1, 2, 3, 4}));
  EXPECT_EQ(copy.representations()[2].cgImage(), exact);
}

TEST(ImageCodingTest, DecodesFromManyThreadsAtOnce) {
  const auto all = formats();
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (std::size_t t = 0; t < good.size(); ++t) {
    // t is captured by value because the loop changes it while the thread runs; the rest is held
    // by reference and outlives the joins below. Each thread writes its own element of good, so no
    // lock is needed. An exception leaving this lambda would end the whole program.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (const auto& format : all) {
          const auto image = Image::withData(format.bytes);
          const auto data = image.representations()[0].representationUsingType(BitmapImageFileType::tiff);
          // TIFF is lossless, so even pixels decoded from JPEG must come back byte for byte from
          // the second decode.
          if (image.cgImage() && Image::withData(data.bytes()).cgImage()->rgba() == image.cgImage()->rgba()) ++good[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Five formats over 10 rounds make 50 matches for each thread.
  for (const int count : good) EXPECT_EQ(count, 10 * static_cast<int>(all.size()));
}

}  // namespace
}  // namespace platform
