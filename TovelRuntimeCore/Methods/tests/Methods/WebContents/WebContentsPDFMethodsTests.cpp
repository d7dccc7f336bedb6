#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/PDFTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

const auto* const fontCaches = ::testing::AddGlobalTestEnvironment(new platform::testing::FontCachesRelease);

std::string measuringScript(std::string_view name) {
  return wrappedJavaScriptBody(resources::requiredText("PageScripts/" + std::string(name)));
}

/// The numbers of a page's marker ("rect x y width height").
std::vector<double> markerNumbers(const platform::testing::PDFTextPage& page) {
  std::istringstream words(page.text());
  std::string word;
  words >> word;
  EXPECT_EQ(word, "rect") << page.text();
  std::vector<double> numbers;
  for (double number; words >> number;) numbers.push_back(number);
  return numbers;
}

class WebContentsPDFMethodsTest : public ::testing::Test {
 protected:
  WebContentsPDFMethodsTest() {
    window = sandbox.addWindow("w");
    view = testing::headlessView(*window);
    page = std::make_unique<platform::HeadlessPageDriver>(view);
  }

  /// The page measures `width` by `height` (a number each; null: no number).
  void measures(platform::CFTypeRef width, platform::CFTypeRef height) {
    page->setEvaluationAnswer(widthScript, std::move(width));
    page->setEvaluationAnswer(heightScript, std::move(height));
  }
  void measures(double width, double height) {
    measures(platform::CFNumber::create(width), platform::CFNumber::create(height));
  }

  /// The document "webContents.printToPDF" answers for `options`.
  std::string printed(const std::string& options) {
    const json::value reply =
        testing::callWebContentsMethod("webContents.printToPDF", R"({"id":"w","options":)" + options + "}");
    platform::Data data;
    EXPECT_TRUE(platform::Data::fromBase64(reply.at("data").as_string(), data));
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
  }

  const std::string widthScript = measuringScript("pdf-content-width.js");
  const std::string heightScript = measuringScript("pdf-content-height.js");
  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<platform::HeadlessWebView> view;
  std::unique_ptr<platform::HeadlessPageDriver> page;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsPDFMethodsTest, OptionsAreCheckedInOrderBeforeThePageIsTouched) {
  const std::string size = "Execution failed: Page size must use finite positive dimensions";
  const std::string finite = "Execution failed: Margins must use finite numbers";
  const std::string area = "Execution failed: Margins must leave a positive printable area";
  const std::string scale = "Execution failed: Scale must be between 0.1 and 2";
  const auto options = [](const std::string& text) { return R"({"id":"w","options":)" + text + "}"; };
  view->configuration()->preferences()->setShouldPrintBackgrounds(true);
  testing::expectWebContentsCases({
      {"webContents.printToPDF", std::nullopt, "", "Invalid parameters: id is required"},
      {"webContents.printToPDF", R"({"id":3})", "", "Invalid parameters: id is required"},
      {"webContents.printToPDF", R"({"id":"gone","options":{"paperWidth":0}})", "",
       "Execution failed: Window not found: gone"},
      {"webContents.printToPDF", options(R"({"paperWidth":0})"), "", size},
      {"webContents.printToPDF", options(R"({"paperHeight":-1})"), "", size},
      {"webContents.printToPDF", options(R"({"paperWidth":1e999})"), "", size},
      {"webContents.printToPDF", options(R"({"paperWidth":false})"), "", size},  // a Boolean is 0 or 1
      {"webContents.printToPDF", options(R"({"marginTop":1e999,"paperWidth":-1})"), "", size},
      {"webContents.printToPDF", options(R"({"marginBottom":-1e999})"), "", finite},
      {"webContents.printToPDF", options(R"({"scale":5,"marginRight":1e999})"), "", finite},
      {"webContents.printToPDF", options(R"({"marginLeft":4.25,"marginRight":4.25})"), "", area},
      {"webContents.printToPDF", options(R"({"marginTop":1e308})"), "", area},
      {"webContents.printToPDF", options(R"({"landscape":true,"marginTop":4,"marginBottom":4.5})"), "", area},
      {"webContents.printToPDF", options(R"({"scale":0.09,"marginLeft":-3})"), "", scale},
      {"webContents.printToPDF", options(R"({"scale":2.01})"), "", scale},
      {"webContents.printToPDF", options(R"({"scale":1e999})"), "", scale},
      {"webContents.printToPDF", options(R"({"scale":false})"), "", scale},
  });
  EXPECT_EQ(page->evaluationCount(), 0u);
  EXPECT_TRUE(view->configuration()->preferences()->shouldPrintBackgrounds());
}

