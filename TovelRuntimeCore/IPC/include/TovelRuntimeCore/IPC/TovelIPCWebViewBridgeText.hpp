#pragma once
// What the web-view bridge reads of a backend message without parsing it:
// the top-level members that route it, found by one pass over the text that
// follows strings and nesting, so that a key inside a nested value, a string
// holding braces or an escaped quote decides nothing. Values are the text
// between a string's quotes as written, escapes included.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::ipctext {

/// The routing members of one backend message.
struct BackendMessageFields {
  /// Where the top-level string `id`'s text lies in the message (offset,
  /// length); none when the first top-level `id` is no string.
  std::optional<std::pair<std::size_t, std::size_t>> idRange;
  std::optional<std::string_view> id;
  std::optional<std::string_view> method;
  std::optional<std::string_view> type;
  /// From the top-level `meta` object only.
  std::optional<std::string_view> targetClientId;
  std::optional<std::string_view> targetWindowId;
  /// One of `id`, `type`, `targetClientId` or `targetWindowId` holds an
  /// escape sequence: its text is not the value, so the message must be
  /// parsed to be routed.
  bool hasEscapedRoutingValue = false;
};

/// Scans `text` as one JSON object. For each routing key the first
/// top-level occurrence counts; a value of another type counts as absent.
/// None when the text is not an object as far as its structure shows (a
/// string left open, brackets that do not match, anything but white space
/// after the object); numbers and literals are not checked.
std::optional<BackendMessageFields> scanBackendMessage(std::string_view text);

/// One member of an object as written: its key's text between the quotes
/// (escapes included) and where its value's text lies (offset, length).
struct MemberText {
  std::string_view key;
  std::size_t valueOffset = 0;
  std::size_t valueLength = 0;
};

/// The top-level members of `text`, one JSON object, in their order
/// (repeated keys each time); none when `text` is not an object as far as
/// `scanBackendMessage` can tell.
std::optional<std::vector<MemberText>> scanObjectMembers(std::string_view text);

/// `text` written to stand between the quotes of a JSON string: tab, line
/// feed, carriage return, quote and backslash with a backslash, every other
/// character below U+0020 as \u and four lower-case hexadecimal digits, all
/// other characters as they are.
std::string jsonEscaped(std::string_view text);

/// A bridge id split at its first ":" into client id and request id; none
/// when either part would be empty.
std::optional<std::pair<std::string_view, std::string_view>> splitBridgeId(std::string_view bridgeId);

}  // namespace tovel::ipctext
