/*
 * Writes small documents, then reads them back as words with positions, as rendered pixels or
 * through `PDFDocument`. Between them the tests follow the whole path: drawing into a context,
 * closing it, reading the result and drawing its pages into another context. Many positions are
 * checked from the top of the page although drawing counts from the bottom, so expected values are
 * often the page height minus the drawn y. Documents are closed before their bytes are used, since
 * `data` is empty until then.
 */
#include "Platform/Graphics/PDF.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Image/Image.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/PDFTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::RGB;

// Registered while the program's globals are initialised, before the tests run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const auto* const fontCaches = ::testing::AddGlobalTestEnvironment(new testing::FontCachesRelease);

constexpr PDFColor red{1, 0, 0, 1};
constexpr PDFColor green{0, 1, 0, 1};
constexpr RGB redPixel{255, 0, 0};
constexpr RGB greenPixel{0, 255, 0};
constexpr RGB bluePixel{0, 0, 255};
constexpr RGB whitePixel{255, 255, 255};

// A view without a copy: the `Data` has to outlive it, which holds below because the contexts and
// documents live to the end of their tests.
std::string_view bytesOf(const Data& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

TEST(PDFContextTest, PagesTakeTheirSizeAndTextSitsUprightFromTheBottomLeft) {
  auto context = PDFContext::makeForData(CGRect(0, 0, 612, 792));
  ASSERT_TRUE(context);
  context->beginPage();
  context->drawText("bottom", CGPoint{72, 100}, 20);
  context->beginPage(CGRect(0, 0, 300, 200));  // ends the first page
  context->drawText("second", CGPoint{10, 150}, 10);
  context->endPage();
  ASSERT_TRUE(context->close());
  // The page ended by the second `beginPage` counts as well as the one ended by hand.
  EXPECT_EQ(context->pageCount(), 2u);

  const auto pages = testing::pdfTextPages(bytesOf(context->data()));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width, 612);
  EXPECT_EQ(pages[0].height, 792);
  EXPECT_EQ(pages[1].width, 300);
  EXPECT_EQ(pages[1].height, 200);
  // pdftotext measures down from the top: the baseline at 100 up is at
  // 692 down, the word above it.
  const auto bottom = pages[0].word("bottom");
  ASSERT_TRUE(bottom);
  EXPECT_NEAR(bottom->xMin, 72, 1);
  EXPECT_LT(bottom->yMin, 692);
  EXPECT_NEAR(bottom->yMax, 692, 6);
  // The word's box is about as tall as the font size; the tolerance allows for the font in use.
  EXPECT_NEAR(bottom->yMax - bottom->yMin, 20, 6);
  const auto second = pages[1].word("second");
  ASSERT_TRUE(second);
  // Drawn 150 up on a page 200 high, so the baseline is 50 down from the top.
  EXPECT_NEAR(second->yMax, 50, 4);

  // The same document read back.
  const auto document = PDFDocument::make(context->data());
  ASSERT_TRUE(document);
  ASSERT_EQ(document->numberOfPages(), 2u);
  EXPECT_EQ(document->page(1)->mediaBox(), CGRect(0, 0, 300, 200));
  EXPECT_EQ(document->page(0)->text(), "bottom");
  // Two pages have the indexes 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(document->page(2), nullptr);
}

