#include "PelmoraBase/Values/CodingIndex.hpp"

#include "PelmoraBase/Text/DecimalInteger.hpp"

namespace pelmora {

std::string CodingIndex::stringValue() const {
  if (const auto* text = std::get_if<std::string>(&kind_)) return *text;
  return std::to_string(std::get<std::int64_t>(kind_));
}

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
