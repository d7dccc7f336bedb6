#pragma once
// The log domain of the foundation utilities: their log events and errors
// (and those of the system services and keyboard code that log under it)
// name it. Its unified-log channel is made once, on first use, with the
// current app identity as subsystem (which must be set by then) and `id` as
// category.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct Foundation {
  static constexpr std::string_view id = "pelmora-foundation";
  static constexpr std::int64_t baseCode = 30000;
  static constexpr std::string_view emoji = "\U0001F9F1";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(Foundation{}).logger(); }
};

/// Call sites name the domain as `Log::Domains::foundation`.
inline constexpr Foundation foundation{};

}  // namespace pelmora::Log::Domains
