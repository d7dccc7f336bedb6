/*
 * Makes build numbers from integers or decimal text, refusing negative ones, and hands out the
 * current one, which must be set before it is read.
 */
#include "PelmoraBase/Build/BuildNumber.hpp"

#include "Platform/Fatal.hpp"
#include "PelmoraBase/Text/DecimalInteger.hpp"

namespace pelmora {

std::optional<BuildNumber> BuildNumber::make(std::int64_t value) noexcept {
  if (value < 0) return std::nullopt;
  return BuildNumber(value);
}

std::optional<BuildNumber> BuildNumber::parse(std::string_view text) noexcept {
  auto value = parseDecimalInteger(text);
  if (!value) return std::nullopt;
  // Going through make() keeps the sign rule in one place: a parsed -1 gives absent.
  return make(*value);
}

std::string BuildNumber::description() const { return std::to_string(value_); }

BuildNumber BuildNumber::current(std::source_location where) {
  if (!unsafeCurrent) platform::fatalError("BuildNumber.current was read before it was set", where);
  return *unsafeCurrent;
}

}  // namespace pelmora
