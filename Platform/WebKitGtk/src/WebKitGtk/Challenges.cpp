// The challenges of a WebKitGTK view's loads, answered by its navigation
// delegate: logins of servers and proxies, client certificates and the
// trust in a server's certificate. WebKitGTK's own login dialog never shows.
// A token's PIN is never asked for: cancelled.
//
// Logins and client certificates: each `authenticate` request is kept (a
// reference) and handed to the delegate on a later main-actor turn; its
// answer reaches WebKit once. Using a credential authenticates with it;
// default handling and rejecting the protection space go on without
// credentials (the server's own answer, a 401 page, is then shown);
// cancelling cancels. A handler the delegate drops unanswered, a delegate
// or a view gone first: as without a delegate, default handling. A server
// that asks again after each login gets a new challenge each time with one
// more previous failure: the delegate decides when to stop (default
// handling or cancel ends the load); the engine sets no limit of its own.
//
// Server trust: WebKitGTK asks only when a main-frame load fails for its
// certificate (never for a valid chain, never for a subresource). The load
// fails; the delegate gets a server-trust challenge for the failing host.
// Using a credential allows that certificate for that host and makes the
// load again, under the same navigation handle; anything else reports the
// certificate error. A certificate WebKit cannot describe (none, or not
// readable) fails the load without asking.
#include <map>
#include <mutex>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Security/Trust.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/LoadErrors.hpp"
#include "WebKitGtk/OnceHandler.hpp"

namespace platform::webkitgtk {

struct GtkWebView::ChallengeSignals {
  static const Logger& log() {
    static const auto* logger = new Logger("tovel.platform.webkitgtk", "challenges");
    return *logger;
  }

  static std::string authenticationMethod(WebKitAuthenticationScheme scheme) {
    switch (scheme) {
      case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
        return std::string(NSURLAuthenticationMethodHTTPBasic);
      case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
        return std::string(NSURLAuthenticationMethodHTTPDigest);
      case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
        return std::string(NSURLAuthenticationMethodNTLM);
      case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
        return std::string(NSURLAuthenticationMethodNegotiate);
      case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
        return std::string(NSURLAuthenticationMethodClientCertificate);
      case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
        return std::string(NSURLAuthenticationMethodServerTrust);
      default:
        return std::string(NSURLAuthenticationMethodDefault);
    }
  }

  static WebKitCredentialPersistence persistenceOf(URLCredentialPersistence persistence) {
    // Credentials are kept for the session at most: the credential storage
    // of the user's keyring is not ours to fill yet.
    return persistence == URLCredentialPersistence::none ? WEBKIT_CREDENTIAL_PERSISTENCE_NONE
                                                         : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION;
  }

  static std::string pemBlock(const char* label, const std::vector<std::uint8_t>& der) {
    gchar* encoded = g_base64_encode(der.data(), der.size());
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    const std::string body = encoded;
    g_free(encoded);
    for (std::size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + "\n";
    return text + "-----END " + label + "-----\n";
  }

  /// The TLS certificate (with its key and chain) of an identity; null when
  /// GIO cannot read it.
  static GTlsCertificate* tlsCertificateOf(const SecIdentity& identity, const std::vector<SecCertificateRef>& chain) {
    if (!identity.certificate()) return nullptr;
    std::string pem = pemBlock("CERTIFICATE", identity.certificate()->data());
    for (const auto& certificate : chain.empty() ? identity.chain() : chain) {
      if (certificate && certificate->data() != identity.certificate()->data()) {
        pem += pemBlock("CERTIFICATE", certificate->data());
      }
    }
    pem += pemBlock("PRIVATE KEY", identity.privateKeyData());
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
    if (certificate == nullptr) {
      log().log(OSLogType::error, std::string("A client identity cannot be used: ") +
                                      (error != nullptr && error->message != nullptr ? error->message : "unreadable"));
    }
    if (error != nullptr) g_error_free(error);
    return certificate;
  }

  /// The challenge WebKit asks about.
  static AuthenticationChallenge challengeOf(WebKitAuthenticationRequest* request, std::int64_t failures) {
    AuthenticationChallenge challenge;
    auto& space = challenge.protectionSpace;
    if (const char* host = webkit_authentication_request_get_host(request)) space.host = host;
    space.port = static_cast<int>(webkit_authentication_request_get_port(request));
    if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
      if (const char* protocol = webkit_security_origin_get_protocol(origin)) space.protocol = protocol;
      webkit_security_origin_unref(origin);
    }
    if (const char* realm = webkit_authentication_request_get_realm(request); realm != nullptr && *realm != '\0') {
      space.realm = realm;
    }
    space.isProxy = webkit_authentication_request_is_for_proxy(request) != FALSE;
    space.authenticationMethod = authenticationMethod(webkit_authentication_request_get_scheme(request));
    if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
      if (const char* user = webkit_credential_get_username(proposed)) {
        const char* password = webkit_credential_get_password(proposed);
        challenge.proposedCredential = Credential::withUser(user, password != nullptr ? password : "",
                                                            URLCredentialPersistence::forSession);
      }
      webkit_credential_free(proposed);
    }
    challenge.previousFailureCount = failures;
    return challenge;
  }

