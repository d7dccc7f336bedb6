#pragma once
// Small text operations: replacing the first occurrence, trimming, appending
// lines indented like the last line, the last line, a prefix test with
// comparison options, URL slugs, percent-encoding of URL-reserved characters
// and a symmetric key made from a text. Texts are UTF-8. Nothing here throws.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/SymmetricKey.hpp"
#include "Platform/Text/StringSearch.hpp"

namespace pelmora {

/// `text` with the first occurrence of `search` (found as by the platform's
/// plain search) replaced; unchanged when there is none or `search` is empty.
std::string replaceFirst(std::string_view text, std::string_view search, std::string_view replacement);

/// Without leading and trailing space separators (Unicode Zs) and tabs.
std::string trimmingWhitespaces(std::string_view text);
/// Without leading and trailing white space and line breaks (Unicode Z,
/// tab, line feed, vertical tab, form feed, carriage return, U+0085).
std::string trimmingWhitespacesAndNewlines(std::string_view text);

/// Appends a line feed and the non-empty lines of `lines` (split at line
/// feeds; "\r\n" does not split), each indented by the spaces and tabs
/// that begin the last line of `text`.
void appendIndentedLines(std::string& text, std::string_view lines);

/// The text after the last line break (line feed, vertical tab, form feed,
/// carriage return, U+0085, U+2028, U+2029); "" when `text` ends with one.
std::optional<std::string> lastLine(std::string_view text);

/// Whether `text` begins with `prefix` under `options` (which decide case,
/// diacritic and width sensitivity; with `backwards` the anchor is the end).
/// An empty prefix is always there.
bool starts(std::string_view text, std::string_view prefix, platform::StringCompareOptions options);

/// A URL-friendly form: transliterated to lower-case ASCII, letters, digits
/// and "-" kept, every run of anything else written as one "-".
std::string slugified(std::string_view text);

/// Percent-encodes every non-ASCII byte and these characters:
/// = + & : , ' " # % / < > ? @ \ ^ ` { | } [ ] and space. Nothing when
/// `text` is not UTF-8.
std::optional<std::string> safePercentEncoded(std::string_view text);

}  // namespace pelmora

namespace pelmora::SymmetricKey {

/// A key of exactly the UTF-8 bytes of `key`, any length; nothing when
/// `key` is not UTF-8.
std::optional<platform::SymmetricKey> fromKey(std::string_view key);

}  // namespace pelmora::SymmetricKey
