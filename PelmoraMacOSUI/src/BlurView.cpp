#include "PelmoraMacOSUI/BlurView.hpp"

namespace pelmora {

BlurView::BlurView(platform::CGRect frame) : platform::VisualEffectView(frame) {
  setBlendingMode(BlendingMode::withinWindow);
  setState(State::active);
}

void BlurView::setTintColor(std::optional<platform::Color> color) {
  tintColor_ = std::move(color);
  setNeedsDisplay();
}

}  // namespace pelmora
