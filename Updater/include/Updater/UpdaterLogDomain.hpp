#pragma once
// The log domain of the update agent: its log events and errors name it.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct Updater {
  static constexpr std::string_view id = "updater";
  static constexpr std::int64_t baseCode = 200000;
  static constexpr std::string_view emoji = "\U0001F199";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(Updater{}).logger(); }
};

/// Call sites name the domain as `Log::Domains::updater`.
inline constexpr Updater updater{};

}  // namespace pelmora::Log::Domains
