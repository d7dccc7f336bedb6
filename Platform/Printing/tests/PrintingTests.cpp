/*
 * Tests printing end to end against a private print server with two queues, Office and Lab. The
 * fixture installs a headless presenter, which answers the print panel with what a test queued
 * through `answerNext` before the run and records the panels shown. A recording renderer stands in
 * for the drawing. The tests then compare the result of the run with what reached each queue,
 * which panels appeared and which frames were drawn.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Printing/PrintOperation.hpp"
#include "Platform/Printing/PrintPanel.hpp"
#include "Platform/Printing/PrintSystem.hpp"
#include "Platform/Views/View.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/PrivateCupsServer.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::PrivateCupsServer;

// Office comes first here and is the default the tests expect, while the printer names are
// expected sorted, Lab before Office.
std::vector<PrivateCupsServer::Queue> twoQueues() {
  return {{"Office", "Office laser"}, {"Lab", "Lab inkjet"}};
}

// The first match wins; a missing key gives no value, so a comparison with the expected text fails
// instead of throwing.
std::optional<std::string> descriptionValue(const Printer& printer, const std::string& key) {
  for (const auto& [name, value] : printer.deviceDescription) {
    if (name == key) return value;
  }
  return std::nullopt;
}

/// Draws a fixed document, and records the frame it was asked for; throws
/// when told to.
class RecordingRenderer final : public PrintRenderer {
 public:
  explicit RecordingRenderer(std::string document, bool fails = false)
      : document_(std::move(document)), fails_(fails) {}

  Async<Data> renderPDF(CGRect frame, PrintInfo) override {
    // Recorded before the throw, so a failing rendering still counts as asked for.
    frames.push_back(frame);
    if (fails_) throw std::runtime_error("the page cannot be drawn");
    co_return Data::fromString(document_);
  }

  // One entry for each rendering, in order; empty means that the operation stopped before drawing.
  std::vector<CGRect> frames;

 private:
  std::string document_;
  bool fails_;
};

// Each test gets a presenter of its own, removed again afterwards, so queued answers and recorded
// panels don't leak into the next test.
class PrintingTest : public ::testing::Test {
 protected:
  PrintingTest() : panels(std::make_shared<HeadlessPrintPanelPresenter>()) { PrintPanelPresenter::install(panels); }
  ~PrintingTest() override { PrintPanelPresenter::install(nullptr); }

  std::shared_ptr<HeadlessPrintPanelPresenter> panels;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(PrintingTest, PrintersAreTheServersDestinationsWithTheirDescriptions) {
  PrivateCupsServer cups(twoQueues());

  EXPECT_EQ(Printer::printerNames(), (std::vector<std::string>{"Lab", "Office"}));
  EXPECT_EQ(PrintSystem::current()->defaultPrinterName(), "Office");

  const auto office = Printer::printerWithName("Office");
  ASSERT_TRUE(office);
  EXPECT_EQ(office->name, "Office");
  EXPECT_EQ(office->type, "Local Raw Printer");
  EXPECT_EQ(descriptionValue(*office, "printer-info"), "Office laser");
  EXPECT_EQ(descriptionValue(*office, "printer-is-accepting-jobs"), "true");

  // "office" differs from a real queue only in case, so the lookup has to match names exactly.
  for (const std::string missing : {"Nowhere", "office", ""}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(Printer::printerWithName(missing));
  }
}

TEST_F(PrintingTest, ASubmittedDocumentIsAcceptedOnlyWhenTheServerTookItWhole) {
  PrivateCupsServer cups(twoQueues());
  const std::string pdf = "%PDF-1.4\n% a document of three words\n%%EOF\n";

  const PrintSubmission accepted = PrintSystem::current()->submit({"Lab", "Report", Data::fromString(pdf), {}});
  EXPECT_TRUE(accepted.accepted) << accepted.message;
  EXPECT_GT(accepted.jobId, 0);
  EXPECT_EQ(cups.waitForDocument("Lab"), pdf);

  // An unknown queue has to come back as a refusal with job id 0 and a message, not as an
  // exception.
  const PrintSubmission refused = PrintSystem::current()->submit({"Nowhere", "Report", Data::fromString(pdf), {}});
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.jobId, 0);
  EXPECT_FALSE(refused.message.empty());

  // A server that went away has no printers and takes nothing.
  cups.stop();
  EXPECT_EQ(Printer::printerNames(), std::vector<std::string>{});
  EXPECT_FALSE(Printer::printerWithName("Lab"));
  EXPECT_FALSE(PrintSystem::current()->defaultPrinterName());
  const PrintSubmission lost = PrintSystem::current()->submit({"Lab", "Report", Data::fromString(pdf), {}});
  EXPECT_FALSE(lost.accepted);
  EXPECT_FALSE(lost.message.empty());
}

TEST_F(PrintingTest, AnOperationPrintsTheViewsFrameAsItsPanelsAnswer) {
  PrivateCupsServer cups(twoQueues());
  struct Case {
    std::string name;
    bool showsPanels;
    // Empty for the silent rows, where no panel asks.
    std::optional<PrintPanelAnswer> answer;
    std::optional<std::string> infoPrinter;
    bool succeeds;
    /// The queue that gets the document; none: no queue does.
    std::optional<std::string> printedOn;
  };
  // With "Lab" in the print information and "Office" in the answer, the document goes to Office,
  // as the answer wins. "Nowhere" passes the panel and the rendering and fails only at submission,
  // so that row still shows a progress panel, unlike the cancelled one.
  const std::vector<Case> cases = {
      {"silent on the named printer", false, std::nullopt, "Lab", true, "Lab"},
      {"silent on the default printer", false, std::nullopt, std::nullopt, true, "Office"},
      {"panel confirmed", true, PrintPanelAnswer::printing(), "Lab", true, "Lab"},
      {"panel choosing another printer", true, PrintPanelAnswer::printingOn("Office"), "Lab", true, "Office"},
      {"panel cancelled", true, PrintPanelAnswer::cancelling(), "Lab", false, std::nullopt},
      {"panel choosing no printer", true, PrintPanelAnswer::printingOn("Nowhere"), "Lab", false, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The queues outlive a row, so the documents of the row before have to go, or the checks below
    // would see them.
    for (const auto& queue : twoQueues()) std::filesystem::remove(cups.outputPath(queue.name));
    // A new presenter for each row starts with no recorded panels, so `shown[0]` and the panel
    // counts below belong to this row alone.
    auto presenter = std::make_shared<HeadlessPrintPanelPresenter>();
    PrintPanelPresenter::install(presenter);
    if (row.answer) presenter->answerNext(*row.answer);
    const std::string document = "%PDF-1.4\n% " + row.name + "\n%%EOF\n";
    auto renderer = std::make_shared<RecordingRenderer>(document);
    auto info = PrintInfo::shared()->copy();
    if (row.infoPrinter) info->setPrinter(*Printer::printerWithName(*row.infoPrinter));

    const bool printed = testing::runOnMainActor([&]() -> Async<bool> {
      auto view = std::make_shared<View>(CGRect(0, 0, 640, 2000));
      PrintOperation operation(info, view, renderer);
      operation.setJobTitle(row.name);
      operation.setShowsPrintPanel(row.showsPanels);
      operation.setShowsProgressPanel(row.showsPanels);
      co_return co_await operation.runOperation();
    });

    EXPECT_EQ(printed, row.succeeds);
    if (row.printedOn) {
      EXPECT_EQ(cups.waitForDocument(*row.printedOn), document);
    }
    for (const auto& queue : twoQueues()) {
      // Compares a name with an optional: when `printedOn` is empty both queues differ from it, so
      // neither may have printed.
      if (queue.name != row.printedOn) {
        EXPECT_FALSE(cups.printed(queue.name)) << queue.name;
      }
    }
    const auto shown = presenter->presented();
    if (!row.showsPanels) {
      EXPECT_TRUE(shown.empty());
      // Exactly one rendering, with the view's size and its origin at zero.
      EXPECT_EQ(renderer->frames, std::vector<CGRect>{CGRect(0, 0, 640, 2000)});
      continue;
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].kind, PresentedPrintPanel::Kind::print);
    EXPECT_EQ(shown[0].request.jobTitle, row.name);
    // The print panel is shown before its answer is known, so its request names the printer of the
    // print information, even where the answer picks another.
    EXPECT_EQ(shown[0].request.printerName, row.infoPrinter);
    if (!row.answer->prints()) {
      EXPECT_EQ(shown.size(), 1u);  // no progress panel
      // Cancelling returns before the renderer is called.
      EXPECT_TRUE(renderer->frames.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, PresentedPrintPanel::Kind::progress);
    // The progress panel is ended for a refused job too, with false as its result.
    EXPECT_EQ(shown[1].succeeded, row.succeeds);
  }
  // The shared information was never changed.
  EXPECT_FALSE(PrintInfo::shared()->printer());
}

// The copies and pages chosen in the panel go with the job, as the server
// hands them to the printer; pages in any order or overlapping go as the
// ascending, separate ranges the server takes. A panel that names a file
// has the document written there and nothing printed.
TEST_F(PrintingTest, ThePanelsCopiesAndPagesReachTheJobAndAFileAnswerWritesTheFile) {
  PrivateCupsServer cups(twoQueues());
  testing::TemporaryDirectory folder;
  struct Case {
    std::string name;
    PrintPanelAnswer answer;
    int copies;
    /// Words the job's options hold; none: no "page-ranges" at all.
    std::optional<std::string> pageRanges;
    bool collated;
  };
  // In the last row the ranges overlap or touch from page 1 to 5: 0-3, 1-2 and 2-4 merge, and 5
  // follows 4 directly. Page 0 falls away because pages count from 1, and 7-9 stays separate
  // because page 6 was not chosen.
  const std::vector<Case> cases = {
      {"one copy of every page", PrintPanelAnswer::printingOn("Lab"), 1, std::nullopt, false},
      {"three collated copies", PrintPanelAnswer::printingOn("Lab").withCopies(3, true), 3, std::nullopt, true},
      {"pages out of order and overlapping",
       PrintPanelAnswer::printingOn("Lab").withCopies(2).withPageRanges({{7, 9}, {1, 2}, {2, 4}, {5, 5}, {0, 3}}), 2,
       "page-ranges=1-5,7-9", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(cups.outputPath("Lab"));
    panels->answerNext(row.answer);
    const std::string document = "%PDF-1.4\n% " + row.name + "\n%%EOF\n";
    auto renderer = std::make_shared<RecordingRenderer>(document);
    const bool printed = testing::runOnMainActor([&]() -> Async<bool> {
      // The null print information makes the operation take a copy of the shared one.
      // `setShowsPrintPanel` is not called, so the queued answer takes effect only if the panel is
      // on by default.
      PrintOperation operation(nullptr, std::make_shared<View>(CGRect(0, 0, 640, 800)), renderer);
      co_return co_await operation.runOperation();
    });
    EXPECT_TRUE(printed);
    EXPECT_EQ(cups.waitForDocument("Lab"), document);
    const auto job = cups.lastJob("Lab");
    EXPECT_EQ(job.copies, row.copies);
    if (row.pageRanges) {
      EXPECT_NE(job.options.find(*row.pageRanges), std::string::npos) << job.options;
    } else {
      EXPECT_EQ(job.options.find("page-ranges"), std::string::npos) << job.options;
    }
    // Checks both ways: the option must be there for collated copies and absent otherwise.
    EXPECT_EQ(job.options.find("separate-documents-collated-copies") != std::string::npos, row.collated)
        << job.options;
  }

  // Clears the last row's document, so that `printed("Lab")` below speaks of the file run only.
  std::filesystem::remove(cups.outputPath("Lab"));
  const auto file = folder.path() / "printed.pdf";
  panels->answerNext(PrintPanelAnswer::printingToFile(file));
  const bool written = testing::runOnMainActor([&]() -> Async<bool> {
    PrintOperation operation(nullptr, std::make_shared<View>(CGRect(0, 0, 640, 800)),
                             std::make_shared<RecordingRenderer>("%PDF-1.4\n% to a file\n%%EOF\n"));
    co_return co_await operation.runOperation();
  });
  EXPECT_TRUE(written);
  EXPECT_EQ(testing::readFileText(file), "%PDF-1.4\n% to a file\n%%EOF\n");
  EXPECT_FALSE(cups.printed("Lab"));
  EXPECT_FALSE(cups.printed("Office"));
}

// No answer is queued here, so the presenter has to cancel by itself and name the job on stderr.
TEST_F(PrintingTest, WithoutAnAnswerThePrintPanelCancelsAndSaysSo) {
  PrivateCupsServer cups(twoQueues());
  auto renderer = std::make_shared<RecordingRenderer>("%PDF-1.4\n");
  ::testing::internal::CaptureStderr();
  const bool printed = testing::runOnMainActor([&]() -> Async<bool> {
    PrintOperation operation(PrintInfo::shared()->copy(), std::make_shared<View>(CGRect(0, 0, 10, 10)), renderer);
    operation.setJobTitle("Invoice");
    co_return co_await operation.runOperation();
  });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(printed);
  EXPECT_NE(said.find("Print panel for \"Invoice\" cancelled"), std::string::npos) << said;
  EXPECT_FALSE(cups.printed("Office"));
  // The print panel alone: the run ends before a progress panel could begin.
  ASSERT_EQ(panels->presented().size(), 1u);
  EXPECT_FALSE(panels->presented()[0].scripted);
}

TEST_F(PrintingTest, AFailedRenderingOrAVanishedServerPrintsNothing) {
  PrivateCupsServer cups(twoQueues());
  auto run = [](std::shared_ptr<PrintRenderer> renderer) {
    return testing::runOnMainActor([renderer]() -> Async<bool> {
      PrintOperation operation(PrintInfo::shared()->copy(), std::make_shared<View>(CGRect(0, 0, 10, 10)), renderer);
      operation.setShowsPrintPanel(false);
      co_return co_await operation.runOperation();
    });
  };
  // The throwing renderer and the empty document both give false before the progress panel begins,
  // so neither run leaves a recorded panel.
  EXPECT_FALSE(run(std::make_shared<RecordingRenderer>("%PDF-1.4\n", true)));
  EXPECT_FALSE(run(std::make_shared<RecordingRenderer>("")));
  EXPECT_FALSE(cups.printed("Office"));

  cups.stop();
  // This rendering succeeds, so the progress panel begins; with the server stopped and no printer
  // named, there is no default printer either, and the submission is refused.
  EXPECT_FALSE(run(std::make_shared<RecordingRenderer>("%PDF-1.4\n")));
  const auto shown = panels->presented();
  ASSERT_EQ(shown.size(), 1u);  // the progress panel of the last run only
  EXPECT_EQ(shown[0].kind, PresentedPrintPanel::Kind::progress);
  EXPECT_FALSE(shown[0].succeeded);
}

}  // namespace platform
