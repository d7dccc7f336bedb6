/*
 * Stores dates as ISO 8601 strings in any encoder or decoder that offers a single-value container.
 * The two wrappers share one style and one parsing step and differ in how they treat absence: the
 * plain one throws on nil or empty text, the optional one reads both as no date. Malformed text
 * throws in both.
 */
#include "PelmoraFoundation/Dates/ISO8601DateCoding.hpp"

#include "Platform/Values/DateFormatStyle.hpp"

namespace pelmora::DateCodingStrategy {
namespace {

// One default style serves writing and reading, so text written here is read back under the same
// rules. It is built on first use.
const platform::DateISO8601FormatStyle& style() {
  static const platform::DateISO8601FormatStyle shared;
  return shared;
}

platform::Date parsed(const platform::SingleValueDecodingContainer& container, const std::string& text) {
  auto date = style().parse(text);
  if (!date) throw platform::DecodingError::dataCorruptedError(container, "Invalid ISO8601 date value: " + text);
  return *date;
}

}  // namespace

void ISO8601String::encode(platform::Encoder& encoder) const {
  const auto text = style().format(wrappedValue);
  // Empty text stands for a failed format and must not be written, since decode rejects an empty
  // string.
  if (text.empty()) {
    throw platform::EncodingError::invalidValue(wrappedValue, {encoder.codingPath(), "Invalid ISO8601 date value"});
  }
  encoder.singleValueContainer()->encode(text);
}

ISO8601String ISO8601String::decode(platform::Decoder& decoder) {
  auto container = decoder.singleValueContainer();
  if (container->decodeNil()) {
    throw platform::DecodingError::dataCorruptedError(*container, "Encountered nil on expected Date value.");
  }
  const auto text = container->decode<std::string>();
  if (text.empty()) {
    throw platform::DecodingError::dataCorruptedError(*container, "Encountered empty string on expected Date value.");
  }
  return {parsed(*container, text)};
}

void ISO8601StringOptional::encode(platform::Encoder& encoder) const {
  auto container = encoder.singleValueContainer();
  // No date and a date that formats to nothing both become the empty string, and so are both
  // written as nil.
  const auto text = wrappedValue ? style().format(*wrappedValue) : std::string();
  if (text.empty()) {
    container->encodeNil();
  } else {
    container->encode(text);
  }
}

ISO8601StringOptional ISO8601StringOptional::decode(platform::Decoder& decoder) {
  auto container = decoder.singleValueContainer();
  if (container->decodeNil()) return {};
  const auto text = container->decode<std::string>();
  // Only absence is forgiven: non-empty text that does not parse still throws in parsed.
  if (text.empty()) return {};
  return {parsed(*container, text)};
}

}  // namespace pelmora::DateCodingStrategy
