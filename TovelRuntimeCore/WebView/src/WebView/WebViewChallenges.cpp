/*
 * Turns authentication challenges and page origins into the strings the runtime reports: whether a
 * method is a login, its scheme name, the challenge's URL and an origin's text. The functions keep
 * no state and fill gaps in the platform values with defaults.
 */
#include "TovelRuntimeCore/WebView/WebViewChallenges.hpp"

#include <array>
#include <utility>

#include "Platform/Values/URL.hpp"

namespace tovel {
namespace webviewchallenges {

// Both functions below read this table, so a method added here is at once accepted as a login and
// given a name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> loginSchemes{{
    {platform::NSURLAuthenticationMethodHTTPBasic, "basic"},
    {platform::NSURLAuthenticationMethodHTTPDigest, "digest"},
    {platform::NSURLAuthenticationMethodNTLM, "ntlm"},
    {platform::NSURLAuthenticationMethodNegotiate, "negotiate"},
    {platform::NSURLAuthenticationMethodDefault, "default"},
}};

}  // namespace webviewchallenges

bool isLoginAuthenticationMethod(std::string_view method) {
  for (const auto& [name, scheme] : webviewchallenges::loginSchemes) {
    if (name == method) return true;
  }
  return false;
}

std::string authSchemeName(std::string_view method) {
  for (const auto& [name, scheme] : webviewchallenges::loginSchemes) {
    if (name == method) return std::string(scheme);
  }
  // A method outside the table keeps its platform name.
  return std::string(method);
}

std::string authenticationChallengeURL(const std::optional<std::string>& latestNavigationActionURL,
                                       const platform::ProtectionSpace& space) {
  if (latestNavigationActionURL) return *latestNavigationActionURL;
  const std::string scheme = space.protocol.empty() ? "http" : space.protocol;
  std::string withPort = scheme + "://" + space.host;
  if (space.port > 0) withPort += ":" + std::to_string(space.port);
  withPort += "/";
  if (auto url = platform::URL::fromString(withPort)) return url->absoluteString();
  return scheme + "://" + space.host + "/";
}

std::string securityOriginString(const platform::SecurityOrigin& origin) {
  const std::string scheme = origin.protocol.empty() ? "https" : origin.protocol;
  std::string text = scheme + "://";
  if (origin.host.empty()) return text;
  text += origin.host;
  // Only the scheme's own port is dropped: https with 443 shows none, https with 80 keeps ":80".
  const bool defaultPort = (scheme == "https" && origin.port == 443) || (scheme == "http" && origin.port == 80);
  if (origin.port > 0 && !defaultPort) text += ":" + std::to_string(origin.port);
  return text + "/";
}

}  // namespace tovel
