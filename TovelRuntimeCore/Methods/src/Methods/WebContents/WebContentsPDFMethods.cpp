// "webContents.printToPDF": the page of a backend window as a paged PDF.
// The page's content is measured by two scripts, cut into horizontal slices
// of one printed page each, every slice rendered by the engine as a PDF page
// of its own, and those pages drawn, scaled and placed inside the margins,
// into a new document of the paper's size.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"

namespace tovel {
namespace {

constexpr std::string_view widthScriptPath = "PageScripts/pdf-content-width.js";
constexpr std::string_view heightScriptPath = "PageScripts/pdf-content-height.js";
constexpr double pointsPerInch = 72;
/// The most pages one document may have; more is refused before the first
/// capture, as every page is held in memory until the document is done.
constexpr double maximumPageCount = 10000;

NativeMethodError pdfFailure(std::string text) { return NativeMethodError::executionFailed(std::move(text)); }

/// `key` of `options` as a number: a JSON number, or a Boolean as 1 or 0;
/// none for anything else.
std::optional<double> optionNumber(const boost::json::object* options, std::string_view key) {
  if (options == nullptr) return std::nullopt;
  const auto* value = options->if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_bool()) return value->get_bool() ? 1.0 : 0.0;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return std::nullopt;
}

/// The paper and its printable area, in points.
struct PageGeometry {
  double pageWidth = 0;
  double pageHeight = 0;
  double top = 0;
  double bottom = 0;
  double left = 0;
  double right = 0;
  double scale = 1;
  bool printBackground = false;

  double printableWidth() const { return pageWidth - left - right; }
  double printableHeight() const { return pageHeight - top - bottom; }
};

/// Reads and checks the options, in the order their messages are reported.
PageGeometry pageGeometry(const boost::json::object* options) {
  PageGeometry geometry;
  const double paperWidth = optionNumber(options, "paperWidth").value_or(8.5);
  const double paperHeight = optionNumber(options, "paperHeight").value_or(11);
  if (!(std::isfinite(paperWidth) && paperWidth > 0 && std::isfinite(paperHeight) && paperHeight > 0)) {
    throw pdfFailure("Page size must use finite positive dimensions");
  }
  const bool landscape = optionNumber(options, "landscape").value_or(0) != 0;
  geometry.pageWidth = std::max(paperWidth * pointsPerInch, 1.0);
  geometry.pageHeight = std::max(paperHeight * pointsPerInch, 1.0);
  if (landscape && geometry.pageWidth < geometry.pageHeight) std::swap(geometry.pageWidth, geometry.pageHeight);

  const double margins[] = {optionNumber(options, "marginTop").value_or(0.4),
                            optionNumber(options, "marginBottom").value_or(0.4),
                            optionNumber(options, "marginLeft").value_or(0.4),
                            optionNumber(options, "marginRight").value_or(0.4)};
  for (const double margin : margins) {
    if (!std::isfinite(margin)) throw pdfFailure("Margins must use finite numbers");
  }
  auto points = [](double margin) { return margin > 0 ? margin * pointsPerInch : 0.0; };
  geometry.top = points(margins[0]);
  geometry.bottom = points(margins[1]);
  geometry.left = points(margins[2]);
  geometry.right = points(margins[3]);
  if (!(geometry.pageWidth - geometry.left > geometry.right && geometry.pageHeight - geometry.top > geometry.bottom)) {
    throw pdfFailure("Margins must leave a positive printable area");
  }

  if (const auto scale = optionNumber(options, "scale")) {
    if (!std::isfinite(*scale) || *scale < 0.1 || *scale > 2) throw pdfFailure("Scale must be between 0.1 and 2");
    geometry.scale = *scale;
  }
  geometry.printBackground = optionNumber(options, "printBackground").value_or(0) != 0;
  return geometry;
}

/// The slices of the content, in the web view's units.
struct ContentSlices {
  double factor = 0;
  double sliceWidth = 0;
  double sliceHeight = 0;
  std::int64_t pageCount = 1;
};

ContentSlices contentSlices(const PageGeometry& geometry, double measuredWidth, double measuredHeight,
                            double boundsWidth) {
  ContentSlices slices;
  const double captureWidth = std::max(std::max(measuredWidth, boundsWidth), 1.0);
  const double contentHeight = std::max(measuredHeight, 1.0);
  slices.factor = std::max(geometry.scale * geometry.printableWidth() / captureWidth, 0.01);
  slices.sliceHeight = geometry.printableHeight() / slices.factor;
  slices.sliceWidth = std::min(geometry.printableWidth() / slices.factor, captureWidth);
  // A height that fills a whole number of slices, up to rounding, gives no
  // extra empty page.
  const double pages = contentHeight / slices.sliceHeight;
  const double count = std::ceil(pages - std::max(std::fabs(pages), 1.0) * 8 * 2.220446049250313e-16);
  if (!(count <= maximumPageCount)) throw pdfFailure("PDF would exceed 10000 pages");
  slices.pageCount = std::max<std::int64_t>(static_cast<std::int64_t>(count), 1);
  return slices;
}

/// Sets the web view's background printing for as long as it lives, then
/// puts the earlier value back.
class BackgroundPrintingGuard {
 public:
  BackgroundPrintingGuard(std::shared_ptr<platform::WebPreferences> preferences, bool printBackground)
      : preferences_(std::move(preferences)) {
    if (!preferences_) return;
    previous_ = preferences_->shouldPrintBackgrounds();
    preferences_->setShouldPrintBackgrounds(printBackground);
  }
  ~BackgroundPrintingGuard() {
    if (preferences_) preferences_->setShouldPrintBackgrounds(previous_);
  }
  BackgroundPrintingGuard(const BackgroundPrintingGuard&) = delete;
  BackgroundPrintingGuard& operator=(const BackgroundPrintingGuard&) = delete;

