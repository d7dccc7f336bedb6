#pragma once
// Text operations on UTF-8 strings. "Character" means a user-perceived
// character (an extended grapheme cluster, found with ICU); white space is the
// Unicode White_Space property.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraBase/Extensions/Character.hpp"

namespace pelmora {

/// Calls `visit` with the byte range of each character of `text`, in order;
/// stops early when `visit` returns false.
void forEachCharacter(std::string_view text, const std::function<bool(std::string_view)>& visit);

/// The number of characters of `text`.
std::size_t characterCount(std::string_view text);

/// True when no character is other than white space (the empty text is blank).
bool isBlank(std::string_view text);

/// Drops the leading characters that `isPrefix` accepts; the first one it
/// refuses starts the line (whatever it is, a line break included), which
/// runs up to the next line-break character. Absent when every character is
/// accepted.
std::optional<std::string_view> firstLine(std::string_view text,
                                          const std::function<bool(const Character&)>& isPrefix);

/// Without its one last "/" when the text has at least two characters and
/// ends with "/"; otherwise the whole text.
std::string_view trimmingTrailingSlash(std::string_view text);

/// Appends path components to `text`: a "/" is added between parts that
/// have none, and one is removed when both have one.
void appendPath(std::string& text, std::initializer_list<std::string_view> components);

template <class... More>
void appendPath(std::string& text, std::string_view component, const More&... more) {
  appendPath(text, {component, std::string_view(more)...});
}

template <class... More>
std::string appendingPath(std::string_view text, std::string_view component, const More&... more) {
  std::string copy(text);
  appendPath(copy, {component, std::string_view(more)...});
  return copy;
}

/// True when `other` is empty, or when the lower-cased `text` holds the
/// lower-cased `other` as a run of whole characters.
bool containsCaseInsensitive(std::string_view text, std::string_view other);

}  // namespace pelmora
