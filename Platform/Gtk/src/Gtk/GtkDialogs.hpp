#pragma once
// Alerts and file panels on GTK: an alert is a GtkMessageDialog, an open
// panel a GtkFileChooserNative, a save panel a GtkFileChooserDialog (which
// asks before it replaces a file the user chose). All are asynchronous underneath: a modal
// run shows the dialog and turns the main loop (`MainLoop::runUntil`, which
// runs our jobs too) until it is answered, never a GTK nested loop. A sheet
// is a dialog transient for its parent's GtkWindow and modal in a window
// group of the two, so only the parent is blocked; its completion runs on
// the main actor after the dialog has gone. A sheet whose parent window
// closes ends with `NSModalResponseAbort` (cancel for a file panel).
//
// A file panel ended by its caller (`ok()`, `cancel()`, `endSheet`) is taken
// down without the chooser's own checks: a save panel answers the folder and
// name the caller gave it since it was shown, else what its chooser shows;
// an open panel (whose chooser tells its selection only to its user) the
// item its folder and name field point at.
// Allowed types filter by MIME type, or by extension in any letter case for
// types known by their extension alone; GTK has no packages: a "*.tovel"
// folder is browsed as a folder. The name field's label and the tag field
// have no GTK counterpart.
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
#include "Platform/Menus/SavePanel.hpp"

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
  void end(const OpenPanel& panel, ModalResponse response) override;
};

class GtkSavePanelPresenter final : public SavePanelPresenter {
 public:
  SavePanelResult runModal(const SavePanel& panel) override;
  void begin(const SavePanel& panel, const std::shared_ptr<Window>& window,
             std::function<void(SavePanelResult)> ended) override;
  void end(const SavePanel& panel, ModalResponse response) override;
};

/// Installs the GTK alert, open-panel and save-panel presenters.
void installGtkDialogs();

}  // namespace platform::gtk
