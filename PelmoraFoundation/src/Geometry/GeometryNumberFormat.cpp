/*
 * Converts between doubles and US English number text through ICU. Writing uses one shared
 * immutable formatter, while reading uses one shared parser object behind a mutex. Both are built
 * on first use, and failures come back as an empty string or no value instead of an exception.
 */
#include "Geometry/GeometryNumberFormat.hpp"

#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>

#include <memory>
#include <mutex>

namespace pelmora::geometry {
namespace {

const icu::Locale& englishUS() {
  static const icu::Locale locale("en", "US");
  return locale;
}

const icu::number::LocalizedNumberFormatter& formatter() {
  static const auto shared = icu::number::NumberFormatter::withLocale(englishUS())
                                 .grouping(UNUM_GROUPING_OFF)
                                 .integerWidth(icu::number::IntegerWidth::zeroFillTo(1))
                                 .precision(icu::number::Precision::minMaxFraction(0, 3));
  return shared;
}

// The mutex guards each parse with the format. A null format means that ICU could not create it,
// and parseNumber then returns no value.
struct Parser {
  std::mutex mutex;
  std::unique_ptr<icu::NumberFormat> format;
};

Parser& parser() {
  static Parser* shared = [] {
    // The object is never deleted, so it stays usable while other statics are destroyed at exit.
    auto* made = new Parser;
    UErrorCode status = U_ZERO_ERROR;
    made->format.reset(icu::NumberFormat::createInstance(englishUS(), status));
    if (U_FAILURE(status)) made->format.reset();
    // With grouping off, "1,440" stops parsing at the comma and is then rejected as incomplete.
    if (made->format) made->format->setGroupingUsed(false);
    return made;
  }();
  return *shared;
}

}  // namespace

std::string formatNumber(double value) {
  UErrorCode status = U_ZERO_ERROR;
  std::string text;
  formatter().formatDouble(value, status).toString(status).toUTF8String(text);
  return U_SUCCESS(status) ? text : std::string();
}

std::optional<double> parseNumber(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(unicode.char32At(unicode.moveIndex32(end, -1)))) end = unicode.moveIndex32(end, -1);
  if (start == end) return std::nullopt;
  // This is a view into the buffer of `unicode`, which must stay alive and unchanged while it is
  // used.
  const icu::UnicodeString number = unicode.tempSubStringBetween(start, end);

  auto& shared = parser();
  std::lock_guard lock(shared.mutex);
  if (!shared.format) return std::nullopt;
  icu::Formattable result;
  icu::ParsePosition position(0);
  shared.format->parse(number, result, position);
  // ICU accepts a numeric prefix, so the end position decides: "12pt" stops at 2 of 4 and is
  // refused.
  if (position.getIndex() != number.length()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const double value = result.getDouble(status);
  if (U_FAILURE(status)) return std::nullopt;
  return value;
}

}  // namespace pelmora::geometry
