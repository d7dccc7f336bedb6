/*
 * Parses, prints and orders versions of three numbers plus an optional fourth, the internal one.
 * Text comes in through parse(), which fromLiteral() wraps with a process stop on failure, and
 * description() writes the dotted form that parse() reads. Both ways of building a version keep
 * its numbers from being negative.
 */
#include "PelmoraBase/Build/Version.hpp"

#include <array>
#include <string>

#include "Platform/Fatal.hpp"
#include "PelmoraBase/Text/DecimalInteger.hpp"

namespace pelmora {

Version::Version(std::int64_t major, std::int64_t minor, std::int64_t hotfix,
                 std::optional<std::int64_t> internal, std::source_location where)
    : major_(major), minor_(minor), hotfix_(hotfix), internal_(internal) {
  // The internal number is tested for presence before it is read; absent is allowed and differs
  // from 0.
  if (major < 0 || minor < 0 || hotfix < 0 || (internal && *internal < 0)) {
    platform::fatalError("A version number must not be negative", where);
  }
}

std::optional<Version> Version::parse(std::string_view text) noexcept {
  // At most four pieces: the fourth holds the rest of the text, dots included.
  std::array<std::int64_t, 4> numbers{};
  std::size_t count = 0;
  std::string_view rest = text;
  for (int piece = 0; piece < 4; ++piece) {
    std::string_view current = rest;
    bool more = false;
    if (piece < 3) {
      auto dot = rest.find('.');
      if (dot != std::string_view::npos) {
        current = rest.substr(0, dot);
        rest.remove_prefix(dot + 1);
        more = true;
      }
    }
    if (auto number = parseDecimalInteger(current); number && *number >= 0) {
      numbers[count++] = *number;
    }
    // Without a further dot the text is used up: "1.2" ends here with a count of 2 and gives
    // absent below.
    if (!more) break;
  }
  // The unchecked constructor is enough because each stored number was tested for being at least
  // zero in the loop.
  if (count == 3) return Version(Unchecked{}, numbers[0], numbers[1], numbers[2], std::nullopt);
  if (count == 4) return Version(Unchecked{}, numbers[0], numbers[1], numbers[2], numbers[3]);
  return std::nullopt;
}

Version Version::fromLiteral(std::string_view text, std::source_location where) {
  auto version = parse(text);
  if (!version) platform::fatalError("Invalid version literal: '" + std::string(text) + "'", where);
  return *version;
}

std::string Version::description() const {
  std::string text = std::to_string(major_);
  text += '.';
  text += std::to_string(minor_);
  text += '.';
  text += std::to_string(hotfix_);
  if (internal_) {
    text += '.';
    text += std::to_string(*internal_);
  }
  return text;
}

bool operator<(const Version& a, const Version& b) noexcept {
  if (a.major_ != b.major_) return a.major_ < b.major_;
  if (a.minor_ != b.minor_) return a.minor_ < b.minor_;
  if (a.hotfix_ != b.hotfix_) return a.hotfix_ < b.hotfix_;
  // With the first three numbers equal, an absent internal number sorts before any present one:
  // 1.2.3 comes before 1.2.3.0. Two absent ones give false, as a strict order needs for equal
  // values.
  if (!a.internal_) return b.internal_.has_value();
  if (!b.internal_) return false;
  return *a.internal_ < *b.internal_;
}

Version Version::current(std::source_location where) {
  if (!unsafeCurrent) platform::fatalError("Version.current was read before it was set", where);
  return *unsafeCurrent;
}

}  // namespace pelmora
