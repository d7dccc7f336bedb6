// The coded forms of the special types, for coders that do not take them
// directly.

#include "Platform/Coding/Codable.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
namespace {
// These texts are part of the coded form: changing one makes data already written under it
// unreadable.
const AnyCodingKey kRelative("relative");
const AnyCodingKey kBase("base");
const AnyCodingKey kIdentifier("identifier");
const AnyCodingKey kLocale("locale");
const AnyCodingKey kTimeZone("timeZone");
const AnyCodingKey kFirstWeekday("firstWeekday");
const AnyCodingKey kMinimumDays("minimumDaysInFirstWeek");
}  // namespace

// A date is one bare number, its seconds from the reference date, with no key around it; decode
// passes the same number back to the constructor.
void CodingTraits<Date>::encode(const Date& value, Encoder& encoder) {
  encoder.singleValueContainer()->encode(value.timeIntervalSinceReferenceDate());
}

Date CodingTraits<Date>::decode(Decoder& decoder) { return Date(decoder.singleValueContainer()->decode<double>()); }

void CodingTraits<Data>::encode(const Data& value, Encoder& encoder) {
  // The container is requested before the loop, so empty data still asks the encoder for an array.
  // The bytes go in as separate numbers.
  auto container = encoder.unkeyedContainer();
  for (std::uint8_t byte : value.bytes()) container->encode(byte);
}

Data CodingTraits<Data>::decode(Decoder& decoder) {
  auto container = decoder.unkeyedContainer();
  std::vector<std::uint8_t> bytes;
  // The count is optional and serves to size the buffer; isAtEnd decides where reading stops.
  if (auto n = container->count()) bytes.reserve(static_cast<std::size_t>(*n));
  while (!container->isAtEnd()) bytes.push_back(container->decode<std::uint8_t>());
  return Data(std::move(bytes));
}

// The whole absolute text goes under the "relative" key and no base is written, which is the form
// decode accepts.
void CodingTraits<URL>::encode(const URL& value, Encoder& encoder) {
  encoder.container<AnyCodingKey>().encode(value.absoluteString(), kRelative);
}

URL CodingTraits<URL>::decode(Decoder& decoder) {
  auto c = decoder.container<AnyCodingKey>();
  auto text = c.decode<std::string>(kRelative);
  // An absent base and a null one are both accepted. The presence test comes first, so decodeNil
  // is asked only about a key that is there.
  if (c.contains(kBase) && !c.decodeNil(kBase)) {
    // Every URL here is whole; one relative to a base would lose its base.
    throw DecodingError::dataCorruptedError(kBase, c, "URLs relative to a base URL are not supported.");
  }
  auto url = URL::fromString(text);
  if (!url) throw DecodingError::dataCorruptedError(kRelative, c, "Invalid URL string.");
  return *url;
}

void CodingTraits<Locale>::encode(const Locale& value, Encoder& encoder) {
  encoder.container<AnyCodingKey>().encode(value.identifier(), kIdentifier);
}

// The identifier goes to the constructor with no check here, unlike a time zone or calendar
// identifier, which must resolve to a known one.
Locale CodingTraits<Locale>::decode(Decoder& decoder) {
  return Locale(decoder.container<AnyCodingKey>().decode<std::string>(kIdentifier));
}

void CodingTraits<TimeZone>::encode(const TimeZone& value, Encoder& encoder) {
  encoder.container<AnyCodingKey>().encode(value.identifier(), kIdentifier);
}

TimeZone CodingTraits<TimeZone>::decode(Decoder& decoder) {
  auto c = decoder.container<AnyCodingKey>();
  auto zone = TimeZone::fromIdentifier(c.decode<std::string>(kIdentifier));
  // An unresolved identifier is reported as corrupt data at its key, so the error's path leads to
  // the offending text.
  if (!zone) throw DecodingError::dataCorruptedError(kIdentifier, c, "Invalid TimeZone identifier.");
  return *zone;
}

void CodingTraits<Calendar>::encode(const Calendar& value, Encoder& encoder) {
  auto c = encoder.container<AnyCodingKey>();
  c.encode(Calendar::identifierName(value.identifier()), kIdentifier);
  // Locale and time zone are handed over as values of their own types, not as identifier strings,
  // so decode must ask for the same types.
  c.encode(value.locale(), kLocale);
  c.encode(value.timeZone(), kTimeZone);
  c.encode(value.firstWeekday(), kFirstWeekday);
  c.encode(value.minimumDaysInFirstWeek(), kMinimumDays);
}

Calendar CodingTraits<Calendar>::decode(Decoder& decoder) {
  auto c = decoder.container<AnyCodingKey>();
  auto identifier = Calendar::identifierFromName(c.decode<std::string>(kIdentifier));
  if (!identifier) throw DecodingError::dataCorruptedError(kIdentifier, c, "Invalid calendar identifier.");
  Calendar calendar(*identifier);
  // The locale may be missing, in which case the calendar keeps the one it was constructed with;
  // the remaining fields are required. The weekday settings are applied after the locale, so the
  // coded numbers are the last ones set.
  if (auto locale = c.decodeIfPresent<Locale>(kLocale)) calendar.setLocale(*locale);
  calendar.setTimeZone(c.decode<TimeZone>(kTimeZone));
  calendar.setFirstWeekday(c.decode<int>(kFirstWeekday));
  calendar.setMinimumDaysInFirstWeek(c.decode<int>(kMinimumDays));
  return calendar;
}

}  // namespace platform
