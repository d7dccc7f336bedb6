#pragma once
// A visual-effect view with a tint colour painted over its blurred backdrop.
// A new one blends within its window and is always active.
//
// Used on the main thread.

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

 private:
  std::optional<platform::Color> tintColor_;
};

}  // namespace pelmora
