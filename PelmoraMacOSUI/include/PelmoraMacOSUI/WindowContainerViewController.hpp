#pragma once
// The content view controller of the runtime's native windows. Its view
// stacks, from back to front, a translucent background (a `BlurView`, or a
// glass view from the platform feature level 26 on), an optional two-colour
// gradient (`backgroundColors`), a content container that hosts exactly one
// child view controller, and an optional overlay view.
//
// Every subview starts with a zero frame inside a zero-sized root and follows
// the root's size through its autoresizing mask (or its edge constraints)
// once the window sizes the root. The controller owns the background, the
// gradient, the container, the child and the overlay.
//
// Make it with `std::make_shared`; used on the main thread (each entry point
// checks).

#include <memory>
#include <optional>

#include "PelmoraMacOSUI/BlurView.hpp"
#include "PelmoraMacOSUI/LinearGradientView.hpp"
#include "PelmoraMacOSUI/View.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Views/GlassEffectView.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/Views/VisualEffectView.hpp"

namespace pelmora {

class WindowContainerViewController : public platform::ViewController {
 public:
  /// The start and optional end colour of the background gradient.
  using BackgroundColors = LinearGradientView::Colors;

  /// A blur background with these settings.
  WindowContainerViewController(bool autoFillParent, platform::VisualEffectView::Material blurMaterial,
                                platform::VisualEffectView::BlendingMode blurBlendingMode,
                                platform::Color backgroundTintColor, platform::VisualEffectView::State blurState,
                                bool containerViewIsFlipped);
  /// A glass background with these settings, for callers that checked that
  /// the platform feature level is 26 or later. The style is set only where
  /// the system's glass view has one; the private adaptive appearance is set
  /// to 1 (a refusal is logged and otherwise ignored).
  WindowContainerViewController(bool autoFillParent, platform::GlassEffectView::Style glassStyle,
                                platform::CGFloat glassCornerRadius, std::optional<platform::Color> glassTintColor,
                                bool containerViewIsFlipped);

  bool autoFillParent() const { return autoFillParent_; }
  bool containerViewIsFlipped() const { return containerViewIsFlipped_; }
  /// The background view, made with the controller and never replaced.
  const std::shared_ptr<platform::View>& backgroundEffectView() const { return backgroundEffectView_; }
  /// The background when it is a blur view, else null.
  std::shared_ptr<BlurView> blurView() const;
  /// The background when it is a glass view, else null.
  std::shared_ptr<platform::GlassEffectView> glassEffectView() const;
  /// The host of the child controller's view.
  const std::shared_ptr<View>& contentContainer() const { return contentContainer_; }

  const std::shared_ptr<platform::ViewController>& contentViewController() const { return contentViewController_; }
  /// Removes the former child from this controller and its view from the
  /// container, then adds `controller` as the child and its view to the
  /// container, pinned to the container's edges when `autoFillParent`
  /// (otherwise the view keeps its frame and autoresizing). Works whether or
  /// not the view is loaded; the same controller again is removed and added
  /// again; null leaves the container empty.
  void setContentViewController(const std::shared_ptr<platform::ViewController>& controller);

  const std::shared_ptr<platform::View>& customOverlayView() const { return customOverlayView_; }
  /// Removes the former overlay; once the view is loaded, lays `overlay`
  /// over the content container, pinned to the root's edges. An overlay set
  /// before the view loads is kept but not shown.
  void setCustomOverlayView(const std::shared_ptr<platform::View>& overlay);

  const std::optional<BackgroundColors>& backgroundColors() const { return backgroundColors_; }
  /// Once the view is loaded: colours show a gradient (or a solid colour)
  /// right above the background; none removes it.
  void setBackgroundColors(std::optional<BackgroundColors> colors);

  /// Builds the root: the background (a glass background only from the
  /// feature level 26 on), then the content container.
  void loadView() override;
  /// Applies the background colours (or discards the unused gradient view).
  void viewDidLoad() override;

 private:
  WindowContainerViewController(bool autoFillParent, bool containerViewIsFlipped,
                                std::shared_ptr<platform::View> background);
  void updateBackgroundGradient();

  bool autoFillParent_;
  std::shared_ptr<platform::View> backgroundEffectView_;
  std::shared_ptr<LinearGradientView> backgroundGradientView_;
  bool containerViewIsFlipped_;
  std::shared_ptr<View> contentContainer_;
  std::shared_ptr<platform::ViewController> contentViewController_;
  std::shared_ptr<platform::View> customOverlayView_;
  std::optional<BackgroundColors> backgroundColors_;
};

}  // namespace pelmora
