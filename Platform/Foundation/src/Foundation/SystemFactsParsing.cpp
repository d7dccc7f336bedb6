/*
 * Reads small system files and extracts version numbers, key-value settings and the processor name
 * from their text. Reading is separate from parsing: the parsers take text and touch no file. They
 * work on views into the caller's text, line by line, and skip lines they cannot use instead of
 * failing.
 */
#include "Foundation/SystemFactsParsing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform::detail {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> readSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  // Reads until end of file without asking for the size first, because virtual files such as those
  // under /proc commonly report a size of zero. A read interrupted by a signal is repeated;
  // another error drops what was read so far.
  for (;;) {
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}

namespace {

// Removes quotes as a shell would, with `quote` holding the open quote character or 0. Inside
// single quotes a backslash is ordinary text. Quoted and bare pieces join up, so a"b c"d gives ab
// cd; a lone backslash at the end is kept.
std::string unquote(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else out.push_back(c);
    } else if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (quote == '"') {
      if (c == '"') quote = 0; else out.push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parseAssignmentFile(std::string_view text) {
  std::map<std::string, std::string> result;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trimmed(text.substr(0, end));
    // Without a final newline the rest is the last line, and emptying the text ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    // A key that occurs twice keeps its last value.
    result[std::string(trimmed(line.substr(0, equals)))] = unquote(trimmed(line.substr(equals + 1)));
  }
  return result;
}

std::optional<OperatingSystemVersion> parseOperatingSystemVersion(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  int parts[3] = {0, 0, 0};
  for (int index = 0; index < 3 && !text.empty(); ++index) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A part too large for an int fails here like one without digits. In the first part that
    // rejects the text; in a later one the parts read so far stand, so "5.x" gives 5.0.0.
    if (ec != std::errc{} || value < 0) {
      if (index == 0) return std::nullopt;
      break;
    }
    parts[index] = value;
    // Text left over after the digits ends the version: in "1.2rc1.7" the 7 is not read.
    if (ptr != piece.data() + piece.size() || dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
  }
  return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

std::optional<OperatingSystemVersion> distributionVersion(const std::map<std::string, std::string>& osRelease,
                                                          std::optional<std::string_view> kernelRelease) {
  if (const auto entry = osRelease.find("VERSION_ID"); entry != osRelease.end()) {
    if (auto version = parseOperatingSystemVersion(entry->second)) return version;
  }
  if (kernelRelease) return parseOperatingSystemVersion(*kernelRelease);
  return std::nullopt;
}

std::optional<std::string> cpuBrandFromCpuinfo(std::string_view text) {
  std::optional<std::string> hardware;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = trimmed(line.substr(0, colon));
    const auto value = trimmed(line.substr(colon + 1));
    if (value.empty()) continue;
    if (key == "model name") return std::string(value);
    // Only remembered, not returned, since a "model name" line further down still takes
    // precedence.
    if (key == "Hardware" && !hardware) hardware = std::string(value);
  }
  return hardware;
}

}  // namespace platform::detail
