// The challenges of a WebKitGTK view's loads: logins and server
// certificates, as a view without a navigation delegate answers them.
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/LoadErrors.hpp"

namespace platform::webkitgtk {

struct GtkWebView::ChallengeSignals {
  // No login is given.
  static gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  // A certificate WebKit does not trust fails the load.
  static gboolean loadFailedWithTLSErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                          gpointer self) {
    std::optional<URL> url;
    if (uri != nullptr && *uri != '\0') url = URL::fromString(uri);
    static_cast<GtkWebView*>(self)->loadFailed(url, certificateError(url));
    return TRUE;
  }
};

void GtkWebView::connectChallenges() {
  g_signal_connect(view_, "authenticate", G_CALLBACK(ChallengeSignals::authenticate), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(ChallengeSignals::loadFailedWithTLSErrors), this);
}

}  // namespace platform::webkitgtk
