/*
 * Finds the active GTK window and its focused widget, then has an editable entry or text view open
 * its emoji chooser through its own signal.
 */
#include "Gtk/GtkCharacterPalette.hpp"

namespace platform::gtk {

GtkWidget* showGtkCharacterPalette() {
  GtkWindow* active = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data)) != FALSE) active = GTK_WINDOW(item->data);
  }
  // This frees the list alone; the windows belong to GTK, so `active` stays usable afterwards.
  g_list_free(windows);
  if (active == nullptr) return nullptr;
  GtkWidget* focus = gtk_window_get_focus(active);
  if (focus == nullptr || !gtk_widget_is_sensitive(focus)) return nullptr;
  if (GTK_IS_ENTRY(focus) && gtk_editable_get_editable(GTK_EDITABLE(focus)) != FALSE) {
    g_signal_emit_by_name(focus, "insert-emoji");
    return focus;
  }
  if (GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus)) != FALSE) {
    g_signal_emit_by_name(focus, "insert-emoji");
    return focus;
  }
  return nullptr;
}

}  // namespace platform::gtk
