/*
 * Gives the numeric view of a coding key that holds either an integer or a text, and prints both
 * views.
 */
#include "PelmoraBase/Values/CodingIndex.hpp"

#include "PelmoraBase/Text/DecimalInteger.hpp"

namespace pelmora {

// Text "42" gives 42; "name" gives nullopt.
std::optional<std::int64_t> CodingIndex::intValue() const {
  if (const auto* number = std::get_if<std::int64_t>(&kind_)) return *number;
  return parseDecimalInteger(std::get<std::string>(kind_));
}

std::string CodingIndex::debugDescription() const {
  std::string out = "CodingIndex(stringValue: \"";
  out += stringValue();
  out += "\", intValue: ";
  auto number = intValue();
  out += number ? std::to_string(*number) : "nil";
  out += ')';
  return out;
}

}  // namespace pelmora
