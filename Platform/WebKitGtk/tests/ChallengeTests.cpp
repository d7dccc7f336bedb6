// A WebKitGTK view's logins and server certificates, answered by its
// navigation delegate, against local servers in a real web process.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Http/URLSession.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Security/Trust.hpp"
#include "TovelTesting/CertificateTesting.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::LoopbackServer;
using platform::testing::TestCertificate;
using platform::testing::turnUntil;

// Time limit given to the waits on loads, titles and challenges; their results are asserted or
// expected, so running out fails the test.
constexpr auto webLimit = std::chrono::seconds(60);

/// Answers each challenge with the next of its answers (default handling
/// once they run out) and records the challenges and how the loads end.
struct ChallengeDelegate final : NavigationDelegate {
  struct Answer {
    AuthChallengeDisposition disposition;
    std::optional<std::string> password;  // a login with user "tovel"
    bool trust = false;                   // the server's trust as credential
  };
  // The challenge at position i takes `answers[i]`, so the order of this list is the order in
  // which logins are tried.
  std::vector<Answer> answers;
  // Copies, so a test can check them after the load has ended.
  std::vector<AuthenticationChallenge> challenges;
  // The callbacks in the order they came, as "start", "finish" or "fail".
  std::vector<std::string> steps;
  std::optional<Error> error;

  void didReceiveAuthenticationChallenge(WebView&, const AuthenticationChallenge& challenge,
                                         ChallengeCompletionHandler handler) override {
    // Stored before the index is taken, so the first challenge has index 0 and one that gets
    // default handling is recorded as well.
    challenges.push_back(challenge);
    const std::size_t index = challenges.size() - 1;
    if (index >= answers.size()) return handler(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
    const auto& answer = answers[index];
    std::optional<Credential> credential;
    if (answer.password) {
      credential = Credential::withUser("tovel", *answer.password, URLCredentialPersistence::forSession);
    }
    // Assigned last, so it would replace the login if an answer had both. The trust comes from the
    // challenge itself, which means accepting whatever certificate the server showed.
    if (answer.trust) credential = Credential::forTrust(challenge.protectionSpace.serverTrust);
    handler(answer.disposition, credential);
    // A handler answers once.
    EXPECT_THROW(handler(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt), WebKitError);
  }
  void didStartProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&) override {
    steps.push_back("start");
  }
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { steps.push_back("finish"); }
  // Failures before and after the load is committed are both noted as "fail"; the tests tell them
  // apart only by the error.
  void didFailProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error& e) override {
    steps.push_back("fail");
    error = e;
  }
  void didFailNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error& e) override {
    steps.push_back("fail");
    error = e;
  }
  // Looks at the last step only: "start", "finish" has ended, but a further "start" makes it false
  // again. Clear `steps` before waiting for a second load, or the old ending satisfies the wait.
  bool ended() const { return !steps.empty() && (steps.back() == "finish" || steps.back() == "fail"); }
};

// Sets up an engine, a view of 400 by 300 and the recording delegate for one scenario. The
// delegate has a member initializer, so it exists before the constructor body installs it.
struct ChallengeFixture {
  ChallengeFixture() : engine(TOVEL_WEB_EXTENSIONS_DIR) {
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
        engine.makeWebView(CGRect(0, 0, 400, 300), engine.makeWebViewConfiguration(), {}));
    view->setNavigationDelegate(delegate);
  }
  // Declared first so that it is built first and destroyed last, after the view it made.
  webkitgtk::WebKitGtkRuntime engine;
  std::shared_ptr<ChallengeDelegate> delegate = std::make_shared<ChallengeDelegate>();
  std::shared_ptr<webkitgtk::GtkWebView> view;
};

// "tovel:secret" in Base64.
constexpr std::string_view rightAuthorization = "Authorization: Basic dG92ZWw6c2VjcmV0";

