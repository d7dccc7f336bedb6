#pragma once
// The log domain of the foundation utilities: their log events and errors
// name it.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct Foundation {
  static constexpr std::string_view id = "pelmora-foundation";
  static constexpr std::int64_t baseCode = 30000;
  static constexpr std::string_view emoji = "\U0001F9F1";
};

inline constexpr Foundation foundation{};

}  // namespace pelmora::Log::Domains
