#pragma once
// Navigations and what the web view asks and tells its navigation delegate
// about them.
//
// A main-frame load goes through these steps, each on a later turn of the
// main actor than the one before:
//   decidePolicyForNavigationAction   (cancel or download: nothing follows)
//   didStartProvisionalNavigation
//   [decidePolicyForNavigationAction, didReceiveServerRedirectForProvisionalNavigation]  per redirect
//   decidePolicyForNavigationResponse (not for "about:blank"; cancel ends in didFailProvisionalNavigation)
//   didCommitNavigation
//   didFinishNavigation
// A failure before the commit ends in didFailProvisionalNavigation, after it
// in didFailNavigation. Load errors are of `NSURLErrorDomain`
// (Platform/Http/URLSession.hpp) or `WebKitErrorDomain`, with the failing URL
// in their user info. A decision handler is called once; a second call
// raises `WebKitError` ("NSInternalInconsistencyException"). The web view
// never downloads: a download decision cancels the load.
//
// Used on the main thread; the delegate is held weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"
#include "Platform/WebKit/URLRequest.hpp"

namespace platform {

class WebView;

/// The engine's own error domain and codes.
inline constexpr std::string_view WKErrorDomain = "WKErrorDomain";
/// The error domain of page loads the engine ended itself.
inline constexpr std::string_view WebKitErrorDomain = "WebKitErrorDomain";
enum class WKErrorCode : std::int64_t {
  unknown = 1,
  webContentProcessTerminated = 2,
  webViewInvalidated = 3,
  javaScriptExceptionOccurred = 4,
  javaScriptResultTypeIsUnsupported = 5,
  javaScriptInvalidFrameTarget = 12,
};
/// A load ended because a policy decision cancelled it (`WebKitErrorDomain`).
inline constexpr std::int64_t WebKitErrorFrameLoadInterruptedByPolicyChange = 102;

/// A load error of `domain` with its description and, when given, the
/// failing URL (as text and as URL) in its user info.
Error loadError(std::string_view domain, std::int64_t code, const std::string& description,
                const std::optional<URL>& failingURL = std::nullopt);

/// One navigation of a web view; compared by identity.
class Navigation {
 public:
  explicit Navigation(URLRequest request) : request_(std::move(request)) {}
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;
  /// The request it started with.
  const URLRequest& request() const { return request_; }

 private:
  URLRequest request_;
};

enum class NavigationType : std::int64_t {
  linkActivated = 0,
  formSubmitted = 1,
  backForward = 2,
  reload = 3,
  formResubmitted = 4,
  other = -1,
};

struct NavigationAction {
  URLRequest request;
  NavigationType navigationType = NavigationType::other;
  /// The frame the navigation comes from.
  FrameInfo sourceFrame;
  /// The frame to navigate; none when the navigation opens a new window.
  std::optional<FrameInfo> targetFrame;
  /// Whether the page asked for a download (a link with a download attribute).
  bool shouldPerformDownload = false;
  /// The engine could not tell which frame the navigation is for. It is then
  /// given as a subframe's (`targetFrame` names no known frame) and goes
  /// ahead as one: never reloaded into the main frame, nobody else asked.
  bool targetFrameUnknown = false;
};

struct NavigationResponse {
  URLLoadResponse response;
  bool isForMainFrame = true;
  /// Whether the web view can show the response's MIME type.
  bool canShowMIMEType = true;
};

enum class NavigationActionPolicy : std::int64_t { cancel = 0, allow = 1, download = 2 };
enum class NavigationResponsePolicy : std::int64_t { cancel = 0, allow = 1, download = 2 };

// Authentication.

inline constexpr std::string_view NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr std::string_view NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr std::string_view NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr std::string_view NSURLAuthenticationMethodNTLM = "NSURLAuthenticationMethodNTLM";
inline constexpr std::string_view NSURLAuthenticationMethodNegotiate = "NSURLAuthenticationMethodNegotiate";
inline constexpr std::string_view NSURLAuthenticationMethodClientCertificate =
    "NSURLAuthenticationMethodClientCertificate";
inline constexpr std::string_view NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

/// The security stand-in's trust, identity and certificate objects
/// (Platform/Security), opaque here.
class SecTrust;
class SecIdentity;
class SecCertificate;
using SecTrustRef = std::shared_ptr<const SecTrust>;
using SecIdentityRef = std::shared_ptr<const SecIdentity>;
using SecCertificateRef = std::shared_ptr<const SecCertificate>;

struct ProtectionSpace {
  std::string host;
  int port = 0;
  /// "http", "https", ...
  std::string protocol;
  std::optional<std::string> realm;
  /// Whether the space is a proxy's rather than the server's.
  bool isProxy = false;
  std::string authenticationMethod{NSURLAuthenticationMethodDefault};
  /// The server's trust object, for a server-trust challenge.
  SecTrustRef serverTrust;
  /// The issuers a client certificate must come from (DER names).
  std::vector<Data> distinguishedNames;
};

enum class URLCredentialPersistence : std::int64_t { none = 0, forSession = 1, permanent = 2, synchronizable = 3 };

struct Credential {
  std::optional<std::string> user;
  std::optional<std::string> password;
  URLCredentialPersistence persistence = URLCredentialPersistence::none;
  SecTrustRef trust;
  SecIdentityRef identity;
  std::vector<SecCertificateRef> certificates;

