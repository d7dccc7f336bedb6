/*
 * Reads PDF documents through poppler and writes them through cairo, with `drawPDFPage` joining
 * the two by rendering a read page into the page being written. Writing runs from a factory
 * through `beginPage`, drawing and `endPage` to `close`, and the document is complete only after
 * `close`. Drawing calls share one cairo state, whose base for each page turns cairo's downward y
 * axis into the document's upward one. Calls made outside an open page are ignored.
 */
#include "Platform/Graphics/PDF.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <poppler.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Image/Image.hpp"

namespace platform {
namespace {

// The size tests alone would let an infinite side through, hence the finite tests. The origin may
// be anywhere, even negative.
bool isUsableBox(const CGRect& box) {
  return std::isfinite(box.origin.x) && std::isfinite(box.origin.y) && std::isfinite(box.size.width) &&
         std::isfinite(box.size.height) && box.size.width > 0 && box.size.height > 0;
}

// Receives the document from cairo piece by piece. `closure` is the address of `Impl::buffer`,
// which stays put because `Impl` lives on the heap and only its `unique_ptr` is moved.
cairo_status_t appendBytes(void* closure, const unsigned char* bytes, unsigned int length) {
  auto* buffer = static_cast<std::vector<std::uint8_t>*>(closure);
  buffer->insert(buffer->end(), bytes, bytes + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------- reading

struct PDFDocument::Impl {
  // The bytes stay alive as long as the document reads them.
  GBytes* bytes = nullptr;
  PopplerDocument* document = nullptr;

  // The document is let go before the bytes it reads from.
  ~Impl() {
    if (document != nullptr) g_object_unref(document);
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};

// Holds the document as well as the page. The destructor body runs before the members are
// destroyed, so the page is released while its document still exists.
struct PDFPage::Impl {
  std::shared_ptr<const PDFDocument> document;
  PopplerPage* page = nullptr;

  ~Impl() {
    if (page != nullptr) g_object_unref(page);
  }
};

PDFPage::PDFPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFPage::~PDFPage() = default;

// The box starts at the origin, so `drawPDFPage` needs only its height to turn the page over.
CGRect PDFPage::mediaBox() const {
  double width = 0;
  double height = 0;
  poppler_page_get_size(impl_->page, &width, &height);
  return CGRect(0, 0, width, height);
}

std::string PDFPage::text() const {
  char* text = poppler_page_get_text(impl_->page);
  // The returned string is allocated for the caller: it is copied, then freed with GLib's own
  // function, which accepts null. Building a `std::string` from null would be undefined, hence the
  // fallback.
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

PDFDocument::PDFDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFDocument::~PDFDocument() = default;

std::shared_ptr<PDFDocument> PDFDocument::make(const Data& data) {
  if (data.empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  // `g_bytes_new` copies, so `data` may go away once this returns.
  impl->bytes = g_bytes_new(data.data(), data.size());
  GError* error = nullptr;
  impl->document = poppler_document_new_from_bytes(impl->bytes, nullptr, &error);
  if (impl->document == nullptr) {
    // The error object is the caller's to free. The bytes are released by `Impl` on the way out.
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  // The constructor is private, so `make_shared` cannot reach it. Being owned by a `shared_ptr` is
  // what lets `page` call `shared_from_this`.
  return std::shared_ptr<PDFDocument>(new PDFDocument(std::move(impl)));
}

std::size_t PDFDocument::numberOfPages() const {
  const int count = poppler_document_get_n_pages(impl_->document);
  // A negative count would turn into a huge unsigned one, so it is taken as no pages.
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::shared_ptr<PDFPage> PDFDocument::page(std::size_t index) const {
  // Compared at full width before the cast to `int`, so a large index cannot wrap round to an
  // existing page.
  if (index >= numberOfPages()) return nullptr;
  PopplerPage* page = poppler_document_get_page(impl_->document, static_cast<int>(index));
  if (page == nullptr) return nullptr;
  auto impl = std::make_unique<PDFPage::Impl>();
  impl->document = shared_from_this();
  impl->page = page;
  return std::shared_ptr<PDFPage>(new PDFPage(std::move(impl)));
}

// ---------------------------------------------------------------- writing

struct PDFContext::Impl {
  // The fallback for pages begun without a usable box of their own.
  CGRect documentBox;
  CGRect pageBox;
  // Filled by `appendBytes` while cairo writes; it stays empty for a document written to a file.
  std::vector<std::uint8_t> buffer;
  // Takes over `buffer` only when `close` succeeds, so a partly written document is not handed
  // out.
  Data written;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  bool inPage = false;
  bool closed = false;
  // The result of the first `close`, repeated by later calls.
  bool closedWhole = false;
  std::size_t pages = 0;
  // Saves made by the caller within the current page.
  std::size_t saved = 0;

  // Destroying an unfinished surface finishes it, which can still call `appendBytes`. This body
  // runs before the members are destroyed, so `buffer` is there to receive those bytes.
  ~Impl() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }

  // Checked before drawing, which also keeps calls after `close` away from `cr`, null by then.
  bool drawable() const { return !closed && inPage; }
};

PDFContext::PDFContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFContext::~PDFContext() = default;

// Shared last step of both factories. cairo reports a failed creation through the status of a
// surface that is not null, and on failure `impl` is destroyed here with whatever it holds.
std::unique_ptr<PDFContext> PDFContext::started(std::unique_ptr<Impl> impl) {
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Has to come before any drawing on the surface.
  cairo_pdf_surface_restrict_to_version(impl->surface, CAIRO_PDF_VERSION_1_5);
  impl->cr = cairo_create(impl->surface);
  if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::unique_ptr<PDFContext>(new PDFContext(std::move(impl)));
}

std::unique_ptr<PDFContext> PDFContext::makeForData(CGRect mediaBox) {
  if (!isUsableBox(mediaBox)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->documentBox = mediaBox;
  impl->surface =
      cairo_pdf_surface_create_for_stream(appendBytes, &impl->buffer, mediaBox.size.width, mediaBox.size.height);
  return started(std::move(impl));
}

std::unique_ptr<PDFContext> PDFContext::makeForFile(const std::string& path, CGRect mediaBox) {
  if (!isUsableBox(mediaBox)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->documentBox = mediaBox;
  impl->surface = cairo_pdf_surface_create(path.c_str(), mediaBox.size.width, mediaBox.size.height);
  return started(std::move(impl));
}

void PDFContext::beginPage(std::optional<CGRect> mediaBox) {
  if (impl_->closed) return;
  if (impl_->inPage) endPage();
  const CGRect box = mediaBox && isUsableBox(*mediaBox) ? *mediaBox : impl_->documentBox;
  impl_->pageBox = box;
  // The size applies to the page about to be drawn, so it is set after the last page was shown and
  // before anything is drawn on this one.
  cairo_pdf_surface_set_size(impl_->surface, box.size.width, box.size.height);
  // The page's own state: cairo's y runs down from the top, the page's up
  // from the bottom of its box.
  cairo_save(impl_->cr);
  cairo_identity_matrix(impl_->cr);
  // The last call acts on a point first: move the box's origin to zero, flip, then shift down by
  // the height. In a 300 by 200 box at the origin, (10, 150) lands 200 - 150 = 50 below the top.
  cairo_translate(impl_->cr, 0, box.size.height);
  cairo_scale(impl_->cr, 1, -1);
  cairo_translate(impl_->cr, -box.origin.x, -box.origin.y);
  impl_->inPage = true;
  impl_->saved = 0;
  ++impl_->pages;
}

// Undoes the caller's leftover saves, then the one made by `beginPage`: with two left, three
// restores run. The next page therefore starts without this page's clip or transformation.
void PDFContext::endPage() {
  if (!impl_->drawable()) return;
  for (; impl_->saved > 0; --impl_->saved) cairo_restore(impl_->cr);
  cairo_restore(impl_->cr);
  cairo_show_page(impl_->cr);
  impl_->inPage = false;
}

std::size_t PDFContext::pageCount() const { return impl_->pages; }

void PDFContext::saveGState() {
  if (!impl_->drawable()) return;
  cairo_save(impl_->cr);
  ++impl_->saved;
}

void PDFContext::restoreGState() {
  // The save made by `beginPage` is not counted in `saved`, so a surplus restore cannot undo the
  // page's flip or leave `endPage` without its match.
  if (!impl_->drawable() || impl_->saved == 0) return;
  cairo_restore(impl_->cr);
  --impl_->saved;
}

// Intersects with the clip already in force, so an area can grow again only through
// `restoreGState`.
void PDFContext::clip(CGRect rect) {
  if (!impl_->drawable()) return;
  const CGRect r = rect.standardized();
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_clip(impl_->cr);
}

// Acts within the transformation so far: after translate(50, 50) and scale(0.5, 0.5), the point
// (10, 20) lies at (55, 60).
void PDFContext::translate(double tx, double ty) {
  if (impl_->drawable()) cairo_translate(impl_->cr, tx, ty);
}

// Negative factors pass and mirror. A zero in either factor drops the whole call, so scale(0, 2)
// leaves y unscaled too.
void PDFContext::scale(double sx, double sy) {
  // A zero scale would leave a matrix cairo cannot invert.
  if (impl_->drawable() && sx != 0 && sy != 0) cairo_scale(impl_->cr, sx, sy);
}

void PDFContext::fillRect(CGRect rect, PDFColor color) {
  if (!impl_->drawable()) return;
  const CGRect r = rect.standardized();
  // Saved so that the colour does not stay behind as the source for later drawing.
  cairo_save(impl_->cr);
  cairo_set_source_rgba(impl_->cr, color.red, color.green, color.blue, color.alpha);
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_fill(impl_->cr);
  cairo_restore(impl_->cr);
}

// Flips the axis back for the renderer, since the page was set bottom up: on a page 100 high the
// renderer's y 0 lands at 100 and its 100 at 0. The save and restore also undo state changes made
// while rendering.
void PDFContext::drawPDFPage(const PDFPage& page) {
  if (!impl_->drawable()) return;
  const CGRect box = page.mediaBox();
  cairo_save(impl_->cr);
  // The page draws itself top down.
  cairo_translate(impl_->cr, 0, box.size.height);
  cairo_scale(impl_->cr, 1, -1);
  // Rendered as for the screen: rendering for printing names each image by
  // its place in its own document, and the writer would then take the
  // images of alike documents for one and the same.
  poppler_page_render(page.impl_->page, impl_->cr);
  cairo_restore(impl_->cr);
}

void PDFContext::drawImage(const CGImage& image, CGRect rect) {
  if (!impl_->drawable() || image.width() == 0 || image.height() == 0) return;
  const CGRect r = rect.standardized();
  // A zero side would give a zero scale below, which cannot be inverted.
  if (r.size.width == 0 || r.size.height == 0) return;
  const int width = static_cast<int>(image.width());
  const int height = static_cast<int>(image.height());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_surface_flush(surface);
  // Cairo keeps native-endian premultiplied ARGB words.
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto& rgba = image.rgba();
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      // Computed as `size_t`, so a large bitmap's offset does not overflow `int`.
      const std::size_t at = (static_cast<std::size_t>(y) * image.width() + static_cast<std::size_t>(x)) * 4;
      const std::uint32_t a = rgba[at + 3];
      const auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (premultiplied(rgba[at]) << 16) | (premultiplied(rgba[at + 1]) << 8) |
               premultiplied(rgba[at + 2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_save(impl_->cr);
  // Starts at the top edge and scales y negatively, so that row 0 lies at the top. A 4 by 4 image
  // over (0, 0, 100, 100) starts at y 100 with scales 25 and -25, and its third row begins at y
  // 50.
  cairo_translate(impl_->cr, r.origin.x, r.origin.y + r.size.height);
  cairo_scale(impl_->cr, r.size.width / width, -r.size.height / height);
  cairo_set_source_surface(impl_->cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(impl_->cr), CAIRO_FILTER_GOOD);
  // Given in image pixels, which the scale above stretches to cover `r`.
  cairo_rectangle(impl_->cr, 0, 0, width, height);
  cairo_fill(impl_->cr);
  cairo_restore(impl_->cr);
  cairo_surface_destroy(surface);
}

void PDFContext::drawText(std::string_view text, CGPoint origin, double fontSize, PDFColor color) {
  // Written as a negated comparison so that a NaN size is refused along with zero and negative
  // ones.
  if (!impl_->drawable() || text.empty() || !(fontSize > 0)) return;
  // cairo needs a terminating zero, which a `string_view` need not have. Text after an embedded
  // zero is not drawn.
  const std::string owned(text);
  cairo_save(impl_->cr);
  cairo_translate(impl_->cr, origin.x, origin.y);
  // Glyphs are drawn top down.
  cairo_scale(impl_->cr, 1, -1);
  cairo_select_font_face(impl_->cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(impl_->cr, fontSize);
  cairo_set_source_rgba(impl_->cr, color.red, color.green, color.blue, color.alpha);
  // The translation has already moved zero to `origin`, so the baseline starts there.
  cairo_move_to(impl_->cr, 0, 0);
  cairo_show_text(impl_->cr, owned.c_str());
  cairo_restore(impl_->cr);
}

// Order matters: the open page is ended while `cr` exists, finishing the surface writes the last
// of the document, and only then does the status tell whether all of it went out. It must be read
// before the surface is destroyed.
bool PDFContext::close() {
  if (impl_->closed) return impl_->closedWhole;
  endPage();
  impl_->closed = true;
  cairo_destroy(impl_->cr);
  impl_->cr = nullptr;
  cairo_surface_finish(impl_->surface);
  impl_->closedWhole = cairo_surface_status(impl_->surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(impl_->surface);
  impl_->surface = nullptr;
  if (impl_->closedWhole) impl_->written = Data(std::move(impl_->buffer));
  // Drops the bytes of a document that failed and leaves the moved-from vector in a known state.
  impl_->buffer = {};
  return impl_->closedWhole;
}

const Data& PDFContext::data() const { return impl_->written; }

std::optional<Data> imagePDFData(const Image& image) {
  const auto bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  // The page is measured in points, not pixels: a 4 by 2 bitmap shown as 40 by 20 gets 10 points
  // to the pixel. An empty size is refused by `makeForData`.
  const CGRect page(0, 0, image.size().width, image.size().height);
  auto context = PDFContext::makeForData(page);
  if (!context) return std::nullopt;
  context->beginPage();
  context->drawImage(*bitmap, page);
  context->endPage();
  if (!context->close()) return std::nullopt;
  // Copied into the result, because `data` returns a reference into a context that ends here.
  return context->data();
}

void releaseFontCaches() {
  static std::once_flag released;
  std::call_once(released, [] {
    // cairo's font caches hold fontconfig objects, so cairo lets go of them before fontconfig
    // shuts down.
    cairo_debug_reset_static_data();
    FcFini();
  });
}

}  // namespace platform
