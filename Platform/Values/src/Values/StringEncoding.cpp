/*
 * Converts between UTF-8 text and bytes in a given encoding, and gives encodings a display name.
 * One table ties an encoding to its name and its ICU converter, and the public methods look
 * themselves up there. Conversion goes through UTF-16, the form ICU works in: encode() turns UTF-8
 * into UTF-16 and then into the target bytes, and decode() runs the other way. A step that fails
 * makes the whole call return nullopt, with no partial result. ICU is called twice per conversion,
 * first to measure and then to fill a buffer of that size.
 */
#include "Platform/Values/StringEncoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace platform {

namespace {

struct EncodingInfo {
  StringEncoding encoding;
  std::string_view displayName;
  const char* converter;  // ICU converter name; null when we cannot convert
};

// A null converter leaves an encoding with a name but no conversion: description() still works for
// nextstep, while encode() and decode() return nullopt.
constexpr EncodingInfo encodings[] = {
    {StringEncoding::ascii, "Western (ASCII)", "US-ASCII"},
    {StringEncoding::nextstep, "Western (NextStep)", nullptr},
    {StringEncoding::japaneseEUC, "Japanese (EUC)", "EUC-JP"},
    {StringEncoding::utf8, "Unicode (UTF-8)", "UTF-8"},
    {StringEncoding::isoLatin1, "Western (ISO Latin 1)", "ISO-8859-1"},
    {StringEncoding::symbol, "Symbol (Mac OS)", nullptr},
    {StringEncoding::nonLossyASCII, "Non-lossy ASCII", nullptr},
    {StringEncoding::shiftJIS, "Japanese (Windows, DOS)", "windows-31j"},
    {StringEncoding::isoLatin2, "Central European (ISO Latin 2)", "ISO-8859-2"},
    {StringEncoding::utf16, "Unicode (UTF-16)", "UTF-16"},
    {StringEncoding::windowsCP1251, "Cyrillic (Windows)", "windows-1251"},
    {StringEncoding::windowsCP1252, "Western (Windows Latin 1)", "windows-1252"},
    {StringEncoding::windowsCP1253, "Greek (Windows)", "windows-1253"},
    {StringEncoding::windowsCP1254, "Turkish (Windows Latin 5)", "windows-1254"},
    {StringEncoding::windowsCP1250, "Central European (Windows Latin 2)", "windows-1250"},
    {StringEncoding::iso2022JP, "Japanese (ISO 2022-JP)", "ISO-2022-JP"},
    {StringEncoding::macOSRoman, "Western (Mac OS Roman)", "macintosh"},
    {StringEncoding::utf16BigEndian, "Unicode (UTF-16BE)", "UTF-16BE"},
    {StringEncoding::utf16LittleEndian, "Unicode (UTF-16LE)", "UTF-16LE"},
    {StringEncoding::utf32, "Unicode (UTF-32)", "UTF-32"},
    {StringEncoding::utf32BigEndian, "Unicode (UTF-32BE)", "UTF-32BE"},
    {StringEncoding::utf32LittleEndian, "Unicode (UTF-32LE)", "UTF-32LE"},
};

// The result points into the constant table, so it stays valid and is not owned by the caller. It
// is null for a raw value the table does not list.
const EncodingInfo* infoFor(StringEncoding encoding) {
  for (const auto& info : encodings) {
    if (info.encoding == encoding) return &info;
  }
  return nullptr;
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that fails, instead of substituting, on anything it cannot map.
Converter openStrict(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU's default callbacks write a substitute character for what they cannot map. With STOP the
  // conversion reports an error instead, so encoding "é" as ASCII gives nullopt rather than
  // altered text.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // The measuring call: with no buffer ICU reports U_BUFFER_OVERFLOW_ERROR together with the
  // length it needs, so that one error is the expected outcome here. Malformed UTF-8 gives a
  // different error and ends the conversion.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string result(static_cast<std::size_t>(length), u'\0');
  // ICU functions return at once when the status they are given already holds a failure, so the
  // overflow from measuring must be cleared before the real call.
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminating zero. ICU reports that as a warning, which U_FAILURE
  // does not count.
  u_strFromUTF8(result.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return result;
}

// Measures and fills like utf16FromUtf8. An unpaired surrogate has no UTF-8 form and gives
// nullopt.
std::optional<std::string> utf8FromUtf16(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string result(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return result;
}

}  // namespace

std::string StringEncoding::description() const {
  if (const auto* info = infoFor(*this)) return std::string(info->displayName);
  return "Unknown encoding (" + std::to_string(rawValue) + ")";
}

std::optional<Data> StringEncoding::encode(std::string_view text) const {
  const auto* info = infoFor(*this);
  if (!info || !info->converter) return std::nullopt;
  auto units = utf16FromUtf8(text);
  if (!units) return std::nullopt;

  // The byte-order-mark forms write little-endian units after the mark.
  std::vector<std::uint8_t> bytes;
  const char* converterName = info->converter;
  // The mark is written by hand and the converter with a fixed byte order adds none of its own, so
  // "A" in utf16 becomes FF FE 41 00.
  if (*this == utf16) {
    bytes = {0xFF, 0xFE};
    converterName = "UTF-16LE";
  } else if (*this == utf32) {
    bytes = {0xFF, 0xFE, 0x00, 0x00};
    converterName = "UTF-32LE";
  }
  // Empty text in utf16 or utf32 still yields the mark; in the other convertible encodings it
  // yields no bytes.
  if (units->empty()) return Data(std::move(bytes));

  Converter converter = openStrict(converterName);
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  auto sourceLength = static_cast<int32_t>(units->size());
  int32_t length = ucnv_fromUChars(converter.get(), nullptr, 0, units->data(), sourceLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  // Converted bytes go after the mark, which is already in the vector.
  std::size_t offset = bytes.size();
  bytes.resize(offset + static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter.get());
  ucnv_fromUChars(converter.get(), reinterpret_cast<char*>(bytes.data() + offset), length, units->data(),
                  sourceLength, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return Data(std::move(bytes));
}

std::optional<std::string> StringEncoding::decode(std::span<const std::uint8_t> bytes) const {
  const auto* info = infoFor(*this);
  if (!info || !info->converter) return std::nullopt;
  if (bytes.empty()) return std::string();
  // Unlike encode(), this keeps the table's converter name for utf16 and utf32, so ICU reads a
  // leading mark to choose the byte order.
  Converter converter = openStrict(info->converter);
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const char* source = reinterpret_cast<const char*>(bytes.data());
  auto sourceLength = static_cast<int32_t>(bytes.size());
  int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, source, sourceLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  ucnv_resetToUnicode(converter.get());
  ucnv_toUChars(converter.get(), units.data(), length, source, sourceLength, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return utf8FromUtf16(units);
}

}  // namespace platform
