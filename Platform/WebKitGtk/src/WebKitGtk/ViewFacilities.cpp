// The rest of what a WebKitGTK view does on its own: full screen and
// printing stay with the view (WebKitGTK neither changes the toplevel nor
// shows its print dialog).
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

gboolean handled(WebKitWebView*, gpointer) { return TRUE; }
gboolean handledWith(WebKitWebView*, gpointer, gpointer) { return TRUE; }

}  // namespace

void GtkWebView::connectFacilities() {
  g_signal_connect(view_, "print", G_CALLBACK(handledWith), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(handled), this);
}

}  // namespace platform::webkitgtk
