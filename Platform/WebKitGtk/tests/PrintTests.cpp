// Printing a WebKitGTK view: its print operation draws the page in the
// operation view's frame on the paper's pages, slice by slice, and sends
// them to a queue of a private cupsd.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "Platform/Printing/PrintOperation.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/PDFTesting.hpp"
#include "TovelTesting/PrivateCupsServer.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

constexpr auto webLimit = std::chrono::seconds(60);

struct LoadDelegate final : NavigationDelegate {
  int finished = 0;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { ++finished; }
};

/// Runs `operation` on the main actor while the GTK loop turns: whether it
/// printed (none when it did not end in time).
std::optional<bool> run(const std::shared_ptr<PrintOperation>& operation) {
  auto outcome = std::make_shared<std::optional<bool>>();
  Task task(
      [operation, outcome]() -> Async<void> {
        auto running = operation->runOperation();
        *outcome = co_await std::move(running);
      },
      TaskOptions().withIsolation(MainActor::shared()));
  EXPECT_TRUE(turnUntil([&] { return outcome->has_value(); }, webLimit));
  return *outcome;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(GtkPrinting, ThePageInTheFrameIsPrintedOnTheQueueSliceBySlice) {
  platform::testing::PrivateCupsServer cups(std::vector<platform::testing::PrivateCupsServer::Queue>{{"Office", "Office laser"}});
  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto delegate = std::make_shared<LoadDelegate>();
  auto view = engine.makeWebView(CGRect(0, 0, 300, 200), engine.makeWebViewConfiguration(), {});
  view->setNavigationDelegate(delegate);
  auto window = std::make_shared<platform::Window>(CGRect(50, 50, 300, 200), WindowStyleMask::borderless);
  auto content = std::make_shared<View>(CGRect(0, 0, 300, 200));
  window->setContentView(content);
  content->addSubview(view);
  window->orderFront();
  view->loadData(Data::fromString("<body style='margin:0'><div style='height:100px;background:#f00'></div>"
                                  "<div style='margin-top:1200px;height:200px;background:#00f'></div>"),
                 "text/html", "utf-8", *URL::fromString("http://localhost/"));
  ASSERT_TRUE(turnUntil([&] { return delegate->finished > 0; }, webLimit));

  auto operation = view->printOperationWithPrintInfo(nullptr);
  ASSERT_TRUE(operation->view());
  EXPECT_EQ(operation->view()->frame(), CGRect(0, 0, 300, 200));
  // The whole document, as a caller sizes the operation view.
  operation->view()->setFrame(CGRect(0, 0, 300, 1700));
  operation->setShowsPrintPanel(false);
  operation->setShowsProgressPanel(false);
  EXPECT_EQ(run(operation), true);

  const std::string printed = cups.waitForDocument("Office");
  const auto document = PDFDocument::make(Data::fromString(printed));
  ASSERT_TRUE(document);
  // 300 units to the 468 points of printable width (US Letter less its
  // margins): 392.3 units to a page of 612 printable points.
  ASSERT_EQ(document->numberOfPages(), 5u);
  EXPECT_EQ(document->page(0)->mediaBox(), CGRect(0, 0, 612, 792));
  using platform::testing::RGB;
  // The red block (0 to 100) at the top of the first page's printable
  // area; margins and the rest of the slice blank.
  const auto first = platform::testing::pdfPagePixels(printed, 1);
  EXPECT_EQ(first.at(300, 120), (RGB{255, 0, 0}));
  EXPECT_EQ(first.at(300, 400), (RGB{255, 255, 255}));
  EXPECT_EQ(first.at(30, 120), (RGB{255, 255, 255}));
  // The blue block (1300 to 1500) on the fourth page, 123 to 323 units
  // into its slice: each page shows its own slice.
  const auto fourth = platform::testing::pdfPagePixels(printed, 4);
  EXPECT_EQ(fourth.at(300, 400), (RGB{0, 0, 255}));
  EXPECT_EQ(fourth.at(300, 120), (RGB{255, 255, 255}));

  window->close();
}
