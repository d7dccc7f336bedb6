#pragma once
// What the web view controller's answers to authentication challenges are
// made of: the result handed back to the engine, the login methods and
// their scheme names, the URL a challenge is reported under and the text
// form of a frame's security origin.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/WebKit/Navigation.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"

namespace tovel {

/// The engine's answer to a challenge: a disposition and, to use one, a
/// credential.
struct AuthenticationChallengeResult {
  platform::AuthChallengeDisposition disposition = platform::AuthChallengeDisposition::performDefaultHandling;
  std::optional<platform::Credential> credential;

  static AuthenticationChallengeResult defaultHandling() { return {}; }
  static AuthenticationChallengeResult cancel() {
    return {platform::AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt};
  }
  static AuthenticationChallengeResult use(platform::Credential credential) {
    return {platform::AuthChallengeDisposition::useCredential, std::move(credential)};
  }
};

/// Whether `method` is one of the five HTTP login methods (basic, digest,
/// NTLM, negotiate, default).
bool isLoginAuthenticationMethod(std::string_view method);

/// "basic", "digest", "ntlm", "negotiate" or "default" for the login
/// methods; any other method text unchanged.
std::string authSchemeName(std::string_view method);

/// The URL a challenge is reported under: the latest navigation action's
/// URL when there is one, else the protection space's protocol ("http"
/// without one), "://", host, ":" and port when above 0, and "/".
std::string authenticationChallengeURL(const std::optional<std::string>& latestNavigationActionURL,
                                       const platform::ProtectionSpace& space);

/// An origin as text: protocol ("https" when empty), "://" and, with a host,
/// the host, ":" and the port unless it is 0 or less or the scheme's
/// default (443 for "https", 80 for "http"), and "/". Without a host the
/// text ends after "://" ("file://").
std::string securityOriginString(const platform::SecurityOrigin& origin);

}  // namespace tovel
