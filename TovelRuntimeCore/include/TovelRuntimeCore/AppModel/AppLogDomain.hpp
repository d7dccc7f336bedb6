#pragma once
// The runtime core's log domain: the app model and the runtime's own
// records and errors name it.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct App {
  static constexpr std::string_view id = "macos-app";
  static constexpr std::int64_t baseCode = 150000;
  static constexpr std::string_view emoji = "\U0001F5A5";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(App{}).logger(); }
};

/// Call sites name the domain as `Log::Domains::app`.
inline constexpr App app{};

}  // namespace pelmora::Log::Domains
