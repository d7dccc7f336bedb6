/*
 * Checks how certificate text is read, how the trust dialog method validates its parameters and
 * presents its panel, and how the panel's delegate manages its own lifetime. Calls go through a
 * private registry to a headless presenter, which keeps a list of the panels shown and supplies
 * their responses, so no user is needed. The presenter and the window manager are shared by the
 * process, so the fixture installs the first and resets both when a test ends. The delegate test
 * leaves the method out and drives the delegate directly on the main actor.
 */
#include "TovelRuntimeCore/Methods/Dialog/CertificateTrustDialogMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"
#include "Platform/SecurityInterface/HeadlessCertificateTrustPanel.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/CertificateTesting.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::TestCertificate;

/// `text` with every "\n" made "\r\n".
std::string withCRLF(const std::string& text) {
  // A carriage return goes in before each line feed without looking at what precedes it, so the
  // input must not hold CRLF already: "\r\n" would become "\r\r\n".
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

/// The Base64 of `der` on one line.
std::string oneLineBase64(const std::vector<std::uint8_t>& der) { return platform::Data(der).base64EncodedString(); }

class CertificateTrustDialogTest : public ::testing::Test {
 protected:
  CertificateTrustDialogTest() {
    // The certificate trust method is registered together with the message box methods, so this
    // one call is enough for the tests here.
    registerMessageBoxMethods(registry);
    platform::CertificateTrustPanelPresenter::install(panels);
  }
  ~CertificateTrustDialogTest() override {
    platform::CertificateTrustPanelPresenter::install(nullptr);
    // Only one test makes a window, so the pointer is often null here. The reset that follows
    // drops the manager's entry for it.
    if (window) window->orderOut();
    DynamicWindowManager::resetForTesting();
  }

  json::value call(const json::value& params) {
    return testing::callNativeMethod(registry, "dialog.showCertificateTrustDialog", params);
  }

  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessCertificateTrustPanelPresenter> panels =
      std::make_shared<platform::HeadlessCertificateTrustPanelPresenter>();
  std::shared_ptr<platform::Window> window;
  // Made anew for each test. The tests compare its DER bytes, so a certificate read from PEM and
  // one read from bare Base64 can be held against the same value.
  const TestCertificate certificate = TestCertificate::make({.commonName = "trust.test"});
};

TEST_F(CertificateTrustDialogTest, PEMAndBareBase64AreReadAndAnythingElseFailsWithItsMessage) {
  const std::string pem = certificate.pem();
  const std::string base64 = oneLineBase64(certificate.der());
  const std::string mustBePEM = "Invalid parameters: certificate.data must be PEM encoded";
  const std::string notCertificate = "Invalid parameters: certificate.data is not a valid certificate";
  struct Case {
    const char* name;
    std::string text;
    std::string failure;  // empty: read
  };
  // Marker lines are dropped and the remaining lines joined, but text without markers must be a
  // single line: broken after 64 characters it is refused. A comment line brings in a colon, which
  // Base64 does not have. AAAA is a complete Base64 group, so the joined text still decodes, but
  // with three extra bytes before the certificate. Blank text decodes to nothing and therefore
  // fails as a certificate, not as PEM.
  const std::vector<Case> cases = {
      {"PEM", pem, ""},
      {"PEM with CRLF and blank lines around", "\r\n  " + withCRLF(pem) + "\r\n\r\n", ""},
      {"another block's markers are dropped too", "-----BEGIN X-----\n" + base64 + "\n-----END X-----\n" +
                                                      "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----", ""},
      {"bare Base64 on one line", "  " + base64 + "\n", ""},
      {"bare Base64 broken into lines", base64.substr(0, 64) + "\n" + base64.substr(64), mustBePEM},
      {"a comment line in the block", "Certificate: trust.test\n" + pem, mustBePEM},
      {"Base64 lines outside the block are joined in", "AAAA\n" + pem, notCertificate},
      {"Base64 that is no certificate", "aGVsbG8=", notCertificate},
      {"nothing", "   ", notCertificate},
  };
  for (const auto& c : cases) {
    // Both outcomes are compared with the failure text: reading a case that should fail trips the
    // first check, and an error in a case that should be read is compared with the empty string
    // and trips the last.
    try {
      const auto read = certificateFromPEM(c.text);
      EXPECT_EQ(c.failure, "") << c.name;
      EXPECT_EQ(read->data(), certificate.der()) << c.name;
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.localizedDescription(), c.failure) << c.name;
    }
  }
}

