/*
 * Stands in for the desktop's print panels: scripted answers are taken from a queue, and each
 * panel is recorded in a list that tests read back. One mutex guards both.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Printing/PrintPanel.hpp"

namespace platform {
namespace {
using PrintPanelSlot = InstalledBackend<PrintPanelPresenter, HeadlessPrintPanelPresenter>;
}  // namespace

std::shared_ptr<PrintPanelPresenter> PrintPanelPresenter::current() { return PrintPanelSlot::current(); }

void PrintPanelPresenter::install(std::shared_ptr<PrintPanelPresenter> presenter) {
  PrintPanelSlot::install(std::move(presenter));
}

PrintPanelAnswer HeadlessPrintPanelPresenter::runPrintPanel(const PrintPanelRequest& request) {
  std::optional<PrintPanelAnswer> answer;
  {
    // Taking the answer and recording the panel under one lock keeps both in the same order when
    // callers overlap; it is released before the write to standard error.
    std::lock_guard lock(mutex_);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    // A scripted Print records true and true, a scripted Cancel false and true, an empty queue
    // false and false.
    presented_.push_back({PresentedPrintPanel::Kind::print, request, answer && answer->prints(), answer.has_value()});
  }
  if (answer) return *answer;
  const std::string line = "Print panel for \"" + request.jobTitle + "\" cancelled: no answer was scripted\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return PrintPanelAnswer::cancelling();
}

void HeadlessPrintPanelPresenter::beginProgressPanel(const PrintPanelRequest& request) {
  std::lock_guard lock(mutex_);
  presented_.push_back({PresentedPrintPanel::Kind::progress, request, false, false});
}

void HeadlessPrintPanelPresenter::endProgressPanel(bool accepted) {
  std::lock_guard lock(mutex_);
  // Searches from the newest: with progress, print, progress recorded, only the last is marked.
  // With no progress panel nothing changes.
  for (auto panel = presented_.rbegin(); panel != presented_.rend(); ++panel) {
    if (panel->kind == PresentedPrintPanel::Kind::progress) {
      panel->succeeded = accepted;
      return;
    }
  }
}

void HeadlessPrintPanelPresenter::answerNext(PrintPanelAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<PresentedPrintPanel> HeadlessPrintPanelPresenter::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

}  // namespace platform
