#pragma once
// A `View` showing a two-stop linear gradient, or a solid colour when it is
// given one colour (or the same colour twice). The gradient runs top to
// bottom (vertical) or left to right (horizontal), as chosen when the view
// is made.
//
// Make it with `std::make_shared`; used on the main thread.

#include <memory>
#include <optional>

#include "PelmoraMacOSUI/View.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Views/Layer.hpp"

namespace pelmora {

class LinearGradientView : public View {
 public:
  enum class Orientation { vertical, horizontal };

  /// A start colour and an optional end colour.
  struct Colors {
    platform::Color start;
    std::optional<platform::Color> end;
  };

  explicit LinearGradientView(platform::CGRect frame = platform::CGRect::zero(),
                              Orientation orientation = Orientation::vertical);

  const std::optional<Colors>& colors() const { return colors_; }
  /// Shows the colours (in one animation group): none clears the view; one
  /// colour, or two equal ones, a solid background; two different ones the
  /// gradient.
  void setColors(std::optional<Colors> colors);

  Orientation orientation() const { return orientation_; }
  const std::shared_ptr<platform::GradientLayer>& gradientLayer() const { return gradientLayer_; }

  /// Keeps the gradient layer over the whole bounds, without animation.
  void layout() override;

 private:
  void applyColors();

  std::optional<Colors> colors_;
  Orientation orientation_;
  std::shared_ptr<platform::GradientLayer> gradientLayer_;
};

}  // namespace pelmora
