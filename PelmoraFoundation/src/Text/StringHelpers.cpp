/*
 * Edits and encodes UTF-8 text: trimming, replacing, indenting, slugs, percent escapes and key
 * bytes. Positions are byte offsets into the caller's view, and appendIndentedLines extends its
 * argument in place while the others leave theirs alone. Trimming and lastLine walk the text
 * scalar by scalar, whereas slugified goes by user-perceived characters, so a joined emoji counts
 * once. Text that can't be transformed gives an empty slug; ill-formed UTF-8 gives no escapes and
 * no key.
 */
#include "PelmoraFoundation/Text/StringHelpers.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "Platform/Text/Transliteration.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora {
namespace {

constexpr std::string_view kSlugTransform = "Any-Latin; Latin-ASCII; Any-Lower";
constexpr std::string_view kReserved = "=+&:,'\"#%/<>?@\\^`{|}[] ";

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(char32_t c) {
  // Unicode classes these as control characters, so the category test below would miss them.
  if (c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

template <class Test>
std::string trimming(std::string_view text, Test inSet) {
  // The start values lie the wrong way round, so text made up only of trimmed characters leaves
  // first >= last and gives an empty string. With spaces trimmed, " ab " moves first to 1 and last
  // to 3.
  std::size_t first = text.size();
  std::size_t last = 0;
  platform::utf8::forEachScalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!inSet(c)) {
      first = std::min(first, begin);
      last = end;
    }
    return true;
  });
  return first >= last ? std::string() : std::string(text.substr(first, last - first));
}

/// The user-perceived characters of `text`, in order.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> result;
  const auto unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return result;
  breaks->setText(unicode);
  int32_t begin = breaks->first();
  // Boundaries are UTF-16 offsets into `unicode`, not byte offsets into `text`, so each piece is
  // cut there and converted back.
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; begin = end, end = breaks->next()) {
    std::string character;
    unicode.tempSubStringBetween(begin, end).toUTF8String(character);
    result.push_back(std::move(character));
  }
  return result;
}

bool isSlugCharacter(const std::string& character) {
  if (character.size() != 1) return false;
  const char c = character.front();
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string replaceFirst(std::string_view text, std::string_view search, std::string_view replacement) {
  auto range = platform::rangeOf(text, search);
  if (!range) return std::string(text);
  std::string result(text.substr(0, range->location));
  result += replacement;
  result += text.substr(range->location + range->length);
  return result;
}

std::string trimmingWhitespaces(std::string_view text) { return trimming(text, isWhitespace); }

std::string trimmingWhitespacesAndNewlines(std::string_view text) { return trimming(text, isWhitespaceOrNewline); }

void appendIndentedLines(std::string& text, std::string_view lines) {
  const auto last = lastLine(text).value_or("");
  // If the last line holds only spaces and tabs, find_first_not_of gives npos and the whole line
  // is the indentation. It has to be read before `text` grows.
  const auto indentation = last.substr(0, last.find_first_not_of(" \t"));
  std::string joined;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    // Empty lines are dropped: the lines "b\n\nc" add one indented "b" and one indented "c".
    if (end == start) return;
    if (!joined.empty()) joined += '\n';
    joined += indentation;
    joined += lines.substr(start, end - start);
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line feed after a carriage return doesn't split, so a CR LF pair stays inside its piece.
    if (lines[i] != '\n' || (i > 0 && lines[i - 1] == '\r')) continue;
    take(i);
    start = i + 1;
  }
  take(lines.size());
  text += '\n';
  text += joined;
}

std::optional<std::string> lastLine(std::string_view text) {
  std::size_t start = 0;
  platform::utf8::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t end) {
    if (isLineBreak(c)) start = end;
    return true;
  });
  return std::string(text.substr(start));
}

bool starts(std::string_view text, std::string_view prefix, platform::StringCompareOptions options) {
  if (prefix.empty()) return true;
  // `options` is a copy, so the caller's value stays as it was.
  options.rawValue |= platform::StringCompareOptions::anchored;
  return platform::rangeOf(text, prefix, options).has_value();
}

std::string slugified(std::string_view text) {
  auto transformed = platform::applyingTransform(text, kSlugTransform);
  if (!transformed || transformed->empty()) return {};
  std::string slug;
  // Starts true, so leading punctuation gives a dash too; a run of other characters gives just
  // one. "Hello, World!" becomes "hello-world-".
  bool mayWriteDash = true;
  for (const auto& character : characters(*transformed)) {
    if (isSlugCharacter(character)) {
      slug += character;
      mayWriteDash = true;
    } else if (mayWriteDash) {
      slug += '-';
      mayWriteDash = false;
    }
  }
  return slug;
}

std::optional<std::string> safePercentEncoded(std::string_view text) {
  if (!platform::utf8::isValid(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes above 0x7F don't turn negative where char is signed. Each byte of a
    // longer character is escaped on its own: "é" gives "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && kReserved.find(c) == std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

namespace SymmetricKey {

std::optional<platform::SymmetricKey> fromKey(std::string_view key) {
  if (!platform::utf8::isValid(key)) return std::nullopt;
  return platform::SymmetricKey(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

}  // namespace SymmetricKey
}  // namespace pelmora
