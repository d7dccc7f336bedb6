/*
 * Converts between vCard text and plain data: base64 to bytes and back, and escaped values to
 * plain strings and back, along with the name check and lookups over a card's properties. Reading
 * depends on the card's version, and one rule for what a backslash escapes serves both unescaping
 * and splitting, so the two agree on which separators are text. Splitting has to be given the raw
 * value, because once it is unescaped an escaped separator looks like a real one. Writing takes no
 * version and uses the escapes that 3.0 and 4.0 read back.
 */
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "Platform/Contacts/VCard.hpp"
#include "Platform/Text/Ascii.hpp"
#include "VCardCoding.hpp"

namespace platform::contacts {

namespace {

// The value of each base64 character, -1 for white space and -2 for any other byte.
constexpr std::array<signed char, 256> base64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-2);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  for (char space : {' ', '\t', '\r', '\n'}) values[static_cast<unsigned char>(space)] = -1;
  return values;
}();

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool detail::isName(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), isNameCharacter);
}

// Collects sextets in `bits` and writes three bytes for every four. On failure `out` may still
// hold the bytes decoded so far.
bool detail::decodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;  // sextets in `bits`
  std::size_t padding = 0;
  for (char c : text) {
    const int value = base64Values[static_cast<unsigned char>(c)];
    if (value == -1) continue;
    // The table gives '=' the value -2, so it has to be caught before the test for negative values
    // below.
    if (c == '=') {
      ++padding;
      continue;
    }
    // Once a '=' has been seen only white space or more '=' may follow.
    if (value < 0 || padding > 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  switch (count) {
    case 0:
      // Whole groups leave nothing to pad, so empty text succeeds with no bytes and a lone "="
      // fails.
      return padding == 0;
    // Two sextets hold 12 bits: one byte and four spare bits, which are dropped unchecked. "QQ"
    // gives 16 * 64 + 16 = 1040, and 1040 >> 4 is 65, 'A'. "QQ==" reads the same, but "QQ=" fails.
    case 2:
      if (padding != 0 && padding != 2) return false;
      out.push_back(static_cast<std::uint8_t>(bits >> 4));
      return true;
    case 3:
      if (padding > 1) return false;
      out.push_back(static_cast<std::uint8_t>(bits >> 10));
      out.push_back(static_cast<std::uint8_t>(bits >> 2));
      return true;
    default:
      return false;
  }
}

void detail::appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += base64Alphabet[(bits >> 18) & 63];
    out += base64Alphabet[(bits >> 12) & 63];
    out += base64Alphabet[(bits >> 6) & 63];
    out += base64Alphabet[bits & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // The absent bytes count as zero bits: the single byte 0x41 becomes "QQ==".
  std::uint32_t bits = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) bits |= std::uint32_t{bytes[i + 1]} << 8;
  out += base64Alphabet[(bits >> 18) & 63];
  out += base64Alphabet[(bits >> 12) & 63];
  out += rest == 2 ? base64Alphabet[(bits >> 6) & 63] : '=';
  out += '=';
}

VCardError::VCardError(std::size_t line, const std::string& description)
    : std::runtime_error(description), line_(line) {}

// Matches the name exactly, case included; the reader stores names in upper case. The pointer
// refers into `parameters` and may dangle once that list changes.
const std::vector<std::string>* VCardProperty::parameter(std::string_view parameterName) const {
  for (const auto& entry : parameters) {
    if (entry.name == parameterName) return &entry.values;
  }
  return nullptr;
}

void VCardProperty::addParameter(std::string_view parameterName, std::string parameterValue) {
  for (auto& entry : parameters) {
    if (entry.name == parameterName) {
      entry.values.push_back(std::move(parameterValue));
      return;
    }
  }
  parameters.push_back({std::string(parameterName), {std::move(parameterValue)}});
}

bool VCardProperty::hasParameterValue(std::string_view parameterName, std::string_view parameterValue) const {
  const auto* values = parameter(parameterName);
  return values && std::any_of(values->begin(), values->end(), [&](const std::string& candidate) {
           return asciiEqualsIgnoringCase(candidate, parameterValue);
         });
}

// Ignores the property's group, so a grouped property can be the one found.
const VCardProperty* VCard::first(std::string_view propertyName) const {
  for (const auto& property : properties) {
    if (property.name == propertyName) return &property;
  }
  return nullptr;
}

namespace {

/// Whether `value[i]` is a backslash that escapes the character after it
/// under `version`'s rules.
bool escapesNext(std::string_view value, std::size_t i, VCardVersion version) {
  // A backslash at the very end escapes nothing and stays as text.
  if (value[i] != '\\' || i + 1 >= value.size()) return false;
  // Under 2.1 "C:\new" therefore keeps its backslash, where 3.0 would read a line break.
  return version != VCardVersion::v21 || value[i + 1] == ';';
}

void appendUnescaped(std::string& out, std::string_view value, VCardVersion version) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!escapesNext(value, i, version)) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 'n':
      case 'N':
        out += '\n';
        break;
      case '\\':
      case ',':
      case ';':
      case ':':
        out += next;
        break;
      default:  // no escape we know: both characters stay
        out += '\\';
        out += next;
        break;
    }
  }
}

}  // namespace

std::string unescapeText(std::string_view value, VCardVersion version) {
  std::string out;
  out.reserve(value.size());
  appendUnescaped(out, value, version);
  return out;
}

// Under 3.0, "a\;b;c" split at ';' gives "a;b" and "c". An empty value gives one empty part, not
// none.
std::vector<std::string> splitValue(std::string_view value, char separator, VCardVersion version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (escapesNext(value, i, version)) {
      // Stepping over the escaped character keeps the second of two backslashes from escaping a
      // separator after it in 3.0 and 4.0.
      ++i;
    } else if (value[i] == separator) {
      parts.push_back(unescapeText(value.substr(start, i - start), version));
      start = i + 1;
    }
  }
  parts.push_back(unescapeText(value.substr(start), version));
  return parts;
}

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
      case ',':
      case ';':
        out += '\\';
        out += c;
        break;
      case '\r':
        // CRLF counts as one line break, so it does not become two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Separators between parts stay bare while those inside parts are escaped, so splitting at ',' or
// ';' under 3.0 finds the same parts. An empty list is the exception: it comes back as one empty
// part.
std::string joinValue(std::span<const std::string> parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += escapeText(parts[i]);
  }
  return out;
}

}  // namespace platform::contacts
