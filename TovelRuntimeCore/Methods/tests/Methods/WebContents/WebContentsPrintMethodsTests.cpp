#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Graphics/PDF.hpp"
#include "Platform/Printing/PrintPanel.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelTesting/PrivateCupsServer.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::PrivateCupsServer;
using testing::WebContentsCase;

// An unknown printer is an ordinary reply, not a thrown error, so the cases below give it in the
// reply column and leave the error column out.
constexpr const char* invalidDevice = R"({"success":false,"failureReason":"Invalid deviceName provided"})";

class WebContentsPrintMethodsTest : public ::testing::Test {
 protected:
  WebContentsPrintMethodsTest()
      : cups({{"Office", "Office laser"}, {"Lab", "Lab inkjet"}}),
        panels(std::make_shared<platform::HeadlessPrintPanelPresenter>()) {
    window = sandbox.addWindow("w");
    platform::PrintPanelPresenter::install(panels);
  }
  // The body runs before the members are destroyed, so the process-wide presenter is withdrawn
  // while the fixture still owns it and the next test starts with none installed.
  ~WebContentsPrintMethodsTest() override { platform::PrintPanelPresenter::install(nullptr); }

  /// The text of every page of the document queue `name` printed last.
  std::vector<std::string> printedPages(const std::string& name) {
    const auto document = platform::PDFDocument::make(platform::Data::fromString(cups.waitForDocument(name)));
    // A document that does not parse yields one readable entry instead of a null dereference, and
    // the checks that look for "rect" then print it.
    if (!document) return {"(not a PDF document)"};
    std::vector<std::string> pages;
    for (std::size_t index = 0; index < document->numberOfPages(); ++index) pages.push_back(document->page(index)->text());
    return pages;
  }

  testing::WindowTestSandbox sandbox;
  PrivateCupsServer cups;
  std::shared_ptr<platform::HeadlessPrintPanelPresenter> panels;
  std::shared_ptr<DynamicWindow> window;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The id is checked first, then the window, then the printer: the "gone" row names a bad printer
// too, yet reports the window. Printer names match exactly, so "office" does not find the queue
// Office.
TEST_F(WebContentsPrintMethodsTest, BadCallsAndUnknownPrintersPrintNothingAndShowNoPanel) {
  testing::expectWebContentsCases({
      {"webContents.print", std::nullopt, "", "Invalid parameters: id is required"},
      {"webContents.print", R"({"id":7,"options":{"silent":true}})", "", "Invalid parameters: id is required"},
      {"webContents.print", R"({"id":"gone","options":{"deviceName":"Nowhere"}})", "",
       "Execution failed: Window not found: gone"},
      {"webContents.print", R"({"id":"w","options":{"silent":true,"deviceName":"Nowhere"}})", invalidDevice},
      {"webContents.print", R"({"id":"w","options":{"deviceName":"Nowhere"}})", invalidDevice},  // panels skipped
      {"webContents.print", R"({"id":"w","options":{"silent":true,"deviceName":"office"}})", invalidDevice},
  });
  EXPECT_TRUE(panels->presented().empty());
  EXPECT_FALSE(cups.printed("Office"));
  EXPECT_FALSE(cups.printed("Lab"));
}

TEST_F(WebContentsPrintMethodsTest, ASilentPrintLandsInTheQueueWithTheWholeContentOnItsPages) {
  struct Case {
    std::string options;
    std::string queue;
  };
  const std::vector<Case> cases = {
      {R"({"silent":true,"deviceName":"Lab"})", "Lab"},
      {R"({"silent":true,"deviceName":""})", "Office"},  // empty: the default printer
      {R"({"silent":true,"deviceName":12})", "Office"},  // not a string: the same
      {R"({"silent":1,"deviceName":"Lab"})", ""},        // not a Boolean: panels shown, and cancelled
  };
  for (const auto& row : cases) {
    // Rows share queues, so old output has to go first. Without this the third row could read the
    // second row's Office document, and the last row would still find what the first one printed
    // to Lab.
    SCOPED_TRACE(row.options);
    std::filesystem::remove(cups.outputPath("Lab"));
    std::filesystem::remove(cups.outputPath("Office"));
    ::testing::internal::CaptureStderr();
    const auto reply =
        testing::callWebContentsMethod("webContents.print", R"({"id":"w","options":)" + row.options + "}");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, boost::json::parse(row.queue.empty() ? R"({"success":false})" : R"({"success":true})"));
    if (row.queue.empty()) {
      EXPECT_FALSE(cups.printed("Lab"));
      continue;
    }
    // The headless engine marks each drawn slice with its rectangle: the
    // page is cut into slices of the view's width, one to a printed page.
    const auto pages = printedPages(row.queue);
    ASSERT_FALSE(pages.empty());
    // The marker reads x, y, width, height. The height depends on the paper and is left open; the
    // space after 640 keeps a longer number such as 6400 from matching.
    EXPECT_NE(pages[0].find("rect 0 0 640 "), std::string::npos) << pages[0];
  }
}

