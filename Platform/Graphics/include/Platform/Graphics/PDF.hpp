#pragma once
// PDF documents: `PDFContext` writes one, page by page, into memory or a
// file; `PDFDocument` reads one, and its pages are drawn into a context as
// they are (vectors and text stay vectors and text).
//
//   auto context = PDFContext::makeForData(CGRect(0, 0, 612, 792));
//   context->beginPage();
//   context->saveGState();
//   context->clip(CGRect(36, 36, 540, 720));
//   context->translate(36, 36);
//   context->scale(0.5, 0.5);
//   context->drawPDFPage(*captured->page(0));
//   context->restoreGState();
//   context->endPage();
//   if (context->close()) send(context->data());
//
// Coordinates are in points (1/72 inch) with the origin at the bottom left
// of the page and y growing upwards, as in the document's own page boxes.
//
// Not thread-safe: one thread uses a context or document at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

class CGImage;
class Image;
class PDFDocument;

/// One page of a read document; it keeps its document alive.
class PDFPage {
 public:
  ~PDFPage();
  PDFPage(const PDFPage&) = delete;
  PDFPage& operator=(const PDFPage&) = delete;

  /// (0, 0, width, height) of the page as it is shown, in points.
  CGRect mediaBox() const;
  /// The page's text, in reading order.
  std::string text() const;

 private:
  friend class PDFDocument;
  friend class PDFContext;
  struct Impl;
  explicit PDFPage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// A read PDF document.
class PDFDocument : public std::enable_shared_from_this<PDFDocument> {
 public:
  /// The document in `data`; null when it is not a readable PDF (or it is
  /// locked with a password).
  static std::shared_ptr<PDFDocument> make(const Data& data);
  ~PDFDocument();
  PDFDocument(const PDFDocument&) = delete;
  PDFDocument& operator=(const PDFDocument&) = delete;

  std::size_t numberOfPages() const;
  /// The page at `index` (from 0); null past the last.
  std::shared_ptr<PDFPage> page(std::size_t index) const;

 private:
  struct Impl;
  explicit PDFDocument(std::unique_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

/// A colour with components from 0 to 1, in sRGB.
struct PDFColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

/// Writes a PDF document. Pages are begun and ended in turn; drawing happens
/// between, in the page's coordinates (bottom up) changed by the graphics
/// state (clip and transformation), which `saveGState` and `restoreGState`
/// keep and bring back. Ending a page drops what the page's drawing left
/// saved.
class PDFContext {
 public:
  /// A document written into memory whose pages are `mediaBox` unless a
  /// page says otherwise; null when the writer cannot start or the box is
  /// empty or not finite.
  static std::unique_ptr<PDFContext> makeForData(CGRect mediaBox);
  /// The same, written to the file at `path` (created or replaced).
  static std::unique_ptr<PDFContext> makeForFile(const std::string& path, CGRect mediaBox);
  ~PDFContext();
  PDFContext(const PDFContext&) = delete;
  PDFContext& operator=(const PDFContext&) = delete;

  /// Begins a page of `mediaBox` (none: the document's), ending one left
  /// open. A box that is empty or not finite takes the document's.
  void beginPage(std::optional<CGRect> mediaBox = std::nullopt);
  void endPage();
  /// How many pages were begun.
  std::size_t pageCount() const;

  void saveGState();
  /// A restore without a save changes nothing.
  void restoreGState();
  /// Narrows the drawable area to `rect` (in the current coordinates).
  void clip(CGRect rect);
  void translate(double tx, double ty);
  void scale(double sx, double sy);

  void fillRect(CGRect rect, PDFColor color);
  /// Draws `page` with its media box's bottom-left corner at the origin,
  /// one unit to the point.
  void drawPDFPage(const PDFPage& page);
  /// Draws `image` stretched over `rect`, its top row at the rect's top.
  void drawImage(const CGImage& image, CGRect rect);
  /// Writes `text` (UTF-8) in a sans-serif face of `fontSize` with its
  /// baseline starting at `origin`, upright.
  void drawText(std::string_view text, CGPoint origin, double fontSize, PDFColor color = {});

  /// Ends the page left open and the document: true when it was written
  /// whole. Drawing after closing changes nothing.
  bool close();
  /// What was written into memory (`makeForData`): the whole document once
  /// closed, else empty.
  const Data& data() const;

 private:
  struct Impl;
  explicit PDFContext(std::unique_ptr<Impl> impl);
  /// The context of `impl`'s surface; null when it did not start.
  static std::unique_ptr<PDFContext> started(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// A document of one page the size of `image` in points, with the image's
/// bitmap drawn over the whole page. Nothing when the image has no bitmap,
/// its size is empty or not finite, or the document cannot be written.
std::optional<Data> imagePDFData(const Image& image);

/// Frees the font caches that drawing text fills for the life of the
/// process, for leak checks at exit; only when no context, document or page
/// is left and nothing else in the process draws text with the same
/// libraries. Later calls do nothing.
void releaseFontCaches();

}  // namespace platform
