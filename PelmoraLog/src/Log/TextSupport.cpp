/*
 * Writes a double as its shortest round-trip text, adding ".0" when neither point nor exponent
 * appears, so 2 becomes "2.0".
 */
#include "Log/TextSupport.hpp"

namespace pelmora::Log::detail {

std::string shortestDecimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace pelmora::Log::detail
