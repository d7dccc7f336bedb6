#pragma once
// Text encodings identified by the platform's numeric identifiers, with their
// display names and strict (never lossy) conversion from and to UTF-8 text.

#include "Platform/Values/Data.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct StringEncoding {
  std::uint64_t rawValue = 0;

  constexpr StringEncoding() = default;
  constexpr explicit StringEncoding(std::uint64_t raw) : rawValue(raw) {}

  static const StringEncoding ascii;
  static const StringEncoding nextstep;
  static const StringEncoding japaneseEUC;
  static const StringEncoding utf8;
  static const StringEncoding isoLatin1;
  static const StringEncoding symbol;
  static const StringEncoding nonLossyASCII;
  static const StringEncoding shiftJIS;
  static const StringEncoding isoLatin2;
  static const StringEncoding unicode;  // the same as utf16
  static const StringEncoding windowsCP1251;
  static const StringEncoding windowsCP1252;
  static const StringEncoding windowsCP1253;
  static const StringEncoding windowsCP1254;
  static const StringEncoding windowsCP1250;
  static const StringEncoding iso2022JP;
  static const StringEncoding macOSRoman;
  static const StringEncoding utf16;
  static const StringEncoding utf16BigEndian;
  static const StringEncoding utf16LittleEndian;
  static const StringEncoding utf32;
  static const StringEncoding utf32BigEndian;
  static const StringEncoding utf32LittleEndian;

  /// The display name, for example "Unicode (UTF-8)"; an identifier that
  /// names no known encoding gives "Unknown encoding (<raw value>)".
  std::string description() const;

  /// `text` (UTF-8) in this encoding, or absent when `text` is not valid
  /// UTF-8, when a character has no exact representation, or when this
  /// encoding cannot be converted here (NeXTSTEP, Symbol, non-lossy ASCII,
  /// unknown identifiers). `utf16` and `utf32` write a byte-order mark and
  /// little-endian units.
  std::optional<Data> encode(std::string_view text) const;

  /// The UTF-8 text of `bytes` read in this encoding, or absent when they
  /// are malformed or the encoding cannot be converted here. `utf16` and
  /// `utf32` honour a byte-order mark and read big-endian without one.
  std::optional<std::string> decode(std::span<const std::uint8_t> bytes) const;

  friend constexpr bool operator==(StringEncoding, StringEncoding) = default;
};

inline constexpr StringEncoding StringEncoding::ascii{1};
inline constexpr StringEncoding StringEncoding::nextstep{2};
inline constexpr StringEncoding StringEncoding::japaneseEUC{3};
inline constexpr StringEncoding StringEncoding::utf8{4};
inline constexpr StringEncoding StringEncoding::isoLatin1{5};
inline constexpr StringEncoding StringEncoding::symbol{6};
inline constexpr StringEncoding StringEncoding::nonLossyASCII{7};
inline constexpr StringEncoding StringEncoding::shiftJIS{8};
inline constexpr StringEncoding StringEncoding::isoLatin2{9};
inline constexpr StringEncoding StringEncoding::unicode{10};
inline constexpr StringEncoding StringEncoding::windowsCP1251{11};
inline constexpr StringEncoding StringEncoding::windowsCP1252{12};
inline constexpr StringEncoding StringEncoding::windowsCP1253{13};
inline constexpr StringEncoding StringEncoding::windowsCP1254{14};
inline constexpr StringEncoding StringEncoding::windowsCP1250{15};
inline constexpr StringEncoding StringEncoding::iso2022JP{21};
inline constexpr StringEncoding StringEncoding::macOSRoman{30};
inline constexpr StringEncoding StringEncoding::utf16{10};
inline constexpr StringEncoding StringEncoding::utf16BigEndian{0x90000100};
inline constexpr StringEncoding StringEncoding::utf16LittleEndian{0x94000100};
inline constexpr StringEncoding StringEncoding::utf32{0x8c000100};
inline constexpr StringEncoding StringEncoding::utf32BigEndian{0x98000100};
inline constexpr StringEncoding StringEncoding::utf32LittleEndian{0x9c000100};

}  // namespace platform

template <>
struct std::hash<platform::StringEncoding> {
  std::size_t operator()(platform::StringEncoding e) const noexcept { return std::hash<std::uint64_t>{}(e.rawValue); }
};
