// The navigation decisions of a WebKitGTK view: WebKitGTK's policy
// decisions, as a view without a navigation delegate answers them.
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

// Navigations go ahead, a response WebKit cannot show is refused (nothing
// downloads), no new window.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      webkit_policy_decision_use(decision);
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      break;
  }
  return TRUE;
}

}  // namespace

void GtkWebView::connectNavigationDecisions() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
}

}  // namespace platform::webkitgtk
