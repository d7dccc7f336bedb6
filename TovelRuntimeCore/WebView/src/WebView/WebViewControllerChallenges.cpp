/*
 * Turns each authentication challenge into one disposition, with a credential where one is used.
 * Outside custom web views the platform's default applies at once. For a custom one, a task on the
 * main actor runs three stages in a fixed order: server trust, client certificate, login. A stage
 * that does not apply yields an empty optional and passes the challenge on, and if no stage claims
 * it, default handling is the answer. Each stage builds its parameters from the protection space
 * and awaits a policy request.
 */
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/WebKit/URLCredentialStorage.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewCertificates.hpp"

// The controller's answers to authentication challenges: server trust,
// client certificates and HTTP logins. A custom web view asks its backend
// about each; the built-in web views never do.

namespace tovel {
namespace controllerchallenges {

// Compares fingerprints whatever the case of their hex letters, so "AB1f" equals "ab1F". Texts of
// different length are unequal, since std::equal is given both ends. The cast to unsigned char is
// needed because std::tolower is undefined for negative values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace controllerchallenges

void WebViewController::didReceiveAuthenticationChallenge(platform::WebView&,
                                                          const platform::AuthenticationChallenge& challenge,
                                                          ChallengeCompletionHandler completionHandler) {
  if (!webViewId_.isCustom()) {
    completionHandler(platform::AuthChallengeDisposition::performDefaultHandling, std::nullopt);
    return;
  }
  // The task may outlive the controller, so it captures only a weak pointer and does not extend
  // the controller's life while it waits to run.
  std::weak_ptr<WebViewController> weak = weakSelf();
  // The engine waits for exactly one answer, also when the controller is
  // gone before it is asked.
  platform::Task<void> answer(
      [weak, challenge, completionHandler = std::move(completionHandler)]() -> platform::Async<void> {
        // This default is what the engine receives if the controller is already gone when the task
        // runs.
        AuthenticationChallengeResult result = AuthenticationChallengeResult::defaultHandling();
        // The locked pointer lives to the end of this block, so the controller stays alive across
        // the await, however long the backend takes.
        if (auto controller = weak.lock()) {
          auto respond = controller->respondToAuthenticationChallenge(challenge);
          result = co_await std::move(respond);
        }
        // A login used beyond this one request is remembered for every web
        // view of the process, as the platform's loading system keeps it.
        if (result.disposition == platform::AuthChallengeDisposition::useCredential && result.credential &&
            isLoginAuthenticationMethod(challenge.protectionSpace.authenticationMethod)) {
          // Trust and identity answers are useCredential too, which is why the authentication
          // method is checked before anything is stored here.
          platform::URLCredentialStorage::shared().setCredential(*result.credential, challenge.protectionSpace);
        }
        completionHandler(result.disposition, std::move(result.credential));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("authentication challenge"));
}

platform::Async<AuthenticationChallengeResult> WebViewController::respondToAuthenticationChallenge(
    platform::AuthenticationChallenge challenge) {
  // (Each stage gets its copy of the challenge outside the await.)
  auto trustStage = certificatePolicyDecision(challenge);
  // Three outcomes: empty means this stage has no say and the next ones run, true cancels, and
  // false goes on with a credential made from the server's own trust object.
  const std::optional<bool> cancelForTrust = co_await std::move(trustStage);
  if (cancelForTrust) {
    if (*cancelForTrust || !challenge.protectionSpace.serverTrust) co_return AuthenticationChallengeResult::cancel();
    co_return AuthenticationChallengeResult::use(platform::Credential::forTrust(challenge.protectionSpace.serverTrust));
  }
  auto clientCertificateStage = clientCertificateChallengeDisposition(challenge);
  std::optional<AuthenticationChallengeResult> clientCertificate = co_await std::move(clientCertificateStage);
  if (clientCertificate) co_return std::move(*clientCertificate);

  auto loginStage = loginPolicyDecision(challenge);
  const std::optional<WebContentsLoginPolicyDecision> login = co_await std::move(loginStage);
  if (!login) co_return AuthenticationChallengeResult::defaultHandling();
  // A decision without a username cannot form a credential and so cancels. A missing password is
  // allowed and becomes an empty one.
  if (login->cancel || !login->username) co_return AuthenticationChallengeResult::cancel();
  co_return AuthenticationChallengeResult::use(platform::Credential::withUser(
      *login->username, login->password.value_or(""), platform::URLCredentialPersistence::forSession));
}

// Asks the backend whether to cancel over the server's certificate. The result is empty when the
// challenge is not about server trust, when no certificate can be read from the chain, or when the
// backend gives no decision; the caller then moves on to its later stages.
platform::Async<std::optional<bool>> WebViewController::certificatePolicyDecision(
    platform::AuthenticationChallenge challenge) {
  const platform::ProtectionSpace& space = challenge.protectionSpace;
  if (!webViewId_.isCustom() || space.authenticationMethod != platform::NSURLAuthenticationMethodServerTrust ||
      !space.serverTrust) {
    co_return std::nullopt;
  }
  const platform::SecTrust& trust = *space.serverTrust;
  auto certificate = certificateParams(trust.certificateChain(), 0, space.host);
  if (!certificate) co_return std::nullopt;
  const TrustEvaluationSummary summary = serverTrustEvaluation(trust);

  WebContentsCertificatePolicyParams params;
  params.windowId = webViewId_.rawValue();
  params.url = authenticationChallengeURL(latestNavigationActionURL(), space);
  params.hostname = space.host;
  params.error = summary.error;
  params.errorCode = summary.errorCode;
  params.certificate = certificate;
  params.validatedCertificate = certificate;
  params.isIssuedByKnownRoot = summary.trusted;
  params.isMainFrame = true;
  // The metadata copies url and windowId out of params, so it has to be built before params is
  // moved into the request. The other two policy requests below keep the same order.
  WebContentsRequestLogMetadata metadata{{"url", params.url}, {"webViewId", params.windowId}};
  auto request = WebContentsRequests::certificateErrorPolicy(std::move(params), std::move(metadata));
  const std::optional<WebContentsCertificatePolicyDecision> decision = co_await std::move(request);
  if (!decision) co_return std::nullopt;
  co_return decision->cancel;
}

// Offers the backend the certificates that fit the host and turns its choice back into an
// identity. Once the challenge is known to ask for a client certificate, the result is never
// empty: it is either a credential or a cancel.
platform::Async<std::optional<AuthenticationChallengeResult>> WebViewController::clientCertificateChallengeDisposition(
    platform::AuthenticationChallenge challenge) {
  const platform::ProtectionSpace& space = challenge.protectionSpace;
  if (!webViewId_.isCustom() || space.authenticationMethod != platform::NSURLAuthenticationMethodClientCertificate) {
    co_return std::nullopt;
  }
  std::vector<WebContentsClientCertificateIdentity> identities = clientCertificateIdentities(space);
  // With nothing to choose from, the challenge is cancelled without asking the backend.
  if (identities.empty()) co_return AuthenticationChallengeResult::cancel();

  WebContentsClientCertificatePolicyParams params;
  params.windowId = webViewId_.rawValue();
  params.url = authenticationChallengeURL(latestNavigationActionURL(), space);
  for (const auto& identity : identities) params.certificateList.push_back(identity.certificate);
  WebContentsRequestLogMetadata metadata{{"url", params.url}, {"webViewId", params.windowId}};
  auto request = WebContentsRequests::clientCertificatePolicy(std::move(params), std::move(metadata));
  const WebContentsClientCertificatePolicyDecision decision = co_await std::move(request);
  if (decision.cancel || !decision.selectedFingerprint) co_return AuthenticationChallengeResult::cancel();
  // The backend returns only a fingerprint, so the local list is searched for the identity behind
  // it. The first match wins, and a fingerprint that is not in the list ends in the cancel below.
  for (const auto& identity : identities) {
    if (controllerchallenges::equalIgnoringCase(identity.certificate->fingerprint, *decision.selectedFingerprint)) {
      co_return AuthenticationChallengeResult::use(platform::Credential::withIdentity(
          identity.identity, identity.certificateChain, platform::URLCredentialPersistence::forSession));
    }
  }
  co_return AuthenticationChallengeResult::cancel();
}

// Empty only when the challenge is not a login for a custom web view. Once the backend has been
// asked, its decision is always passed on, and the caller reads the cancel flag and the username
// from it.
platform::Async<std::optional<WebContentsLoginPolicyDecision>> WebViewController::loginPolicyDecision(
    platform::AuthenticationChallenge challenge) {
  const platform::ProtectionSpace& space = challenge.protectionSpace;
  if (!webViewId_.isCustom() || !isLoginAuthenticationMethod(space.authenticationMethod)) co_return std::nullopt;
  WebContentsLoginPolicyParams params;
  params.windowId = webViewId_.rawValue();
  params.url = authenticationChallengeURL(latestNavigationActionURL(), space);
  params.osProcessId = webProcessIdentifier();
  params.authInfo.isProxy = space.isProxy;
  params.authInfo.scheme = authSchemeName(space.authenticationMethod);
  params.authInfo.host = space.host;
  params.authInfo.port = space.port;
  // A protection space without a realm is reported with an empty string.
  params.authInfo.realm = space.realm.value_or("");
  WebContentsRequestLogMetadata metadata{{"url", params.url}, {"webViewId", params.windowId}};
  auto request = WebContentsRequests::loginPolicy(std::move(params), std::move(metadata));
  WebContentsLoginPolicyDecision decision = co_await std::move(request);
  co_return std::move(decision);
}

std::vector<WebContentsClientCertificateIdentity> WebViewController::clientCertificateIdentities(
    const platform::ProtectionSpace& space) {
  // The tovel:: prefix is needed: inside this member the bare name would find the member itself,
  // not the free function that filters the keychain's identities by host.
  return tovel::clientCertificateIdentities(platform::Keychain::copyAllIdentities(), space.host);
}

}  // namespace tovel
