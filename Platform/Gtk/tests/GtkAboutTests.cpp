/*
 * Shows the GTK about panel, first by calling the GTK function directly and then through the
 * shared application, and reads the texts back from the dialog. Both tests run the main loop until
 * the panel is mapped before they look at it. Each ends by taking the panel down, so that it does
 * not stay behind for a later test.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "Gtk/GtkAbout.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::AboutPanelOptions;
using platform::testing::turnUntil;

// GTK's getters return null for a text that is not set, and a std::string must not be built from
// null; "(none)" also keeps a failed comparison readable.
std::string aboutText(const gchar* text) { return text != nullptr ? text : "(none)"; }

TEST(GtkAboutPanel, ShowsItsOptionsAndIsOneAtATime) {
  GtkWidget* panel = platform::gtk::showGtkAboutPanel({{"ApplicationName", "Hello"},
                                                       {"ApplicationVersion", "v1.2.0 (Host 0.14.1)"},
                                                       {"Version", ""},
                                                       {"Copyright", "© Somebody"},
                                                       {"Credits", "Thanks to all"}});
  ASSERT_TRUE(turnUntil([&] { return gtk_widget_get_mapped(panel); }));
  auto* about = GTK_ABOUT_DIALOG(panel);
  EXPECT_EQ(aboutText(gtk_about_dialog_get_program_name(about)), "Hello");
  // An empty build version shows no brackets.
  EXPECT_EQ(aboutText(gtk_about_dialog_get_version(about)), "v1.2.0 (Host 0.14.1)");
  EXPECT_EQ(aboutText(gtk_about_dialog_get_copyright(about)), "© Somebody");
  EXPECT_EQ(aboutText(gtk_about_dialog_get_comments(about)), "Thanks to all");

  // Shown again: the same panel with the new contents.
  EXPECT_EQ(platform::gtk::showGtkAboutPanel({{"ApplicationName", "Hello"},
                                              {"ApplicationVersion", "1.0"},
                                              {"Version", "42"}}),
            panel);
  // With both versions given, the build version follows in brackets: 1.0 and 42 make 1.0 (42).
  EXPECT_EQ(aboutText(gtk_about_dialog_get_version(about)), "1.0 (42)");

  // Its close button takes it down.
  GtkWidget* watched = panel;
  // GObject sets watched to null when the panel is disposed of, which is how the wait below learns
  // of it; panel itself keeps the old address.
  g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
  gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(turnUntil([&] { return watched == nullptr; }));
}

TEST(GtkAboutPanel, TheApplicationsAboutPanelIsShownOnGtk) {
  auto application = platform::Application::shared();
  // The application is shared by the whole process, so the count is compared with its value from
  // before.
  const int shownBefore = application->aboutPanelShowCount();
  application->orderFrontStandardAboutPanelWithOptions(
      {{std::string(platform::NSAboutPanelOptionApplicationVersion), "v2.0"}, {"ApplicationName", "Hello"}});
  GtkWidget* panel = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      if (GTK_IS_ABOUT_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        panel = GTK_WIDGET(item->data);
      }
    }
    // The list is the caller's to free, the windows in it are not.
    g_list_free(windows);
    return panel != nullptr;
  }));
  EXPECT_EQ(aboutText(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(panel))), "Hello");
  EXPECT_EQ(aboutText(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(panel))), "v2.0");
  EXPECT_EQ(application->aboutPanelShowCount(), shownBefore + 1);
  gtk_widget_destroy(panel);
}

}  // namespace TOVEL_UNITY_ID
