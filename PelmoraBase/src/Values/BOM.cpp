/*
 * Builds a fresh map from five Unicode encodings to the bytes of their byte order marks.
 */
#include "PelmoraBase/Values/BOM.hpp"

namespace pelmora::BOM {

std::unordered_map<platform::StringEncoding, std::vector<std::uint8_t>> allCases() {
  using platform::StringEncoding;
  // The marks differ in length, so each is copied into a vector to share one value type.
  auto bytes = [](const auto& mark) { return std::vector<std::uint8_t>(mark.begin(), mark.end()); };
  return {{StringEncoding::utf8, bytes(UTF8)},
          {StringEncoding::utf16BigEndian, bytes(UTF16::bigEndian)},
          {StringEncoding::utf16LittleEndian, bytes(UTF16::littleEndian)},
          {StringEncoding::utf32BigEndian, bytes(UTF32::bigEndian)},
          {StringEncoding::utf32LittleEndian, bytes(UTF32::littleEndian)}};
}

}  // namespace pelmora::BOM
