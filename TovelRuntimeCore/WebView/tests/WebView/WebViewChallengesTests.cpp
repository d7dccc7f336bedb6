/*
 * Tests how a web view settles authentication challenges, from small text helpers up to whole
 * decisions on a headless engine. The helper tests feed certificates and origins straight into the
 * conversion functions and compare the records, URLs and error names. The sandbox tests go the
 * full way: a challenge is put to the page driver, the controller asks a planned backend over
 * JSON, and the answer comes back as a disposition with an optional credential. Certificates come
 * from one shared chain, so a fingerprint computed here can be compared with the one reported. In
 * the sandbox a view must be opened before a challenge is started.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/URLCredentialStorage.hpp"
#include "TovelRuntimeCore/WebView/WebViewCertificates.hpp"
#include "TovelRuntimeCore/WebView/WebViewChallenges.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelTesting/CertificateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebContentsTestSupport.hpp"
#include "WebViewTestSandbox.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::AuthChallengeDisposition;
using platform::OSLogType;
using platform::SecCertificateRef;
using platform::testing::TestCertificate;

// Goes through the DER encoding, which holds the certificate alone; identities for client
// certificates are therefore built from PEM text that includes the key.
SecCertificateRef ref(const TestCertificate& certificate) { return platform::SecCertificate::fromDER(certificate.der()); }

/// A root, an intermediate under it and leaves under the intermediate, made
/// once per process.
struct TestChain {
  /// When the certificates were made (seconds since 1970), which their
  /// validity counts from.
  std::int64_t madeAt = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // Made without an issuer, so it signs itself. The members are initialised in the order they are
  // declared, and each certificate below takes the address of its issuer, so an issuer has to stay
  // above what it signs.
  TestCertificate root = TestCertificate::make({.commonName = "Test Root", .names = {{"O", "Roots"}}, .isAuthority = true});
  TestCertificate intermediate = TestCertificate::make(
      {.commonName = "Test Intermediate", .isAuthority = true, .serial = 2}, &root);
  // The organisation, country and serial number are set so that the record test can find them
  // again as "Maker", "DE" and "77".
  TestCertificate leaf = TestCertificate::make(
      {.commonName = "a.test", .names = {{"O", "Maker"}, {"C", "DE"}}, .dnsNames = {"a.test"}, .serial = 77}, &intermediate);
  // Valid from two hours to one hour before it was made, so it is already expired. Name and issuer
  // match the good leaf, which leaves the date as the only reason to reject it.
  TestCertificate expiredLeaf = TestCertificate::make(
      {.commonName = "a.test", .dnsNames = {"a.test"}, .notBeforeOffset = -7200, .notAfterOffset = -3600}, &intermediate);

  // The order is the certificate itself, its issuer, then the root. The record tests count
  // positions in this order, so position 2 is the root.
  std::vector<SecCertificateRef> chain(const TestCertificate& first) const {
    return {ref(first), ref(intermediate), ref(root)};
  }
  // Passes the test root as the only anchor. Without that argument the same chain ends as an
  // unknown authority, as the case "not in the system's store" shows.
  platform::SecTrustRef trust(const TestCertificate& first, const std::string& host) const {
    return platform::SecTrust::make(chain(first), host, std::vector<SecCertificateRef>{ref(root)});
  }
};

const TestChain& testChain() {
  // Built on first use and then shared, so every test in the process sees the same keys, serial
  // numbers and fingerprints. It is const because a change would reach the other tests.
  static const TestChain chain;
  return chain;
}

// Computes the expected fingerprint independently of the code under test: the SHA-256 of the DER
// bytes as upper-case hex pairs joined by colons.
std::string sha256Fingerprint(const std::vector<std::uint8_t>& der) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  std::string text;
  for (std::uint8_t byte : digest) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The text is empty only before the first byte, so a colon goes between pairs and not in front
    // of them.
    if (!text.empty()) text += ':';
    // The high four bits come first: byte 0xA3 gives index 10, 'A', and then index 3, '3'.
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

platform::AuthenticationChallenge challengeFor(std::string_view method, std::string host = "a.test", int port = 0) {
  platform::AuthenticationChallenge challenge;
  challenge.protectionSpace.host = std::move(host);
  challenge.protectionSpace.port = port;
  challenge.protectionSpace.protocol = "https";
  challenge.protectionSpace.authenticationMethod = std::string(method);
  return challenge;
}

platform::AuthenticationChallenge serverTrustChallenge(const TestCertificate& leaf) {
  auto challenge = challengeFor(platform::NSURLAuthenticationMethodServerTrust);
  // The trust is made for the same host that challengeFor uses by default, so the leaf decides the
  // outcome and not a host mismatch.
  challenge.protectionSpace.serverTrust = testChain().trust(leaf, "a.test");
  return challenge;
}

/// A custom (or built-in) web view on the headless engine, with a private
/// keychain folder, in private desktop folders.
class ChallengeSandbox : public ::testing::Test {
 protected:
  // The order matters: the desktop folders are redirected first, so that the bundle and the
  // keychain folder are set up with the private location already in force.
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    bundle_.emplace(folder_.path() / "app", "app.tovel.macos.store.sample");
    fs::create_directories(bundle_->resources() / "tovel-runtime");
    keychain_ = platform::Keychain::identitiesFolder();
    // The mode of a newly created directory depends on the umask, so it is set explicitly
    // afterwards to owner-only access.
    fs::create_directories(keychain_);
    ::chmod(keychain_.c_str(), 0700);
  }

  // May be called again within a test: the new controller and page driver replace the old ones. A
  // failed assertion in here returns from this function only, not from the calling test.
  void open(WebViewIdentifier id) {
    controller_ = WebViewController::make(std::move(id), std::nullopt, {}, {}, true, false);
    // The cast gives null if the controller's view does not belong to the headless engine, and no
    // page could then be driven.
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(controller_->webView());
    ASSERT_NE(view, nullptr);
    page_.emplace(view);
  }

  // The content is written as it stands, so the string may also hold binary PKCS#12 bytes. The
  // file name matters where a test checks the order of the candidates.
  void addIdentity(const std::string& name, const std::string& pem) {
    const fs::path path = keychain_ / name;
    // The temporary stream is closed at the end of this statement, so the whole content is on disk
    // before the mode is changed.
    std::ofstream(path) << pem;
    ::chmod(path.c_str(), 0600);
  }

  // Returns at once with an answer that is filled in later, which lets a test keep several
  // challenges open together. Needs open to have run, since it uses the page driver.
  std::shared_ptr<platform::PageAnswer<platform::ChallengeAnswer>> start(const platform::AuthenticationChallenge& c) {
    return page_->requestAuthentication(c);
  }
  static platform::ChallengeAnswer wait(const std::shared_ptr<platform::PageAnswer<platform::ChallengeAnswer>>& answer) {
    // Runs the main loop while waiting, so that work queued there can go on. After 20 real seconds
    // the expectation fails, but the test continues with whatever the answer holds.
    EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return answer->answered; }, std::chrono::seconds(20)));
    return answer->value;
  }
  platform::ChallengeAnswer ask(const platform::AuthenticationChallenge& challenge) { return wait(start(challenge)); }

  // Members are destroyed in reverse order, so the page and the controller go first and the
  // temporary folder they worked in goes last.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  // Captures from the construction of the fixture on, so a count on it covers the whole test and
  // not just the latest step.
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  testing::ScopedDevelopmentApp developmentApp_;
  fs::path keychain_;
  std::shared_ptr<WebViewController> controller_;
  std::optional<platform::HeadlessPageDriver> page_;
};

/// The params of the received requests named `method`.
std::vector<json::object> requestsOf(const json::array& received, std::string_view method) {
  // Keeps the order in which the requests arrived, so an index in the result matches the order of
  // the challenges in a test. A message without the expected fields makes at throw, which fails
  // the test.
  std::vector<json::object> params;
  for (const auto& message : received) {
    if (message.at("method").as_string() == method) params.push_back(message.at("params").as_object());
  }
  return params;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WebViewChallengeHelpers, LoginMethodsHaveSchemeNamesAndOthersKeepTheirText) {
  const std::vector<std::pair<std::string_view, std::string>> logins = {
      {platform::NSURLAuthenticationMethodHTTPBasic, "basic"},
      {platform::NSURLAuthenticationMethodHTTPDigest, "digest"},
      {platform::NSURLAuthenticationMethodNTLM, "ntlm"},
      {platform::NSURLAuthenticationMethodNegotiate, "negotiate"},
      {platform::NSURLAuthenticationMethodDefault, "default"},
  };
  for (const auto& [method, scheme] : logins) {
    EXPECT_TRUE(isLoginAuthenticationMethod(method)) << method;
    EXPECT_EQ(authSchemeName(method), scheme);
  }
  // The short text "HTTPBasic" is here to show that the whole method name has to match: it is no
  // login method and comes back unchanged.
  for (std::string_view other : {platform::NSURLAuthenticationMethodClientCertificate,
                                 platform::NSURLAuthenticationMethodServerTrust, std::string_view("HTTPBasic")}) {
    EXPECT_FALSE(isLoginAuthenticationMethod(other)) << other;
    EXPECT_EQ(authSchemeName(other), other);
  }
}

TEST(WebViewChallengeHelpers, OriginTextsAndChallengeURLs) {
  struct OriginCase {
    std::string protocol, host;
    int port;
    std::string text;
  };
  // A port is written only when it is positive and not the scheme's own: 443 vanishes for https
  // but stays for http, while 0 and -1 count as no port. An empty protocol with port 443 becomes
  // https, and a file origin without a host gets no closing slash.
  const std::vector<OriginCase> origins = {
      {"https", "a.test", 443, "https://a.test/"}, {"https", "a.test", 8443, "https://a.test:8443/"},
      {"http", "a.test", 0, "http://a.test/"},     {"http", "a.test", 80, "http://a.test/"},
      {"http", "a.test", 443, "http://a.test:443/"}, {"", "a.test", 443, "https://a.test/"},
      {"https", "a.test", -1, "https://a.test/"},  {"file", "", 0, "file://"},
  };
  for (const auto& entry : origins) {
    platform::SecurityOrigin origin;
    origin.protocol = entry.protocol;
    origin.host = entry.host;
    origin.port = entry.port;
    EXPECT_EQ(securityOriginString(origin), entry.text);
  }

  platform::ProtectionSpace space;
  space.host = "a.test";
  // With neither a protocol nor a port set, the scheme falls back to http.
  EXPECT_EQ(authenticationChallengeURL(std::nullopt, space), "http://a.test/");
  space.protocol = "https";
  space.port = 8443;
  EXPECT_EQ(authenticationChallengeURL(std::nullopt, space), "https://a.test:8443/");
  // A known request URL is returned whole, with path and query, although the space names port
  // 8443.
  EXPECT_EQ(authenticationChallengeURL(std::string("https://a.test/page?q=1"), space), "https://a.test/page?q=1");
  // With a host that cannot stand in a URL the text is still put together, unescaped. Port 8443 is
  // still set in the space but is missing from the expected result.
  space.host = "bad host";
  EXPECT_EQ(authenticationChallengeURL(std::nullopt, space), "https://bad host/");
}

TEST(WebViewCertificates, AChainBecomesNestedRecordsFilledFromEachCertificate) {
  const TestChain& chain = testChain();
  const auto leaf = certificateParams(chain.chain(chain.leaf), 0, "fallback.test");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->subject.commonName, "a.test");
  EXPECT_EQ(leaf->subject.organizations, std::vector<std::string>{"Maker"});
  EXPECT_EQ(leaf->subject.country, "DE");
  EXPECT_EQ(leaf->subjectName, "a.test");
  EXPECT_EQ(leaf->issuerName, "Test Intermediate");
  EXPECT_EQ(leaf->serialNumber, "77");
  EXPECT_EQ(leaf->fingerprint, sha256Fingerprint(chain.leaf.der()));
  // A SHA-256 digest has 32 bytes: 64 hex digits plus 31 colons make 95 characters.
  EXPECT_EQ(leaf->fingerprint.size(), 95u);
  // Made without offsets, the leaf is expected to start an hour before it was made and to end 30
  // days, or 2,592,000 seconds, after. The five seconds allow for the time between reading the
  // clock and making the certificates.
  EXPECT_NEAR(static_cast<double>(leaf->validStart), static_cast<double>(chain.madeAt - 3600), 5);
  EXPECT_NEAR(static_cast<double>(leaf->validExpiry), static_cast<double>(chain.madeAt + 30 * 86400), 5);

  // The PEM text: lines of 64 characters separated by CR LF between the
  // header and footer lines, decoding to the DER bytes.
  const std::string& pem = leaf->data;
  const std::string header = "-----BEGIN CERTIFICATE-----\n";
  const std::string footer = "\n-----END CERTIFICATE-----\n";
  ASSERT_EQ(pem.rfind(header, 0), 0u);
  // The lengths are unsigned, so the subtractions below would wrap round to huge values if the
  // text were shorter than its two frame lines.
  ASSERT_GT(pem.size(), header.size() + footer.size());
  ASSERT_EQ(pem.substr(pem.size() - footer.size()), footer);
  std::string body = pem.substr(header.size(), pem.size() - header.size() - footer.size());
  EXPECT_EQ(body.substr(64, 2), "\r\n");
  std::string base64;
  // Each step is 66 characters, 64 of text and 2 for CR LF, so the line ends drop out. The last
  // line may be shorter, as substr stops at the end of the string.
  for (std::size_t start = 0; start < body.size(); start += 66) base64 += body.substr(start, 64);
  platform::Data decoded;
  ASSERT_TRUE(platform::Data::fromBase64(base64, decoded));
  EXPECT_EQ(decoded.vector(), chain.leaf.der());

  // Leaf, intermediate, root; the root is last and has no successor; its
  // issuer falls back to its own subject's name.
  ASSERT_NE(leaf->issuerCert, nullptr);
  // These references point into records owned by the leaf's record, which has to stay alive while
  // they are used.
  const auto& intermediate = *leaf->issuerCert;
  EXPECT_EQ(intermediate.subjectName, "Test Intermediate");
  EXPECT_EQ(intermediate.issuerName, "Test Root");
  ASSERT_NE(intermediate.issuerCert, nullptr);
  const auto& root = *intermediate.issuerCert;
  EXPECT_EQ(root.subject.organizations, std::vector<std::string>{"Roots"});
  EXPECT_EQ(root.issuerCert, nullptr);
  EXPECT_EQ(root.issuerName, "Test Root");

  // The record at a later position starts there; past the end there is none.
  EXPECT_EQ(certificateParams(chain.chain(chain.leaf), 2, "x")->fingerprint, root.fingerprint);
  EXPECT_EQ(certificateParams(chain.chain(chain.leaf), 3, "x"), nullptr);
  EXPECT_EQ(certificateParams({}, 0, "x"), nullptr);

  // A certificate without a display name takes the fallback name; alone,
  // its issuer takes the same name.
  const TestCertificate unnamed = TestCertificate::make({.names = {{"C", "FR"}}});
  const auto alone = certificateParams({ref(unnamed)}, 0, "host.test");
  EXPECT_EQ(alone->subjectName, "host.test");
  EXPECT_EQ(alone->issuerName, "host.test");
  // The certificate signed itself, so its issuer entries are its own subject entries, and the
  // country FR shows up on both sides.
  EXPECT_EQ(alone->issuer.country, "FR");
  EXPECT_EQ(alone->issuerCert, nullptr);
}

TEST(WebViewCertificates, PrincipalsAndDatesFollowTheirEntries) {
  using Entry = platform::CertificateNameEntry;
  // Repeated entries are treated in two ways. For the common name and the locality the first one
  // wins, "first" and "L1", while the organisations are collected over all entries in order: O1
  // and O2 from one, then O3 from another.
  const std::vector<Entry> entries = {{std::string(platform::kSecOIDCommonName), {"first"}},
                                      {std::string(platform::kSecOIDOrganizationName), {"O1", "O2"}},
                                      {"1.2.840.113549.1.9.1", {"mail@a.test"}},
                                      {std::string(platform::kSecOIDCommonName), {"second"}},
                                      {std::string(platform::kSecOIDOrganizationName), {"O3"}},
                                      {std::string(platform::kSecOIDLocalityName), {"L1"}},
                                      {std::string(platform::kSecOIDLocalityName), {"L2"}}};
  const auto principal = certificatePrincipal(entries, "fallback");
  EXPECT_EQ(principal.commonName, "first");
  EXPECT_EQ(principal.organizations, (std::vector<std::string>{"O1", "O2", "O3"}));
  EXPECT_EQ(principal.locality, "L1");
  EXPECT_EQ(principal.country, "");
  // Missing entries give the fallback as common name; an empty list gives no organisations.
  EXPECT_EQ(certificatePrincipal(std::nullopt, "fallback").commonName, "fallback");
  EXPECT_EQ(certificatePrincipal(std::vector<Entry>{}, "fallback").organizations.size(), 0u);

  // Dates come in as seconds since the start of 2001 and go out as seconds since 1970, which lie
  // 978307200 apart.
  EXPECT_EQ(certificateDateValue(0.0), 978307200);
  // Fractions are rounded down and not towards zero: -0.5 becomes -1, hence 978307199, and 10.9
  // becomes 10.
  EXPECT_EQ(certificateDateValue(-0.5), 978307199);
  EXPECT_EQ(certificateDateValue(10.9), 978307210);
  EXPECT_EQ(certificateDateValue(std::nullopt), 0);
  // A value far beyond the range of a 64-bit integer gives 0, the same as a missing date, instead
  // of an undefined conversion.
  EXPECT_EQ(certificateDateValue(1e300), 0);
}

TEST(WebViewCertificates, TrustResultsNameTheNetworkError) {
  const TestChain& chain = testChain();
  // A root unrelated to the chain. Used as the only anchor, it makes a well-formed and current
  // chain fail for its authority alone.
  const TestCertificate stranger = TestCertificate::make({.commonName = "Stranger Root", .isAuthority = true});
  struct Case {
    const char* name;
    platform::SecTrustRef trust;
    TrustEvaluationSummary summary;
  };
  // Each failing case differs from the trusted one in a single respect, so the expected name and
  // code can be traced to that cause. The last field is true only for the trusted chain.
  const std::vector<Case> cases = {
      {"trusted", chain.trust(chain.leaf, "a.test"), {"OK", 0, true}},
      {"expired", chain.trust(chain.expiredLeaf, "a.test"), {"net::ERR_CERT_DATE_INVALID", -201, false}},
      {"host mismatch", chain.trust(chain.leaf, "b.test"), {"net::ERR_CERT_COMMON_NAME_INVALID", -200, false}},
      {"unknown authority",
       platform::SecTrust::make(chain.chain(chain.leaf), "a.test", std::vector<SecCertificateRef>{ref(stranger)}),
       {"net::ERR_CERT_AUTHORITY_INVALID", -202, false}},
      {"not in the system's store", platform::SecTrust::make(chain.chain(chain.leaf), "a.test"),
       {"net::ERR_CERT_AUTHORITY_INVALID", -202, false}},
      {"empty chain", platform::SecTrust::make({}, "a.test"), {"net::ERR_CERT_AUTHORITY_INVALID", -202, false}},
  };
  for (const auto& entry : cases) EXPECT_EQ(serverTrustEvaluation(*entry.trust), entry.summary) << entry.name;
  // An evaluation that failed without giving a cause is reported as an unknown authority.
  EXPECT_EQ(trustEvaluationSummary(platform::TrustEvaluation{false, std::nullopt, ""}),
            (TrustEvaluationSummary{"net::ERR_CERT_AUTHORITY_INVALID", -202, false}));
}

TEST(WebViewCertificates, KeychainCandidatesKeepTheirOrderAndAFailedQueryIsLogged) {
  pelmora::testing::LogCapture logs;
  const TestChain& chain = testChain();
  const TestCertificate unnamed = TestCertificate::make({.names = {{"C", "FR"}}});
  platform::IdentityQuery query;
  query.status = platform::errSecSuccess;
  // The PEM text also carries the root, but the candidate is expected to hold the leaf alone: one
  // certificate in its chain and no issuer record.
  query.identities = {platform::SecIdentity::fromPEM(chain.leaf.keyPEM() + chain.leaf.pem() + chain.root.pem()),
                      platform::SecIdentity::fromPEM(unnamed.keyPEM() + unnamed.pem())};
  const auto candidates = clientCertificateIdentities(query, "a.test");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].identity, query.identities[0]);
  EXPECT_EQ(candidates[0].certificate->fingerprint, sha256Fingerprint(chain.leaf.der()));
  EXPECT_EQ(candidates[0].certificate->issuerCert, nullptr);
  ASSERT_EQ(candidates[0].certificateChain.size(), 1u);
  EXPECT_EQ(candidates[0].certificateChain[0]->data(), chain.leaf.der());
  // This certificate has no common name, so the host that asked for it is shown instead.
  EXPECT_EQ(candidates[1].certificate->subjectName, "a.test");

  // A query without identities that did not fail is an ordinary empty result and must not be
  // logged; only the failed status below is.
  EXPECT_TRUE(clientCertificateIdentities(platform::IdentityQuery{}, "a.test").empty());
  EXPECT_EQ(logs.count(OSLogType::default_, "Failed to enumerate client certificate identities"), 0u);
  EXPECT_TRUE(clientCertificateIdentities(platform::IdentityQuery{platform::errSecInvalidKeychain, {}}, "a.test").empty());
  ASSERT_EQ(logs.count(OSLogType::default_, "Failed to enumerate client certificate identities"), 1u);
  const std::string line = logs.texts().back();
  // The line has to give both the numeric status, -25295 for errSecInvalidKeychain, and the host,
  // so that the failure can be traced to a site.
  EXPECT_NE(line.find("-25295"), std::string::npos) << line;
  EXPECT_NE(line.find("a.test"), std::string::npos) << line;
}

// The stages share one backend whose received requests are counted at the end. An extra challenge
// in any stage changes those totals and the indexes used to pick requests out.
TEST_F(ChallengeSandbox, ACertificateChallengePassesEachStageWithTheBackendsAnswer) {
  testing::WebContentsBackend backend;
  open(WebViewIdentifier::custom("w1"));
  const TestChain& chain = testChain();

  // Server trust: the backend hears of trusted chains too and decides.
  backend.plan(R"({"webContents:certificate-error-policy":{"result":{"cancel":false}}})");
  const auto trust = serverTrustChallenge(chain.leaf);
  const platform::ChallengeAnswer accepted = ask(trust);
  EXPECT_EQ(accepted.disposition, AuthChallengeDisposition::useCredential);
  ASSERT_TRUE(accepted.credential);
  // The credential must carry the very trust object of the challenge, not one rebuilt from the
  // certificates.
  EXPECT_EQ(accepted.credential->trust, trust.protectionSpace.serverTrust);
  backend.plan(R"({"webContents:certificate-error-policy":{"result":{"cancel":true}}})");
  EXPECT_EQ(ask(trust).disposition, AuthChallengeDisposition::cancelAuthenticationChallenge);
  EXPECT_EQ(ask(serverTrustChallenge(chain.expiredLeaf)).disposition,
            AuthChallengeDisposition::cancelAuthenticationChallenge);

  // Client certificates: the candidates in the keychain's order; the pick
  // matches without regard to case.
  const TestCertificate other = TestCertificate::make({.commonName = "Other Client"});
  addIdentity("1-leaf.pem", chain.leaf.keyPEM() + chain.leaf.pem());
  // PKCS#12 data is binary and may contain zero bytes, so the string is built from a range and not
  // from a character pointer.
  addIdentity("2-other.p12", [&] {
    const auto bytes = other.pkcs12();
    return std::string(bytes.begin(), bytes.end());
  }());
  std::string picked = sha256Fingerprint(other.der());
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : picked) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  backend.plan(R"({"webContents:select-client-certificate-policy":{"result":{"cancel":false,"selectedFingerprint":")" +
               picked + R"("}}})");
  const auto clientChallenge = challengeFor(platform::NSURLAuthenticationMethodClientCertificate, "a.test", 0);
  const platform::ChallengeAnswer presented = ask(clientChallenge);
  EXPECT_EQ(presented.disposition, AuthChallengeDisposition::useCredential);
  ASSERT_TRUE(presented.credential && presented.credential->identity);
  EXPECT_EQ(presented.credential->identity->certificate()->data(), other.der());
  ASSERT_EQ(presented.credential->certificates.size(), 1u);
  EXPECT_EQ(presented.credential->certificates[0]->data(), other.der());
  EXPECT_EQ(presented.credential->persistence, platform::URLCredentialPersistence::forSession);
  // Three refusals: a fingerprint that fits no candidate, no fingerprint at all, and a cancel that
  // must win although the fingerprint given with it is valid.
  for (const char* answer : {R"({"cancel":false,"selectedFingerprint":"00:11"})", R"({"cancel":false})",
                             R"({"cancel":true,"selectedFingerprint":")"}) {
    std::string result = answer;
    // Only the third text ends in an open quote, so only it gets the fingerprint and the closing
    // characters; the other two already end in a brace.
    if (result.back() == '"') result += picked + "\"}";
    backend.plan(R"({"webContents:select-client-certificate-policy":{"result":)" + result + "}}");
    EXPECT_EQ(ask(clientChallenge).disposition, AuthChallengeDisposition::cancelAuthenticationChallenge) << result;
  }

  // Logins: a user name with or without a password; none cancels.
  auto login = challengeFor(platform::NSURLAuthenticationMethodHTTPBasic, "a.test", 8080);
  login.protectionSpace.protocol = "http";
  login.protectionSpace.isProxy = true;
  backend.plan(R"({"webContents:login-policy":{"result":{"cancel":false,"username":"ann"}}})");
  const platform::ChallengeAnswer user = ask(login);
  EXPECT_EQ(user.disposition, AuthChallengeDisposition::useCredential);
  ASSERT_TRUE(user.credential);
  EXPECT_EQ(user.credential->user, "ann");
  EXPECT_EQ(user.credential->password, "");
  EXPECT_EQ(user.credential->persistence, platform::URLCredentialPersistence::forSession);
  // A different realm and method make a different protection space, so this login is remembered
  // next to the first one and does not replace it.
  login.protectionSpace.realm = "zone";
  login.protectionSpace.authenticationMethod = platform::NSURLAuthenticationMethodHTTPDigest;
  backend.plan(R"({"webContents:login-policy":{"result":{"cancel":false,"username":"ann","password":"pw"}}})");
  EXPECT_EQ(ask(login).credential->password, "pw");
  // A password alone is not enough for a login, even when the backend did not cancel.
  backend.plan(R"({"webContents:login-policy":{"result":{"cancel":false,"password":"pw"}}})");
  EXPECT_EQ(ask(login).disposition, AuthChallengeDisposition::cancelAuthenticationChallenge);

  // The logins used are remembered process-wide by protection space, the
  // client certificate is not.
  auto& credentials = platform::URLCredentialStorage::shared();
  // Rebuilds the space of the first login by taking back the realm and the method that were
  // changed after it.
  auto firstSpace = login.protectionSpace;
  firstSpace.realm.reset();
  firstSpace.authenticationMethod = platform::NSURLAuthenticationMethodHTTPBasic;
  ASSERT_EQ(credentials.credentialsForProtectionSpace(firstSpace).count("ann"), 1u);
  EXPECT_EQ(credentials.credentialsForProtectionSpace(login.protectionSpace).at("ann").password, "pw");
  EXPECT_TRUE(credentials.credentialsForProtectionSpace(clientChallenge.protectionSpace).empty());
  // The storage outlives this test, so both logins are removed to keep them from answering
  // challenges in later ones.
  for (const auto& space : {firstSpace, login.protectionSpace}) {
    credentials.removeCredential(platform::Credential::withUser("ann", "", platform::URLCredentialPersistence::none),
                                 space);
  }

  // Another method goes to the engine's default handling unasked.
  EXPECT_EQ(ask(challengeFor("NSURLAuthenticationMethodHTMLForm")).disposition,
            AuthChallengeDisposition::performDefaultHandling);

  const json::array received = backend.received();
  const auto certificates = requestsOf(received, "webContents:certificate-error-policy");
  // One accepted, one cancelled and one expired chain, in that order; the expired one is therefore
  // at index 2.
  ASSERT_EQ(certificates.size(), 3u);
  const json::object& first = certificates[0];
  EXPECT_EQ(first.at("windowId"), json::value("w1"));
  EXPECT_EQ(first.at("url"), json::value("https://a.test/"));
  EXPECT_EQ(first.at("hostname"), json::value("a.test"));
  EXPECT_EQ(first.at("error"), json::value("OK"));
  EXPECT_EQ(first.at("errorCode"), json::value(0));
  EXPECT_EQ(first.at("isIssuedByKnownRoot"), json::value(true));
  EXPECT_EQ(first.at("isMainFrame"), json::value(true));
  EXPECT_EQ(first.at("certificate"), first.at("validatedCertificate"));
  const json::object& leafRecord = first.at("certificate").as_object();
  EXPECT_EQ(leafRecord.at("fingerprint"), json::value(sha256Fingerprint(chain.leaf.der())));
  EXPECT_EQ(leafRecord.at("issuerCert").at("issuerCert").at("subjectName"), json::value("Test Root"));
  // The key is left out at the end of the chain, not sent as null.
  EXPECT_FALSE(leafRecord.at("issuerCert").at("issuerCert").as_object().contains("issuerCert"));
  EXPECT_EQ(certificates[2].at("error"), json::value("net::ERR_CERT_DATE_INVALID"));
  EXPECT_EQ(certificates[2].at("errorCode"), json::value(-201));
  EXPECT_EQ(certificates[2].at("isIssuedByKnownRoot"), json::value(false));

  const auto selections = requestsOf(received, "webContents:select-client-certificate-policy");
  // One successful pick and the three refusals.
  ASSERT_EQ(selections.size(), 4u);
  EXPECT_EQ(selections[0].at("url"), json::value("https://a.test/"));
  const json::array& list = selections[0].at("certificateList").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("subjectName"), json::value("a.test"));
  // Candidates are sent without issuers, unlike the server's certificate above.
  EXPECT_FALSE(list[0].as_object().contains("issuerCert"));
  EXPECT_EQ(list[1].at("subjectName"), json::value("Other Client"));

  const auto logins = requestsOf(received, "webContents:login-policy");
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[0].at("url"), json::value("http://a.test:8080/"));
  EXPECT_EQ(logins[0].at("osProcessId"), json::value(controller_->webProcessIdentifier()));
  // The first login had no realm, and it is sent as an empty string so that the field is still
  // present.
  EXPECT_EQ(logins[0].at("authInfo"),
            json::parse(R"({"isProxy":true,"scheme":"basic","host":"a.test","port":8080,"realm":""})"));
  EXPECT_EQ(logins[1].at("authInfo").at("scheme"), json::value("digest"));
  EXPECT_EQ(logins[1].at("authInfo").at("realm"), json::value("zone"));
  // Three certificate, four selection and three login requests make ten, so the HTML form
  // challenge caused none.
  EXPECT_EQ(received.size(), 10u);
}

TEST_F(ChallengeSandbox, EachDecisionFallsBackOnAnErrorAMalformedAnswerAndATimeOut) {
  testing::WebContentsBackend backend;
  open(WebViewIdentifier::custom("w1"));
  const TestChain& chain = testChain();
  addIdentity("leaf.pem", chain.leaf.keyPEM() + chain.leaf.pem());
  const auto trust = serverTrustChallenge(chain.leaf);
  const auto client = challengeFor(platform::NSURLAuthenticationMethodClientCertificate);
  const auto login = challengeFor(platform::NSURLAuthenticationMethodNegotiate);
  struct Kind {
    // A reference and not a copy, so the challenge must outlive the table; here all three are
    // locals of the test declared before it.
    const platform::AuthenticationChallenge& challenge;
    std::string method;
    std::string failure;
    // The fallbacks differ: a server's trust goes back to the engine's own evaluation, while
    // client certificates and logins are cancelled.
    AuthChallengeDisposition fallback;
  };
  const std::vector<Kind> kinds = {
      {trust, "webContents:certificate-error-policy", "Failed to resolve webContents certificate policy",
       AuthChallengeDisposition::performDefaultHandling},
      {client, "webContents:select-client-certificate-policy",
       "Failed to resolve webContents client certificate policy", AuthChallengeDisposition::cancelAuthenticationChallenge},
      {login, "webContents:login-policy", "Failed to resolve webContents login policy",
       AuthChallengeDisposition::cancelAuthenticationChallenge},
  };
  // Gives all three methods the same recipe in one plan, so no method keeps the answer of an
  // earlier round.
  auto planAll = [&](const std::string& recipe) {
    json::object plan;
    for (const auto& kind : kinds) plan[kind.method] = json::parse(recipe);
    backend.plan(json::serialize(plan));
  };
  // A backend error, a "cancel" of the wrong type, and an answer that has a fingerprint and a user
  // name but no "cancel". The last shows that a missing "cancel" is not read as false.
  for (const std::string recipe : {R"({"error":{"message":"no handler","code":7}})", R"({"result":{"cancel":"false"}})",
                                   R"({"result":{"selectedFingerprint":"AB","username":"ann"}})"}) {
    planAll(recipe);
    for (const auto& kind : kinds) {
      // A fresh capture for each challenge, so the count of one belongs to this challenge alone.
      pelmora::testing::LogCapture logs;
      const platform::ChallengeAnswer answer = ask(kind.challenge);
      EXPECT_EQ(answer.disposition, kind.fallback) << recipe << ": " << kind.method;
      EXPECT_FALSE(answer.credential) << recipe << ": " << kind.method;
      ASSERT_EQ(logs.count(OSLogType::default_, kind.failure), 1u) << recipe << ": " << kind.method;
      const std::string line = logs.texts().back();
      EXPECT_NE(line.find("https://a.test/"), std::string::npos) << line;
      EXPECT_NE(line.find("w1"), std::string::npos) << line;
    }
  }

  // Silence: each challenge waits its 30 seconds on the clock, then falls back.
  planAll(R"("silence")");
  // Set up before the challenges start, so that their time-outs are measured on it and the test
  // need not wait 30 real seconds.
  platform::ManualClock clock;
  std::vector<std::shared_ptr<platform::PageAnswer<platform::ChallengeAnswer>>> waiting;
  // All three are started without waiting, since waiting for the first would block before the
  // clock could be moved on.
  for (const auto& kind : kinds) waiting.push_back(start(kind.challenge));
  // Besides the three requests' time-outs, the custom web view's
  // responsiveness monitor sleeps on the clock too, once its tick that
  // began on the real clock has passed; on a loaded machine it may find the
  // page slow and start a wait of its own as well.
  testing::runMainUntil([&] { return clock.pendingSleeperCount() >= kinds.size() + 1; });
  clock.advance(std::chrono::seconds(29));
  // Gives a time-out that fired too early the chance to deliver its answer; otherwise the check
  // that nothing is answered after 29 seconds would prove little.
  platform::testing::drainMainActor(2);
  for (const auto& answer : waiting) EXPECT_FALSE(answer->answered);
  // Completes the 30 seconds, 29 + 1, at which each challenge has to fall back.
  clock.advance(std::chrono::seconds(1));
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    EXPECT_EQ(wait(waiting[index]).disposition, kinds[index].fallback) << kinds[index].method;
  }
}

TEST_F(ChallengeSandbox, ChallengesTheBackendCannotJudgeNeverReachIt) {
  testing::WebContentsBackend backend;
  const TestChain& chain = testChain();
  addIdentity("leaf.pem", chain.leaf.keyPEM() + chain.leaf.pem());
  // Later steps pick from this list by position: 0 is the server trust and 1 the client
  // certificate.
  const std::vector<platform::AuthenticationChallenge> every = {
      serverTrustChallenge(chain.leaf), challengeFor(platform::NSURLAuthenticationMethodClientCertificate),
      challengeFor(platform::NSURLAuthenticationMethodHTTPBasic)};

  // The built-in web views leave every challenge to the engine.
  open(WebViewIdentifier::main());
  for (const auto& challenge : every) {
    const platform::ChallengeAnswer answer = ask(challenge);
    EXPECT_EQ(answer.disposition, AuthChallengeDisposition::performDefaultHandling);
    EXPECT_FALSE(answer.credential);
  }

  // A server-trust challenge without a trust object or with an empty chain
  // has nothing to report; an empty keychain cancels a client-certificate
  // challenge at once.
  open(WebViewIdentifier::custom("w1"));
  auto withoutTrust = challengeFor(platform::NSURLAuthenticationMethodServerTrust);
  EXPECT_EQ(ask(withoutTrust).disposition, AuthChallengeDisposition::performDefaultHandling);
  // Now a trust object exists but holds no certificate, so there is still no record to send.
  withoutTrust.protectionSpace.serverTrust = platform::SecTrust::make({}, "a.test");
  EXPECT_EQ(ask(withoutTrust).disposition, AuthChallengeDisposition::performDefaultHandling);
  // Takes away the only identity, so the challenge below finds no candidates and there is no
  // choice to put to the backend.
  fs::remove(keychain_ / "leaf.pem");
  EXPECT_EQ(ask(every[1]).disposition, AuthChallengeDisposition::cancelAuthenticationChallenge);
  // Covers all the challenges so far, on both the built-in and the custom view.
  EXPECT_EQ(backend.received().size(), 0u);

  // Without a backend: one warning, then the engine's own trust decision.
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  EXPECT_EQ(ask(every[0]).disposition, AuthChallengeDisposition::performDefaultHandling);
  // The fixture's capture spans the whole test, so a count of one also shows that the earlier
  // server-trust challenges logged no such failure.
  EXPECT_EQ(logs_.count(OSLogType::default_, "Failed to resolve webContents certificate policy"), 1u);
}

}  // namespace tovel
