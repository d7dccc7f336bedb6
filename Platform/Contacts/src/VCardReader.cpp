#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Contacts/VCard.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "VCardCoding.hpp"

namespace platform::contacts {

namespace {

using detail::isNameCharacter;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

bool isBlankLine(std::string_view line) noexcept { return std::all_of(line.begin(), line.end(), isBlank); }

std::string lineText(std::size_t line) { return "Line " + std::to_string(line); }

/// The lines of a text, one at a time: CRLF, LF and CR each end one.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) { advance(); }

  bool atEnd() const noexcept { return !hasLine_; }
  /// The first line not yet taken, and its number counted from 1.
  std::string_view line() const noexcept { return line_; }
  std::size_t number() const noexcept { return number_; }

  void advance() noexcept {
    hasLine_ = position_ < text_.size();
    if (!hasLine_) return;
    std::size_t end = position_;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    line_ = text_.substr(position_, end - position_);
    ++number_;
    if (end < text_.size() && text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ++end;
    position_ = end + 1;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::string_view line_;
  std::size_t number_ = 0;
  bool hasLine_ = false;
};

/// The position of the colon that ends a line's name and parameters: the
/// first outside double quotes. Of a whole line whose quotes never close,
/// the first of all.
std::optional<std::size_t> findColon(std::string_view line, bool whole) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ':' && !quoted) {
      return i;
    }
  }
  if (!whole) return std::nullopt;
  const auto first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  return first;
}

enum class TransferEncoding { none, quotedPrintable, base64, unknown };

/// A property line's group, name and parameters, or nothing when they are
/// malformed.
struct PropertyHead {
  std::string group;
  std::string name;
  std::vector<VCardParameter> parameters;
};

void addParameterValue(std::vector<VCardParameter>& parameters, std::string_view name, std::string value) {
  auto entry = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.name == name; });
  if (entry == parameters.end()) {
    parameters.push_back({std::string(name), {}});
    entry = parameters.end() - 1;
  }
  entry->values.push_back(std::move(value));
}

/// The parameter a bare 2.1 word belongs to.
std::string_view bareParameterName(std::string_view word) {
  for (std::string_view encoding : {"QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT"}) {
    if (asciiEqualsIgnoringCase(word, encoding)) return "ENCODING";
  }
  for (std::string_view valueType : {"INLINE", "URL", "URI", "CONTENT-ID", "CID"}) {
    if (asciiEqualsIgnoringCase(word, valueType)) return "VALUE";
  }
  return "TYPE";
}

/// Reads one parameter ("NAME=a,b" or a bare word) into `parameters`.
bool parseParameter(std::string_view text, std::vector<VCardParameter>& parameters) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos || (text.find('"') != std::string_view::npos && text.find('"') < equals)) {
    const auto word = asciiTrimmed(text);
    if (word.empty()) return true;  // "TEL;;HOME": an empty parameter says nothing
    if (word.find('"') != std::string_view::npos) return false;
    addParameterValue(parameters, bareParameterName(word), std::string(word));
    return true;
  }
  const auto name = asciiTrimmed(text.substr(0, equals));
  if (!detail::isName(name)) return false;
  const std::string upperName = asciiUppercased(name);
  const auto values = text.substr(equals + 1);
  std::size_t i = 0;
  while (i <= values.size()) {
    std::string value;
    // Leading blanks of an unquoted value are 2.1's spacing, not text.
    while (i < values.size() && isBlank(values[i])) ++i;
    if (i < values.size() && values[i] == '"') {
      const auto close = values.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      value.assign(values.substr(i + 1, close - i - 1));
      i = close + 1;
      while (i < values.size() && isBlank(values[i])) ++i;
      if (i < values.size() && values[i] != ',') return false;
    } else {
      const auto comma = std::min(values.find(',', i), values.size());
      value.assign(asciiTrimmed(values.substr(i, comma - i)));
      if (value.find('"') != std::string::npos) return false;
      i = comma;
    }
    addParameterValue(parameters, upperName, std::move(value));
    ++i;  // past the comma (or the end)
  }
  return true;
}

std::optional<PropertyHead> parseHead(std::string_view head) {
  if (!utf8::isValid(head)) return std::nullopt;
  PropertyHead result;
  // Name: [group "."] name, up to the first ';'.
  const auto semicolon = std::min(head.find(';'), head.size());
  auto fullName = asciiTrimmed(head.substr(0, semicolon));
  const auto dot = fullName.find('.');
  if (dot != std::string_view::npos) {
    const auto group = fullName.substr(0, dot);
    if (!detail::isName(group)) return std::nullopt;
    result.group.assign(group);
    fullName.remove_prefix(dot + 1);
  }
  if (!detail::isName(fullName)) return std::nullopt;
  result.name = asciiUppercased(fullName);
  // Parameters: split at each ';' outside double quotes.
  std::size_t start = semicolon + 1;
  bool quoted = false;
  for (std::size_t i = start; i <= head.size(); ++i) {
    if (i < head.size()) {
      if (head[i] == '"') quoted = !quoted;
      if (head[i] != ';' || quoted) continue;
    }
    if (start <= head.size() && !parseParameter(head.substr(start, i - start), result.parameters)) return std::nullopt;
    start = i + 1;
  }
  return result;
}

