/*
 * Gives the WebKit value types and delegates their behaviour: header lookup, building responses
 * and credentials, the answers a delegate gives when it overrides nothing, and the error for a
 * failed load. Requests and responses look header names up through one shared helper. A response
 * built from HTTP headers first takes its MIME type, text encoding and length from them and only
 * then stores them. The default delegate methods that receive a handler call it before they
 * return, so the caller gets its answer straight away.
 */
#include "Platform/WebKit/Navigation.hpp"

#include <cctype>

#include "Platform/WebKit/UIDelegate.hpp"
#include "Platform/WebKit/URLRequest.hpp"

namespace platform {

// ---------------------------------------------------------------- requests and responses

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  // Names are compared in lower case over their shared length, so "Content-Type" and
  // "content-type" count as the same key: neither is less than the other.
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The cast is needed because std::tolower is undefined for negative values other than EOF, and
    // bytes above 127 are negative where char is signed.
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // When the shared part is equal the shorter name sorts first, so "Accept" comes before
  // "Accept-Language".
  return a.size() < b.size();
}

namespace {

std::optional<std::string> headerValue(const HTTPHeaderFields& headers, std::string_view name) {
  auto found = headers.find(name);
  // An absent header gives nullopt, which keeps it apart from a header that is present with an
  // empty value.
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view name) const {
  return headerValue(allHTTPHeaderFields, name);
}

void URLRequest::setValue(std::optional<std::string> value, std::string_view name) {
  auto found = allHTTPHeaderFields.find(name);
  // Erasing instead of assigning lets the key take the new spelling as well: setting "accept" over
  // "Accept" leaves "accept". With no value the call is a plain removal.
  if (found != allHTTPHeaderFields.end()) allHTTPHeaderFields.erase(found);
  if (value) allHTTPHeaderFields.emplace(std::string(name), std::move(*value));
}

URLLoadResponse URLLoadResponse::make(URL url, std::optional<std::string> mimeType, std::int64_t expectedContentLength,
                              std::optional<std::string> textEncodingName) {
  // The status code and the header fields stay as the type initialises them.
  URLLoadResponse response;
  response.url = std::move(url);
  response.mimeType = std::move(mimeType);
  response.expectedContentLength = expectedContentLength;
  response.textEncodingName = std::move(textEncodingName);
  return response;
}

URLLoadResponse URLLoadResponse::http(URL url, int statusCode, HTTPHeaderFields headers) {
  URLLoadResponse response;
  response.url = std::move(url);
  response.statusCode = statusCode;
  if (auto type = headerValue(headers, "Content-Type")) {
    // The view points into `type`, which lives until the end of this block.
    const std::string_view text = *type;
    const std::size_t semicolon = text.find(';');
    // Without a semicolon the position is npos and substr takes the whole value. For "Text/HTML;
    // Charset=UTF-8" the MIME type becomes "text/html" and the encoding found below is "UTF-8".
    std::string mimeType = trimmed(text.substr(0, semicolon));
    for (char& c : mimeType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    response.mimeType = std::move(mimeType);
    if (semicolon != std::string_view::npos) {
      const std::string parameters = trimmed(text.substr(semicolon + 1));
      constexpr std::string_view key = "charset=";
      // Just the prefix is lowered for the comparison, so the charset keeps the case the header
      // gave it. A text shorter than the key gives a shorter prefix, which cannot match.
      std::string prefix = parameters.substr(0, key.size());
      for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (prefix == key) response.textEncodingName = trimmed(std::string_view(parameters).substr(key.size()));
    }
  }
  if (auto length = headerValue(headers, "Content-Length")) {
    // std::stoll throws for text that does not start with a number and for a number too large for
    // long long; both end as -1 instead of an exception from this method.
    try {
      response.expectedContentLength = std::stoll(*length);
    } catch (const std::exception&) {
      response.expectedContentLength = -1;  // not a number: unknown
    }
  }
  // Moved last, because the lookups above still read `headers`.
  response.allHeaderFields = std::move(headers);
  return response;
}

std::optional<std::string> URLLoadResponse::valueForHTTPHeaderField(std::string_view name) const {
  return headerValue(allHeaderFields, name);
}

// ---------------------------------------------------------------- credentials

Credential Credential::withUser(std::string user, std::string password, URLCredentialPersistence persistence) {
  Credential credential;
  credential.user = std::move(user);
  credential.password = std::move(password);
  credential.persistence = persistence;
  return credential;
}

Credential Credential::forTrust(SecTrustRef trust) {
  Credential credential;
  credential.trust = std::move(trust);
  // The caller has no say in the persistence of a trust credential; it is fixed to the session.
  credential.persistence = URLCredentialPersistence::forSession;
  return credential;
}

Credential Credential::withIdentity(SecIdentityRef identity, std::vector<SecCertificateRef> certificates,
                                    URLCredentialPersistence persistence) {
  Credential credential;
  credential.identity = std::move(identity);
  credential.certificates = std::move(certificates);
  credential.persistence = persistence;
  return credential;
}

// ---------------------------------------------------------------- the delegates' default answers

void NavigationDelegate::decidePolicyForNavigationAction(WebView&, const NavigationAction&,
                                                         ActionDecisionHandler decisionHandler) {
  // A delegate that does not override this lets the navigation go ahead.
  decisionHandler(NavigationActionPolicy::allow);
}

void NavigationDelegate::decidePolicyForNavigationResponse(WebView&, const NavigationResponse&,
                                                           ResponseDecisionHandler decisionHandler) {
  decisionHandler(NavigationResponsePolicy::allow);
}

// These notifications expect no answer, so an empty body is enough and a subclass overrides just
// the ones it needs.
void NavigationDelegate::didStartProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&) {}
void NavigationDelegate::didReceiveServerRedirectForProvisionalNavigation(WebView&,
                                                                          const std::shared_ptr<Navigation>&) {}
void NavigationDelegate::didCommitNavigation(WebView&, const std::shared_ptr<Navigation>&) {}
void NavigationDelegate::didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) {}
void NavigationDelegate::didFailProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error&) {}
void NavigationDelegate::didFailNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error&) {}
void NavigationDelegate::webContentProcessDidTerminate(WebView&) {}

