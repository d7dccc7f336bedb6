/*
 * Runs GTK's print dialog as a modal question and turns the user's choices into a
 * `PrintPanelAnswer`; the printing itself is not done here. `runPrintPanel` sets the dialog up,
 * then turns the main loop until a response or the dialog's destruction fills a local outcome.
 * Only an OK response leads to `printingAnswer`, which takes the destination from the selected
 * printer and adds what `printChoices` reads from the settings. The dialog must still exist at
 * that point, so it is destroyed after the answer has been built.
 */
#include "Gtk/GtkPrintPanel.hpp"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

/// The user's choices in `settings`, as the print system takes them.
PrintChoices printChoices(GtkPrintSettings* settings) {
  PrintChoices choices;
  choices.copies = std::max(1, gtk_print_settings_get_n_copies(settings));
  choices.collated = gtk_print_settings_get_collate(settings) != FALSE;
  if (gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_RANGES) {
    int count = 0;
    GtkPageRange* ranges = gtk_print_settings_get_page_ranges(settings, &count);
    // GTK counts pages from 0.
    for (int index = 0; index < count; ++index) {
      // Both ends are inclusive, so each moves by one: GTK's 0 to 2 becomes 1 to 3. With any other
      // choice of pages the list stays empty.
      choices.pageRanges.push_back(PageRange{ranges[index].start + 1, ranges[index].end + 1});
    }
    g_free(ranges);
  }
  return choices;
}

/// The answer the dialog `dialog`, ended with Print, gives.
PrintPanelAnswer printingAnswer(GtkPrintUnixDialog* dialog) {
  // This settings object is ours to release, while the printer below belongs to the dialog and is
  // not unreferenced.
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
  std::optional<PrintPanelAnswer> answer;
  if (printer != nullptr && gtk_printer_is_virtual(printer)) {
    // The print-to-file printer: the file its settings name.
    if (const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)) {
      // The path is null when the URI does not name a local file; then, as when there is no URI at
      // all, the answer is to cancel.
      if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
        answer = PrintPanelAnswer::printingToFile(path);
        g_free(path);
      }
    }
    if (!answer) answer = PrintPanelAnswer::cancelling();
  } else if (printer != nullptr) {
    answer = PrintPanelAnswer::printingOn(gtk_printer_get_name(printer));
  } else {
    answer = PrintPanelAnswer::printing();
  }
  if (answer->prints()) {
    const PrintChoices choices = printChoices(settings);
    answer = answer->withCopies(choices.copies, choices.collated).withPageRanges(choices.pageRanges);
  }
  g_object_unref(settings);
  return *answer;
}

}  // namespace

PrintPanelAnswer GtkPrintPanelPresenter::runPrintPanel(const PrintPanelRequest& request) {
  GtkWindow* parent = request.window && request.window->isVisible() ? gtkWindowFor(*request.window) : nullptr;
  GtkWidget* widget = gtk_print_unix_dialog_new(request.jobTitle.c_str(), parent);
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  // Our own reference keeps the pointer valid even when the dialog is destroyed with its parent
  // during the wait.
  g_object_ref_sink(widget);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
  // The print system does the copies and the pages; the document is a PDF.
  gtk_print_unix_dialog_set_manual_capabilities(
      dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                GTK_PRINT_CAPABILITY_GENERATE_PDF));
  // A value of -1 means there is no current page, which leaves that choice of pages disabled.
  gtk_print_unix_dialog_set_current_page(dialog, -1);
  gtk_print_unix_dialog_set_has_selection(dialog, FALSE);
  if (request.printerName) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, request.printerName->c_str());
    gtk_print_unix_dialog_set_settings(dialog, settings);
    g_object_unref(settings);
  }

  struct Outcome {
    std::optional<int> response;
  } outcome;
  const gulong responded = g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                                              static_cast<Outcome*>(data)->response = response;
                                            }),
                                            &outcome);
  // Gone with its window: cancelled.
  const gulong destroyed = g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                              auto* ended = static_cast<Outcome*>(data);
                                              // A response already given stands; destruction
                                              // counts as cancelling only when there was none, and
                                              // it also ends the wait below.
                                              if (!ended->response) ended->response = GTK_RESPONSE_CANCEL;
                                            }),
                                            &outcome);
  gtk_widget_show(widget);
  gtk_window_present(GTK_WINDOW(widget));
  // `runUntil` returns false once its hour has passed; the empty loop then waits again, so the
  // dialog has no time limit.
  while (!MainLoop::current().runUntil([&] { return outcome.response.has_value(); }, std::chrono::hours(1))) {
  }
  g_signal_handler_disconnect(widget, responded);
  g_signal_handler_disconnect(widget, destroyed);
  // Closing the dialog's window gives a response other than OK, so it cancels too.
  const PrintPanelAnswer answer =
      *outcome.response == GTK_RESPONSE_OK ? printingAnswer(dialog) : PrintPanelAnswer::cancelling();
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  return answer;
}

void installGtkPrintPanel() { PrintPanelPresenter::install(std::make_shared<GtkPrintPanelPresenter>()); }

}  // namespace platform::gtk
