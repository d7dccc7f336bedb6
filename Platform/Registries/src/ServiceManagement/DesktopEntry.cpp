/*
 * Writes and reads the text of desktop entry files. On the way out, `execValue` quotes a command
 * and passes the line through `escapedString`; on the way in, `parse` splits a text into groups of
 * keys and values but leaves the escapes in the values as they are. All three give nothing for
 * input they cannot represent or accept, with no partial result.
 */
#include "ServiceManagement/DesktopEntry.hpp"

#include "Platform/Text/Ascii.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform::desktop {
namespace {

bool isControl(char c) {
  // Where `char` is signed, the bytes of non-ASCII characters are negative and would pass for
  // control characters without this cast.
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool isKeyCharacter(char c) { return isAsciiAlphanumeric(c) || c == '-'; }

/// "Key" or "Key[locale]".
bool isKey(std::string_view key) {
  std::size_t bracket = key.find('[');
  // Without a bracket this is the whole key. "Name[de]" splits into "Name" and "de]", and "Name[]"
  // fails below because its locale part is only "]".
  std::string_view name = key.substr(0, bracket);
  if (name.empty()) return false;
  for (char c : name) {
    if (!isKeyCharacter(c)) return false;
  }
  if (bracket == std::string_view::npos) return true;
  std::string_view locale = key.substr(bracket + 1);
  if (locale.size() < 2 || locale.back() != ']') return false;
  locale.remove_suffix(1);
  for (char c : locale) {
    if (c == '[' || c == ']' || isControl(c) || c == ' ') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> escapedString(std::string_view value) {
  if (!utf8::isValid(value)) return std::nullopt;
  std::size_t first = value.find_first_not_of(' ');
  std::size_t last = value.find_last_not_of(' ');
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Readers drop spaces around a value, so outer ones are written as "\s" while inner ones
        // stay: " a b " becomes "\sa b\s". A value of spaces alone has no first other character,
        // and each space is escaped.
        out += (first == std::string_view::npos || i < first || i > last) ? "\\s" : " ";
        break;
      default:
        if (isControl(c)) return std::nullopt;
        out += c;
    }
  }
  return out;
}

std::optional<std::string> execValue(const std::vector<std::string>& command) {
  // The program's name or path may not hold "=", quoted or not.
  if (command.empty() || command.front().find('=') != std::string::npos) return std::nullopt;
  std::string line;
  // Two layers of escaping apply. The word a$b is first quoted as "a\$b", then `escapedString`
  // doubles the backslash to give "a\\$b". A percent sign starts a field code in this key, so 50%
  // is written as "50%%".
  for (const std::string& word : command) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') {
        line += '\\';
        line += c;
      } else if (c == '%') {
        line += "%%";
      } else {
        line += c;
      }
    }
    line += '"';
  }
  return escapedString(line);
}

std::optional<Groups> parse(std::string_view text) {
  if (!utf8::isValid(text)) return std::nullopt;
  Groups groups;
  std::map<std::string, std::string, std::less<>>* current = nullptr;
  std::size_t start = 0;
  // With `<=` a last line without a newline is still read; `start` then lies one past the end and
  // the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A group name needs at least one character, so "[]" is refused, as is anything after the
      // closing bracket, even a space.
      if (line.back() != ']' || line.size() < 3) return std::nullopt;
      std::string_view name = line.substr(1, line.size() - 2);
      for (char c : name) {
        if (c == '[' || c == ']' || isControl(c)) return std::nullopt;
      }
      // A header that appears again continues the same group, and a repeated key there takes the
      // later value.
      current = &groups[std::string(name)];
      continue;
    }
    // Only the first "=" separates, so "Exec=a=b" has the value "a=b". A key before the first
    // group header fails the whole text.
    std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) return std::nullopt;
    std::string_view key = asciiTrimmed(line.substr(0, equals));
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!isKey(key)) return std::nullopt;
    for (char c : value) {
      // Tabs are allowed. A carriage return is not, so an entry with CRLF line ends is refused.
      if (isControl(c) && c != '\t') return std::nullopt;
    }
    (*current)[std::string(key)] = std::string(value);
  }
  return groups;
}

}  // namespace platform::desktop
