// The headless view's PDF pages: what the page drew, and a marker that
// names the part of the page asked for, so that tests can tell pages apart
// and see where they land.
#include <charconv>
#include <cmath>
#include <string>

#include "HeadlessPage.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"

namespace platform {
namespace {

constexpr double markerFontSize = 10;

Error pdfError(WKErrorCode code, const std::string& description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description);
  return Error(std::string(WKErrorDomain), static_cast<std::int64_t>(code), std::move(info));
}

// Gives the fewest digits that read back as the same double, so 612 becomes "612" and 0.5 stays
// "0.5". to_chars writes no terminating zero, hence the string is built from the end pointer; 32
// characters hold any double in this form.
std::string shortestNumber(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

void HeadlessWebView::createPDF(const PDFConfiguration& configuration, PDFCompletionHandler completionHandler) {
  // Without a rectangle the PDF covers the whole view. The page itself starts at 0, 0: the
  // rectangle's origin shows up only in the marker and does not shift the drawing.
  const CGRect rect = configuration.rect.value_or(bounds());
  std::optional<Error> error;
  std::optional<Data> pdf;
  auto context = PDFContext::makeForData(CGRect(0, 0, rect.size.width, rect.size.height));
  if (!isWebContentProcessRunning()) {
    error = pdfError(WKErrorCode::webContentProcessTerminated, "The web content process terminated");
  } else if (!context || !std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y)) {
    error = pdfError(WKErrorCode::unknown, "The PDF rectangle is empty");
  } else {
    std::shared_ptr<const CGImage> rendered;
    {
      std::lock_guard lock(mutex_);
      rendered = renderedImage_;
    }
    const CGRect page(0, 0, rect.size.width, rect.size.height);
    context->beginPage();
    // The background goes down before the image and the marker, as later drawing covers earlier
    // drawing.
    if (!configuration.allowTransparentBackground) context->fillRect(page, PDFColor{1, 1, 1, 1});
    if (rendered) context->drawImage(*rendered, page);
    const std::string marker = "rect " + shortestNumber(rect.origin.x) + " " + shortestNumber(rect.origin.y) + " " +
                               shortestNumber(rect.size.width) + " " + shortestNumber(rect.size.height);
    // For a rectangle at 0, 800 of size 600 by 400 the marker reads "rect 0 800 600 400" and is
    // placed at y 390.
    context->drawText(marker, CGPoint{2, rect.size.height - markerFontSize}, markerFontSize);
    if (context->close()) {
      pdf = context->data();
    } else {
      error = pdfError(WKErrorCode::unknown, "The PDF page could not be written");
    }
  }
  // Failures take this path too, so the handler is not called from inside createPDF.
  onNextMainTurn([completionHandler = std::move(completionHandler), pdf = std::move(pdf), error = std::move(error)] {
    if (completionHandler) completionHandler(pdf, error);
  });
}

}  // namespace platform
