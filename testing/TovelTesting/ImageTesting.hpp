#pragma once
// PNG files for tests: one colour at a given size, text chunks added, or
// only a header that claims a size; for the tests of modules that link the
// platform's image library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Image/Image.hpp"

namespace platform::testing {

using RGBA = std::array<std::uint8_t, 4>;

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

inline std::string bigEndian32Bytes(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

/// One PNG chunk with its length and CRC.
inline std::string pngChunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return bigEndian32Bytes(static_cast<std::uint32_t>(data.size())) + body + bigEndian32Bytes(crc32(body));
}

/// A bitmap of one colour.
inline std::shared_ptr<const CGImage> solidBitmap(std::size_t width, std::size_t height, RGBA colour) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::copy(colour.begin(), colour.end(), pixels.begin() + i);
  return std::make_shared<const CGImage>(width, height, std::move(pixels));
}

/// A PNG of `width` by `height` pixels of `colour`, with a "tEXt" chunk for
/// each (keyword, text) of `texts` after its header.
inline std::string solidPNG(std::size_t width, std::size_t height, RGBA colour,
                            const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  const ImageRep rep(solidBitmap(width, height, colour),
                     CGSize{static_cast<CGFloat>(width), static_cast<CGFloat>(height)});
  std::string png(rep.representationUsingType(BitmapImageFileType::png).asStringView());
  constexpr std::size_t afterHeader = 8 + 25;  // signature, then the 13-byte IHDR chunk
  std::string chunks;
  for (const auto& [keyword, text] : texts) chunks += pngChunk("tEXt", keyword + std::string(1, '\0') + text);
  png.insert(afterHeader, chunks);
  return png;
}

/// A PNG whose valid header claims `width` by `height` RGBA pixels, with
/// pixel data for only the first few bytes (readers learn the size once
/// they reach the data).
inline std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  const std::string header = bigEndian32Bytes(width) + bigEndian32Bytes(height) + std::string("\x08\x06\x00\x00\x00", 5);
  const std::string sixteenZeroBytes("\x78\x9c\x63\x60\x40\x05\x00\x00\x10\x00\x01", 11);  // deflated
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", sixteenZeroBytes) +
         pngChunk("IEND", "");
}

/// A valid PNG of `width` by `height` black pixels, one bit each, made
/// without an encoder: the pixel rows are all zero bytes, which a deflate
/// stream with fixed codes writes as one literal and then repeats of it.
/// Small files that decode into very many pixels.
inline std::string blackPNG(std::uint32_t width, std::uint32_t height) {
  std::string stream("\x78\x01", 2);  // zlib header
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int length) {  // least significant bit first
    for (int i = 0; i < length; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        stream.push_back(static_cast<char>(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  const auto putCode = [&](std::uint32_t code, int length) {  // Huffman codes: most significant bit first
    for (int i = length - 1; i >= 0; --i) put((code >> i) & 1u, 1);
  };
  const std::uint64_t total = static_cast<std::uint64_t>(height) * (1 + (width + 7) / 8);  // filter byte + row
  put(1, 1);                  // the final block
  put(1, 2);                  // with fixed codes
  putCode(0x30, 8);           // literal 0
  std::uint64_t left = total - 1;
  for (; left >= 258; left -= 258) {
    putCode(0xC5, 8);         // length 258
    putCode(0, 5);            // distance 1
  }
  for (; left > 0; --left) putCode(0x30, 8);
  putCode(0, 7);              // end of block
  if (count > 0) stream.push_back(static_cast<char>(bits));
  const std::uint32_t adler = (static_cast<std::uint32_t>(total % 65521) << 16) | 1u;  // of zero bytes
  stream += bigEndian32Bytes(adler);
  const std::string header = bigEndian32Bytes(width) + bigEndian32Bytes(height) + std::string("\x01\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", stream) +
         pngChunk("IEND", "");
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The RGBA pixel at (x, y) of `bitmap`.
inline RGBA pixelAt(const CGImage& bitmap, std::size_t x, std::size_t y) {
  const auto* p = bitmap.rgba().data() + (y * bitmap.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

/// `jpeg` with an EXIF block (an APP1 segment right after its start marker)
/// whose only entry is the orientation `orientation` (1 to 8: how the stored
/// rows must be turned to show the picture upright).
inline std::string withEXIFOrientation(std::string_view jpeg, std::uint16_t orientation) {
  std::string exif("Exif\0\0", 6);
  exif += std::string("MM\0\x2a\0\0\0\x08", 8);     // big-endian TIFF header, first directory at 8
  exif += std::string("\0\x01", 2);                  // one entry
  exif += std::string("\x01\x12\0\x03\0\0\0\x01", 8);  // orientation, SHORT, one value
  exif += std::string{static_cast<char>(orientation >> 8), static_cast<char>(orientation & 0xff), 0, 0};
  exif += std::string(4, '\0');                        // no next directory
  const auto length = static_cast<std::uint16_t>(exif.size() + 2);
  const std::string segment =
      std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + exif;
  std::string out(jpeg);
  out.insert(2, segment);
  return out;
}

/// A valid baseline JPEG of `width` by `height` mid-grey pixels (one
/// component), made without an encoder: every 8 by 8 block codes "no change
/// of the DC value" and "end of block" in one bit each, so large images
/// stay small files (a 10,000 by 7,000 one is about 270 KB).
inline std::string flatGreyJPEG(std::uint16_t width, std::uint16_t height) {
  const auto be16 = [](std::uint32_t value) {
    return std::string{static_cast<char>((value >> 8) & 0xff), static_cast<char>(value & 0xff)};
  };
  std::string jpeg("\xff\xd8", 2);
  jpeg += std::string("\xff\xdb", 2) + be16(67) + std::string(1, '\0') + std::string(64, '\x01');  // quantisation
  jpeg += std::string("\xff\xc0", 2) + be16(11) + '\x08' + be16(height) + be16(width) +
          std::string("\x01\x01\x11\x00", 4);                                                 // one component
  // A DC and an AC table, each with one code of one bit: DC difference
  // category 0, and end of block.
  const std::string oneCode = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  jpeg += std::string("\xff\xc4", 2) + be16(20) + std::string(1, '\x00') + oneCode;
  jpeg += std::string("\xff\xc4", 2) + be16(20) + std::string(1, '\x10') + oneCode;
  jpeg += std::string("\xff\xda", 2) + be16(8) + std::string("\x01\x01\x00\x00\x3f\x00", 6);
  const std::uint64_t blocks = static_cast<std::uint64_t>((width + 7) / 8) * ((height + 7) / 8);
  const std::uint64_t bits = blocks * 2;
  jpeg.append(bits / 8, '\0');
  if (bits % 8 != 0) jpeg.push_back(static_cast<char>((1u << (8 - bits % 8)) - 1));  // padded with ones
  jpeg += std::string("\xff\xd9", 2);
  return jpeg;
}

}  // namespace platform::testing
