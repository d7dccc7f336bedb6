#pragma once
// A print operation: prints the content of a view, laid out in its frame,
// with a print information's printer, paper and margins.
//
//   auto operation = webView->printOperationWithPrintInfo(PrintInfo::shared()->copy());
//   operation->setShowsPrintPanel(false);
//   operation->setShowsProgressPanel(false);
//   bool printed = co_await operation->runOperation();
//
// Running it shows the print panel (when asked; a cancel ends it with
// false), has its renderer draw the view's frame as the pages of a PDF
// document, and sends that document to the printer off the main actor
// with the copies and pages chosen in the panel (or writes it to the file
// the panel named),
// with the progress panel shown meanwhile (when asked). It answers true only
// once the printer's server has accepted the whole document; a refusal, a
// server that cannot be reached, a printer that is gone or a rendering that
// fails answer false. Other main-actor work goes on while it runs.
//
// Main actor.

#include <memory>
#include <string>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Printing/PrintInfo.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

class View;
class Window;

/// Draws what a print operation prints: the content in `frame` (the
/// operation view's frame, in the content's own coordinates, y down) as the
/// pages of one PDF document laid out for `info`'s paper and margins.
class PrintRenderer {
 public:
  virtual ~PrintRenderer() = default;
  virtual Async<Data> renderPDF(CGRect frame, PrintInfo info) = 0;
};

class PrintOperation {
 public:
  /// `view` is the view printed (its frame sets the area); `renderer` draws
  /// it.
  PrintOperation(std::shared_ptr<PrintInfo> printInfo, std::shared_ptr<View> view,
                 std::shared_ptr<PrintRenderer> renderer);

  std::shared_ptr<PrintInfo> printInfo() const { return printInfo_; }
  std::shared_ptr<View> view() const { return view_; }

  /// Whether running shows the print panel (true at first).
  bool showsPrintPanel() const { return showsPrintPanel_; }
  void setShowsPrintPanel(bool shows) { showsPrintPanel_ = shows; }
  /// Whether running shows the progress panel (true at first).
  bool showsProgressPanel() const { return showsProgressPanel_; }
  void setShowsProgressPanel(bool shows) { showsProgressPanel_ = shows; }
  /// The window the print panel belongs to (none at first: the panel
  /// stands alone).
  const std::shared_ptr<Window>& window() const { return window_; }
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }
  /// The job's name at the printer ("Untitled" at first).
  const std::string& jobTitle() const { return jobTitle_; }
  void setJobTitle(std::string title) { jobTitle_ = std::move(title); }

  /// Runs the operation (see the top of the file): whether the document
  /// was printed.
  Async<bool> runOperation();

 private:
  std::shared_ptr<PrintInfo> printInfo_;
  std::shared_ptr<View> view_;
  std::shared_ptr<PrintRenderer> renderer_;
  std::shared_ptr<Window> window_;
  bool showsPrintPanel_ = true;
  bool showsProgressPanel_ = true;
  std::string jobTitle_ = "Untitled";
};

}  // namespace platform