// Loads a page behind a Basic login and checks how often the delegate is asked, what each
// challenge says and which page is shown at the end.
TEST(GtkWebViewChallenges, LoginsGoToTheDelegateUntilItStops) {
  using D = AuthChallengeDisposition;
  struct Case {
    const char* name;
    std::vector<ChallengeDelegate::Answer> answers;
    // The number of challenges expected, counting the one that ends the exchange.
    std::size_t asked;
    const char* end;
    // Without a value the title is not checked, as for the cancelled load, which has no page to
    // show.
    std::optional<std::string> title;
  };
  // In the first case "wrong" answers the challenge with failure count 0, the server refuses
  // again, and "secret" answers the one with count 1. With no answers listed, the single challenge
  // gets default handling, and the body of the 401 response is shown as an ordinary finished page.
  const Case cases[] = {
      {"a wrong password, then the right one", {{D::useCredential, "wrong", false}, {D::useCredential, "secret", false}}, 2, "finish",
       "welcome"},
      // A server that never takes the login: the delegate stops it.
      {"wrong until cancelled",
       {{D::useCredential, "a", false},
        {D::useCredential, "b", false},
        {D::useCredential, "c", false},
        {D::cancelAuthenticationChallenge, std::nullopt, false}},
       4, "fail", std::nullopt},
      {"default handling shows the server's refusal", {}, 1, "finish", "denied"},
      {"a rejected space too", {{D::rejectProtectionSpace, std::nullopt, false}}, 1, "finish", "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps no state: a request with the right header gets the page and any other gets
    // a 401 that asks for a login, so each wrong password leads to another challenge.
    LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
      if (request.find(rightAuthorization) != std::string::npos) {
        LoopbackServer::send(connection, LoopbackServer::response(200, "<title>welcome</title>",
                                                                  "Content-Type: text/html\r\n"));
      } else {
        LoopbackServer::send(connection, LoopbackServer::response(
                                             401, "<title>denied</title>",
                                             "Content-Type: text/html\r\nWWW-Authenticate: Basic realm=\"vault\"\r\n"));
      }
    });
    ChallengeFixture f;
    f.delegate->answers = c.answers;
    f.view->loadRequest(URLRequest(*URL::fromString(server.url("/door"))));
    ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
    EXPECT_EQ(f.delegate->steps.back(), c.end);
    // This has to stop the test on a mismatch, because the loop below indexes `challenges` up to
    // `asked`.
    ASSERT_EQ(f.delegate->challenges.size(), c.asked);
    for (std::size_t i = 0; i < c.asked; ++i) {
      const auto& challenge = f.delegate->challenges[i];
      // Each challenge after the first follows one refused login, so the four challenges of the
      // cancelled case carry 0, 1, 2 and 3.
      EXPECT_EQ(challenge.previousFailureCount, static_cast<std::int64_t>(i));
      EXPECT_EQ(challenge.protectionSpace.authenticationMethod, NSURLAuthenticationMethodHTTPBasic);
      EXPECT_EQ(challenge.protectionSpace.realm, std::optional<std::string>("vault"));
      EXPECT_EQ(challenge.protectionSpace.host, "127.0.0.1");
      EXPECT_EQ(challenge.protectionSpace.protocol, "http");
      EXPECT_FALSE(challenge.protectionSpace.isProxy);
    }
    if (c.title) {
      // The title is reported apart from the end of the load and may come after "finish", so it is
      // waited for.
      EXPECT_TRUE(turnUntil([&] { return f.view->title() == c.title; }, webLimit)) << *c.title;
    }
  }
}

