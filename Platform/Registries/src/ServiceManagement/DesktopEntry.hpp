#pragma once
// Writing and reading desktop entry files (the XDG desktop entry format).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

/// `value` written as a desktop-entry string: "\" doubled, line break, tab
/// and carriage return as "\n", "\t", "\r", and leading or trailing spaces
/// as "\s". Nothing when `value` is not UTF-8 or holds another control
/// character.
std::optional<std::string> escapedString(std::string_view value);

/// The Exec value that runs `command` as written: each word quoted and
/// escaped, the whole as a desktop-entry string. Nothing when `command` is
/// empty, its program holds "=" (which the format forbids there) or a word
/// cannot be written (see `escapedString`).
std::optional<std::string> execValue(const std::vector<std::string>& command);

/// The groups of a desktop entry file and their raw (still escaped) values;
/// a key given twice keeps its last value.
using Groups = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

/// The groups of `text`, or nothing when it is not a valid desktop entry file.
std::optional<Groups> parse(std::string_view text);

}  // namespace platform::desktop
