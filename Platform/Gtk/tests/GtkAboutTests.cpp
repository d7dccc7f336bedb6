#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "Gtk/GtkAbout.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::AboutPanelOptions;
using platform::testing::turnUntil;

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
  EXPECT_EQ(aboutText(gtk_about_dialog_get_version(about)), "1.0 (42)");

  // Its close button takes it down.
  GtkWidget* watched = panel;
  g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
  gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(turnUntil([&] { return watched == nullptr; }));
}

}  // namespace TOVEL_UNITY_ID
