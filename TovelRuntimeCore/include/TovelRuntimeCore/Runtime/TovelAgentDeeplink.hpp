#pragma once
// Deep links into the main application ("tovel://check-for-update"):
//
//   TovelAgentDeeplink::open("", "check-for-update", {});   // on the main actor
//
// The scheme follows the build flavor: "tovel" in production,
// "tovel-internal" in the internal and staging flavors, "tovel-development"
// in development.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace tovel {

class TovelAgentDeeplink {
 public:
  TovelAgentDeeplink() = delete;

  /// The main application's URL scheme for the current build flavor.
  static std::string scheme();

  /// scheme "://" host, then the path when it is not empty, then the query
  /// items when there are any; host, path and items are percent-encoded
  /// where needed. None when the path is not empty and does not begin with
  /// "/" (it cannot follow a host).
  static std::optional<platform::URL> url(std::string_view path, std::string_view host,
                                          const std::vector<platform::URL::QueryItem>& queryItems);

  /// Lets the main application take activation and opens the link through
  /// the host's URL opener. Logs "TovelAgentDeeplink: Opening deeplink", or
  /// the error "TovelAgentDeeplink: Failed to create <host> deeplink URL".
  /// Main actor.
  static void open(std::string_view path, std::string_view host,
                   const std::vector<platform::URL::QueryItem>& queryItems);
};

}  // namespace tovel