 private:
  std::shared_ptr<platform::WebPreferences> preferences_;
  bool previous_ = false;
};

/// A measurement: the script's number; none when it threw or gave no number.
platform::Async<std::optional<double>> measure(std::shared_ptr<platform::WebView> webView, std::string_view path) {
  std::optional<double> measured;
  try {
    auto call = executeWrappedJavaScript(std::move(webView), std::string(resources::requiredText(path)));
    const platform::CFTypeRef result = co_await std::move(call);
    if (auto number = platform::cfCast<platform::CFNumber>(result)) measured = number->value<double>();
  } catch (...) {
    // A script that throws gives no measurement.
    measured.reset();
  }
  co_return measured;
}

/// The engine's answer to one PDF creation, handed once to its waiter; a
/// completion the engine drops unanswered fails it.
class PDFCreationCompletion {
 public:
  explicit PDFCreationCompletion(platform::CheckedThrowingContinuation<platform::Data> continuation)
      : continuation_(std::move(continuation)) {}
  PDFCreationCompletion(const PDFCreationCompletion&) = delete;
  PDFCreationCompletion& operator=(const PDFCreationCompletion&) = delete;
  ~PDFCreationCompletion() {
    if (!resumed_) continuation_.resumeThrowing(creationError("The PDF creation was abandoned"));
  }

  void complete(std::optional<platform::Data> pdf, std::optional<platform::Error> error) {
    if (resumed_) return;
    resumed_ = true;
    if (error) {
      continuation_.resumeThrowing(std::move(*error));
    } else if (pdf) {
      continuation_.resume(std::move(*pdf));
    } else {
      continuation_.resumeThrowing(creationError("The engine gave no PDF"));
    }
  }

 private:
  static platform::Error creationError(std::string description) {
    platform::UserInfo info;
    info.set(std::string(platform::NSLocalizedDescriptionKey), std::move(description));
    return platform::Error(std::string(platform::WKErrorDomain),
                           static_cast<std::int64_t>(platform::WKErrorCode::unknown), std::move(info));
  }