/// An HTTPS server on the loopback interface with a certificate made now,
/// signed by itself; served on GLib's default context. With `clients`
/// given, it asks for a client certificate issued by it (the page's title
/// says whether one came).
struct SelfSignedServer {
  // The address is in the certificate, so the host matches and the error the tests provoke comes
  // from the self-signature.
  TestCertificate certificate =
      TestCertificate::make({.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
  SoupServer* server = nullptr;
  std::string url;

  explicit SelfSignedServer(const std::filesystem::path& clients = {}) {
    // GLib reads the certificate and its private key from one PEM text; the server needs both.
    const std::string pem = certificate.pem() + certificate.keyPEM();
    GError* error = nullptr;
    GTlsCertificate* tls = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    EXPECT_NE(tls, nullptr) << (error ? error->message : "");
    server = soup_server_new("tls-certificate", tls, nullptr);
    // The server holds its own reference through the property, so this one can go.
    g_object_unref(tls);
    if (!clients.empty()) {
      GTlsDatabase* authorities = g_tls_file_database_new(clients.c_str(), &error);
      EXPECT_NE(authorities, nullptr) << (error ? error->message : "");
      // Requested, not required: a client that sends no certificate is still served, and the
      // handler's title tells the two cases apart.
      g_object_set(server, "tls-database", authorities, "tls-auth-mode", G_TLS_AUTHENTICATION_REQUESTED, nullptr);
      g_object_unref(authorities);
      // The server takes a client certificate its authorities vouch for
      // (it refuses every one unless told).
      void (*started)(SoupServer*, SoupServerMessage*, gpointer) = [](SoupServer*, SoupServerMessage* message, gpointer) {
        // `G_CALLBACK` casts a function pointer, so the lambda, which captures nothing, is first
        // converted to one with the signal's signature.
        gboolean (*accept)(SoupServerMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer) =
            [](SoupServerMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer) -> gboolean {
          // No flags means the check against the authorities found no error; a flag such as an
          // unknown issuer refuses the certificate.
          return errors == 0;
        };
        // The signal belongs to the message, not to the server, so it is connected anew for each
        // request.
        g_signal_connect(message, "accept-certificate", G_CALLBACK(accept), nullptr);
      };
      g_signal_connect(server, "request-started", G_CALLBACK(started), nullptr);
    }
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          // Static because `SOUP_MEMORY_STATIC` makes libsoup use the bytes without copying them;
          // they must outlive the response.
          static const char body[] = "<title>secure</title>";
          static const char withClient[] = "<title>client known</title>";
          // Null when the client sent no certificate, which selects the "secure" page.
          const bool client = soup_server_message_get_tls_peer_certificate(message) != nullptr;
          soup_server_message_set_status(message, 200, nullptr);
          // Each connection ends with its answer, on the client's side too.
          // A connection the client still holds (WebKit's network process
          // keeps them for later loads, and outlives the test while other
          // engines live) would hold the server's end: closing a TLS
          // connection waits for the client's goodbye, and the destructor
          // would wait without end.
          soup_message_headers_append(soup_server_message_get_response_headers(message), "Connection", "close");
          // One less than `sizeof` leaves out the terminating zero: "<title>secure</title>" takes
          // 22 bytes as an array and is sent as 21.
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, client ? withClient : body,
                                           client ? sizeof(withClient) - 1 : sizeof(body) - 1);
        },
        nullptr, nullptr);
    EXPECT_TRUE(soup_server_listen_local(server, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS), &error))
        << (error ? error->message : "");
    // The chosen port is known only now. If listening failed there is no URI and `url` stays
    // empty, which a test can check before loading.
    GSList* uris = soup_server_get_uris(server);
    if (uris != nullptr) {
      char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      // Tests append a path such as "page" directly, so this text has to end with a slash.
      url = text;
      g_free(text);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (error != nullptr) g_error_free(error);
  }
  ~SelfSignedServer() {
    soup_server_disconnect(server);
    g_object_unref(server);
  }
};

