// What a page asks of the browser around a WebKitGTK view (new views,
// script dialogs, file choosers, permissions), as a view without a UI
// delegate answers it: no new view, dialogs dismissed, nothing chosen,
// nothing permitted.
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Dismissed: an alert closes, a confirmation answers no, a prompt answers
  // nothing, and the page may always be left.
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void GtkWebView::connectUIRequests() {
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(fileChooser), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(scriptDialog), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(create), this);
}

}  // namespace platform::webkitgtk
