// A web view's print operation: the page in the operation view's frame,
// scaled to the paper's printable width, cut into slices of one printed page
// each; the engine draws every slice as a one-page PDF, which is placed on
// its page of the printed document as vectors.
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "Platform/Printing/PrintOperation.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace platform {
namespace {

/// Past this, a frame is no page a user would print: the rendering fails
/// before anything is drawn rather than filling memory with pages.
constexpr double maximumPrintedPages = 10000;

Async<Data> renderSlice(std::shared_ptr<WebView> webView, CGRect rect) {
  PDFConfiguration configuration;
  configuration.rect = rect;
  auto wait = withCheckedThrowingContinuation<Data>(
      [webView, configuration](CheckedThrowingContinuation<Data> continuation) {
        webView->createPDF(configuration, [continuation](std::optional<Data> pdf, std::optional<Error> error) {
          if (error) {
            continuation.resumeThrowing(std::runtime_error(error->localizedDescription()));
          } else if (!pdf) {
            continuation.resumeThrowing(std::runtime_error("the engine drew no page"));
          } else {
            continuation.resume(std::move(*pdf));
          }
        });
      });
  co_return co_await wait;
}

class WebViewPrintRenderer final : public PrintRenderer {
 public:
  explicit WebViewPrintRenderer(std::weak_ptr<WebView> webView) : webView_(std::move(webView)) {}

  Async<Data> renderPDF(CGRect frame, PrintInfo info) override {
    const CGRect printable = info.imageablePageBounds();
    const CGSize paper = info.paperSize();
    const double width = std::max<double>(frame.size.width, 1);
    const double height = std::max<double>(frame.size.height, 1);
    if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(frame.origin.x) ||
        !std::isfinite(frame.origin.y)) {
      throw std::invalid_argument("the printed frame is not finite");
    }
    // Points of paper per unit of the page, and the page's height that fills
    // one printed page.
    const double factor = printable.size.width / width;
    const double sliceHeight = printable.size.height / factor;
    const double pages = std::ceil(height / sliceHeight);
    if (!(pages <= maximumPrintedPages)) throw std::length_error("the printed frame is too long");
    const auto pageCount = std::max<std::size_t>(static_cast<std::size_t>(pages), 1);

    auto context = PDFContext::makeForData(CGRect(0, 0, paper.width, paper.height));
    if (!context) throw std::runtime_error("the printed document cannot be written");
    for (std::size_t index = 0; index < pageCount; ++index) {
      std::shared_ptr<WebView> webView = webView_.lock();
      if (!webView) throw std::runtime_error("the printed web view is gone");
      const CGRect slice(frame.origin.x, frame.origin.y + static_cast<double>(index) * sliceHeight, width, sliceHeight);
      auto rendering = renderSlice(std::move(webView), slice);
      const Data captured = co_await std::move(rendering);
      const auto document = PDFDocument::make(captured);
      const auto page = document ? document->page(0) : nullptr;
      if (!page) throw std::runtime_error("the engine's page cannot be read");
      context->beginPage();
      context->saveGState();
      context->clip(printable);
      context->translate(printable.origin.x, printable.origin.y);
      context->scale(factor, factor);
      context->drawPDFPage(*page);
      context->restoreGState();
      context->endPage();
    }
    if (!context->close()) throw std::runtime_error("the printed document cannot be written");
    co_return context->data();
  }

 private:
  std::weak_ptr<WebView> webView_;
};

}  // namespace

std::shared_ptr<PrintOperation> WebView::printOperationWithPrintInfo(std::shared_ptr<PrintInfo> printInfo) {
  std::weak_ptr<WebView> self = weakSelf<WebView>();
  auto view = std::make_shared<View>(CGRect(CGPoint(), bounds().size));
  return std::make_shared<PrintOperation>(std::move(printInfo), std::move(view),
                                          std::make_shared<WebViewPrintRenderer>(self));
}

}  // namespace platform
