// A second program on the clipboard, for the GTK tests: a plain GTK client
// that either reads one target of the CLIPBOARD selection and prints its
// bytes, or takes the clipboard with the given targets and serves them.
//
//   GtkClipboardPeer read <target>                   "text" reads GTK's text
//   GtkClipboardPeer write <target> <bytes> [...]    prints "ready" once it owns
//
// A writer ends when another program takes the clipboard, a reader when
// its answer came; either ends with status 1 after 30 seconds.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Offer {
  std::string target;
  std::string bytes;
};

std::vector<Offer> offers;
int status = 1;

gboolean giveUp(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  const Offer& offer = offers.at(info);
  if (offer.target == "text") {
    gtk_selection_data_set_text(selection, offer.bytes.c_str(), static_cast<gint>(offer.bytes.size()));
  } else {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(offer.bytes.data()), static_cast<gint>(offer.bytes.size()));
  }
}

void released(GtkClipboard*, gpointer) {
  status = 0;
  gtk_main_quit();
}

void printed(const char* bytes, std::size_t length) {
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
  status = 0;
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 3) return 2;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string mode = argv[1];
  if (mode == "read") {
    const std::string target = argv[2];
    if (target == "text") {
      gtk_clipboard_request_text(
          clipboard, [](GtkClipboard*, const gchar* text, gpointer) { printed(text ? text : "", text ? std::strlen(text) : 0); },
          nullptr);
    } else {
      gtk_clipboard_request_contents(
          clipboard, gdk_atom_intern(target.c_str(), FALSE),
          [](GtkClipboard*, GtkSelectionData* selection, gpointer) {
            const gint length = gtk_selection_data_get_length(selection);
            printed(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                    length > 0 ? static_cast<std::size_t>(length) : 0);
          },
          nullptr);
    }
  } else if (mode == "write") {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (int i = 2; i + 1 < argc; i += 2) {
      const auto info = static_cast<guint>(offers.size());
      offers.push_back({argv[i], argv[i + 1]});
      if (offers.back().target == "text") {
        gtk_target_list_add_text_targets(list, info);
      } else {
        gtk_target_list_add(list, gdk_atom_intern(argv[i], FALSE), 0, info);
      }
    }
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    if (!gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve, released, nullptr)) return 3;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    std::puts("ready");
    std::fflush(stdout);
  } else {
    return 2;
  }
  g_timeout_add_seconds(30, giveUp, nullptr);
  gtk_main();
  return status;
}
