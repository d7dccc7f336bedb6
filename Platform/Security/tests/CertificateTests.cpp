/*
 * Checks how certificates and identities are read and how SecTrust judges them, using certificates
 * generated on the spot. They are turned from DER, PEM or PKCS#12 into the platform's types, whose
 * values or status codes are then compared. Validity periods are offsets in seconds from now, so
 * the results do not depend on the calendar. The trust tests sign their leaves with a root of
 * their own and pass it as the anchor, apart from cases that deliberately give another anchor,
 * none, or the system's store.
 */
#include "Platform/Security/Certificate.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Security/Trust.hpp"
#include "TovelTesting/CertificateTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::TestCertificate;

// Seconds on the CFAbsoluteTime scale that notBefore and notAfter use, made from the Unix clock by
// subtracting the distance between the two epochs.
double absoluteNow() { return static_cast<double>(std::time(nullptr) - kCFAbsoluteTimeIntervalSince1970); }

// The two O entries must stay apart and keep their places around OU, so a reader that groups names
// by type would fail. The issuer name must come from the root that signed, not from the leaf's own
// subject.
TEST(CertificateTest, TheFiveValuesAreReadFromTheCertificate) {
  const TestCertificate root = TestCertificate::make({.commonName = "Test Root", .isAuthority = true});
  const TestCertificate leaf = TestCertificate::make(
      {.commonName = "a.test",
       .names = {{"O", "Maker"}, {"OU", "Unit One"}, {"O", "Second"}, {"L", "Köln"}, {"C", "DE"}},
       .serial = 1234567890123L,
       .notBeforeOffset = -7200,
       .notAfterOffset = 86400},
      &root);
  const SecCertificateRef certificate = SecCertificate::fromDER(leaf.der());
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(certificate->data(), leaf.der());
  EXPECT_EQ(certificate->subjectSummary(), "a.test");

  const CertificateValues& values = certificate->values();
  const std::vector<CertificateNameEntry> subject = {{std::string(kSecOIDCommonName), {"a.test"}},
                                                     {std::string(kSecOIDOrganizationName), {"Maker"}},
                                                     {std::string(kSecOIDOrganizationalUnitName), {"Unit One"}},
                                                     {std::string(kSecOIDOrganizationName), {"Second"}},
                                                     {std::string(kSecOIDLocalityName), {"Köln"}},
                                                     {std::string(kSecOIDCountryName), {"DE"}}};
  EXPECT_EQ(values.subjectName, subject);
  EXPECT_EQ(values.issuerName,
            (std::vector<CertificateNameEntry>{{std::string(kSecOIDCommonName), {"Test Root"}}}));
  EXPECT_EQ(values.serialNumber, "1234567890123");
  // Both dates are optional; checking them first keeps the dereferences below valid.
  ASSERT_TRUE(values.notBefore && values.notAfter);
  // Five seconds of slack cover the time between making the certificate and reading the clock
  // here: a leaf made at T starts at T - 7200, while by now the clock may say T + 1.
  EXPECT_NEAR(*values.notBefore, absoluteNow() - 7200, 5);
  EXPECT_NEAR(*values.notAfter, absoluteNow() + 86400, 5);
}

// Without a common name the summary is the organization, even when a unit stands before it; a
// country alone gives no summary.
TEST(CertificateTest, TheSummaryFallsBackToTheOrganizationAndThenToNothing) {
  const TestCertificate organization = TestCertificate::make({.names = {{"OU", "Unit"}, {"O", "Maker"}}});
  EXPECT_EQ(SecCertificate::fromDER(organization.der())->subjectSummary(), "Maker");
  const TestCertificate unnamed = TestCertificate::make({.names = {{"C", "DE"}}});
  EXPECT_EQ(SecCertificate::fromDER(unnamed.der())->subjectSummary(), std::nullopt);
}

