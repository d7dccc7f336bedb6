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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// What the user does with the next print panel.
class PrintPanelAnswer {
 public:
  /// Presses Print, keeping the printer the panel shows.
  static PrintPanelAnswer printing() { return PrintPanelAnswer(true, std::nullopt); }
  /// Chooses the printer `name`, then presses Print.
  static PrintPanelAnswer printingOn(std::string name) { return PrintPanelAnswer(true, std::move(name)); }
  /// Presses Cancel.
  static PrintPanelAnswer cancelling() { return PrintPanelAnswer(false, std::nullopt); }

  bool prints() const { return prints_; }
  const std::optional<std::string>& printerName() const { return printerName_; }

 private:
  PrintPanelAnswer(bool prints, std::optional<std::string> printerName)
      : prints_(prints), printerName_(std::move(printerName)) {}
  bool prints_;
  std::optional<std::string> printerName_;
};

/// What a panel shows.
struct PrintPanelRequest {
  std::string jobTitle;
  /// The printer the operation's information names; none: the default.
  std::optional<std::string> printerName;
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