const std::vector<std::string>* findParameter(const std::vector<VCardParameter>& parameters, std::string_view name) {
  for (const auto& entry : parameters) {
    if (entry.name == name) return &entry.values;
  }
  return nullptr;
}

TransferEncoding transferEncoding(const std::vector<VCardParameter>& parameters) {
  const auto* values = findParameter(parameters, "ENCODING");
  if (!values || values->empty()) return TransferEncoding::none;
  const auto& encoding = values->front();
  if (asciiEqualsIgnoringCase(encoding, "QUOTED-PRINTABLE")) return TransferEncoding::quotedPrintable;
  if (asciiEqualsIgnoringCase(encoding, "B") || asciiEqualsIgnoringCase(encoding, "BASE64")) {
    return TransferEncoding::base64;
  }
  if (asciiEqualsIgnoringCase(encoding, "8BIT") || asciiEqualsIgnoringCase(encoding, "7BIT")) {
    return TransferEncoding::none;
  }
  return TransferEncoding::unknown;
}

bool decodeQuotedPrintable(std::string_view text, std::string& out) {
  out.clear();
  // Each '=' and its two digits make one byte: the room the result needs.
  const auto escapes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
  out.reserve(text.size() - std::min(text.size(), 2 * escapes));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = asciiHexDigitValue(text[i + 1]);
    const int low = asciiHexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

struct CharsetConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using CharsetConverter = std::unique_ptr<UConverter, CharsetConverterCloser>;

/// `bytes` in charset `name` (any name or alias ICU knows, in any case) as
/// UTF-8; nothing when the charset is unknown or the bytes are no text in it.
std::optional<std::string> utf8FromCharset(std::string_view bytes, const std::string& name) {
  // An empty name would open the process's default converter.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  CharsetConverter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return std::nullopt;
  // A byte sequence the charset does not map fails the whole value rather
  // than turning into a substitute character.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) return std::nullopt;
  // A first guess of two UTF-16 units a byte; a charset that gives more is
  // converted again into the room it asks for.
  std::u16string units(2 * bytes.size(), u'\0');
  auto unitCount = ucnv_toUChars(converter.get(), units.data(), static_cast<std::int32_t>(units.size()),
                                 bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter.get());
    units.resize(static_cast<std::size_t>(unitCount));
    unitCount = ucnv_toUChars(converter.get(), units.data(), static_cast<std::int32_t>(units.size()), bytes.data(),
                              static_cast<std::int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  std::string text(3 * static_cast<std::size_t>(unitCount), '\0');
  std::int32_t length = 0;
  u_strToUTF8(text.data(), static_cast<std::int32_t>(text.size()), &length, units.data(), unitCount, &status);
  if (U_FAILURE(status)) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

/// `bytes` as UTF-8 under the property's CHARSET (UTF-8 when it names
/// none), or nothing when the charset is unknown or they are not text in it.
std::optional<std::string> utf8InCharset(std::string bytes, const std::vector<VCardParameter>& parameters,
                                         bool transferDecoded) {
  const auto* charset = findParameter(parameters, "CHARSET");
  if (!charset || charset->empty() || ucnv_compareNames(charset->front().c_str(), "UTF-8") == 0) {
    if (!utf8::isValid(bytes)) return std::nullopt;
    return bytes;
  }
  // Text that arrived unencoded is already UTF-8 when it reads as such,
  // whatever its CHARSET claims.
  if (!transferDecoded && utf8::isValid(bytes)) return bytes;
  return utf8FromCharset(bytes, charset->front());
}

/// A property's text value from its `bytes`, or nothing when they are no
/// text in its CHARSET or hold a NUL, which would end the card wherever it
/// is stored as a C string.
std::optional<std::string> textInCharset(std::string bytes, const std::vector<VCardParameter>& parameters,
                                         bool transferDecoded) {
  auto text = utf8InCharset(std::move(bytes), parameters, transferDecoded);
  if (text && text->find('\0') != std::string::npos) return std::nullopt;
  return text;
}

/// Decodes a data: URI ("data:[type][;base64],data") into `property`.
bool decodeDataURI(std::string_view uri, VCardProperty& property) {
  const auto comma = uri.find(',');
  if (comma == std::string_view::npos) return false;
  auto header = uri.substr(5, comma - 5);
  const auto payload = uri.substr(comma + 1);
  bool base64 = false;
  constexpr std::string_view base64Suffix = ";base64";
  if (header.size() >= base64Suffix.size() &&
      asciiEqualsIgnoringCase(header.substr(header.size() - base64Suffix.size()), base64Suffix)) {
    base64 = true;
    header.remove_suffix(base64Suffix.size());
  }
  std::vector<std::uint8_t> bytes;
  if (base64) {
    if (!detail::decodeBase64(payload, bytes)) return false;
  } else {
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (payload[i] != '%') {
        bytes.push_back(static_cast<std::uint8_t>(payload[i]));
        continue;
      }
      if (i + 2 >= payload.size()) return false;
      const int high = asciiHexDigitValue(payload[i + 1]);
      const int low = asciiHexDigitValue(payload[i + 2]);
      if (high < 0 || low < 0) return false;
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      i += 2;
    }
  }
  property.mediaType = asciiLowercased(header.substr(0, std::min(header.find(';'), header.size())));
  property.binary = std::move(bytes);
  return true;
}

/// Whether a value of this property written "data:..." is a URI of its
/// bytes rather than text that starts so.
bool takesDataURI(const VCardProperty& property) {
  if (property.hasParameterValue("VALUE", "uri") || property.hasParameterValue("VALUE", "url")) return true;
  for (std::string_view name : {"PHOTO", "LOGO", "SOUND", "KEY"}) {
    if (property.name == name) return true;
  }
  return false;
}

/// The property of a line whose head is read, or nothing when its value
/// cannot be decoded.
std::optional<VCardProperty> makeProperty(PropertyHead head, std::string_view value) {
  VCardProperty property;
  property.group = std::move(head.group);
  property.name = std::move(head.name);
  property.parameters = std::move(head.parameters);
  switch (transferEncoding(property.parameters)) {
    case TransferEncoding::unknown:
      return std::nullopt;
    case TransferEncoding::base64: {
      std::vector<std::uint8_t> bytes;
      if (!detail::decodeBase64(value, bytes)) return std::nullopt;
      property.binary = std::move(bytes);
      property.value.assign(value);
      return property;
    }
    case TransferEncoding::quotedPrintable: {
      std::string bytes;
      if (!decodeQuotedPrintable(value, bytes)) return std::nullopt;
      auto text = textInCharset(std::move(bytes), property.parameters, true);
      if (!text) return std::nullopt;
      property.value = std::move(*text);
      return property;
    }
    case TransferEncoding::none:
      break;
  }
  if (value.size() >= 5 && asciiEqualsIgnoringCase(value.substr(0, 5), "data:") && takesDataURI(property)) {
    if (!decodeDataURI(value, property)) return std::nullopt;
    property.value.assign(value);
    return property;
  }
  auto text = textInCharset(std::string(value), property.parameters, false);
  if (!text) return std::nullopt;
  property.value = std::move(*text);
  return property;
}

/// A 4.0 parameter value's circumflex escapes (^n, ^^, ^') undone.
std::string withoutCircumflexEscapes(const std::string& value) {
  if (value.find('^') == std::string::npos) return value;
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '^' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == 'n' || next == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (next == '^' || next == '\'') {
        out += next == '^' ? '^' : '"';
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

bool isDelimiterLine(std::string_view line) {
  line = asciiTrimmed(line);
  return asciiEqualsIgnoringCase(line, "BEGIN:VCARD") || asciiEqualsIgnoringCase(line, "END:VCARD");
}

/// A line of base64 alone: the unindented continuation 2.1 writers use.
bool isBareBase64Line(std::string_view line) {
  return !line.empty() && !isBlank(line.front()) && std::all_of(line.begin(), line.end(), [](char c) {
    return isAsciiAlphanumeric(c) || c == '+' || c == '/' || c == '=' || isBlank(c);
  });
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : lines_(text.starts_with(byteOrderMark) ? text.substr(byteOrderMark.size()) : text) {}

  std::vector<VCard> read() {
    while (!lines_.atEnd()) {
      const std::size_t lineNumber = lines_.number();
      auto line = lines_.line();
      lines_.advance();
      if (isBlankLine(line)) continue;
      // A continuation with nothing before it to continue stands alone.
      while (isBlank(line.front())) line.remove_prefix(1);
      readLogicalLine(line, lineNumber);
    }
    if (inCard_) {
      throw VCardError(cardLine_, lineText(cardLine_) + " begins a vCard that has no END:VCARD.");
    }
    return std::move(cards_);
  }

 private:
  // Gathers the lines that continue `line` (folds, quoted-printable soft
  // breaks, 2.1's unindented base64) and handles the whole.
  void readLogicalLine(std::string_view line, std::size_t lineNumber) {
    std::string_view logical = line;
    std::optional<std::size_t> colon = findColon(line, false);
    std::optional<PropertyHead> head;
    bool headRead = false;
    TransferEncoding encoding = TransferEncoding::none;
    const auto readHead = [&] {
      if (headRead || !colon) return;
      headRead = true;
      head = parseHead(logical.substr(0, *colon));
      if (head) encoding = transferEncoding(head->parameters);
    };
    // Appends `more`, first dropping the last character (a soft break's '=') when asked.
    const auto extend = [&](std::string_view more, bool dropLast) {
      if (logical.data() != buffer_.data() || logical.size() != buffer_.size()) buffer_.assign(logical);
      if (dropLast && !buffer_.empty()) buffer_.pop_back();
      buffer_.append(more);
      logical = buffer_;
    };
    while (!lines_.atEnd()) {
      readHead();
      const auto following = lines_.line();
      if (encoding == TransferEncoding::quotedPrintable && logical.ends_with('=') && logical.size() > *colon + 1 &&
          !isDelimiterLine(following)) {
        // A soft break; a blank after it folds the line as well.
        extend(!following.empty() && isBlank(following.front()) ? following.substr(1) : following, true);
      } else if (!following.empty() && isBlank(following.front())) {
        extend(following.substr(1), false);
      } else if (encoding == TransferEncoding::base64 && version_ == VCardVersion::v21 &&
                 isBareBase64Line(following)) {
        extend(following, false);
      } else {
        break;
      }
      lines_.advance();
      if (!colon) colon = findColon(logical, false);
    }
    if (!colon) colon = findColon(logical, true);
    readHead();
    handleLine(logical, colon, head, lineNumber);
  }

  void handleLine(std::string_view logical, std::optional<std::size_t> colon, std::optional<PropertyHead>& head,
                  std::size_t lineNumber) {
    if (colon) {
      const auto name = asciiTrimmed(logical.substr(0, *colon));
      const auto value = asciiTrimmed(logical.substr(*colon + 1));
      if (asciiEqualsIgnoringCase(name, "BEGIN") && asciiEqualsIgnoringCase(value, "VCARD")) {
        if (inCard_) {
          throw VCardError(lineNumber, lineText(lineNumber) + " begins a vCard inside the vCard begun on line " +
                                           std::to_string(cardLine_) + ".");
        }
        inCard_ = true;
        cardLine_ = lineNumber;
        card_.properties.clear();
        version_ = VCardVersion::v30;
        return;
      }
      if (asciiEqualsIgnoringCase(name, "END") && asciiEqualsIgnoringCase(value, "VCARD")) {
        if (!inCard_) throw VCardError(lineNumber, lineText(lineNumber) + " ends a vCard that was never begun.");
        finishCard();
        return;
      }
    }
    if (!inCard_) throw VCardError(lineNumber, lineText(lineNumber) + " lies outside a vCard.");
    if (!colon) throw VCardError(lineNumber, lineText(lineNumber) + " has no colon.");
    if (!head) return;  // a malformed name or parameter: the property is dropped
    if (head->group.empty() && head->name == "VERSION") {
      const auto version = asciiTrimmed(logical.substr(*colon + 1));
      if (version == "2.1") version_ = VCardVersion::v21;
      if (version == "3.0") version_ = VCardVersion::v30;
      if (version == "4.0") version_ = VCardVersion::v40;
      return;
    }
    if (head->group.empty() && (head->name == "BEGIN" || head->name == "END")) return;  // another kind of block
    auto property = makeProperty(std::move(*head), logical.substr(*colon + 1));
    if (property) card_.properties.push_back(std::move(*property));
  }

  void finishCard() {
    if (version_ == VCardVersion::v40) {
      for (auto& property : card_.properties) {
        for (auto& parameter : property.parameters) {
          for (auto& value : parameter.values) value = withoutCircumflexEscapes(value);
        }
      }
    }
    // The card keeps an exact copy of the working list, whose room serves
    // the next card: one allocation a card, no slack.
    auto& card = cards_.emplace_back();
    card.version = version_;
    card.properties.reserve(card_.properties.size());
    std::move(card_.properties.begin(), card_.properties.end(), std::back_inserter(card.properties));
    card_.properties.clear();
    inCard_ = false;
  }

  LineCursor lines_;
  std::string buffer_;
  std::vector<VCard> cards_;
  VCard card_;
  bool inCard_ = false;
  std::size_t cardLine_ = 0;
  VCardVersion version_ = VCardVersion::v30;
};

}  // namespace

std::vector<VCard> parseVCards(std::string_view text) { return Reader(text).read(); }

}  // namespace platform::contacts
