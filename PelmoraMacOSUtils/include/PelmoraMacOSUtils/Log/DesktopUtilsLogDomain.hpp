#pragma once
// The log domain of the system-services library: its log events and errors
// name it. Its unified-log channel is made once, on first use, with the
// current app identity as subsystem (which must be set by then) and `id` as
// category.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct DesktopUtils {
  static constexpr std::string_view id = "macos-utils";
  static constexpr std::int64_t baseCode = 100000;
  static constexpr std::string_view emoji = "\U0001F9F0";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(DesktopUtils{}).logger(); }
};

/// Call sites name the domain as `Log::Domains::desktopUtils`.
inline constexpr DesktopUtils desktopUtils{};

}  // namespace pelmora::Log::Domains
