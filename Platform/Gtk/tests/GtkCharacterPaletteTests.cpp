/*
 * Puts different widgets in a focused window, asks the application for the character palette and
 * checks whether GTK's emoji chooser opens. An editable entry and a text view get one; a read-only
 * entry and a button do not, though the application counts the request all the same. The window
 * has to be active and the field focused before the request, since the palette goes to the focused
 * field.
 */
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "Gtk/GtkCharacterPalette.hpp"
#include "Platform/Application/Application.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::testing::turnUntil;

/// The emoji chooser GTK opened for `field`, when it is on screen.
bool emojiChooserShown(GtkWidget* field) {
  // GTK keeps the chooser as data on the field under this key, and there is none until it is first
  // opened.
  auto* chooser = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(field), "gtk-emoji-chooser"));
  return chooser != nullptr && gtk_widget_get_mapped(chooser);
}

/// A window holding `field`, focused as the user would focus it now.
GtkWidget* focusedWindowWith(GtkWidget* field) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_container_add(GTK_CONTAINER(window), field);
  gtk_widget_show_all(window);
  EXPECT_TRUE(turnUntil([&] { return gtk_widget_get_mapped(window); }));
  // The X server's current time keeps the window manager from treating the request as stale. It is
  // read through the window's GdkWindow, hence the wait for the map above.
  gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gtk_widget_get_window(window)));
  EXPECT_TRUE(turnUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }));
  gtk_widget_grab_focus(field);
  return window;
}

TEST(GtkCharacterPalette, TheApplicationOpensTheEmojiChooserOfTheFocusedField) {
  struct Case {
    const char* name;
    GtkWidget* (*make)();
    bool opens;
  };
  const Case cases[] = {
      {"entry", [] { return gtk_entry_new(); }, true},
      {"text view", [] { return gtk_text_view_new(); }, true},
      {"read-only entry",
       [] {
         GtkWidget* entry = gtk_entry_new();
         gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
         return entry;
       },
       false},
      {"button", [] { return gtk_button_new_with_label("Press"); }, false},
  };
  auto application = platform::Application::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* field = c.make();
    GtkWidget* window = focusedWindowWith(field);
    const int before = application->characterPaletteShowCount();
    application->orderFrontCharacterPalette();
    EXPECT_EQ(application->characterPaletteShowCount(), before + 1);
    if (c.opens) {
      EXPECT_TRUE(turnUntil([&] { return emojiChooserShown(field); }));
    } else {
      // Asked directly as well: the null result says that no field took the palette, which the
      // application's count does not show.
      EXPECT_EQ(platform::gtk::showGtkCharacterPalette(), nullptr);
      EXPECT_EQ(g_object_get_data(G_OBJECT(field), "gtk-emoji-chooser"), nullptr);
    }
    // Destroys the field along with the window, so the next case starts with a focus of its own.
    gtk_widget_destroy(window);
  }
}

}  // namespace TOVEL_UNITY_ID