TEST_F(WebContentsPDFMethodsTest, SlicesOfTheContentLandInOrderScaledInsideTheMargins) {
  ASSERT_EQ(view->bounds().size.width, 640);
  // Paper of 10 by 10 inches with margins of 1 inch: 576 points printable.
  const std::string square = R"("paperWidth":10,"paperHeight":10,"marginTop":1,"marginBottom":1,)"
                             R"("marginLeft":1,"marginRight":1)";
  struct Row {
    std::string options;
    double width, height;  // measured
    double pageWidth, pageHeight;
    int pages;
    double sliceWidth, sliceHeight, factor, left, top;
  };
  const Row rows[] = {
      // The defaults: 612 x 792, 28.8-point margins; the view's 640 wins
      // over a narrower content.
      {"{}", 500, 1000, 612, 792, 2, 640, 734.4 / (554.4 / 640), 554.4 / 640, 28.8, 28.8},
      // Content wider than the view fits the printable width; a height of
      // exactly three slices makes three pages, a pixel more four.
      {"{" + square + "}", 1152, 3 * 1152, 720, 720, 3, 1152, 1152, 0.5, 72, 72},
      {"{" + square + "}", 1152, 3 * 1152 + 1, 720, 720, 4, 1152, 1152, 0.5, 72, 72},
      // Twice as large: each slice covers the left half of the content.
      {"{" + square + R"(,"scale":2})", 1152, 1152, 720, 720, 2, 576, 576, 1, 72, 72},
      // Half as large: the whole width on the left half of the paper.
      {"{" + square + R"(,"scale":0.5})", 1152, 1152, 720, 720, 1, 1152, 2304, 0.25, 72, 72},
      // An empty document is one page; a Boolean scale reads as 1.
      {"{" + square + R"(,"scale":true})", 1152, 1, 720, 720, 1, 1152, 1152, 0.5, 72, 72},
      // Landscape turns a tall paper only; a text size keeps the default and
      // a negative margin counts as none.
      {R"({"landscape":true,"marginLeft":-1})", 640, 100, 792, 612, 1, 640, 0, 0, 0, 28.8},
      {R"({"landscape":1,"paperWidth":11,"paperHeight":8.5})", 640, 100, 792, 612, 1, 640, 0, 0, 28.8, 28.8},
      {R"({"paperWidth":"8","paperHeight":11})", 640, 100, 612, 792, 1, 640, 0, 0, 28.8, 28.8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options + " measured " + std::to_string(row.width) + " x " + std::to_string(row.height));
    measures(row.width, row.height);
    const auto pages = platform::testing::pdfTextPages(printed(row.options));
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(row.pages));
    // The same geometry, computed here where a row leaves it open.
    const double printableWidth = row.pageWidth - row.left - (row.left == 0 ? 28.8 : row.left);
    const double factor = row.factor != 0 ? row.factor : printableWidth / 640;
    const double sliceHeight = row.sliceHeight != 0 ? row.sliceHeight : (row.pageHeight - 2 * row.top) / factor;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_NEAR(pages[i].width, row.pageWidth, 0.01);
      EXPECT_NEAR(pages[i].height, row.pageHeight, 0.01);
      const auto numbers = markerNumbers(pages[i]);
      ASSERT_EQ(numbers.size(), 4u);
      EXPECT_EQ(numbers[0], 0);
      EXPECT_NEAR(numbers[1], static_cast<double>(i) * sliceHeight, 1e-6 * sliceHeight * (i + 1));
      EXPECT_NEAR(numbers[2], row.sliceWidth, 1e-6);
      EXPECT_NEAR(numbers[3], sliceHeight, 1e-6 * sliceHeight);
      // The marker sits 2 units in from the slice's left and its 10-unit
      // type ends some 10 units below its top, all scaled.
      const auto marker = pages[i].word("rect");
      ASSERT_TRUE(marker);
      EXPECT_NEAR(marker->xMin, row.left + 2 * factor, 1);
      EXPECT_NEAR(marker->yMax, row.top + 10 * factor, 1 + 3 * factor);
      EXPECT_NEAR(marker->yMax - marker->yMin, 10 * factor, 4 * factor);
    }
  }
}

TEST_F(WebContentsPDFMethodsTest, WhatThePageDrewFillsThePrintableAreaAndNothingElse) {
  view->setRenderedImage(platform::testing::solidBitmap(8, 8, {255, 0, 0, 255}));
  const platform::testing::RGB red{255, 0, 0};
  const platform::testing::RGB white{255, 255, 255};
  struct Probe {
    int x, y;  // from the top left
    platform::testing::RGB expected;
  };
  struct Row {
    std::string options;
    std::vector<Probe> probes;
  };
  const Row rows[] = {
      // 612 x 792, margins of 28.8.
      {"{}", {{300, 400, red}, {14, 400, white}, {600, 400, white}, {300, 14, white}, {300, 780, white},
              {32, 60, red}, {580, 760, red}}},
      // Half as large: the slice covers the printable height but only the
      // left half of its width.
      {R"({"scale":0.5})", {{100, 400, red}, {300, 400, red}, {320, 400, white}, {300, 780, white}}},
  };
  measures(640, 100);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const auto pixels = platform::testing::pdfPagePixels(printed(row.options), 1);
    ASSERT_EQ(pixels.width, 612u);
    for (const auto& probe : row.probes) {
      EXPECT_EQ(pixels.at(probe.x, probe.y), probe.expected) << probe.x << "," << probe.y;
    }
  }
}