// Meets the self-signed certificate with three answers and compares the whole sequence of
// navigation steps, the trust offered to the delegate and the resulting error.
TEST(GtkWebViewChallenges, ACertificateErrorAsksTheDelegateWhichMayAllowTheLoadAgain) {
  using D = AuthChallengeDisposition;
  struct Case {
    const char* name;
    ChallengeDelegate::Answer answer;
    // Compared exactly. The second "start" of the allowed case is the load being made again once
    // the certificate is accepted.
    std::vector<std::string> steps;
  };
  // The last case uses the same disposition as the first but hands over a user and password, so it
  // is the kind of credential that decides.
  const Case cases[] = {
      {"allowed: the same load again", {D::useCredential, std::nullopt, true}, {"start", "start", "finish"}},
      {"default handling: the load fails", {D::performDefaultHandling, std::nullopt, false}, {"start", "fail"}},
      {"a login is no trust: the load fails", {D::useCredential, "secret", false}, {"start", "fail"}},
  };
  // Shared by the cases, so the same certificate comes up each time: the permission given in the
  // first case must not carry over to the next engine, where it is refused.
  SelfSignedServer server;
  ASSERT_FALSE(server.url.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChallengeFixture f;
    f.delegate->answers = {c.answer};
    f.view->loadRequest(URLRequest(*URL::fromString(server.url + "page")));
    // The count matters besides the ending: the allowed case waits for at least three steps, so an
    // early ending cannot cut the comparison short.
    ASSERT_TRUE(turnUntil([&] { return f.delegate->ended() && f.delegate->steps.size() >= c.steps.size(); }, webLimit));
    EXPECT_EQ(f.delegate->steps, c.steps);
    // One challenge even where the load starts twice: an accepted certificate is not asked about
    // again.
    ASSERT_EQ(f.delegate->challenges.size(), 1u);
    const auto& space = f.delegate->challenges[0].protectionSpace;
    EXPECT_EQ(space.authenticationMethod, NSURLAuthenticationMethodServerTrust);
    EXPECT_EQ(space.host, "127.0.0.1");
    EXPECT_EQ(space.protocol, "https");
    // The checks after this one dereference the trust, so a null one has to stop the test.
    ASSERT_NE(space.serverTrust, nullptr);
    ASSERT_EQ(space.serverTrust->certificateChain().size(), 1u);
    // Compares the DER bytes, which shows that the delegate sees the very certificate the server
    // was given.
    EXPECT_EQ(space.serverTrust->certificateChain()[0]->data(), server.certificate.der());
    EXPECT_EQ(space.serverTrust->hostName(), std::optional<std::string>("127.0.0.1"));
    if (c.steps.back() == "finish") {
      EXPECT_TRUE(turnUntil([&] { return f.view->title() == std::optional<std::string>("secure"); }, webLimit));
    } else {
      ASSERT_TRUE(f.delegate->error);
      EXPECT_EQ(f.delegate->error->code(), -1202);
    }
  }
}

// Runs two loads in the same view, first the login and then the certificate error, with a delegate
// that does not implement the challenge method.
TEST(GtkWebViewChallenges, WithoutADelegateALoginGoesOnWithoutCredentialsAndACertificateErrorFails) {
  // Refuses every request without looking at it, so "denied" is the only page this server can
  // give.
  LoopbackServer server([](LoopbackServer&, int connection, const std::string&) {
    LoopbackServer::send(connection, LoopbackServer::response(
                                         401, "<title>denied</title>",
                                         "Content-Type: text/html\r\nWWW-Authenticate: Basic realm=\"vault\"\r\n"));
  });
  ChallengeFixture f;
  auto recorder = f.delegate;
  // The navigation delegate answers nothing of challenges: its default.
  struct Quiet final : NavigationDelegate {
    // Only the two endings are forwarded, so the recorder sees no "start" here and its last step
    // is the ending itself.
    std::shared_ptr<ChallengeDelegate> steps;
    void didFinishNavigation(WebView& v, const std::shared_ptr<Navigation>& n) override {
      steps->didFinishNavigation(v, n);
    }
    void didFailProvisionalNavigation(WebView& v, const std::shared_ptr<Navigation>& n, const Error& e) override {
      steps->didFailProvisionalNavigation(v, n, e);
    }
  };
  auto quiet = std::make_shared<Quiet>();
  quiet->steps = recorder;
  // Replaces the fixture's delegate on the view; that one lives on as the recorder only.
  f.view->setNavigationDelegate(quiet);
  f.view->loadRequest(URLRequest(*URL::fromString(server.url("/door"))));
  ASSERT_TRUE(turnUntil([&] { return recorder->ended(); }, webLimit));
  EXPECT_EQ(recorder->steps.back(), "finish");
  EXPECT_TRUE(turnUntil([&] { return f.view->title() == std::optional<std::string>("denied"); }, webLimit));

  // The first load left "finish" as the last step, and the next wait would return at once on it.
  recorder->steps.clear();
  SelfSignedServer secure;
  f.view->loadRequest(URLRequest(*URL::fromString(secure.url)));
  ASSERT_TRUE(turnUntil([&] { return recorder->ended(); }, webLimit));
  EXPECT_EQ(recorder->steps.back(), "fail");
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->code(), -1202);
}

