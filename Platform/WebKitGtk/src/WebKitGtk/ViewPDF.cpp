// PDF pages of a WebKitGTK view, drawn by WebKit's own printing so that
// the page's text stays text.
//
// WebKitGTK writes PDF only by printing, through GTK's print-to-file
// printer, and lays the document out again for the paper, page by page.
// A rectangle of the page is printed on paper as wide as the view's layout
// (or the rectangle's right edge, if further) and as high as the rectangle,
// with no margins: the printed pages then follow one another down the
// document, and the rectangle's part of those it crosses is placed on a
// page of the rectangle's size (one point to a unit of the page).
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

Error pdfError(const std::string& description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description);
  return Error(std::string(WKErrorDomain), static_cast<std::int64_t>(WKErrorCode::unknown), std::move(info));
}

/// WebKit lays a printed page out this much wider than the paper, and
/// draws it shrunk by as much, so that pages made for wider screens still
/// fit: paper this much narrower than the view gives the view's layout.
constexpr double printLayoutWidening = 1.25;

/// The name of GTK's print-to-file printer (it is translated, so it is
/// found by what it is), once found.
std::optional<std::string>& fileOutputPrinterName() {
  static std::optional<std::string> name;
  return name;
}

/// Finds the print-to-file printer, then calls `found` with its name (none
/// when GTK has none) on a later turn of the main loop.
void findFileOutputPrinter(std::function<void(std::optional<std::string>)> found) {
  if (const auto& known = fileOutputPrinterName()) {
    DispatchQueue::main().async([found = std::move(found), name = *known] { found(name); });
    return;
  }
  struct Search {
    std::function<void(std::optional<std::string>)> found;
    std::optional<std::string> name;
  };
  auto* search = new Search{std::move(found), std::nullopt};
  gtk_enumerate_printers(
      [](GtkPrinter* printer, gpointer data) -> gboolean {
        if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
        static_cast<Search*>(data)->name = gtk_printer_get_name(printer);
        return TRUE;
      },
      search,
      [](gpointer data) {
        std::unique_ptr<Search> done(static_cast<Search*>(data));
        if (done->name) fileOutputPrinterName() = done->name;
        DispatchQueue::main().async([found = std::move(done->found), name = done->name] { found(name); });
      },
      FALSE);
}

/// One printing of a view to a PDF file, from the start to the answer.
struct PendingPrint {
  CGRect rect;
  bool transparentBackground = false;
  /// The paper, in points.
  double paperWidth = 0;
  double paperHeight = 0;
  std::filesystem::path folder;
  PDFCompletionHandler completion;
  std::optional<std::string> failure;

  std::filesystem::path output() const { return folder / "page.pdf"; }

  ~PendingPrint() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  void answer(std::optional<Data> pdf, std::optional<Error> error) {
    DispatchQueue::main().async([completion = std::move(completion), pdf = std::move(pdf), error = std::move(error)] {
      if (completion) completion(pdf, error);
    });
  }
};

/// The rectangle's part of the printed document `printed`, on a page of
/// the rectangle's size.
std::optional<Data> cutRectangle(const PendingPrint& print, const Data& printed) {
  const auto document = PDFDocument::make(printed);
  if (!document) return std::nullopt;
  const CGRect rect = print.rect;
  auto context = PDFContext::makeForData(CGRect(0, 0, rect.size.width, rect.size.height));
  if (!context) return std::nullopt;
  const CGRect page(0, 0, rect.size.width, rect.size.height);
  context->beginPage();
  if (!print.transparentBackground) context->fillRect(page, PDFColor{1, 1, 1, 1});
  // Units of the page per point of paper, and the height of the page one
  // printed page holds.
  const double units = printLayoutWidening;
  const double pageHeight = print.paperHeight * units;
  const double top = rect.origin.y;
  const double bottom = rect.origin.y + rect.size.height;
  const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(top / pageHeight)));
  for (std::size_t index = first; index < document->numberOfPages(); ++index) {
    const double pageTop = static_cast<double>(index) * pageHeight;
    if (pageTop >= bottom) break;
    const auto printedPage = document->page(index);
    if (!printedPage) break;
    // The printed page's top at `pageTop - top` units below the new page's
    // top; the new page's y runs upwards.
    context->saveGState();
    context->clip(page);
    context->translate(-rect.origin.x, rect.size.height - (pageTop - top) - pageHeight);
    context->scale(units, units);
    context->drawPDFPage(*printedPage);
    context->restoreGState();
  }
  context->endPage();
  if (!context->close()) return std::nullopt;
  return context->data();
}

