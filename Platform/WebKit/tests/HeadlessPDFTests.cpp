/*
 * Asks a headless web view for PDFs and reads the page size, words and pixels back out of the
 * returned bytes. The request ends in a completion handler, so a helper turns the main run loop
 * until the handler has run and hands both of its arguments to the test. Failures are checked
 * through the error that comes in place of the data. The last test covers the preference for
 * printing backgrounds, through its accessors and through key-value coding.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/PDFTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

const auto* const fontCaches = ::testing::AddGlobalTestEnvironment(new testing::FontCachesRelease);

struct Created {
  std::optional<Data> pdf;
  std::optional<Error> error;
};

Created createPDF(WebView& view, PDFConfiguration configuration) {
  bool done = false;
  Created created;
  // The handler writes to locals by reference, so the function stays here until done is set.
  view.createPDF(configuration, [&](std::optional<Data> pdf, std::optional<Error> error) {
    created = {std::move(pdf), std::move(error)};
    done = true;
  });
  EXPECT_TRUE(MainRunLoop::runUntil([&] { return done; }, 10s));
  return created;
}

// Points into the data's own bytes without copying them, so the Data has to outlive the result.
std::string_view bytesOf(const Data& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

TEST(HeadlessPDFTest, APageOfTheRectangleShowsWhatThePageDrewAndNamesTheRectangle) {
  auto view = HeadlessWebView::make(CGRect(0, 0, 400, 300), nullptr);
  HeadlessPageDriver page(view);
  view->setRenderedImage(testing::solidBitmap(4, 4, {0, 0, 255, 255}));

  // The rectangle starts below the 300 points of the view and has fractional numbers; the page
  // still comes out at 554.5 by 120, neither clipped nor rounded.
  const auto created = createPDF(*view, {CGRect(0, 734.4, 554.5, 120), false});
  ASSERT_TRUE(created.pdf) << (created.error ? created.error->localizedDescription() : "");
  const auto pages = testing::pdfTextPages(bytesOf(*created.pdf));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width, 554.5, 0.01);
  EXPECT_NEAR(pages[0].height, 120, 0.01);
  EXPECT_EQ(pages[0].text(), "rect 0 734.4 554.5 120");
  const auto marker = pages[0].word("rect");
  ASSERT_TRUE(marker);
  EXPECT_NEAR(marker->yMax, 10, 3);
  EXPECT_NEAR(marker->xMin, 2, 1);
  // This point lies far from the marker text at the top left, so it shows the blue image.
  const auto pixels = testing::pdfPagePixels(bytesOf(*created.pdf), 1);
  EXPECT_EQ(pixels.at(300, 100), (testing::RGB{0, 0, 255}));

  // No rectangle: the view's bounds.
  const auto bounds = createPDF(*view, {});
  ASSERT_TRUE(bounds.pdf);
  EXPECT_EQ(testing::pdfTextPages(bytesOf(*bounds.pdf))[0].text(), "rect 0 0 400 300");
}

TEST(HeadlessPDFTest, EmptyRectanglesAndAProcessThatIsDownGiveErrors) {
  auto view = HeadlessWebView::make(CGRect(0, 0, 400, 300), nullptr);
  HeadlessPageDriver page(view);
  // One rectangle for each way of being unusable: no width, a negative height, an infinite height,
  // an origin that is not a number.
  for (const CGRect rect : {CGRect(0, 0, 0, 10), CGRect(0, 0, 10, -5), CGRect(0, 0, 10, HUGE_VAL),
                            CGRect(NAN, 0, 10, 10)}) {
    const auto created = createPDF(*view, {rect, false});
    EXPECT_FALSE(created.pdf);
    ASSERT_TRUE(created.error);
    EXPECT_EQ(created.error->localizedDescription(), "The PDF rectangle is empty");
  }
  page.crashContentProcess();
  // This rectangle is a usable one, so the error comes from the process being down.
  const auto created = createPDF(*view, {CGRect(0, 0, 10, 10), false});
  ASSERT_TRUE(created.error);
  EXPECT_EQ(created.error->code(), static_cast<std::int64_t>(WKErrorCode::webContentProcessTerminated));
}

TEST(HeadlessPDFTest, BackgroundPrintingIsAPreferenceOffAtFirst) {
  auto preferences = HeadlessWebKit().makeWebView()->configuration()->preferences();
  EXPECT_FALSE(preferences->shouldPrintBackgrounds());
  preferences->setShouldPrintBackgrounds(true);
  EXPECT_EQ(bridgedValue<bool>(preferences->valueForKey("shouldPrintBackgrounds")), true);
  // Key-value coding takes a number for the boolean, and 0 reads back as false.
  preferences->setValue(CFNumber::create(0), "shouldPrintBackgrounds");
  EXPECT_FALSE(preferences->shouldPrintBackgrounds());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
