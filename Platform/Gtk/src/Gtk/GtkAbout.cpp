/*
 * Gathers the panel's texts first, then creates a dialog or reuses the open one, and writes every
 * text into it before presenting it. The file-level pointer to the dialog links successive calls:
 * GLib clears it when the dialog is destroyed, so the next call builds a new one.
 */
#include "Gtk/GtkAbout.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/Bundle.hpp"

namespace platform::gtk {

namespace {

GtkWidget* aboutOpenPanel = nullptr;  // the panel on screen, if any

std::optional<std::string> aboutInfoString(std::string_view key) {
  const auto bundle = Bundle::main();
  if (!bundle) return std::nullopt;
  const auto value = cfCast<CFString>(bundle->objectForInfoDictionaryKey(key));
  if (!value) return std::nullopt;
  return value->string();
}

/// The option `key`, else the info dictionary's `infoKey`, else "".
std::string aboutValue(const AboutPanelOptions& options, std::string_view key, std::string_view infoKey) {
  // An option that is present wins even when its text is empty, so a caller can blank a field
  // instead of getting the bundle's value.
  if (const auto found = options.find(key); found != options.end()) return found->second;
  if (infoKey.empty()) return {};
  return aboutInfoString(infoKey).value_or("");
}

}  // namespace

GtkWidget* showGtkAboutPanel(const AboutPanelOptions& options) {
  std::string name = aboutValue(options, "ApplicationName", "CFBundleDisplayName");
  // Unlike the other fields, an empty name keeps falling back, even when the caller passed it
  // empty.
  if (name.empty()) name = aboutInfoString("CFBundleName").value_or("");
  if (name.empty() && g_get_application_name() != nullptr) name = g_get_application_name();
  std::string version = aboutValue(options, NSAboutPanelOptionApplicationVersion, "CFBundleShortVersionString");
  const std::string build = aboutValue(options, NSAboutPanelOptionVersion, "CFBundleVersion");
  // Version "2.1" with build "57" gives "2.1 (57)"; without a version the build stands alone as
  // "57".
  if (!build.empty()) version += version.empty() ? build : " (" + build + ")";
  const std::string copyright = aboutValue(options, "Copyright", "NSHumanReadableCopyright");
  const std::string credits = aboutValue(options, "Credits", {});

  if (aboutOpenPanel == nullptr) {
    aboutOpenPanel = gtk_about_dialog_new();
    // Without this the pointer would dangle once the user closes the dialog, and the next call
    // would use freed memory.
    g_object_add_weak_pointer(G_OBJECT(aboutOpenPanel), reinterpret_cast<gpointer*>(&aboutOpenPanel));
    // Closing it (its button, Escape, the window manager) takes it down.
    g_signal_connect(aboutOpenPanel, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) {
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     nullptr);
  }
  auto* about = GTK_ABOUT_DIALOG(aboutOpenPanel);
  gtk_about_dialog_set_program_name(about, name.c_str());
  // Null unsets the field, so a reused dialog doesn't keep text from an earlier call.
  gtk_about_dialog_set_version(about, version.empty() ? nullptr : version.c_str());
  gtk_about_dialog_set_copyright(about, copyright.empty() ? nullptr : copyright.c_str());
  gtk_about_dialog_set_comments(about, credits.empty() ? nullptr : credits.c_str());
  gtk_window_present(GTK_WINDOW(aboutOpenPanel));
  return aboutOpenPanel;
}

}  // namespace platform::gtk
