/*
 * Keeps the settings of a visual effect and builds a backing layer with a named backdrop sublayer.
 * Each setter stores its value and asks for a redraw, even if the value is unchanged.
 */
#include "Platform/Views/VisualEffectView.hpp"

namespace platform {

VisualEffectView::VisualEffectView(CGRect frame) : View(frame) { setWantsLayer(true); }

std::shared_ptr<Layer> VisualEffectView::makeBackingLayer() {
  auto layer = std::make_shared<Layer>();
  auto backdrop = std::make_shared<Layer>();
  backdrop->backsView_ = true;  // part of the view: no implicit actions either
  backdrop->setName(std::string(backdropLayerName));
  // With only the sizes flexible, a change of the layer's size goes wholly to the backdrop's size
  // and its origin stays put.
  backdrop->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
  layer->addSublayer(backdrop);
  return layer;
}

void VisualEffectView::setMaterial(Material material) {
  material_ = material;
  setNeedsDisplay();
}

void VisualEffectView::setBlendingMode(BlendingMode mode) {
  blendingMode_ = mode;
  setNeedsDisplay();
}

void VisualEffectView::setState(State state) {
  state_ = state;
  setNeedsDisplay();
}

void VisualEffectView::setEmphasized(bool flag) {
  emphasized_ = flag;
  setNeedsDisplay();
}

void VisualEffectView::setMaskImage(std::optional<Image> image) {
  maskImage_ = std::move(image);
  setNeedsDisplay();
}

}  // namespace platform