void printFinished(WebKitPrintOperation* operation, gpointer data) {
  const std::shared_ptr<PendingPrint> print = *std::unique_ptr<std::shared_ptr<PendingPrint>>(
      static_cast<std::shared_ptr<PendingPrint>*>(data));
  g_signal_handlers_disconnect_matched(operation, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
  g_object_unref(operation);
  if (print->failure) {
    print->answer(std::nullopt, pdfError("The page could not be printed: " + *print->failure));
    return;
  }
  std::ifstream file(print->output(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  if (bytes.empty()) {
    print->answer(std::nullopt, pdfError("The page's printing wrote no PDF"));
    return;
  }
  auto pdf = cutRectangle(*print, Data::fromString(bytes));
  if (!pdf) {
    print->answer(std::nullopt, pdfError("The PDF page could not be written"));
    return;
  }
  print->answer(std::move(pdf), std::nullopt);
}

void printFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  (*static_cast<std::shared_ptr<PendingPrint>*>(data))->failure =
      error != nullptr && error->message != nullptr ? error->message : "the printing failed";
}

}  // namespace

void GtkWebView::createPDF(const PDFConfiguration& configuration, PDFCompletionHandler completionHandler) {
  const CGRect rect = configuration.rect.value_or(bounds());
  if (!(rect.size.width > 0 && rect.size.height > 0) || !std::isfinite(rect.size.width) ||
      !std::isfinite(rect.size.height) || !std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y)) {
    DispatchQueue::main().async([completionHandler = std::move(completionHandler)] {
      if (completionHandler) completionHandler(std::nullopt, pdfError("The PDF rectangle is empty"));
    });
    return;
  }
  auto print = std::make_unique<PendingPrint>();
  print->rect = rect;
  print->transparentBackground = configuration.allowTransparentBackground;
  const double layoutWidth = std::max<double>({bounds().size.width, rect.origin.x + rect.size.width, 1});
  print->paperWidth = layoutWidth / printLayoutWidening;
  print->paperHeight = rect.size.height / printLayoutWidening;
  print->completion = std::move(completionHandler);
  gchar* folder = g_dir_make_tmp("tovel-pdf-XXXXXX", nullptr);
  if (folder == nullptr) {
    print->answer(std::nullopt, pdfError("No folder for the printed page"));
    return;
  }
  print->folder = folder;
  g_free(folder);

  // The view is held by WebKit's print operation from its start; until
  // then, by this reference.
  g_object_ref(view_);
  findFileOutputPrinter([view = view_, print = std::shared_ptr<PendingPrint>(std::move(print))](
                            std::optional<std::string> printer) mutable {
    if (!printer) {
      g_object_unref(view);
      print->answer(std::nullopt, pdfError("GTK has no printer that prints to a file"));
      return;
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printer->c_str());
    gchar* uri = g_filename_to_uri(print->output().c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* paper =
        gtk_paper_size_new_custom("tovel-view", "View", print->paperWidth, print->paperHeight, GTK_UNIT_POINTS);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);

    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    g_object_unref(view);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(settings);
    g_object_unref(setup);
    // The pending print goes with the "finished" signal, which also ends a
    // failed printing.
    auto* pending = new std::shared_ptr<PendingPrint>(std::move(print));
    g_signal_connect(operation, "failed", G_CALLBACK(printFailed), pending);
    g_signal_connect(operation, "finished", G_CALLBACK(printFinished), pending);
    webkit_print_operation_print(operation);
  });
}

}  // namespace platform::webkitgtk