TEST_F(CertificateTrustDialogTest, ParametersAreCheckedInOrderBeforeAnythingIsShown) {
  // The step with data but no message shows the order: this data is no certificate, yet the
  // missing message is reported first. With a message present the same data reaches decoding and
  // fails there.
  const std::vector<testing::NativeMethodStep> steps = {
      {"dialog.showCertificateTrustDialog", "null", "error: Invalid parameters: certificate.data is required"},
      {"dialog.showCertificateTrustDialog", R"({})", "error: Invalid parameters: certificate.data is required"},
      {"dialog.showCertificateTrustDialog", R"({"certificate":"x","message":"m"})",
       "error: Invalid parameters: certificate.data is required"},
      {"dialog.showCertificateTrustDialog", R"({"certificate":{"data":5},"message":"m"})",
       "error: Invalid parameters: certificate.data is required"},
      {"dialog.showCertificateTrustDialog", R"({"certificate":{"data":"aGVsbG8="}})",
       "error: Invalid parameters: message is required"},
      {"dialog.showCertificateTrustDialog", R"({"certificate":{"data":"a b"},"message":"m"})",
       "error: Invalid parameters: certificate.data must be PEM encoded"},
      {"dialog.showCertificateTrustDialog", R"({"certificate":{"data":"aGVsbG8="},"message":"m"})",
       "error: Invalid parameters: certificate.data is not a valid certificate"},
  };
  testing::runNativeMethodSteps(registry, steps);
  EXPECT_TRUE(panels->presented().empty());
}

TEST_F(CertificateTrustDialogTest, ThePanelShowsTheCertificateAndTheCallAnswersTrueHoweverItEnds) {
  window = std::make_shared<platform::Window>(platform::CGRect(0, 0, 500, 400), platform::WindowStyleMask::titled);
  DynamicWindowManager::shared().windows["main"] = window;
  // Queued for the first panel. The call still answers true, so a caller cannot learn from the
  // answer that the user cancelled.
  panels->answerNext(platform::ModalResponse::cancel);
  const json::value params = {{"certificate", {{"data", certificate.pem()}}},
                              {"message", "Trust trust.test?"},
                              {"windowId", "main"}};
  EXPECT_EQ(call(params), json::value(true));
  ::testing::internal::CaptureStderr();
  // Without a windowId the panel has no window to attach to and runs modally instead of as a
  // sheet. What this call writes to stderr is captured and dropped.
  EXPECT_EQ(call(json::value{{"certificate", {{"data", oneLineBase64(certificate.der())}}}, {"message", "Again"}}),
            json::value(true));
  ::testing::internal::GetCapturedStderr();

  const auto shown = panels->presented();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].presentation, platform::DialogPresentation::sheet);
  // The record holds the window weakly, so it has to be locked before the comparison.
  EXPECT_EQ(shown[0].window.lock(), window);
  EXPECT_EQ(shown[0].message, "Trust trust.test?");
  EXPECT_EQ(shown[0].response, platform::ModalResponse::cancel);
  ASSERT_EQ(shown[0].trust->certificateChain().size(), 1u);
  EXPECT_EQ(shown[0].trust->certificateChain()[0]->data(), certificate.der());
  EXPECT_EQ(shown[0].trust->policy(), platform::SecTrustPolicy::basicX509);
  EXPECT_EQ(shown[1].presentation, platform::DialogPresentation::modal);
}

TEST_F(CertificateTrustDialogTest, TheDelegateResumesOnceAndLetsItselfGoWhenThePanelEnds) {
  const auto trust = platform::SecTrust::makeBasicX509({platform::SecCertificate::fromDER(certificate.der())});
  std::weak_ptr<CertificateTrustPanelDelegate> watched;
  platform::testing::runOnMainActor([&]() -> platform::Async<void> {
    auto waiting = platform::withCheckedContinuation<void>([&](platform::CheckedContinuation<void> continuation) {
      auto delegate = CertificateTrustPanelDelegate::make(std::make_shared<platform::CertificateTrustPanel>(), trust,
                                                          std::move(continuation));
      // Kept weakly, so the test itself does not prolong the delegate's life and can see when it
      // goes.
      watched = delegate;
      // The local pointer ends with this lambda, so the delegate must own itself to survive until
      // the panel ends.
      EXPECT_EQ(delegate->retainedSelf, delegate);
      // The panel ends on a later turn, and a second end finds nothing to resume.
      platform::DispatchQueue::main().async([weak = watched] {
        // The lock holds the delegate through both calls; the first end drops its self-reference,
        // and without this pointer the second would reach a destroyed object. A checked
        // continuation may be resumed just once, so the second end must do nothing.
        if (auto target = weak.lock()) {
          target->panelDidEnd(1);
          target->panelDidEnd(0);
        }
      });
    });
    co_await waiting;
    // When the wait is over nothing owns the delegate any more, which shows that the
    // self-reference was released.
    EXPECT_TRUE(watched.expired());
  });
  EXPECT_TRUE(watched.expired());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
