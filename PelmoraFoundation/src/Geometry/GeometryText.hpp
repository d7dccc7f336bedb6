#pragma once
// Cutting "{a, b}" and "{a, b, c, d}" texts into numbers, and the warning a
// failed size or rectangle parse logs.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "Geometry/GeometryNumberFormat.hpp"
#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "PelmoraLog/Log/Logger.hpp"

namespace pelmora::geometry {

/// The `Count` numbers of a text: after the first "{", fields end at the
/// next "," (the last one at the next "}"); text around the braces is ignored.
template <std::size_t Count>
std::optional<std::array<double, Count>> parseFields(std::string_view text) {
  const auto open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::array<std::string_view, Count> fields;
  std::size_t start = open + 1;
  for (std::size_t i = 0; i + 1 < Count; ++i) {
    const auto comma = text.find(',', start);
    if (comma == std::string_view::npos) return std::nullopt;
    fields[i] = text.substr(start, comma - start);
    start = comma + 1;
  }
  const auto close = text.find('}', start);
  if (close == std::string_view::npos) return std::nullopt;
  fields[Count - 1] = text.substr(start, close - start);
  std::array<double, Count> numbers{};
  for (std::size_t i = 0; i < Count; ++i) {
    auto number = parseNumber(fields[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  return numbers;
}

/// One warning with the unparsed text under "Input", attributed to `location`.
inline void warnUnparsed(std::string_view message, std::string_view text, Log::SourceCodeLocation location) {
  logger::warning(Log::Domains::foundation, Log::Message(message),
                  {.submit = Log::Submission(false),
                   .event = [&](Log::MessageEvent& event) { event.metadata["Input"] = std::string(text); }},
                  location);
}

}  // namespace pelmora::geometry