  static Credential withUser(std::string user, std::string password, URLCredentialPersistence persistence);
  static Credential forTrust(SecTrustRef trust);
  static Credential withIdentity(SecIdentityRef identity, std::vector<SecCertificateRef> certificates,
                                 URLCredentialPersistence persistence);
};

struct AuthenticationChallenge {
  ProtectionSpace protectionSpace;
  std::optional<Credential> proposedCredential;
  std::int64_t previousFailureCount = 0;
};

enum class AuthChallengeDisposition : std::int64_t {
  useCredential = 0,
  performDefaultHandling = 1,
  cancelAuthenticationChallenge = 2,
  rejectProtectionSpace = 3,
};

/// The navigation delegate. Every method has a default: decisions allow,
/// challenges get default handling, notifications do nothing.
class NavigationDelegate {
 public:
  using ActionDecisionHandler = std::function<void(NavigationActionPolicy)>;
  using ResponseDecisionHandler = std::function<void(NavigationResponsePolicy)>;
  using ChallengeCompletionHandler = std::function<void(AuthChallengeDisposition, std::optional<Credential>)>;

  virtual ~NavigationDelegate() = default;

  virtual void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                               ActionDecisionHandler decisionHandler);
  virtual void decidePolicyForNavigationResponse(WebView& webView, const NavigationResponse& response,
                                                 ResponseDecisionHandler decisionHandler);
  virtual void didStartProvisionalNavigation(WebView& webView, const std::shared_ptr<Navigation>& navigation);
  virtual void didReceiveServerRedirectForProvisionalNavigation(WebView& webView,
                                                                const std::shared_ptr<Navigation>& navigation);
  virtual void didCommitNavigation(WebView& webView, const std::shared_ptr<Navigation>& navigation);
  virtual void didFinishNavigation(WebView& webView, const std::shared_ptr<Navigation>& navigation);
  virtual void didFailProvisionalNavigation(WebView& webView, const std::shared_ptr<Navigation>& navigation,
                                            const Error& error);
  virtual void didFailNavigation(WebView& webView, const std::shared_ptr<Navigation>& navigation, const Error& error);
  /// The web-content process ended. The view still has its page's URL (a
  /// reload brings the page back), and during this call its
  /// "_webProcessIdentifier" is the ended process's (0 at other times while
  /// the process is down).
  virtual void webContentProcessDidTerminate(WebView& webView);
  virtual void didReceiveAuthenticationChallenge(WebView& webView, const AuthenticationChallenge& challenge,
                                                 ChallengeCompletionHandler completionHandler);
};

}  // namespace platform
