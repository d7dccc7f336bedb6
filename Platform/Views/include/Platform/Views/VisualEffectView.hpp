#pragma once
// A view that shows a translucent, blurred material: what lies behind the
// window or behind the view in its window, tinted by the material. Its
// backing layer holds one sublayer named "backdrop" (the blurred backdrop
// that tints are painted on). A mask image, when set, shapes the effect
// (stretched over the view by its cap insets). The stand-in keeps the
// settings; it draws nothing.

#include <cstdint>
#include <optional>

#include "Platform/Image/Image.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

class VisualEffectView : public View {
 public:
  enum class Material : std::int64_t {
    appearanceBased = 0,
    light = 1,
    dark = 2,
    titlebar = 3,
    selection = 4,
    menu = 5,
    popover = 6,
    sidebar = 7,
    mediumLight = 8,
    ultraDark = 9,
    headerView = 10,
    sheet = 11,
    windowBackground = 12,
    hudWindow = 13,
    fullScreenUI = 15,
    toolTip = 17,
    contentBackground = 18,
    underWindowBackground = 21,
    underPageBackground = 22,
  };
  /// What is blurred: the content behind the window, or behind the view in it.
  enum class BlendingMode : std::int64_t { behindWindow = 0, withinWindow = 1 };
  /// Whether the material looks active: as its window is, always, or never.
  enum class State : std::int64_t { followsWindowActiveState = 0, active = 1, inactive = 2 };

  /// The name of the backing layer's backdrop sublayer.
  static constexpr const char* backdropLayerName = "backdrop";

  /// A layer-backed view: appearance-based material, blending behind the
  /// window, following the window's active state, not emphasised, no mask.
  explicit VisualEffectView(CGRect frame = CGRect::zero());

  Material material() const { return material_; }
  void setMaterial(Material material);
  BlendingMode blendingMode() const { return blendingMode_; }
  void setBlendingMode(BlendingMode mode);
  State state() const { return state_; }
  void setState(State state);
  bool isEmphasized() const { return emphasized_; }
  void setEmphasized(bool flag);
  const std::optional<Image>& maskImage() const { return maskImage_; }
  void setMaskImage(std::optional<Image> image);

 protected:
  std::shared_ptr<Layer> makeBackingLayer() override;

 private:
  Material material_ = Material::appearanceBased;
  BlendingMode blendingMode_ = BlendingMode::behindWindow;
  State state_ = State::followsWindowActiveState;
  bool emphasized_ = false;
  std::optional<Image> maskImage_;
};

}  // namespace platform
