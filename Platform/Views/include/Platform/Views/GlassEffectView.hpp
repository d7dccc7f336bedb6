#pragma once
// A view that shows the system's glass material behind its content: a
// style, a corner radius and an optional tint. Available from the platform
// feature level 26 on (`ProcessInfo::isOperatingSystemAtLeast`); callers
// check the level before they make one. The stand-in keeps the settings; it
// draws nothing.

#include <cstdint>
#include <optional>

#include "Platform/Color/Color.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

class GlassEffectView : public View {
 public:
  enum class Style : std::int64_t { regular = 0, clear = 1 };

  /// A layer-backed view: regular style, no corner radius, no tint.
  explicit GlassEffectView(CGRect frame = CGRect::zero());

  Style style() const { return style_; }
  void setStyle(Style style);
  /// In points; a negative or non-finite radius is taken as 0.
  CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(CGFloat radius);
  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> color);

 private:
  Style style_ = Style::regular;
  CGFloat cornerRadius_ = 0;
  std::optional<Color> tintColor_;
};

}  // namespace platform
