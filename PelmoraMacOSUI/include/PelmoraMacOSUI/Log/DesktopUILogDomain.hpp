#pragma once
// The log domain of the desktop UI toolkit: its log events and errors name
// it. Its unified-log channel is made once, on first use, with the current
// app identity as subsystem (which must be set by then) and `id` as category.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct DesktopUI {
  static constexpr std::string_view id = "macos-ui";
  static constexpr std::int64_t baseCode = 110000;
  static constexpr std::string_view emoji = "\U0001F5BC";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(DesktopUI{}).logger(); }
};

/// Call sites name the domain as `Log::Domains::desktopUI`.
inline constexpr DesktopUI desktopUI{};

}  // namespace pelmora::Log::Domains
