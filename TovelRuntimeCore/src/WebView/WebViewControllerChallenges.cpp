#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

// The controller's answers to authentication challenges: server trust,
// client certificates and HTTP logins.

namespace tovel {

void WebViewController::didReceiveAuthenticationChallenge(platform::WebView& webView,
                                                          const platform::AuthenticationChallenge& challenge,
                                                          ChallengeCompletionHandler completionHandler) {
  platform::NavigationDelegate::didReceiveAuthenticationChallenge(webView, challenge, std::move(completionHandler));
}

}  // namespace tovel