TEST_F(WebContentsPDFMethodsTest, MeasurementsThatAreNoFiniteNumberAndTooManyPagesFailBeforeAnyCapture) {
  const std::string failed = "Execution failed: Failed to measure PDF content";
  struct Row {
    platform::CFTypeRef width, height;
    std::string error;
  };
  const Row rows[] = {
      {platform::CFNumber::create(NAN), platform::CFNumber::create(100), failed},
      {platform::CFNumber::create(640), platform::CFNumber::create(INFINITY), failed},
      {platform::CFNumber::create(640), platform::CFString::create("100"), failed},
      {platform::CFNumber::create(640), nullptr, failed},
      // The defaults slice a 640-wide page every 847.8 units: one more than
      // 10,000 pages is refused.
      {platform::CFNumber::create(640), platform::CFNumber::create(10000 * (734.4 / (554.4 / 640)) + 1),
       "Execution failed: PDF would exceed 10000 pages"},
  };
  for (const auto& row : rows) {
    measures(row.width, row.height);
    EXPECT_EQ(testing::webContentsFailure("webContents.printToPDF", R"({"id":"w"})"), row.error);
  }
  // A paper too large for the page's numbers slices nothing.
  measures(640, 100);
  EXPECT_EQ(testing::webContentsFailure("webContents.printToPDF", R"({"id":"w","options":{"paperWidth":1e308}})"),
            "Execution failed: PDF would exceed 10000 pages");
  // One too tall for a document has one endless slice and no page to draw on.
  EXPECT_EQ(testing::webContentsFailure("webContents.printToPDF", R"({"id":"w","options":{"paperHeight":1e308}})"),
            "Execution failed: Failed to create PDF context");

  // A width script that throws: the height script still runs.
  page->setEvaluationFailure(widthScript, "TypeError: broken");
  const std::size_t before = page->evaluationCount();
  EXPECT_EQ(testing::webContentsFailure("webContents.printToPDF", R"({"id":"w"})"), failed);
  ASSERT_EQ(page->evaluationCount(), before + 2);
  EXPECT_EQ(page->evaluations().back().script, heightScript);
  EXPECT_EQ(page->evaluations().back().world->name().value_or(""), executeJavaScriptWorldName);
}

TEST_F(WebContentsPDFMethodsTest, BackgroundPrintingHoldsTheOptionWhileTheCallRunsAndIsRestoredAfter) {
  const auto preferences = view->configuration()->preferences();
  // A call that succeeds puts it back.
  preferences->setShouldPrintBackgrounds(true);
  measures(640, 100);
  EXPECT_FALSE(printed(R"({"printBackground":0})").empty());
  EXPECT_TRUE(preferences->shouldPrintBackgrounds());

  // One that fails does too.
  preferences->setShouldPrintBackgrounds(false);
  page->holdEvaluations(true);
  const std::size_t before = page->evaluationCount();
  const auto params = testing::methodParams(R"({"id":"w","options":{"printBackground":true}})");
  platform::Task<std::string> call(
      [&params]() -> platform::Async<std::string> {
        NativeMethodRegistry registry;
        registerWebContentsMethods(registry);
        std::string failure;
        try {
          auto running = registry.execute("webContents.printToPDF", &*params, nullptr);
          co_await std::move(running);
        } catch (const NativeMethodError& error) {
          failure = error.localizedDescription();
        }
        co_return failure;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  platform::testing::runMainUntil([&] { return page->evaluationCount() == before + 1; });
  EXPECT_TRUE(preferences->shouldPrintBackgrounds());
  page->completeEvaluation(page->evaluations().back().index, platform::CFNumber::create(640));
  platform::testing::runMainUntil([&] { return page->evaluationCount() == before + 2; });
  // The page's process ends after measuring: the first capture fails.
  page->completeEvaluation(page->evaluations().back().index, platform::CFNumber::create(100));
  page->crashContentProcess();
  EXPECT_EQ(platform::MainRunLoop::waitFor(std::move(call)),
            "Execution failed: Failed to capture PDF page 1: The web content process terminated");
  EXPECT_FALSE(preferences->shouldPrintBackgrounds());
}

}  // namespace tovel