  /// One login request of WebKit's, answered once.
  struct PendingLogin {
    WebKitAuthenticationRequest* request;
    gulong cancelledHandler = 0;
    bool answered = false;

    explicit PendingLogin(WebKitAuthenticationRequest* given)
        : request(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(given))) {
      // WebKit ends a request itself when its load goes away.
      cancelledHandler = g_signal_connect(request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*, gpointer self) {
                                            static_cast<PendingLogin*>(self)->answered = true;
                                          }),
                                          this);
    }
    ~PendingLogin() {
      if (!answered) answer(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
      g_signal_handler_disconnect(request, cancelledHandler);
      g_object_unref(request);
    }
    PendingLogin(const PendingLogin&) = delete;
    PendingLogin& operator=(const PendingLogin&) = delete;

    void answer(AuthChallengeDisposition disposition, const std::optional<Credential>& credential) {
      answered = true;
      if (disposition == AuthChallengeDisposition::cancelAuthenticationChallenge) {
        webkit_authentication_request_cancel(request);
        return;
      }
      WebKitCredential* given = nullptr;
      if (disposition == AuthChallengeDisposition::useCredential && credential) {
        if (credential->identity) {
          if (GTlsCertificate* certificate = tlsCertificateOf(*credential->identity, credential->certificates)) {
            given = webkit_credential_new_for_certificate(certificate, persistenceOf(credential->persistence));
            g_object_unref(certificate);
          }
        } else if (credential->user) {
          given = webkit_credential_new(credential->user->c_str(), credential->password.value_or("").c_str(),
                                        persistenceOf(credential->persistence));
        }
      }
      // Default handling, a rejected space and a credential WebKit cannot
      // use go on without credentials.
      webkit_authentication_request_authenticate(request, given);
      if (given != nullptr) webkit_credential_free(given);
    }
  };

  /// The previous failures of each protection space, per WebKitGTK view.
  using FailureCounts = std::map<std::string, std::int64_t>;
  static FailureCounts& failureCounts(WebKitWebView* view) {
    constexpr const char* key = "tovel-challenge-failures";
    auto* counts = static_cast<FailureCounts*>(g_object_get_data(G_OBJECT(view), key));
    if (counts == nullptr) {
      counts = new FailureCounts();
      g_object_set_data_full(G_OBJECT(view), key, counts, [](gpointer data) { delete static_cast<FailureCounts*>(data); });
    }
    return *counts;
  }

  static gboolean authenticate(WebKitWebView* webKitView, WebKitAuthenticationRequest* request, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    // The PIN of a certificate on a security token: our identities are
    // files with unencrypted keys, so there is none to give.
    if (webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED) {
      webkit_authentication_request_cancel(request);
      return TRUE;
    }
    // Retries of one protection space count up; a first try starts again.
    const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    const auto space = std::to_string(webkit_authentication_request_is_for_proxy(request)) + "|" +
                       std::to_string(webkit_authentication_request_get_scheme(request)) + "|" +
                       std::to_string(webkit_authentication_request_get_port(request)) + "|" +
                       text(webkit_authentication_request_get_host(request)) + "|" +
                       text(webkit_authentication_request_get_realm(request));
    auto& counts = failureCounts(webKitView);
    const std::int64_t failures = webkit_authentication_request_is_retry(request) != FALSE ? ++counts[space] : 0;
    if (failures == 0) counts.erase(space);
    auto challenge = challengeOf(request, failures);

    auto pending = std::make_shared<PendingLogin>(request);
    std::weak_ptr<WebView> weak = view->sharedSelf<WebView>();
    DispatchQueue::main().async([weak, pending, challenge = std::move(challenge)]() mutable {
      auto owner = weak.lock();
      auto delegate = owner ? owner->navigationDelegate() : nullptr;
      if (!delegate || pending->answered) return;  // answered as without a delegate when `pending` goes
      auto handler = onceHandler<AuthChallengeDisposition, std::optional<Credential>>(
          "didReceiveAuthenticationChallenge",
          [pending](AuthChallengeDisposition disposition, std::optional<Credential> credential) {
            if (!pending->answered) pending->answer(disposition, credential);
          });
      pending.reset();
      delegate->didReceiveAuthenticationChallenge(*owner, challenge, std::move(handler));
    });
    return TRUE;
  }

  /// The stand-in's trust for WebKit's certificate (with its issuers) and
  /// `host`; null when WebKit gives none or one that cannot be read.
  static SecTrustRef trustOf(GTlsCertificate* certificate, const std::string& host) {
    std::vector<SecCertificateRef> chain;
    for (GTlsCertificate* at = certificate; at != nullptr; at = g_tls_certificate_get_issuer(at)) {
      GByteArray* der = nullptr;
      g_object_get(at, "certificate", &der, nullptr);
      if (der == nullptr) return nullptr;
      auto read = SecCertificate::fromDER(std::span<const std::uint8_t>(der->data, der->len));
      g_byte_array_unref(der);
      if (!read) return nullptr;
      chain.push_back(std::move(read));
      if (chain.size() > 16) break;  // an issuer loop
    }
    if (chain.empty()) return nullptr;
    return SecTrust::make(std::move(chain), host);
  }

  static gboolean loadFailedWithTLSErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate,
                                          GTlsCertificateFlags errors, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    std::optional<URL> url;
    if (uri != nullptr && *uri != '\0') url = URL::fromString(uri);
    static std::once_flag told;
    std::call_once(told, [] {
      log().log(OSLogType::info,
                "Server trust is asked only when a main-frame load fails for its certificate; valid chains and "
                "subresources are not asked");
    });
    const std::string host = url ? url->host().value_or("") : "";
    auto trust = certificate != nullptr && !host.empty() ? trustOf(certificate, host) : nullptr;
    auto navigation = view->current_;
    if (!trust || !navigation || view->failed_) {
      if (!trust) log().log(OSLogType::error, "A certificate WebKit cannot describe fails its load: " + host);
      view->loadFailed(url, certificateError(url));
      return TRUE;
    }
    // The load has failed; its failure is told once the delegate has
    // answered (WebKit's end of the load tells nothing).
    view->failed_ = true;
    log().log(OSLogType::info, "A load failed for its certificate (errors " + std::to_string(errors) + "): " + host);

    AuthenticationChallenge challenge;
    challenge.protectionSpace.host = host;
    challenge.protectionSpace.port = url->port().value_or(0);
    challenge.protectionSpace.protocol = url->scheme();
    challenge.protectionSpace.authenticationMethod = std::string(NSURLAuthenticationMethodServerTrust);
    challenge.protectionSpace.serverTrust = trust;

    struct PendingTrust {
      GTlsCertificate* certificate;
      std::weak_ptr<WebView> view;
      std::shared_ptr<Navigation> navigation;
      URL url;
      bool answered = false;
      ~PendingTrust() {
        if (!answered) decide(false);
        g_object_unref(certificate);
      }
      void decide(bool allow) {
        answered = true;
        auto owner = std::static_pointer_cast<GtkWebView>(view.lock());
        if (!owner) return;
        // A load started since is not replaced: this one just fails.
        if (!allow || (owner->current_ && !owner->failed_)) {
          const auto failed = navigation;
          const auto error = certificateError(url);
          owner->tellDelegate([failed, error](NavigationDelegate& delegate, WebView& on) {
            delegate.didFailProvisionalNavigation(on, failed, error);
          });
          return;
        }
        auto* context = webkit_web_view_get_context(owner->view_);
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, url.host().value_or("").c_str());
        // The same load again, under its own handle.
        owner->expect(navigation);
        webkit_web_view_load_uri(owner->view_, url.absoluteString().c_str());
      }
    };
    std::shared_ptr<PendingTrust> pending(
        new PendingTrust{G_TLS_CERTIFICATE(g_object_ref(certificate)), view->sharedSelf<WebView>(), navigation, *url});
    std::weak_ptr<WebView> weak = view->sharedSelf<WebView>();
    DispatchQueue::main().async([weak, pending, challenge = std::move(challenge)]() mutable {
      auto owner = weak.lock();
      auto delegate = owner ? owner->navigationDelegate() : nullptr;
      if (!delegate) return;  // fails as without a delegate when `pending` goes
      auto handler = onceHandler<AuthChallengeDisposition, std::optional<Credential>>(
          "didReceiveAuthenticationChallenge",
          [pending, trust = challenge.protectionSpace.serverTrust](AuthChallengeDisposition disposition,
                                                                   std::optional<Credential> credential) {
            if (pending->answered) return;
            // Dispatched: the delegate's answer may come inside a call of ours.
            const bool allow = disposition == AuthChallengeDisposition::useCredential && credential &&
                               credential->trust == trust;
            DispatchQueue::main().async([pending, allow] { pending->decide(allow); });
          });
      pending.reset();
      delegate->didReceiveAuthenticationChallenge(*owner, challenge, std::move(handler));
    });
    return TRUE;
  }
};

void GtkWebView::connectChallenges() {
  g_signal_connect(view_, "authenticate", G_CALLBACK(ChallengeSignals::authenticate), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(ChallengeSignals::loadFailedWithTLSErrors), this);
}

}  // namespace platform::webkitgtk