TEST(CertificateTest, PEMTextGivesEveryCertificateAndBrokenInputGivesNone) {
  const TestCertificate a = TestCertificate::make({.commonName = "a"});
  const TestCertificate b = TestCertificate::make({.commonName = "b"});
  // The private key block between the two certificates must be passed over without ending the
  // search.
  const auto both = SecCertificate::fromPEM(a.pem() + a.keyPEM() + b.pem());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]->subjectSummary(), "a");
  EXPECT_EQ(both[1]->subjectSummary(), "b");

  // Cut in half, the data is shorter than its outer DER length promises.
  std::vector<std::uint8_t> truncated = a.der();
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(SecCertificate::fromDER(truncated), nullptr);
  // One byte after a complete certificate is refused too: the data must be exactly one
  // certificate.
  std::vector<std::uint8_t> trailing = a.der();
  trailing.push_back(0);
  EXPECT_EQ(SecCertificate::fromDER(trailing), nullptr);
  EXPECT_TRUE(SecCertificate::fromPEM("no certificate here").empty());
}

TEST(CertificateTest, IdentitiesComeFromUnencryptedPEMAndPKCS12) {
  const TestCertificate root = TestCertificate::make({.commonName = "Root", .isAuthority = true});
  const TestCertificate client = TestCertificate::make({.commonName = "Client"}, &root);

  // The key may come before or after its certificate; other certificates
  // become the chain.
  const SecIdentityRef fromPEM = SecIdentity::fromPEM(root.pem() + client.keyPEM() + client.pem());
  // The root stands first in the text, yet the client must become the identity, since the key
  // belongs to it.
  EXPECT_EQ(fromPEM->certificate()->data(), client.der());
  ASSERT_EQ(fromPEM->chain().size(), 1u);
  EXPECT_EQ(fromPEM->chain()[0]->data(), root.der());
  EXPECT_FALSE(fromPEM->privateKeyData().empty());

  const SecIdentityRef fromArchive = SecIdentity::fromPKCS12(client.pkcs12({&root}));
  EXPECT_EQ(fromArchive->certificate()->data(), client.der());
  ASSERT_EQ(fromArchive->chain().size(), 1u);
  // The same key must give the same bytes from both containers, so callers need not know where an
  // identity came from.
  EXPECT_EQ(fromArchive->privateKeyData(), fromPEM->privateKeyData());

  // Each text breaks one condition for an identity: a readable key, a readable certificate, and
  // that the two belong together.
  struct Broken {
    const char* name;
    std::string pem;
  };
  const std::vector<Broken> broken = {
      {"no key", client.pem()},
      {"no certificate", client.keyPEM()},
      {"encrypted key", client.encryptedKeyPEM() + client.pem()},
      {"key of another certificate", root.keyPEM() + client.pem()},
      {"broken certificate", client.keyPEM() + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& entry : broken) {
    EXPECT_THROW(SecIdentity::fromPEM(entry.pem), std::runtime_error) << entry.name;
  }
  // An archive locked with a password is refused, and bare certificate DER does not pass for an
  // archive.
  EXPECT_THROW(SecIdentity::fromPKCS12(client.pkcs12({}, "secret")), std::runtime_error);
  EXPECT_THROW(SecIdentity::fromPKCS12(client.der()), std::runtime_error);
}

// One root signs all four leaves; dates, names, hosts and anchors vary from case to case, so that
// the status shows which check failed.
TEST(TrustTest, EvaluationNamesTheFirstFault) {
  const TestCertificate root = TestCertificate::make({.commonName = "Root", .isAuthority = true});
  const TestCertificate other = TestCertificate::make({.commonName = "Other Root", .isAuthority = true});
  const TestCertificate leaf = TestCertificate::make({.commonName = "a.test", .dnsNames = {"a.test"}}, &root);
  // Valid from a day ago until an hour ago (-86400 to -3600): the period is well formed, but over.
  const TestCertificate expired = TestCertificate::make(
      {.commonName = "a.test", .dnsNames = {"a.test"}, .notBeforeOffset = -86400, .notAfterOffset = -3600}, &root);
  // Starts an hour from now, so the end date is fine and the start alone is at fault.
  const TestCertificate early = TestCertificate::make(
      {.commonName = "a.test", .dnsNames = {"a.test"}, .notBeforeOffset = 3600, .notAfterOffset = 86400}, &root);
  const TestCertificate loopback = TestCertificate::make(
      {.commonName = "localhost", .dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1", "::1"}}, &root);
  // The chain holds the leaf alone, so the verifier has to find the issuer among the anchors.
  auto chain = [](const TestCertificate& certificate) {
    return std::vector<SecCertificateRef>{SecCertificate::fromDER(certificate.der())};
  };
  const std::vector<SecCertificateRef> anchors = {SecCertificate::fromDER(root.der())};

  struct Case {
    const char* name;
    SecTrustRef trust;
    // Empty means that the chain must be trusted.
    std::optional<OSStatus> code;
  };
  const std::vector<Case> cases = {
      {"trusted", SecTrust::make(chain(leaf), "a.test", anchors), std::nullopt},
      {"no host check", SecTrust::make(chain(leaf), std::nullopt, anchors), std::nullopt},
      {"expired", SecTrust::make(chain(expired), "a.test", anchors), errSecCertificateExpired},
      {"not valid yet", SecTrust::make(chain(early), "a.test", anchors), errSecCertificateNotValidYet},
      {"other host", SecTrust::make(chain(leaf), "b.test", anchors), errSecHostNameMismatch},
      {"address", SecTrust::make(chain(loopback), "127.0.0.1", anchors), std::nullopt},
      {"IPv6 address", SecTrust::make(chain(loopback), "::1", anchors), std::nullopt},
      {"other address", SecTrust::make(chain(loopback), "127.0.0.2", anchors), errSecHostNameMismatch},
      {"address as a DNS name", SecTrust::make(chain(leaf), "127.0.0.1", anchors), errSecHostNameMismatch},
      {"unknown authority", SecTrust::make(chain(leaf), "a.test", std::vector{SecCertificate::fromDER(other.der())}),
       errSecNotTrusted},
      {"system store", SecTrust::make(chain(leaf), "a.test"), errSecNotTrusted},
      {"empty chain", SecTrust::make({}, "a.test", anchors), errSecParam},
  };
  for (const auto& entry : cases) {
    const TrustEvaluation result = entry.trust->evaluate();
    // With no expected code, !entry.code is true, so one column states both the verdict and the
    // status.
    EXPECT_EQ(result.trusted, !entry.code) << entry.name;
    EXPECT_EQ(result.errorCode, entry.code) << entry.name << ": " << result.errorDescription;
  }
}

// The basic policy sets no purpose on the verifier and takes no host name, while dates and the
// path to an anchor still count. The leaf therefore needs no DNS names here.
TEST(TrustTest, TheBasicPolicyChecksTheChainButNotTheUseOrTheHost) {
  const TestCertificate root = TestCertificate::make({.commonName = "Root", .isAuthority = true});
  const TestCertificate leaf = TestCertificate::make({.commonName = "a.test"}, &root);
  const TestCertificate expired =
      TestCertificate::make({.commonName = "a.test", .notBeforeOffset = -86400, .notAfterOffset = -3600}, &root);
  const SecCertificateRef rootCertificate = SecCertificate::fromDER(root.der());
  const std::vector<SecCertificateRef> anchors = {rootCertificate};

  // The root's own certificate signs certificates only: no server may use it.
  EXPECT_EQ(SecTrust::make({rootCertificate}, std::nullopt, anchors)->evaluate().errorCode, errSecNotTrusted);
  struct Case {
    const char* name;
    std::vector<SecCertificateRef> chain;
    std::optional<std::vector<SecCertificateRef>> anchors;
    std::optional<OSStatus> code;
  };
  // The first row is the counterpart of the check above: the same root that is refused as a server
  // passes once no purpose is asked for. The last row gives no anchors, which sends evaluate() to
  // the system's store.
  const std::vector<Case> cases = {
      {"authority as leaf", {rootCertificate}, anchors, std::nullopt},
      {"leaf", {SecCertificate::fromDER(leaf.der())}, anchors, std::nullopt},
      {"expired", {SecCertificate::fromDER(expired.der())}, anchors, errSecCertificateExpired},
      {"system store", {SecCertificate::fromDER(leaf.der())}, std::nullopt, errSecNotTrusted},
  };
  for (const auto& entry : cases) {
    const SecTrustRef trust = SecTrust::makeBasicX509(entry.chain, entry.anchors);
    ASSERT_NE(trust, nullptr) << entry.name;
    EXPECT_EQ(trust->policy(), SecTrustPolicy::basicX509);
    EXPECT_EQ(trust->evaluate().errorCode, entry.code) << entry.name;
  }
  // The factory itself answers null for a chain that is empty or holds a null, so there is no
  // object left to evaluate.
  EXPECT_EQ(SecTrust::makeBasicX509({}), nullptr);
  EXPECT_EQ(SecTrust::makeBasicX509({rootCertificate, nullptr}), nullptr);
}

// Two things must hold: a path to one of the given anchors, and code signing among the leaf's own
// extended key usages. The verifier runs first, so an expired signer is reported as expired.
TEST(TrustTest, TheCodeSigningPolicyTrustsItsAnchorsAloneAndALeafForCodeSigning) {
  const TestCertificate root = TestCertificate::make({.commonName = "Root", .isAuthority = true});
  const TestCertificate other = TestCertificate::make({.commonName = "Other Root", .isAuthority = true});
  // Signs a leaf whose use and end date vary; an end of -60 lies a minute in the past.
  auto leafFor = [&root](std::string usage, long notAfter = 86400) {
    return SecCertificate::fromDER(
        TestCertificate::make({.commonName = "Signer", .notAfterOffset = notAfter, .extendedKeyUsage = usage}, &root)
            .der());
  };
  const SecCertificateRef signer = leafFor("codeSigning");
  const SecCertificateRef expired = leafFor("codeSigning", -60);
  const std::vector<SecCertificateRef> anchors = {SecCertificate::fromDER(root.der())};
  struct Case {
    const char* name;
    SecCertificateRef leaf;
    std::vector<SecCertificateRef> anchors;
    std::optional<OSStatus> code;
    // Summary of the certificate the evaluation must hold responsible; null where trust is
    // expected.
    const char* blamed;
  };
  // The leaves for server use and for no named use pass the chain check and fail on their use
  // afterwards. An empty anchor list leaves the store empty, so there the path itself fails.
  const std::vector<Case> cases = {
      {"code signing", signer, anchors, std::nullopt, nullptr},
      {"code signing among others", leafFor("serverAuth,codeSigning"), anchors, std::nullopt, nullptr},
      {"server use", leafFor("serverAuth"), anchors, errSecInvalidExtendedKeyUsage, "Signer"},
      {"no named use", leafFor(""), anchors, errSecInvalidExtendedKeyUsage, "Signer"},
      {"expired", expired, anchors, errSecCertificateExpired, "Signer"},
      {"other anchors", signer, {SecCertificate::fromDER(other.der())}, errSecNotTrusted, "Signer"},
      // Never the system's CA store.
      {"no anchors", signer, {}, errSecNotTrusted, "Signer"},
  };
  for (const auto& entry : cases) {
    const SecTrustRef trust = SecTrust::makeCodeSigning({entry.leaf}, entry.anchors);
    ASSERT_NE(trust, nullptr) << entry.name;
    EXPECT_EQ(trust->policy(), SecTrustPolicy::codeSigning);
    const TrustEvaluation result = trust->evaluate();
    EXPECT_EQ(result.errorCode, entry.code) << entry.name << ": " << result.errorDescription;
    if (entry.blamed) {
      // An ASSERT, so that a missing certificate ends the test before the dereference below.
      ASSERT_NE(result.failingCertificate, nullptr) << entry.name;
      EXPECT_EQ(result.failingCertificate->subjectSummary(), entry.blamed) << entry.name;
    }
  }
  EXPECT_EQ(SecTrust::makeCodeSigning({}, anchors), nullptr);
  // The null stands second, behind a good leaf, so the factory has to look through the whole
  // chain.
  EXPECT_EQ(SecTrust::makeCodeSigning({signer, nullptr}, anchors), nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
