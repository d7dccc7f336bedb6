/*
 * Tints and rounds a visual effect view. Setting a tint only stores it and requests display; the
 * layer update then searches the layer tree for the backdrop and colours it. A corner radius
 * instead takes effect at once, through a stretchable mask image.
 */
#include "PelmoraMacOSUI/BlurView.hpp"

#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Image/GraphicsContext.hpp"
#include "Platform/Views/Animation.hpp"

namespace pelmora {

namespace {

/// A `size` by `size` image of the white circle inscribed in it, drawn
/// unflipped with the context's compositing operation.
platform::Image circleMask(platform::CGFloat radius) {
  const platform::CGFloat side = radius * 2;
  platform::Image image = platform::Image::withSize({side, side}, false, [](platform::CGRect destination) {
    platform::GraphicsContext* context = platform::GraphicsContext::current();
    if (context == nullptr) return false;
    platform::BezierPath::withOvalInRect(destination).addClip();
    context->setFillColor(platform::Color::sRGB(1, 1, 1, 1));
    context->fillRect(destination);
    return true;
  });
  // With a radius of 8 the image is 16 by 16, and insets of 8 on each side keep the four quarter
  // circles unscaled while the middle stretches.
  image.setCapInsets(platform::NSEdgeInsets{radius, radius, radius, radius});
  image.setResizingMode(platform::Image::ResizingMode::stretch);
  image.setTemplate(true);
  return image;
}

/// The first layer named "backdrop" in `root`'s tree, later sublayers first.
std::shared_ptr<platform::Layer> findBackdrop(const std::shared_ptr<platform::Layer>& root) {
  // Used as a stack: the last entry is taken first, so a layer's whole subtree is searched before
  // its earlier siblings. `root` must not be null, as its name is read unchecked.
  std::vector<std::shared_ptr<platform::Layer>> pending{root};
  while (!pending.empty()) {
    std::shared_ptr<platform::Layer> layer = std::move(pending.back());
    pending.pop_back();
    if (layer->name() == platform::VisualEffectView::backdropLayerName) return layer;
    for (const auto& sublayer : layer->sublayers()) pending.push_back(sublayer);
  }
  return nullptr;
}

}  // namespace

BlurView::BlurView(platform::CGRect frame) : platform::VisualEffectView(frame) {
  setWantsLayer(true);
  setBlendingMode(BlendingMode::withinWindow);
  setState(State::active);
}

void BlurView::setTintColor(std::optional<platform::Color> color) {
  tintColor_ = std::move(color);
  setNeedsDisplay();
}

void BlurView::setCornerRadius(platform::CGFloat radius) {
  cornerRadius_ = radius;
  if (radius > 0) {
    setMaskImage(circleMask(radius));
  } else {
    setMaskImage(std::nullopt);
  }
}

void BlurView::updateLayer() {
  platform::MainActor::assertIsolated();
  // The base class updates first, so the tint is applied after its work.
  platform::VisualEffectView::updateLayer();
  // The layer test also keeps a null root out of the search.
  if (!tintColor_ || !layer()) return;
  auto backdrop = findBackdrop(layer());
  if (!backdrop) return;
  const platform::Color tint = *tintColor_;
  platform::AnimationContext::runAnimationGroup([&backdrop, &tint](platform::AnimationContext&) {
    backdrop->setBackgroundColor(tint);
    backdrop->setOpacity(1);
  });
}

}  // namespace pelmora
