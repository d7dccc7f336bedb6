/*
 * Keeps a log message as a list of text fragments, some carrying a mask, and joins them into one
 * string on demand. `formatted` picks the path: without redaction the raw values are joined,
 * otherwise masks replace their fragments first and the shared redactor then runs over the joined
 * text. The `detail` functions turn interpolated numbers, dates, geometry and URLs into text.
 */
#include "PelmoraLog/Log/Message.hpp"

#include "Log/TextSupport.hpp"
#include "PelmoraLog/Log/Formats.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora::Log {

namespace {

// Built once on first use and then shared by every call; the language makes that first
// initialisation thread-safe.
const IntegerFormatStyle<std::int64_t>& signedStyle() {
  static const IntegerFormatStyle<std::int64_t> style(10, DigitGroup{3, " "});
  return style;
}
const IntegerFormatStyle<std::uint64_t>& unsignedStyle() {
  static const IntegerFormatStyle<std::uint64_t> style(10, DigitGroup{3, " "});
  return style;
}
const FloatingFormatStyle<double>& floatingStyle() {
  static const FloatingFormatStyle<double> style(DigitGroup{3, " "}, ".", std::nullopt, std::nullopt);
  return style;
}

}  // namespace

// A null literal becomes empty text here, because a `string_view` must not be built from a null
// pointer.
Message::Message(const char* literal) : Message(std::string_view(literal ? literal : "")) {}

// Empty text adds no fragment, so an empty message has an empty list and both joins return "".
Message::Message(std::string_view text) {
  if (!text.empty()) fragments.push_back(Fragment{std::string(text), std::nullopt});
}

Message::Message(std::string&& text) {
  if (!text.empty()) fragments.push_back(Fragment{std::move(text), std::nullopt});
}

Message::Interpolator::Interpolator(std::ptrdiff_t, std::ptrdiff_t interpolationCount) {
  // The check must come before the cast: a negative count would become a huge `size_t` and make
  // `reserve` throw.
  if (interpolationCount > 0) fragments.reserve(static_cast<std::size_t>(interpolationCount));
}

std::string Message::unredacted() const {
  if (fragments.size() == 1) return fragments.front().value;
  std::size_t size = 0;
  for (const auto& f : fragments) size += f.value.size();
  std::string text;
  text.reserve(size);
  for (const auto& f : fragments) text += f.value;
  return text;
}

std::string Message::redacted() const {
  std::size_t size = 0;
  // A masked fragment takes up its mask's count, not its value's length: "secret" with a count of
  // 3 and '*' adds 3 and comes out as "***".
  for (const auto& f : fragments) size += f.mask ? static_cast<std::size_t>(f.mask->count()) : f.value.size();
  std::string text;
  text.reserve(size);
  for (const auto& f : fragments) {
    if (f.mask) {
      text.append(static_cast<std::size_t>(f.mask->count()), f.mask->character());
    } else {
      text += f.value;
    }
  }
  return text;
}

std::string Message::formatted(bool redact) const {
  if (!redact) return unredacted();
  // Masks are applied first, so the redactor never receives the value of a masked fragment.
  return SensitiveDataRedactor::shared().redact(redacted());
}

Message& Message::operator+=(const Message& other) {
  // Fragments are copied together with their masks, so masked parts stay masked in the combined
  // message.
  fragments.insert(fragments.end(), other.fragments.begin(), other.fragments.end());
  return *this;
}

Message& Message::operator+=(std::string_view text) {
  if (!text.empty()) fragments.push_back(Fragment{std::string(text), std::nullopt});
  return *this;
}

namespace detail {

std::string repairedLiteral(const char* text) { return platform::utf8::repaired(text ? std::string_view(text) : std::string_view{}); }

std::string interpolatedInteger(std::int64_t value) { return signedStyle().format(value); }
std::string interpolatedUnsigned(std::uint64_t value) { return unsignedStyle().format(value); }
std::string interpolatedFloating(double value) { return floatingStyle().format(value); }

std::string interpolatedGeometry(std::initializer_list<double> values) {
  std::string text = "{";
  bool first = true;
  for (double v : values) {
    if (!first) text += ", ";
    first = false;
    text += doubleFormatter.format(v);
  }
  text += "}";
  return text;
}

std::string interpolatedDate(platform::Date date) { return timeFormatter.format(date); }

std::string interpolatedURL(const platform::URL& url) {
  // A file URL is reduced to its path, without the scheme.
  return url.isFileURL() ? url.path() : url.absoluteString();
}

std::string shortestDecimalText(double value) { return shortestDecimal(value); }

}  // namespace detail

}  // namespace pelmora::Log