TEST_F(WebContentsPrintMethodsTest, AWebViewSmallerThanItsWindowPrintsTheWindowsContentSize) {
  const auto view = window->webView();
  // Were the view's own width used, the first slice would be marked "rect 0 0 200 " instead of the
  // 640 expected below.
  view->setFrame(platform::CGRect(0, 0, 200, 100));
  EXPECT_EQ(testing::callWebContentsMethod("webContents.print", R"({"id":"w","options":{"silent":true}})"),
            boost::json::parse(R"({"success":true})"));
  const auto pages = printedPages("Office");
  ASSERT_FALSE(pages.empty());
  EXPECT_NE(pages[0].find("rect 0 0 640 "), std::string::npos) << pages[0];
}

TEST_F(WebContentsPrintMethodsTest, ThePrintPanelDecidesWhetherAndWhereToPrint) {
  panels->answerNext(platform::PrintPanelAnswer::cancelling());
  EXPECT_EQ(testing::callWebContentsMethod("webContents.print", R"({"id":"w","options":{"deviceName":"Lab"}})"),
            boost::json::parse(R"({"success":false})"));
  // This has to be checked before the next call, which prints to the same queue.
  EXPECT_FALSE(cups.printed("Lab"));

  panels->answerNext(platform::PrintPanelAnswer::printing());
  EXPECT_EQ(testing::callWebContentsMethod("webContents.print", R"({"id":"w","options":{"deviceName":"Lab"}})"),
            boost::json::parse(R"({"success":true})"));
  EXPECT_FALSE(printedPages("Lab").empty());

  // Unscripted, the panel is cancelled and says so.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::callWebContentsMethod("webContents.print", R"({"id":"w"})"),
            boost::json::parse(R"({"success":false})"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cancelled"), std::string::npos);
  EXPECT_FALSE(cups.printed("Office"));

  // The presenter's list covers the whole test: index 0 is the cancelled panel, 1 and 2 belong to
  // the call that printed, and 3 is the unscripted one.
  const auto shown = panels->presented();
  ASSERT_EQ(shown.size(), 4u);  // print, print and progress, print
  EXPECT_EQ(shown[0].request.printerName, "Lab");
  EXPECT_EQ(shown[2].kind, platform::PresentedPrintPanel::Kind::progress);
  EXPECT_TRUE(shown[2].succeeded);
  EXPECT_EQ(shown[3].request.printerName, std::nullopt);  // the default printer
}

TEST_F(WebContentsPrintMethodsTest, PrintersAreListedWithTheirDescriptionsAndNoneWhenTheServerIsGone) {
  const auto reply = testing::callWebContentsMethod("webContents.getPrintersAsync", R"({"ignored":true})");
  // This refers into the reply, which therefore has to stay a named local for as long as the
  // printers are read.
  const auto& printers = reply.at("printers").as_array();
  ASSERT_EQ(printers.size(), 2u);
  std::vector<std::string> names;
  for (const auto& printer : printers) {
    SCOPED_TRACE(boost::json::serialize(printer));
    names.emplace_back(printer.at("name").as_string());
    EXPECT_EQ(printer.at("displayName"), printer.at("name"));
    EXPECT_EQ(printer.at("description"), "Local Raw Printer");
    EXPECT_EQ(printer.at("options").at("printer-is-accepting-jobs"), "true");
  }
  // The fixture names Office first, so the order here comes from the listing and not from the
  // setup.
  EXPECT_EQ(names, (std::vector<std::string>{"Lab", "Office"}));
  EXPECT_EQ(printers[0].at("options").at("printer-info"), "Lab inkjet");

  // With the server gone, listing gives an empty array and not an error. A named printer can no
  // longer be found and counts as invalid, while a silent print without a name fails with no
  // reason given.
  cups.stop();
  testing::expectWebContentsCases({
      {"webContents.getPrintersAsync", std::nullopt, R"({"printers":[]})"},
      {"webContents.print", R"({"id":"w","options":{"silent":true,"deviceName":"Lab"}})", invalidDevice},
      {"webContents.print", R"({"id":"w","options":{"silent":true}})", R"({"success":false})"},
  });
}

}  // namespace tovel
