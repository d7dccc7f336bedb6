#pragma once
// A visual-effect view with a tint colour painted over its blurred backdrop
// and rounded corners cut by a mask image. A new one blends within its
// window and is always active.
//
// Make it with `std::make_shared`; used on the main thread.

#include <optional>

#include "Platform/Color/Color.hpp"
#include "Platform/Views/VisualEffectView.hpp"

namespace pelmora {

class BlurView : public platform::VisualEffectView {
 public:
  explicit BlurView(platform::CGRect frame = platform::CGRect::zero());

  /// None: the material shows untinted.
  const std::optional<platform::Color>& tintColor() const { return tintColor_; }
  /// Marks the view for display.
  void setTintColor(std::optional<platform::Color> color);

  platform::CGFloat cornerRadius() const { return cornerRadius_; }
  /// A radius above 0 masks the effect with a stretchable circle of twice
  /// the radius (cap insets of the radius); 0 or less removes the mask.
  void setCornerRadius(platform::CGFloat radius);

  bool wantsUpdateLayer() const override { return true; }
  /// Paints the tint, when there is one, onto the effect's backdrop layer.
  void updateLayer() override;

 private:
  std::optional<platform::Color> tintColor_;
  platform::CGFloat cornerRadius_ = 0;
};

}  // namespace pelmora
