#pragma once
// The runtime core's log domains: "macos-app" for the runtime's own records
// and errors, "macos-node" for what the app's backend prints, and
// "macos-tovel-ipc" for the backend connection and the web-view bridge.

#include <cstdint>
#include <string_view>

#include "PelmoraLog/Log/Domain.hpp"

namespace pelmora::Log::Domains {

struct App {
  static constexpr std::string_view id = "macos-app";
  static constexpr std::int64_t baseCode = 150000;
  static constexpr std::string_view emoji = "\U0001F4BB";

  /// The domain's channel; stops the process when the current app identity
  /// is not set.
  static const platform::Logger& logger() { return AnyDomain(App{}).logger(); }
};

struct Node {
  static constexpr std::string_view id = "macos-node";
  static constexpr std::int64_t baseCode = 140000;
  static constexpr std::string_view emoji = "\U0001F50C";

  static const platform::Logger& logger() { return AnyDomain(Node{}).logger(); }
};

struct TovelIPC {
  static constexpr std::string_view id = "macos-tovel-ipc";
  static constexpr std::int64_t baseCode = 170000;
  static constexpr std::string_view emoji = "\U0001F4FB";

  static const platform::Logger& logger() { return AnyDomain(TovelIPC{}).logger(); }
};

/// The page's console lines forwarded by the web view host.
struct Frontend {
  static constexpr std::string_view id = "frontend";
  static constexpr std::int64_t baseCode = 130000;
  static constexpr std::string_view emoji = "\U0001FA9F";

  static const platform::Logger& logger() { return AnyDomain(Frontend{}).logger(); }
};

/// Call sites name the domains as `Log::Domains::app`, `Log::Domains::node`
/// `Log::Domains::tovelIPC` and `Log::Domains::frontend`.
inline constexpr App app{};
inline constexpr Node node{};
inline constexpr TovelIPC tovelIPC{};
inline constexpr Frontend frontend{};

}  // namespace pelmora::Log::Domains
