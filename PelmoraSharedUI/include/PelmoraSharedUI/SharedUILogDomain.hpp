#pragma once
// The log domain of the shared UI library. The builder logs nothing through
// it; it is there for the library's users. Its unified-log channel is made
// once, on first use, with the current app identity as subsystem (which must
// be set by then) and `id` as category.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct SharedUI {
  static constexpr std::string_view id = "shared-ui";
  static constexpr std::int64_t baseCode = 40000;
  /// Framed picture.
  static constexpr std::string_view emoji = "\U0001F5BC\uFE0F";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(SharedUI{}).logger(); }
};

/// Call sites name the domain as `Log::Domains::sharedUI`.
inline constexpr SharedUI sharedUI{};

}  // namespace pelmora::Log::Domains