TEST(PDFContextTest, ReadPagesAreDrawnScaledPlacedAndClipped) {
  // A 200 x 100 page, red all over, with a word near its bottom left.
  auto source = PDFContext::makeForData(CGRect(0, 0, 200, 100));
  ASSERT_TRUE(source);
  source->beginPage();
  source->fillRect(CGRect(0, 0, 200, 100), red);
  source->drawText("inner", CGPoint{10, 20}, 20);
  // No `endPage` before this: `close` ends the open page itself.
  ASSERT_TRUE(source->close());
  const auto captured = PDFDocument::make(source->data());
  ASSERT_TRUE(captured);

  // Drawn at half size from (50, 50), clipped above 90: it covers x 50...150
  // and y 50...90 (bottom up).
  auto context = PDFContext::makeForData(CGRect(0, 0, 400, 300));
  ASSERT_TRUE(context);
  context->beginPage();
  context->saveGState();
  // Set before the translation, so it is in page coordinates. At half size the 200 by 100 page
  // would reach from y 50 to 100, and the clip cuts off everything above 90.
  context->clip(CGRect(50, 50, 100, 40));
  context->translate(50, 50);
  context->scale(0.5, 0.5);
  context->drawPDFPage(*captured->page(0));
  context->restoreGState();
  context->restoreGState();  // one too many: nothing happens
  // Lies wholly outside the clip's x range of 50 to 150, so it shows only if `restoreGState`
  // brought the wider area back.
  context->fillRect(CGRect(300, 0, 100, 300), green);
  // A page ended with its state still saved starts the next one afresh.
  context->beginPage();
  context->saveGState();
  context->clip(CGRect(0, 0, 10, 10));
  context->beginPage();
  context->fillRect(CGRect(0, 0, 400, 300), green);
  ASSERT_TRUE(context->close());

  const auto pixels = testing::pdfPagePixels(bytesOf(context->data()), 1);
  ASSERT_EQ(pixels.width, 400u);
  ASSERT_EQ(pixels.height, 300u);
  // Measured from the bottom like the drawing; the loop turns it into a row from the top, so 55
  // becomes 300 - 55 = 245.
  struct Probe {
    std::size_t x, yFromBottom;
    RGB expected;
  };
  const Probe probes[] = {
      {140, 55, redPixel},    {55, 85, redPixel},  // inside
      {140, 95, whitePixel},                       // the page's top, clipped
      {45, 70, whitePixel},   {155, 70, whitePixel}, {100, 45, whitePixel},
      {350, 150, greenPixel},  // drawn after the restores, unclipped
  };
  for (const auto& probe : probes) {
    EXPECT_EQ(pixels.at(probe.x, 300 - probe.yFromBottom), probe.expected) << probe.x << "," << probe.yFromBottom;
  }
  const auto third = testing::pdfPagePixels(bytesOf(context->data()), 3);
  // The page's middle lies far outside the 10 by 10 clip left on the second page, so it would stay
  // white if that clip had carried over.
  EXPECT_EQ(third.at(200, 150), greenPixel);

  // The word keeps its text, at half its size, from (55, 60).
  const auto pages = testing::pdfTextPages(bytesOf(context->data()));
  ASSERT_EQ(pages.size(), 3u);
  const auto inner = pages[0].word("inner");
  ASSERT_TRUE(inner);
  EXPECT_NEAR(inner->xMin, 55, 1);
  EXPECT_NEAR(inner->yMax, 300 - 60, 4);
  EXPECT_NEAR(inner->yMax - inner->yMin, 10, 4);
}

TEST(PDFContextTest, ImagesKeepTheirTopRowAtTheTop) {
  // Four rows: two red above two blue.
  std::vector<std::uint8_t> rgba;
  for (int row = 0; row < 4; ++row) {
    // Rows 0 and 1 are red, and the blue value 255 - red is their opposite, which makes the lower
    // two blue.
    const std::uint8_t red = row < 2 ? 255 : 0;
    for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), {red, 0, std::uint8_t(255 - red), 255});
  }
  const CGImage image(4, 4, std::move(rgba));
  auto context = PDFContext::makeForData(CGRect(0, 0, 100, 100));
  ASSERT_TRUE(context);
  context->beginPage();
  context->drawImage(image, CGRect(0, 0, 100, 100));
  ASSERT_TRUE(context->close());
  const auto pixels = testing::pdfPagePixels(bytesOf(context->data()), 1);
  // Rows of the rendered page count from the top, so 10 is near the top and 90 near the bottom. An
  // upside-down image would swap the two colours.
  EXPECT_EQ(pixels.at(50, 10), redPixel);
  EXPECT_EQ(pixels.at(50, 90), bluePixel);
}

