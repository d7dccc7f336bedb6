#include "Platform/Views/GlassEffectView.hpp"

#include <cmath>

namespace platform {

GlassEffectView::GlassEffectView(CGRect frame) : View(frame) { setWantsLayer(true); }

void GlassEffectView::setStyle(Style style) {
  style_ = style;
  setNeedsDisplay();
}

void GlassEffectView::setCornerRadius(CGFloat radius) {
  cornerRadius_ = std::isfinite(radius) && radius > 0 ? radius : 0;
  setNeedsDisplay();
}

void GlassEffectView::setTintColor(std::optional<Color> color) {
  tintColor_ = std::move(color);
  setNeedsDisplay();
}

}  // namespace platform
