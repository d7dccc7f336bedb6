#pragma once
// The standard About panel on GTK: a GtkAboutDialog showing the options it
// was given, each in place of its default from the main bundle's info
// dictionary:
//
//   "ApplicationName"     CFBundleDisplayName, else CFBundleName, else the
//                         program's name
//   "ApplicationVersion"  CFBundleShortVersionString
//   "Version"             CFBundleVersion (shown in brackets after the
//                         application version; empty: not shown)
//   "Copyright"           NSHumanReadableCopyright
//   "Credits"             none (plain text)
//
// The icon is the application's default window icon. One panel at a time:
// showing it again brings the open one to the front with the new contents.
// The user closes it; nothing waits for that.
//
// It is shown through the application system: `installGtkAbout` wraps the
// installed one, so install it after the GTK application system (the rest
// of the application system's work goes on to the one it wraps).
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

#include <memory>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/ApplicationSystem.hpp"

namespace platform::gtk {

/// Shows the About panel with `options` and returns its dialog.
GtkWidget* showGtkAboutPanel(const AboutPanelOptions& options);

/// An application system that shows the About panel on GTK and passes
/// everything else on to the system it wraps.
class GtkAboutApplicationSystem final : public ApplicationSystem {
 public:
  explicit GtkAboutApplicationSystem(std::shared_ptr<ApplicationSystem> wrapped) : wrapped_(std::move(wrapped)) {}

  void activate(Application& application, bool ignoringOtherApps) override {
    wrapped_->activate(application, ignoringOtherApps);
  }
  void hide(Application& application) override { wrapped_->hide(application); }
  void unhide(Application& application) override { wrapped_->unhide(application); }
  void userAttentionRequestsChanged(Application& application,
                                    const std::vector<UserAttentionRequest>& pending) override {
    wrapped_->userAttentionRequestsChanged(application, pending);
  }
  void showAboutPanel(Application& application, const AboutPanelOptions& options) override;

 private:
  std::shared_ptr<ApplicationSystem> wrapped_;
};

/// Installs the GTK About panel over the installed application system.
void installGtkAbout();

}  // namespace platform::gtk