TEST(PDFContextTest, ReadPagesWithImagesKeepTheirOwnImages) {
  // Two one-page documents made alike, each with an image of its own
  // colour: drawn one per page, each page shows its own.
  auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba;
    // 16 pixels fill the 4 by 4 bitmap.
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    return CGImage(4, 4, std::move(rgba));
  };
  std::vector<std::shared_ptr<PDFDocument>> slices;
  // Both documents go through the same calls and differ only in colour, so nothing but the pixels
  // tells their images apart.
  for (const auto& image : {solid(255, 0, 0), solid(0, 0, 255)}) {
    auto slice = PDFContext::makeForData(CGRect(0, 0, 100, 100));
    ASSERT_TRUE(slice);
    slice->beginPage();
    slice->drawImage(image, CGRect(0, 0, 100, 100));
    ASSERT_TRUE(slice->close());
    slices.push_back(PDFDocument::make(slice->data()));
    ASSERT_TRUE(slices.back());
  }
  auto context = PDFContext::makeForData(CGRect(0, 0, 100, 100));
  ASSERT_TRUE(context);
  for (const auto& slice : slices) {
    context->beginPage();
    // The temporary page lives until the end of this statement, long enough to be drawn.
    context->drawPDFPage(*slice->page(0));
    context->endPage();
  }
  ASSERT_TRUE(context->close());
  EXPECT_EQ(testing::pdfPagePixels(bytesOf(context->data()), 1).at(50, 50), redPixel);
  // Would be red if the writer had reused the first document's image for the second.
  EXPECT_EQ(testing::pdfPagePixels(bytesOf(context->data()), 2).at(50, 50), bluePixel);
}

TEST(ImagePDFDataTest, OnePageTheImagesPointSizeShowingItsBitmap) {
  // 4 × 2 pixels shown as 40 × 20 points: the left half red, the right half blue.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), {std::uint8_t(x < 2 ? 255 : 0), 0, std::uint8_t(x < 2 ? 0 : 255), 255});
  }
  // The point size is ten times the pixel size, so the page must take its size from the image and
  // not from the bitmap.
  const Image image(std::make_shared<CGImage>(4, 2, std::move(rgba)), CGSize{40, 20});
  const auto pdf = imagePDFData(image);
  ASSERT_TRUE(pdf);
  const auto document = PDFDocument::make(*pdf);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->numberOfPages(), 1U);
  EXPECT_EQ(document->page(0)->mediaBox(), CGRect(0, 0, 40, 20));
  const auto pixels = testing::pdfPagePixels(bytesOf(*pdf), 1);
  // Each bitmap column covers 10 points, so x 5 falls in the first, red column and x 35 in the
  // last, blue one.
  EXPECT_EQ(pixels.at(5, 10), redPixel);
  EXPECT_EQ(pixels.at(35, 10), bluePixel);

  // No bitmap, or no size, makes no document.
  EXPECT_FALSE(imagePDFData(Image(CGSize{40, 20})));
  // Has a bitmap but no width, so here it is the page box that is refused.
  EXPECT_FALSE(imagePDFData(Image(image.cgImage(), CGSize{0, 20})));
}

TEST(PDFContextTest, WritesToAFileAndRefusesUnusableBoxes) {
  testing::TemporaryDirectory folder;
  const auto path = (folder / "out.pdf").string();
  auto context = PDFContext::makeForFile(path, CGRect(0, 0, 100, 50));
  ASSERT_TRUE(context);
  context->beginPage();
  context->drawText("filed", CGPoint{5, 20}, 12);
  ASSERT_TRUE(context->close());
  // The bytes went to the file, so nothing is kept in memory even after a successful close.
  EXPECT_TRUE(context->data().empty());
  // Read only after `close`, which is what completes the file.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto pages = testing::pdfTextPages(bytes);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text(), "filed");

  // One box for each reason to refuse: a zero width, a negative height, an infinite width and a
  // height that is not a number.
  for (const CGRect box : {CGRect(0, 0, 0, 10), CGRect(0, 0, 10, -1), CGRect(0, 0, INFINITY, 10),
                           CGRect(0, 0, 10, NAN)}) {
    EXPECT_FALSE(PDFContext::makeForData(box)) << box.size.width << "x" << box.size.height;
  }
  // The box is fine here, but the folder does not exist, so cairo cannot open the file and the
  // surface starts with an error status.
  EXPECT_FALSE(PDFContext::makeForFile((folder / "missing" / "x.pdf").string(), CGRect(0, 0, 10, 10)));
}

TEST(PDFDocumentTest, RefusesWhatIsNotAPDF) {
  // Empty input is refused before poppler sees it. The other two reach the parser: one is plain
  // text, the other has a PDF's first and last lines with no objects between.
  for (const std::string& bytes : {std::string(), std::string("not a pdf"), std::string("%PDF-1.5\n%%EOF")}) {
    EXPECT_FALSE(PDFDocument::make(Data::fromString(bytes))) << bytes;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
