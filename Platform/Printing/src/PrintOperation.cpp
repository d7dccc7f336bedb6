/*
 * Runs one print job: asks the print panel if wanted, has the renderer draw a page area of the
 * view's size as a PDF, then writes that to a file or submits it to a printer. A cancelled panel,
 * a missing renderer or a failed or empty rendering ends the run with false before the progress
 * panel or a printer is involved.
 */
#include "Platform/Printing/PrintOperation.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Printing/PrintPanel.hpp"
#include "Platform/Printing/PrintSystem.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

// A null `printInfo` becomes a copy of the shared one, so what is set on it stays out of the
// shared one.
PrintOperation::PrintOperation(std::shared_ptr<PrintInfo> printInfo, std::shared_ptr<View> view,
                               std::shared_ptr<PrintRenderer> renderer)
    : printInfo_(printInfo ? std::move(printInfo) : PrintInfo::shared()->copy()),
      view_(std::move(view)),
      renderer_(std::move(renderer)) {}

Async<bool> PrintOperation::runOperation() {
  // What the run needs stays alive with it, whatever happens to the
  // operation's owner meanwhile.
  const std::shared_ptr<PrintInfo> info = printInfo_;
  const std::shared_ptr<PrintRenderer> renderer = renderer_;
  const std::shared_ptr<PrintPanelPresenter> presenter = PrintPanelPresenter::current();
  const bool showsProgress = showsProgressPanel_;
  PrintPanelRequest request;
  request.jobTitle = jobTitle_;
  request.window = window_;
  if (info->printer()) request.printerName = info->printer()->name;

  PrintChoices choices;
  std::optional<std::filesystem::path> outputFile;
  if (showsPrintPanel_) {
    const PrintPanelAnswer answer = presenter->runPrintPanel(request);
    if (!answer.prints()) co_return false;
    // The panel's printer wins over the one in the print information; with neither, the default is
    // looked up at submission.
    if (answer.printerName()) request.printerName = answer.printerName();
    choices = answer.choices();
    outputFile = answer.outputFile();
  }
  // The request lives on to the end of the run and is used again for the progress panel, without
  // the window.
  request.window.reset();
  if (!renderer) co_return false;

  // The last use of a member: from the first co_await on only locals are read, as the operation
  // may be gone by then.
  const CGRect frame = view_ ? view_->frame() : CGRect();
  std::optional<Data> document;
  try {
    auto rendering = renderer->renderPDF(CGRect(0, 0, frame.size.width, frame.size.height), *info);
    document = co_await std::move(rendering);
  } catch (...) {
    // A throw from the call and one from the awaited rendering both end here.
    document.reset();  // nothing to print
  }
  if (!document || document->empty()) co_return false;

  if (showsProgress) presenter->beginProgressPanel(request);
  auto submitting = performBlocking([printerName = request.printerName, title = request.jobTitle, choices,
                                     outputFile, pdf = std::move(*document)]() -> PrintSubmission {
    if (outputFile) {
      std::ofstream file(*outputFile, std::ios::binary | std::ios::trunc);
      const auto bytes = pdf.bytes();
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Closing flushes the buffer, so a write that fails only now still shows in the stream state
      // tested next.
      file.close();
      if (!file) return PrintSubmission{false, 0, "The file " + outputFile->string() + " cannot be written"};
      return PrintSubmission{true, 0, ""};
    }
    const std::shared_ptr<PrintSystem> system = PrintSystem::current();
    const std::optional<std::string> name = printerName ? printerName : system->defaultPrinterName();
    if (!name) return PrintSubmission{false, 0, "There is no printer to print on"};
    return system->submit(PrintJob{*name, title, pdf, choices});
  });
  const PrintSubmission submission = co_await submitting;
  if (showsProgress) presenter->endProgressPanel(submission.accepted);
  co_return submission.accepted;
}

}  // namespace platform
