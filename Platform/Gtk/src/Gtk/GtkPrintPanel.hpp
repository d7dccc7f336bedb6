#pragma once
// The print panel on GTK: GTK's print dialog, in front of the window it
// belongs to, listing the print system's printers and the print-to-file
// printer. Its printer, copies, collation and pages go with the answer; the
// print-to-file printer answers with the file it names (a PDF). The
// progress panel shows nothing: GTK has none of its own.

#include <memory>

#include "Platform/Printing/PrintPanel.hpp"

namespace platform::gtk {

class GtkPrintPanelPresenter final : public PrintPanelPresenter {
 public:
  /// Runs the dialog modally (other main-loop work goes on) until the user
  /// prints or cancels, or the window it belongs to goes.
  PrintPanelAnswer runPrintPanel(const PrintPanelRequest& request) override;
  void beginProgressPanel(const PrintPanelRequest&) override {}
  void endProgressPanel(bool) override {}
};

/// Installs the GTK print panel. Main thread, after GTK started.
void installGtkPrintPanel();

}  // namespace platform::gtk
