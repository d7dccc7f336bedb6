/*
 * Covers the summary text and the headless presenter's round trip: script an answer, show panels,
 * turn the main run loop, then read the record. The fixture installs its own presenter for each
 * test, so scripted answers and records do not carry over from one test to the next.
 */
#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/SecurityInterface/HeadlessCertificateTrustPanel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/CertificateTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::TestCertificate;

class CertificateTrustPanelTest : public ::testing::Test {
 protected:
  // Members are initialized before the constructor body runs, so `panels` is already set here
  // although it is declared further down.
  CertificateTrustPanelTest() { CertificateTrustPanelPresenter::install(panels); }
  ~CertificateTrustPanelTest() override { CertificateTrustPanelPresenter::install(nullptr); }

  // The trust is given the leaf alone, so the issuer in the summary has to come from the leaf's
  // own issuer field.
  static SecTrustRef trustFor(const TestCertificate& certificate) {
    return SecTrust::makeBasicX509({SecCertificate::fromDER(certificate.der())});
  }

  std::shared_ptr<HeadlessCertificateTrustPanelPresenter> panels =
      std::make_shared<HeadlessCertificateTrustPanelPresenter>();
  std::shared_ptr<Window> window = std::make_shared<Window>(CGRect(0, 0, 400, 300), WindowStyleMask::titled);
};

TEST_F(CertificateTrustPanelTest, TheSummaryNamesTheLeafItsIssuerSerialAndValidity) {
  // The root has no common name, which makes the summary fall back to its organization.
  const TestCertificate root = TestCertificate::make({.names = {{"O", "Root Maker"}}, .isAuthority = true});
  const TestCertificate leaf = TestCertificate::make({.commonName = "a.test", .serial = 4711}, &root);
  const std::string summary = certificateTrustSummary(*trustFor(leaf));
  // Validity dates are now-relative: check their shape.
  EXPECT_EQ(summary.rfind("Subject: a.test\nIssuer: Root Maker\nSerial number: 4711\nValid from: ", 0), 0u)
      << summary;
  const auto until = summary.find("\nValid until: ");
  ASSERT_NE(until, std::string::npos);
  // The date has a fixed width, so any valid date gives the same length as this sample.
  EXPECT_EQ(summary.size() - until, std::string("\nValid until: 2026-01-01 00:00:00 UTC").size());
  EXPECT_EQ(summary.substr(summary.size() - 4), " UTC");

  // Nothing to name: only the lines the certificate has.
  const TestCertificate unnamed = TestCertificate::make({.names = {{"C", "DE"}}});
  EXPECT_EQ(certificateTrustSummary(*trustFor(unnamed)).rfind("Serial number: 1\nValid from: ", 0), 0u);
}

TEST_F(CertificateTrustPanelTest, TheHeadlessPanelAnswersItsScriptElseOKOnALaterTurn) {
  const TestCertificate leaf = TestCertificate::make({.commonName = "a.test"});
  const SecTrustRef trust = trustFor(leaf);
  panels->answerNext(ModalResponse::cancel);
  // The refused answer must not be queued: the second panel below would otherwise take it instead
  // of falling back to OK.
  EXPECT_THROW(panels->answerNext(ModalResponse{1000}), DialogScriptError);

  std::vector<ModalResponse> responses;
  CertificateTrustPanel panel;
  // Uses up the only scripted answer, which leaves the next panel without one.
  panel.beginSheet(window, trust, "Trust a.test?", [&](ModalResponse r) { responses.push_back(r); });
  ::testing::internal::CaptureStderr();
  // The panel object is a temporary, destroyed at the end of this statement; its completion still
  // runs because the main queue holds it.
  CertificateTrustPanel().beginSheet(nullptr, trust, "Trust it?", [&](ModalResponse r) { responses.push_back(r); });
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Certificate trust panel without a scripted answer: Trust it?\nSubject: a.test\n"),
            std::string::npos);
  // Both answers are already decided here, but the completions wait for the main run loop to turn.
  EXPECT_TRUE(responses.empty());
  // The completions refer to `responses`, so both must have run before the test body ends.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return responses.size() == 2; }));
  EXPECT_EQ(responses, (std::vector<ModalResponse>{ModalResponse::cancel, ModalResponse::OK}));

  const auto shown = panels->presented();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].presentation, DialogPresentation::sheet);
  // The record holds the window weakly; lock succeeds because the fixture still owns it.
  EXPECT_EQ(shown[0].window.lock(), window);
  EXPECT_EQ(shown[0].message, "Trust a.test?");
  EXPECT_EQ(shown[0].trust, trust);
  EXPECT_TRUE(shown[0].scripted);
  EXPECT_EQ(shown[1].presentation, DialogPresentation::modal);
  EXPECT_FALSE(shown[1].scripted);

  EXPECT_THROW(panel.beginSheet(window, nullptr, "x", {}), std::invalid_argument);
  // Still 2: the null trust was refused before it reached the presenter.
  EXPECT_EQ(panels->presented().size(), 2u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