  platform::CheckedThrowingContinuation<platform::Data> continuation_;
  bool resumed_ = false;
};

/// The PDF page the engine renders for `configuration`; the engine's error
/// is thrown unchanged.
platform::Async<platform::Data> webContentsCreatePDF(std::shared_ptr<platform::WebView> webView,
                                                     platform::PDFConfiguration configuration) {
  platform::MainActor::assertIsolated();
  auto creation = platform::withCheckedThrowingContinuation<platform::Data>(
      [&](platform::CheckedThrowingContinuation<platform::Data> continuation) {
        auto completion = std::make_shared<PDFCreationCompletion>(std::move(continuation));
        webView->createPDF(configuration,
                           [completion](std::optional<platform::Data> pdf, std::optional<platform::Error> error) {
                             completion->complete(std::move(pdf), std::move(error));
                           });
      });
  platform::Data pdf = co_await creation;
  co_return pdf;
}

class WebContentsPrintToPDFMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    const auto* optionsValue = params->if_contains("options");
    const boost::json::object* options = optionsValue != nullptr ? optionsValue->if_object() : nullptr;
    const PageGeometry geometry = pageGeometry(options);
    const auto webView = target.webView;
    if (!webView) throw pdfFailure("Failed to measure PDF content");

    const BackgroundPrintingGuard backgrounds(webView->configuration()->preferences(), geometry.printBackground);
    if (auto contentView = target.window->contentView()) contentView->layoutSubtreeIfNeeded();
    webView->layoutSubtreeIfNeeded();

    auto widthCall = measure(webView, widthScriptPath);
    const std::optional<double> width = co_await std::move(widthCall);
    auto heightCall = measure(webView, heightScriptPath);
    const std::optional<double> height = co_await std::move(heightCall);
    // A measurement that is not a finite number leaves the page count
    // undefined: it is no measurement.
    if (!width || !height || !std::isfinite(*width) || !std::isfinite(*height)) {
      throw pdfFailure("Failed to measure PDF content");
    }

    const ContentSlices slices = contentSlices(geometry, *width, *height, webView->bounds().size.width);
    auto context = platform::PDFContext::makeForData(platform::CGRect(0, 0, geometry.pageWidth, geometry.pageHeight));
    if (!context) throw pdfFailure("Failed to create PDF context");

    for (std::int64_t i = 0; i < slices.pageCount; ++i) {
      const std::string pageNumber = std::to_string(i + 1);
      platform::PDFConfiguration configuration;
      configuration.rect = platform::CGRect(0, static_cast<double>(i) * slices.sliceHeight, slices.sliceWidth,
                                            slices.sliceHeight);
      configuration.allowTransparentBackground = false;
      std::optional<platform::Data> captured;
      std::string captureError;
      try {
        auto creation = webContentsCreatePDF(webView, configuration);
        captured = co_await std::move(creation);
      } catch (...) {
        captureError = scriptErrorDescription(std::current_exception());
      }
      if (!captured) throw pdfFailure("Failed to capture PDF page " + pageNumber + ": " + captureError);

      const auto document = platform::PDFDocument::make(*captured);
      const auto page = document ? document->page(0) : nullptr;
      if (!page) throw pdfFailure("Failed to decode captured PDF page " + pageNumber);

      // The slice, sliceHeight high, fills the printable height from the
      // bottom margin up; the page's y runs upwards.
      context->beginPage();
      context->saveGState();
      context->clip(platform::CGRect(geometry.left, geometry.bottom, geometry.printableWidth(),
                                     geometry.printableHeight()));
      context->translate(geometry.left, geometry.bottom);
      context->scale(slices.factor, slices.factor);
      context->drawPDFPage(*page);
      context->restoreGState();
      context->endPage();
    }

    if (!context->close() || context->data().empty()) throw pdfFailure("Generated PDF is empty");
    co_return boost::json::object{{"data", context->data().base64EncodedString()}};
  }
};

}  // namespace

void registerWebContentsPDFMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsPrintToPDFMethod>("webContents.printToPDF"));
}

}  // namespace tovel
