#pragma once
// The byte-order marks of the Unicode encoding forms.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Platform/Values/StringEncoding.hpp"

namespace pelmora::BOM {

inline constexpr std::array<std::uint8_t, 3> UTF8{0xEF, 0xBB, 0xBF};

namespace UTF16 {
inline constexpr std::array<std::uint8_t, 2> bigEndian{0xFE, 0xFF};
inline constexpr std::array<std::uint8_t, 2> littleEndian{0xFF, 0xFE};
}  // namespace UTF16

namespace UTF32 {
inline constexpr std::array<std::uint8_t, 4> bigEndian{0x00, 0x00, 0xFE, 0xFF};
inline constexpr std::array<std::uint8_t, 4> littleEndian{0xFF, 0xFE, 0x00, 0x00};
}  // namespace UTF32

/// The five marks keyed by their encodings (UTF-8, UTF-16 and UTF-32 in both
/// byte orders); built anew on every call.
std::unordered_map<platform::StringEncoding, std::vector<std::uint8_t>> allCases();

}  // namespace pelmora::BOM
