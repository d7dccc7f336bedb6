/*
 * Installs the GTK presenter for certificate trust panels, opens a panel for a test certificate
 * and answers it by sending the dialog a response. Each round finds the dialog among the toplevel
 * windows, checks its texts and waits for the answer to reach the callback. The panel must be gone
 * at the end of a round, or the next search could find the old one.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkCertificateTrustPanel.hpp"
#include "Gtk/GtkDialogs.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/SecurityInterface/CertificateTrustPanel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/CertificateTesting.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::ModalResponse;
using platform::testing::turnUntil;

// Returns the first visible message dialog, or null. It does not tell a trust panel from another
// message dialog, so no other may be open beside it.
GtkWidget* shownTrustPanel() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

TEST(GtkCertificateTrustPanelTest, ThePanelShowsTheMessageAndSummaryAndAnswersOKOrCancel) {
  platform::gtk::installGtkCertificateTrustPanel();
  const auto certificate = platform::testing::TestCertificate::make({.commonName = "trust.test", .serial = 99});
  const auto trust = platform::SecTrust::makeBasicX509({platform::SecCertificate::fromDER(certificate.der())});
  ASSERT_NE(trust, nullptr);
  struct Case {
    gint pressed;  // the GTK response given
    ModalResponse expected;
  };
  // Response 0 is the panel's OK; closing the window, which GTK reports as a delete event, counts
  // as cancel.
  for (const Case c : {Case{0, ModalResponse::OK}, Case{GTK_RESPONSE_DELETE_EVENT, ModalResponse::cancel}}) {
    std::vector<ModalResponse> responses;
    platform::CertificateTrustPanel().beginSheet(nullptr, trust, "Trust trust.test?",
                                                 [&](ModalResponse r) { responses.push_back(r); });
    GtkWidget* dialog = shownTrustPanel();
    ASSERT_NE(dialog, nullptr);
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(text, "Trust trust.test?");
    ASSERT_NE(secondary, nullptr);
    // Searching backwards from position 0 tests for a prefix alone, so the summary may go on after
    // the serial number.
    EXPECT_EQ(std::string(secondary).rfind("Subject: trust.test\nIssuer: trust.test\nSerial number: 99\n", 0), 0u);
    g_free(text);
    g_free(secondary);
    gtk_dialog_response(GTK_DIALOG(dialog), c.pressed);
    ASSERT_TRUE(turnUntil([&] { return !responses.empty(); }));
    EXPECT_EQ(responses, std::vector<ModalResponse>{c.expected});
    EXPECT_EQ(shownTrustPanel(), nullptr);
  }
  // The presenter is shared by the process, so it is taken out again.
  platform::CertificateTrustPanelPresenter::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
