#pragma once
// A view that shows the system's glass material behind its content, with a
// corner radius and an optional tint. Available from the platform feature
// level 26 on (`ProcessInfo::isOperatingSystemAtLeast`); callers check the
// level before they make one. The stand-in keeps the settings; it draws
// nothing.
//
// Not every system's glass view has every setting. The optional ones are
// methods of the object runtime's class "NSGlassEffectView"
// (Platform/Runtime/ObjectRuntime.hpp), which a desktop backend registers
// with what its system offers (the headless runtime has none; tests install
// it):
//   - "setStyle:" (argument: the style as `std::int64_t`): `setStyle`;
//   - "set_adaptiveAppearance:" (argument: the code as `std::int64_t`): the
//     private key "_adaptiveAppearance", written by key-value coding.
// The receiver of those messages is the view as a
// `std::shared_ptr<GlassEffectView>`. Without the method, `setStyle` and
// writing the key raise platform exceptions, as the system would.
//
// Make it with `std::make_shared`; used on the main thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Color/Color.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

class GlassEffectView : public View, public KeyValueObject {
 public:
  enum class Style : std::int64_t { regular = 0, clear = 1 };

  /// The object runtime's class that says what this system's glass view offers.
  static constexpr std::string_view runtimeClassName = "NSGlassEffectView";
  static constexpr std::string_view setStyleSelector = "setStyle:";
  static constexpr std::string_view adaptiveAppearanceKey = "_adaptiveAppearance";
  static constexpr std::string_view setAdaptiveAppearanceSelector = "set_adaptiveAppearance:";

  /// A layer-backed view: regular style, no corner radius, no tint.
  explicit GlassEffectView(CGRect frame = CGRect::zero());

  /// Whether this system's glass view answers `selector` (see the top).
  static bool instancesRespondToSelector(std::string_view selector);
  bool respondsToSelector(std::string_view selector) const { return instancesRespondToSelector(selector); }

  Style style() const { return style_; }
  /// Raises `NSInvalidArgumentException` and changes nothing on a system
  /// whose glass view has no "setStyle:".
  void setStyle(Style style);
  /// In points; a negative or non-finite radius is taken as 0.
  CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(CGFloat radius);
  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> color);
  /// The private adaptive-appearance code last written; none before.
  std::optional<std::int64_t> adaptiveAppearance() const { return adaptiveAppearance_; }

  /// "_adaptiveAppearance" is there (an integer number) on systems that
  /// offer it; other keys are unknown.
  CFTypeRef valueForKey(std::string_view key) const override;
  /// Writing "_adaptiveAppearance" takes an integer number; anything else
  /// raises `NSInvalidArgumentException`.
  void setValue(CFTypeRef value, std::string_view key) override;

 private:
  /// Sends `selector` with `argument` to the runtime's method for this view.
  void send(std::string_view selector, std::int64_t argument);

  Style style_ = Style::regular;
  CGFloat cornerRadius_ = 0;
  std::optional<Color> tintColor_;
  std::optional<std::int64_t> adaptiveAppearance_;
};

}  // namespace platform
