// The size of a view whose widget no window holds yet. A page loads before
// its window first shows, and GTK lays out only what a shown window holds:
// left alone, the page would lay out at no size and again, visibly, once
// the window maps. Until a window's view container takes the widget, the
// widget is allocated the view's own size, so the page's first layout is
// the one the window shows.
#include <cmath>

#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {

void GtkWebView::setFrame(CGRect frame) {
  WebView::setFrame(frame);
  sizeWhileUnplaced();
}

void GtkWebView::sizeWhileUnplaced() {
  if (widget_ == nullptr || sizedAfterReadyToShow_ || gtk_widget_get_parent(widget_) != nullptr) return;
  const CGSize size = frame().size;
  GtkAllocation allocation{0, 0, static_cast<int>(std::lround(std::max(size.width, 0.0))),
                           static_cast<int>(std::lround(std::max(size.height, 0.0)))};
  if (allocation.width == 0 || allocation.height == 0) return;
  // GTK allocates only a widget that is shown; the view container decides
  // its visibility once it takes it.
  gtk_widget_show(widget_);
  gtk_widget_size_allocate(widget_, &allocation);
}

}  // namespace platform::webkitgtk
