#pragma once
// UTF-8 decoding and encoding shared by the text-handling stand-ins
// (property-list files, JSON text, character sets).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

/// Decodes one scalar at `text[i]` and advances `i` past it. Returns false
/// for an invalid sequence (overlong, surrogate, beyond U+10FFFF, truncated);
/// `i` then moves by one byte.
bool decodeOne(std::string_view text, std::size_t& i, char32_t& scalar);

/// Whether `text` is well-formed UTF-8.
bool isValid(std::string_view text);

/// Appends the UTF-8 form of `scalar`.
void append(std::string& out, char32_t scalar);

}  // namespace platform::utf8
