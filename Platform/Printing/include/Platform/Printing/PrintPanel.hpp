#pragma once
// The panels of a print operation: the print panel, in which the user
// confirms (possibly choosing another printer) or cancels, and the progress
// panel, shown while the document goes to the printer.
//
// The installed presenter shows them. Where no desktop backend shows them,
// the headless presenter answers each print panel with the next answer a
// test scripted and records every panel:
//
//   auto panels = std::make_shared<HeadlessPrintPanelPresenter>();
//   PrintPanelPresenter::install(panels);
//   panels->answerNext(PrintPanelAnswer::printing());
//   ... code under test runs a print operation with its panels ...
//   EXPECT_EQ(panels->presented().at(0).kind, PresentedPrintPanel::Kind::print);
//
// Unscripted, a print panel is cancelled with a line on standard error, so
// a headless run never waits for a user.
//
// Panels are shown on the main actor; the presenters are thread safe.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Printing/PrintSystem.hpp"

namespace platform {

class Window;

/// What the user does with the next print panel.
class PrintPanelAnswer {
 public:
  /// Presses Print, keeping the printer the panel shows.
  static PrintPanelAnswer printing() { return PrintPanelAnswer(true, std::nullopt); }
  /// Chooses the printer `name`, then presses Print.
  static PrintPanelAnswer printingOn(std::string name) { return PrintPanelAnswer(true, std::move(name)); }
  /// Chooses the panel's printer that writes a PDF file, names the file
  /// `path`, then presses Print.
  static PrintPanelAnswer printingToFile(std::filesystem::path path) {
    PrintPanelAnswer answer(true, std::nullopt);
    answer.outputFile_ = std::move(path);
    return answer;
  }
  /// Presses Cancel.
  static PrintPanelAnswer cancelling() { return PrintPanelAnswer(false, std::nullopt); }

  /// The same answer, with the copies, their collation and the pages
  /// chosen in the panel first.
  PrintPanelAnswer withCopies(int copies, bool collated = false) const {
    PrintPanelAnswer answer = *this;
    answer.choices_.copies = copies;
    answer.choices_.collated = collated;
    return answer;
  }
  PrintPanelAnswer withPageRanges(std::vector<PageRange> ranges) const {
    PrintPanelAnswer answer = *this;
    answer.choices_.pageRanges = std::move(ranges);
    return answer;
  }

  bool prints() const { return prints_; }
  const std::optional<std::string>& printerName() const { return printerName_; }
  /// The file the document is written to instead of a printer.
  const std::optional<std::filesystem::path>& outputFile() const { return outputFile_; }
  /// Copies and pages (one copy of every page unless chosen otherwise).
  const PrintChoices& choices() const { return choices_; }

 private:
  PrintPanelAnswer(bool prints, std::optional<std::string> printerName)
      : prints_(prints), printerName_(std::move(printerName)) {}
  bool prints_;
  std::optional<std::string> printerName_;
  std::optional<std::filesystem::path> outputFile_;
  PrintChoices choices_;
};

/// What a panel shows.
struct PrintPanelRequest {
  std::string jobTitle;
  /// The printer the operation's information names; none: the default.
  std::optional<std::string> printerName;
  /// The window the panel belongs to (the panel stays in front of it);
  /// none: the panel stands alone.
  std::shared_ptr<Window> window;
};

class PrintPanelPresenter {
 public:
  virtual ~PrintPanelPresenter() = default;

  /// The installed presenter (a headless one until another is installed).
  static std::shared_ptr<PrintPanelPresenter> current();
  /// Installs `presenter`; null brings a fresh headless one back.
  static void install(std::shared_ptr<PrintPanelPresenter> presenter);

  /// Shows the print panel until the user ends it.
  virtual PrintPanelAnswer runPrintPanel(const PrintPanelRequest& request) = 0;
  /// Shows the progress panel of a document on its way to `printerName`.
  virtual void beginProgressPanel(const PrintPanelRequest& request) = 0;
  /// Takes the progress panel away; `accepted`: whether the printer took
  /// the document.
  virtual void endProgressPanel(bool accepted) = 0;
};

/// A panel as it was shown.
struct PresentedPrintPanel {
  enum class Kind { print, progress };
  Kind kind = Kind::print;
  PrintPanelRequest request;
  /// A print panel: whether it ended with Print; a progress panel: whether
  /// the document was accepted (false while it is shown).
  bool succeeded = false;
  /// A print panel: whether a scripted answer ended it (else it was
  /// cancelled for want of one).
  bool scripted = false;
};

class HeadlessPrintPanelPresenter final : public PrintPanelPresenter {
 public:
  PrintPanelAnswer runPrintPanel(const PrintPanelRequest& request) override;
  void beginProgressPanel(const PrintPanelRequest& request) override;
  void endProgressPanel(bool accepted) override;

  /// Adds the answer for the next print panel not yet answered (answers are
  /// taken in order).
  void answerNext(PrintPanelAnswer answer);
  /// The panels shown so far, in order.
  std::vector<PresentedPrintPanel> presented() const;

 private:
  mutable std::mutex mutex_;
  std::deque<PrintPanelAnswer> answers_;
  std::vector<PresentedPrintPanel> presented_;
};

}  // namespace platform
