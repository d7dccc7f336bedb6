#pragma once
// Popovers on GTK: a shown popover of a window that GTK shows becomes a
// GtkPopover of that window's view container, pointing at its anchor. GTK
// draws only the content it knows: a date picker in the content view's tree
// (a GtkCalendar for the date, hour and minute spin buttons for the time);
// other content leaves the popover empty. What the user picks goes to the
// date picker at once, and the picker's value (pulled within its bounds)
// comes back to the widgets. A transient popover closes when the user
// clicks outside it or presses Escape: the model popover then closes too.
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

#include <memory>

#include "Platform/Views/Popover.hpp"

namespace platform::gtk {

class GtkPopoverPresenter final : public PopoverPresenter {
 public:
  void present(const std::shared_ptr<Popover>& popover) override;
  void dismiss(Popover& popover) override;
};

/// The GtkPopover showing `popover`, or null.
GtkWidget* gtkPopoverFor(const Popover& popover);

/// Installs the GTK popover presenter.
void installGtkPopovers();

}  // namespace platform::gtk
