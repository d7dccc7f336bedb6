#pragma once
// Alerts and open panels on GTK: an alert is a GtkMessageDialog, an open
// panel a GtkFileChooserNative. Both are asynchronous underneath: a modal
// run shows the dialog and turns the main loop (`MainLoop::runUntil`, which
// runs our jobs too) until it is answered, never a GTK nested loop. A sheet
// is a dialog transient for its parent's GtkWindow and modal in a window
// group of the two, so only the parent is blocked; its completion runs on
// the main actor after the dialog has gone. A sheet whose parent window
// closes ends with `NSModalResponseAbort` (cancel for an open panel).
//
// Alerts show the first button at the right end. Return presses the button
// whose key equivalent is Return, Escape or the window manager's close the
// one whose key equivalent is Escape (nothing without one); a highlighted
// button is drawn as the suggested action, an empty accessory view widens
// the texts (at most 16384 points). Other key equivalents are not bound. The
// alert's window ends a shown alert from outside (`AlertWindow`).
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/OpenPanel.hpp"

namespace platform {
class Image;
class Window;
}  // namespace platform

namespace platform::gtk {

/// A new pixbuf (the caller's reference) of what `image` draws at its own
/// size, or null when it has no bitmap.
GdkPixbuf* newPixbufFromImage(const Image& image);

class GtkAlertPresenter final : public AlertPresenter {
 public:
  AlertResult runModal(const Alert& alert) override;
  void beginSheet(const Alert& alert, const std::shared_ptr<Window>& window,
                  std::function<void(AlertResult)> ended) override;
};

class GtkOpenPanelPresenter final : public OpenPanelPresenter {
 public:
  OpenPanelResult runModal(const OpenPanel& panel) override;
  void begin(const OpenPanel& panel, const std::shared_ptr<Window>& window,
             std::function<void(OpenPanelResult)> ended) override;
};

/// Installs the GTK alert and open-panel presenters.
void installGtkDialogs();

}  // namespace platform::gtk