void NavigationDelegate::didReceiveAuthenticationChallenge(WebView&, const AuthenticationChallenge&,
                                                           ChallengeCompletionHandler completionHandler) {
  // No credential goes with this disposition, hence the empty second argument.
  completionHandler(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
}

std::shared_ptr<WebView> UIDelegate::createWebView(WebView&, const std::shared_ptr<WebViewConfiguration>&,
                                                   const NavigationAction&, const WindowFeatures&) {
  return nullptr;
}

void UIDelegate::runJavaScriptAlertPanel(WebView&, const std::string&, const FrameInfo&,
                                         std::function<void()> completionHandler) {
  // Nothing is shown, but the handler must still run or the caller would wait for an answer that
  // never comes.
  completionHandler();
}

void UIDelegate::runJavaScriptConfirmPanel(WebView&, const std::string&, const FrameInfo&,
                                           std::function<void(bool)> completionHandler) {
  // With nobody to ask, the panel counts as cancelled.
  completionHandler(false);
}

void UIDelegate::runJavaScriptTextInputPanel(WebView&, const std::string&, const std::optional<std::string>&,
                                             const FrameInfo&,
                                             std::function<void(std::optional<std::string>)> completionHandler) {
  // No value means cancelled, which differs from an empty string the user confirmed.
  completionHandler(std::nullopt);
}

void UIDelegate::runOpenPanel(WebView&, const OpenPanelParameters&, const FrameInfo&,
                              std::function<void(std::optional<std::vector<URL>>)> completionHandler) {
  completionHandler(std::nullopt);
}

void UIDelegate::requestMediaCapturePermission(WebView&, const SecurityOrigin&, const FrameInfo&, MediaCaptureType,
                                               std::function<void(PermissionDecision)> decisionHandler) {
  // This neither grants nor denies the capture.
  decisionHandler(PermissionDecision::prompt);
}

void UIDelegate::webViewDidClose(WebView&) {}

Error loadError(std::string_view domain, std::int64_t code, const std::string& description,
                const std::optional<URL>& failingURL) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description);
  // The failing URL is recorded twice, as a string and as a URL, for readers of either key.
  // Without a URL both keys stay unset.
  if (failingURL) {
    info.set(std::string(NSURLErrorFailingURLStringErrorKey), failingURL->absoluteString());
    info.set(std::string(NSURLErrorFailingURLErrorKey), *failingURL);
  }
  return Error(std::string(domain), code, std::move(info));
}

}  // namespace platform
