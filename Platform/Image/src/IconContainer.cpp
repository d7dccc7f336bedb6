/*
 * Recognises an ICNS icon container and finds the size of its largest image without decoding
 * pixels. The header's declared length must match the data exactly; then the entries are walked
 * one after another, each giving its own length, and known image types are looked up in a size
 * table. Whatever breaks the structure ends in an `ImageError` of kind `corruptData` that names
 * the reason. `largestImageSize` does not look at the magic, which `hasMagic` tests separately.
 */
#include "IconContainer.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "Platform/Image/Image.hpp"

namespace platform::icns {
namespace {

constexpr std::size_t headerLength = 8;

/// The pixel size of each entry type that holds an image; the masks, the
/// table of contents, the version, the name and the info entries hold none.
struct ImageEntryType {
  std::string_view type;
  int width;
  int height;
};

// Types are matched with their case, since "sb24" is 24 pixels and "SB24" 48. A type absent from
// the table is still stepped over but adds no size. A new row needs the array's count raised, or
// the table does not compile.
constexpr std::array<ImageEntryType, 34> imageEntryTypes{{
    {"ICON", 32, 32},   {"ICN#", 32, 32},   {"icm#", 16, 12},   {"icm4", 16, 12},  {"icm8", 16, 12},
    {"ics#", 16, 16},   {"ics4", 16, 16},   {"ics8", 16, 16},   {"is32", 16, 16},  {"icl4", 32, 32},
    {"icl8", 32, 32},   {"il32", 32, 32},   {"ich#", 48, 48},   {"ich4", 48, 48},  {"ich8", 48, 48},
    {"ih32", 48, 48},   {"it32", 128, 128}, {"icp4", 16, 16},   {"icp5", 32, 32},  {"icp6", 64, 64},
    {"ic07", 128, 128}, {"ic08", 256, 256}, {"ic09", 512, 512}, {"ic10", 1024, 1024},
    {"ic11", 32, 32},   {"ic12", 64, 64},   {"ic13", 256, 256}, {"ic14", 512, 512}, {"ic04", 16, 16},
    {"ic05", 32, 32},   {"icsb", 18, 18},   {"icsB", 36, 36},   {"sb24", 24, 24},  {"SB24", 48, 48},
}};

std::optional<CGSize> imageSizeOf(std::string_view type) {
  for (const auto& entry : imageEntryTypes) {
    if (entry.type == type) return CGSize{static_cast<CGFloat>(entry.width), static_cast<CGFloat>(entry.height)};
  }
  return std::nullopt;
}

// The caller must have checked that four bytes follow `offset`. The bytes 00 00 01 08 give 264.
std::uint32_t bigEndian32(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[offset + i]);
  return value;
}

std::string_view typeAt(std::span<const std::byte> bytes, std::size_t offset) {
  return {reinterpret_cast<const char*>(bytes.data() + offset), 4};
}

/// A four-character type as it reads in a message: printable ASCII as is,
/// any other byte as "\xNN".
std::string printableType(std::string_view type) {
  std::string text = "'";
  for (const char c : type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      // Five chars hold the backslash, the x, two hex digits and the closing zero: byte 0x0a reads
      // "\x0a".
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
      text += escaped.data();
    }
  }
  return text + "'";
}

[[noreturn]] void corrupt(const std::string& reason) {
  throw ImageError(ImageError::Kind::corruptData, "The ICNS data is corrupt: " + reason);
}

}  // namespace

// The length is tested first because `typeAt` reads four bytes unchecked.
bool hasMagic(std::span<const std::byte> bytes) { return bytes.size() >= 4 && typeAt(bytes, 0) == "icns"; }

CGSize largestImageSize(std::span<const std::byte> bytes) {
  if (bytes.size() < headerLength) {
    corrupt("its header needs 8 bytes, the data holds " + std::to_string(bytes.size()) + " (truncated)");
  }
  const std::uint32_t declared = bigEndian32(bytes, 4);
  if (declared < headerLength) {
    corrupt("its header declares a total length of " + std::to_string(declared) + " bytes, less than the header");
  }
  if (declared > bytes.size()) {
    corrupt("its header declares " + std::to_string(declared) + " bytes, the data holds " +
            std::to_string(bytes.size()) + " (truncated)");
  }
  // Trailing bytes are refused as well, so from here on `declared` equals the size of the data and
  // bounds the reads in the loop.
  if (declared < bytes.size()) {
    corrupt("its header declares " + std::to_string(declared) + " bytes, the data holds " +
            std::to_string(bytes.size()));
  }

  std::optional<CGSize> largest;
  std::size_t offset = headerLength;
  // With 48 bytes in all and one "ic07" entry of length 40 at offset 8, the offset moves to 48,
  // the loop ends and the answer is 128 by 128.
  while (offset < declared) {
    const std::size_t remaining = declared - offset;
    if (remaining < headerLength) {
      corrupt("the entry at offset " + std::to_string(offset) + " is cut short: its header needs 8 bytes, " +
              std::to_string(remaining) + " remain (truncated)");
    }
    const std::string_view type = typeAt(bytes, offset);
    const std::uint32_t length = bigEndian32(bytes, offset + 4);
    // The length counts the entry's own 8-byte header. A length of 0 let through would leave the
    // offset in place and the loop without end.
    if (length < headerLength) {
      corrupt("the entry " + printableType(type) + " at offset " + std::to_string(offset) + " declares a length of " +
              std::to_string(length) + " bytes, less than its header");
    }
    // Comparing with what remains keeps the next offset at or below `declared`, so `remaining`
    // cannot wrap.
    if (length > remaining) {
      corrupt("the entry " + printableType(type) + " at offset " + std::to_string(offset) + " declares " +
              std::to_string(length) + " bytes, " + std::to_string(remaining) + " remain (truncated)");
    }
    if (const auto size = imageSizeOf(type)) {
      // Only image entries must hold data; another type may consist of its header alone.
      if (length == headerLength) {
        corrupt("the image entry " + printableType(type) + " at offset " + std::to_string(offset) + " holds no data");
      }
      // Size is compared by area, and the strict test keeps the first of equal entries: 16 by 16
      // (256) beats 16 by 12 (192).
      if (!largest || size->width * size->height > largest->width * largest->height) largest = size;
    }
    offset += length;
  }
  // A container that is well formed but has no known image type also counts as corrupt, so the
  // dereference below has a value.
  if (!largest) corrupt("it holds no image entry");
  return *largest;
}

}  // namespace platform::icns
