/*
 * Receives the web view's navigation callbacks and passes them, arguments unchanged, to the
 * implementations in platform::NavigationDelegate. The policy callbacks also hand over their
 * decision handler, so the answer comes from the base class; the remaining callbacks only report
 * the progress or failure of a load. No state of the controller is read or changed on the way.
 */
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

// The controller as its web view's navigation delegate: which navigations
// and responses go ahead, and what the window and the backend learn of each
// step of a main-frame load.

namespace tovel {

// The handler is moved into the base call, which takes over the duty to answer it. Code added
// after that call can't use `decisionHandler` any more.
void WebViewController::decidePolicyForNavigationAction(platform::WebView& webView,
                                                        const platform::NavigationAction& action,
                                                        ActionDecisionHandler decisionHandler) {
  platform::NavigationDelegate::decidePolicyForNavigationAction(webView, action, std::move(decisionHandler));
}

// Asked once a response has arrived, so after the action policy has let the load begin. The
// handler's ownership passes on here too.
void WebViewController::decidePolicyForNavigationResponse(platform::WebView& webView,
                                                          const platform::NavigationResponse& response,
                                                          ResponseDecisionHandler decisionHandler) {
  platform::NavigationDelegate::decidePolicyForNavigationResponse(webView, response, std::move(decisionHandler));
}

void WebViewController::didStartProvisionalNavigation(platform::WebView& webView,
                                                      const std::shared_ptr<platform::Navigation>& navigation) {
  // The call names the base class explicitly; an unqualified call would dispatch back to this
  // override and recurse without end.
  platform::NavigationDelegate::didStartProvisionalNavigation(webView, navigation);
}

void WebViewController::didReceiveServerRedirectForProvisionalNavigation(
    platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation) {
  platform::NavigationDelegate::didReceiveServerRedirectForProvisionalNavigation(webView, navigation);
}

void WebViewController::didCommitNavigation(platform::WebView& webView,
                                            const std::shared_ptr<platform::Navigation>& navigation) {
  platform::NavigationDelegate::didCommitNavigation(webView, navigation);
}

void WebViewController::didFinishNavigation(platform::WebView& webView,
                                            const std::shared_ptr<platform::Navigation>& navigation) {
  platform::NavigationDelegate::didFinishNavigation(webView, navigation);
}

// Reports a load that failed before it was committed, so the previous page is still the current
// one.
void WebViewController::didFailProvisionalNavigation(platform::WebView& webView,
                                                     const std::shared_ptr<platform::Navigation>& navigation,
                                                     const platform::Error& error) {
  platform::NavigationDelegate::didFailProvisionalNavigation(webView, navigation, error);
}

// Reports a failure after the commit, when the new page has already replaced the old one. One
// failed load is reported either here or to didFailProvisionalNavigation, depending on how far it
// got.
void WebViewController::didFailNavigation(platform::WebView& webView,
                                          const std::shared_ptr<platform::Navigation>& navigation,
                                          const platform::Error& error) {
  platform::NavigationDelegate::didFailNavigation(webView, navigation, error);
}

}  // namespace tovel