// Takes a load through two questions: the server's self-signed certificate first, then the client
// certificate, which the delegate looks up in a folder of identities. The page's title tells
// whether the server received it.
TEST(GtkWebViewChallenges, AClientCertificateIsTheIdentityTheDelegatePicksFromTheKeychain) {
  // The user's identity, issued by an authority the server knows, in a
  // private identities folder.
  const auto authority = TestCertificate::make({.commonName = "Client Authority", .isAuthority = true});
  // Signed by the authority above, whose certificate is all the server is given; it does not know
  // this one beforehand.
  const auto client = TestCertificate::make({.commonName = "Ada"}, &authority);
  // The process id keeps the folders of test runs going on at the same time apart.
  const auto home = std::filesystem::path(g_get_user_data_dir()) / ("tovel-identities-" + std::to_string(::getpid()));
  const auto identities = home / "identities";
  // The folder is set to mode 0700 and the identity file to 0600, since the file holds a private
  // key.
  std::filesystem::create_directories(identities);
  ::chmod(identities.c_str(), 0700);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // its mode is set and before it is read.
  std::ofstream(identities / "ada.pem") << client.keyPEM() << client.pem();
  ::chmod((identities / "ada.pem").c_str(), 0600);
  // Placed beside the identities folder, not in it, so the lookup does not come across it. It
  // holds the certificate without its key.
  std::ofstream(home / "authority.pem") << authority.pem();

  struct PickingDelegate final : NavigationDelegate {
    std::filesystem::path folder;
    std::vector<std::string> methods;
    void didReceiveAuthenticationChallenge(WebView&, const AuthenticationChallenge& challenge,
                                           ChallengeCompletionHandler handler) override {
      const auto& space = challenge.protectionSpace;
      methods.push_back(space.authenticationMethod);
      // The server is self-signed here as well, so it has to be accepted before the load can go on
      // to the client certificate.
      if (space.authenticationMethod == NSURLAuthenticationMethodServerTrust) {
        return handler(AuthChallengeDisposition::useCredential, Credential::forTrust(space.serverTrust));
      }
      // Any other kind of challenge is cancelled, so an unexpected one shows up as a missing
      // title.
      if (space.authenticationMethod != NSURLAuthenticationMethodClientCertificate) {
        return handler(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
      }
      EXPECT_EQ(space.host, "127.0.0.1");
      // The folder holds just the one identity written by the test, so the first one found is the
      // right one.
      const auto found = Keychain::copyAllIdentities(folder);
      if (found.identities.empty()) return handler(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
      const auto& identity = found.identities.front();
      // Only the client's own certificate is sent along; the server has the authority's from its
      // database.
      handler(AuthChallengeDisposition::useCredential,
              Credential::withIdentity(identity, {identity->certificate()}, URLCredentialPersistence::forSession));
    }
  };
  // Passing the authority's file is what makes the server ask for a client certificate.
  SelfSignedServer server(home / "authority.pem");
  ChallengeFixture f;
  auto delegate = std::make_shared<PickingDelegate>();
  delegate->folder = identities;
  f.view->setNavigationDelegate(delegate);
  f.view->loadRequest(URLRequest(*URL::fromString(server.url + "who")));
  // Expected, not asserted, so that a failure still reaches the removal of the folder at the end.
  EXPECT_TRUE(turnUntil([&] { return f.view->title() == std::optional<std::string>("client known"); }, webLimit))
      << f.view->title().value_or("(no title)");
  EXPECT_NE(std::find(delegate->methods.begin(), delegate->methods.end(),
                      std::string(NSURLAuthenticationMethodClientCertificate)),
            delegate->methods.end());
  std::filesystem::remove_all(home);
}

// Emits WebKit's signal for a certificate error by hand, with a null certificate, and checks that
// the load fails without a question to the delegate.
TEST(GtkWebViewChallenges, ACertificateWebKitCannotDescribeFailsItsLoadUnasked) {
  // The server holds the load open while WebKit reports a certificate error
  // without a certificate.
  LoopbackServer server([](LoopbackServer& s, int, const std::string&) { s.pause(std::chrono::seconds(30)); });
  ChallengeFixture f;
  // An answer that would accept a certificate is ready, so the failure cannot come from the
  // delegate refusing.
  f.delegate->answers = {{AuthChallengeDisposition::useCredential, std::nullopt, true}};
  const auto url = server.url("/slow");
  f.view->loadRequest(URLRequest(*URL::fromString(url)));
  // The load must have started and reached the server, so that the signal meets a load still in
  // progress.
  ASSERT_TRUE(turnUntil([&] { return !f.delegate->steps.empty() && server.requestCount() > 0; }, webLimit));
  gboolean handled = FALSE;
  // The last argument receives the handler's return value; true means the view dealt with the
  // error itself and the signal's default handling is skipped.
  g_signal_emit_by_name(f.view->webKitView(), "load-failed-with-tls-errors", url.c_str(), nullptr,
                        G_TLS_CERTIFICATE_UNKNOWN_CA, &handled);
  EXPECT_TRUE(handled);
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  EXPECT_EQ(f.delegate->steps.back(), "fail");
  EXPECT_EQ(f.delegate->error->code(), -1202);
  // The prepared answer was not used: no trust can be built without a certificate, so nothing was
  // asked.
  EXPECT_TRUE(f.delegate->challenges.empty());
  // The server may still be holding the request, so the view is told to give it up.
  f.view->stopLoading();
}

// Keeps the completion handler of a login challenge until the engine and view are gone, then calls
// it twice.
TEST(GtkWebViewChallenges, AChallengeKeptPastItsViewIsAnsweredWithoutHarm) {
  struct KeepingDelegate final : NavigationDelegate {
    // Storing the handler without calling it leaves the login open, and its copy is what outlives
    // the view.
    NavigationDelegate::ChallengeCompletionHandler kept;
    void didReceiveAuthenticationChallenge(WebView&, const AuthenticationChallenge&,
                                           ChallengeCompletionHandler handler) override {
      kept = std::move(handler);
    }
  };
  LoopbackServer server([](LoopbackServer&, int connection, const std::string&) {
    LoopbackServer::send(connection, LoopbackServer::response(
                                         401, "<title>denied</title>",
                                         "Content-Type: text/html\r\nWWW-Authenticate: Basic realm=\"vault\"\r\n"));
  });
  // Declared outside the block so that the delegate, and the handler in it, survive the fixture.
  auto delegate = std::make_shared<KeepingDelegate>();
  {
    // The end of this block destroys the view and then the engine while the challenge is still
    // unanswered.
    ChallengeFixture f;
    f.view->setNavigationDelegate(delegate);
    f.view->loadRequest(URLRequest(*URL::fromString(server.url("/door"))));
    ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(delegate->kept); }, webLimit));
  }
  // The first answer has no load left to act on and must simply return. The second must still
  // throw, so the rule of one answer does not depend on the view being alive.
  delegate->kept(AuthChallengeDisposition::useCredential,
                 Credential::withUser("tovel", "secret", URLCredentialPersistence::forSession));
  EXPECT_THROW(delegate->kept(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt), WebKitError);
}

}  // namespace TOVEL_UNITY_ID
