/*
 * Builds a window's root view as a stack: a blur or glass background, an optional gradient, the
 * container for the content controller's view, and an optional overlay on top. The public setters
 * may replace the content, the gradient colors and the overlay one at a time. The background and
 * containers are created in the constructor, but the root comes into being in loadView. The
 * gradient therefore waits until viewDidLoad, and updateBackgroundGradient does nothing before
 * that.
 */
#include "PelmoraMacOSUI/WindowContainerViewController.hpp"

#include "PelmoraMacOSUI/GlassEffectViewPrivate.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "PelmoraSharedUI/PlatformViewAutoLayout.hpp"
#include "Platform/Views/LayoutConstraint.hpp"

namespace pelmora {

namespace {

using platform::AutoresizingMask;

constexpr AutoresizingMask fillsSuperview = AutoresizingMask::widthSizable | AutoresizingMask::heightSizable;

/// The adaptive appearance the glass background asks for.
constexpr std::int64_t glassAdaptiveAppearance = 1;

/// The root view: flipped as the controller was told.
class WindowContainerView final : public View {
 public:
  // Flipping is fixed at construction, since the platform view asks for it through isFlipped and
  // it governs the coordinates of all direct subviews.
  explicit WindowContainerView(bool flipped) : View(platform::CGRect::zero()), isContainerFlipped_(flipped) {}
  bool isFlipped() const override { return isContainerFlipped_; }

 private:
  bool isContainerFlipped_;
};

// Runs before the controller's own members are set up, as an argument of the delegating
// constructor, so it is a free function and touches no controller state.
std::shared_ptr<platform::View> makeBlurBackground(platform::VisualEffectView::Material material,
                                                   platform::VisualEffectView::BlendingMode blendingMode,
                                                   platform::Color tint, platform::VisualEffectView::State state) {
  platform::MainActor::assertIsolated();
  auto blur = std::make_shared<BlurView>();
  blur->setAutoresizingMask(fillsSuperview);
  blur->setBlendingMode(blendingMode);
  blur->setMaterial(material);
  blur->setTintColor(std::move(tint));
  blur->setState(state);
  return blur;
}

std::shared_ptr<platform::View> makeGlassBackground(platform::GlassEffectView::Style style, platform::CGFloat radius,
                                                    std::optional<platform::Color> tint) {
  platform::MainActor::assertIsolated();
  auto glass = std::make_shared<platform::GlassEffectView>();
  glass->setAutoresizingMask(fillsSuperview);
  // The style setter is not present on every system that has the view, so it is looked up first;
  // without it the glass keeps its default style.
  if (glass->respondsToSelector(platform::GlassEffectView::setStyleSelector)) glass->setStyle(style);
  glass->setCornerRadius(radius);
  glass->setTintColor(std::move(tint));
  set_adaptiveAppearance(*glass, glassAdaptiveAppearance);
  return glass;
}

/// A view that fills its superview through its autoresizing mask.
template <class V>
std::shared_ptr<V> makeFillingView() {
  // The size starts at zero and follows the superview through the mask, so no constraints are
  // needed to fill it.
  auto view = std::make_shared<V>(platform::CGRect::zero());
  view->setTranslatesAutoresizingMaskIntoConstraints(true);
  view->setAutoresizingMask(fillsSuperview);
  return view;
}

/// Pins `view` to the edges of `container` with four active equalities.
void pinToEdges(const std::shared_ptr<platform::View>& view, const std::shared_ptr<platform::View>& container) {
  pelmora::activate(view, [&](auto& layout) { layout.edges(*container); });
}

}  // namespace

// The other two constructors delegate here with a finished background, which is never null.
// updateBackgroundGradient relies on that when it asks the background for its superview.
WindowContainerViewController::WindowContainerViewController(bool autoFillParent, bool containerViewIsFlipped,
                                                             std::shared_ptr<platform::View> background)
    : autoFillParent_(autoFillParent),
      backgroundEffectView_(std::move(background)),
      backgroundGradientView_(makeFillingView<LinearGradientView>()),
      containerViewIsFlipped_(containerViewIsFlipped),
      contentContainer_(makeFillingView<View>()) {}

WindowContainerViewController::WindowContainerViewController(
    bool autoFillParent, platform::VisualEffectView::Material blurMaterial,
    platform::VisualEffectView::BlendingMode blurBlendingMode, platform::Color backgroundTintColor,
    platform::VisualEffectView::State blurState, bool containerViewIsFlipped)
    : WindowContainerViewController(
          autoFillParent, containerViewIsFlipped,
          makeBlurBackground(blurMaterial, blurBlendingMode, std::move(backgroundTintColor), blurState)) {}

WindowContainerViewController::WindowContainerViewController(bool autoFillParent,
                                                             platform::GlassEffectView::Style glassStyle,
                                                             platform::CGFloat glassCornerRadius,
                                                             std::optional<platform::Color> glassTintColor,
                                                             bool containerViewIsFlipped)
    : WindowContainerViewController(autoFillParent, containerViewIsFlipped,
                                    makeGlassBackground(glassStyle, glassCornerRadius, std::move(glassTintColor))) {}

// Null when the controller was built with glass. This and glassEffectView test the one stored
// background by type, so at most one of them is expected to give a view.
std::shared_ptr<BlurView> WindowContainerViewController::blurView() const {
  return std::dynamic_pointer_cast<BlurView>(backgroundEffectView_);
}

std::shared_ptr<platform::GlassEffectView> WindowContainerViewController::glassEffectView() const {
  return std::dynamic_pointer_cast<platform::GlassEffectView>(backgroundEffectView_);
}

// Replaces the child controller and its view. Null just removes the present one, and passing the
// same controller again takes it out and puts it back.
void WindowContainerViewController::setContentViewController(
    const std::shared_ptr<platform::ViewController>& controller) {
  platform::MainActor::assertIsolated();
  auto old = std::exchange(contentViewController_, controller);
  if (old) {
    old->removeFromParent();
    // Asking a controller for its view loads it, so the check avoids creating a view merely to
    // remove it.
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  if (!controller) return;
  // The controller becomes a child before its view is requested, so the parent link is in place
  // when the view loads.
  addChild(controller);
  auto childView = controller->view();
  contentContainer_->addSubview(childView);
  // Without autofill the child view gets no constraints here and its size is left to the caller.
  if (autoFillParent_) pinToEdges(childView, contentContainer_);
}

void WindowContainerViewController::setCustomOverlayView(const std::shared_ptr<platform::View>& overlay) {
  platform::MainActor::assertIsolated();
  auto old = std::exchange(customOverlayView_, overlay);
  if (old) old->removeFromSuperview();
  if (!overlay || !isViewLoaded()) return;
  auto root = view();
  // Placed above the content container but inside the root, so it covers the content and the
  // gradient and follows the root's size.
  root->addSubview(overlay, platform::WindowOrderingMode::above, contentContainer_);
  pinToEdges(overlay, root);
}

// Passing nullopt removes the gradient. Before the view is loaded the colors are only kept, and
// viewDidLoad applies them.
void WindowContainerViewController::setBackgroundColors(std::optional<BackgroundColors> colors) {
  platform::MainActor::assertIsolated();
  backgroundColors_ = std::move(colors);
  updateBackgroundGradient();
}

// Brings the gradient view in line with backgroundColors_. With colors it is created if needed,
// inserted once and recolored; without colors it is removed and dropped.
void WindowContainerViewController::updateBackgroundGradient() {
  if (!isViewLoaded()) return;
  // An earlier call without colors may have dropped the view. Creating it again here also
  // guarantees that both branches below find one.
  if (!backgroundGradientView_) backgroundGradientView_ = makeFillingView<LinearGradientView>();
  if (backgroundColors_) {
    auto root = view();
    // Only the first call with colors inserts and pins the view. Later ones just change the
    // colors, so constraints don't pile up.
    if (backgroundGradientView_->superview() != root) {
      // Right above the background; behind everything when the root shows
      // no background (a glass one below the feature level 26).
      if (backgroundEffectView_->superview() == root) {
        root->addSubview(backgroundGradientView_, platform::WindowOrderingMode::above, backgroundEffectView_);
      } else {
        root->addSubview(backgroundGradientView_, platform::WindowOrderingMode::below, nullptr);
      }
      pinToEdges(backgroundGradientView_, root);
    }
    backgroundGradientView_->setColors(*backgroundColors_);
  } else {
    // The field is emptied as well, so the next set of colors starts with a fresh view that has no
    // superview and is inserted anew.
    auto former = std::exchange(backgroundGradientView_, nullptr);
    former->removeFromSuperview();
  }
}

// Adds the subviews from back to front, since a later one is drawn above an earlier one. The
// content container comes last and so stays above the background.
void WindowContainerViewController::loadView() {
  platform::MainActor::assertIsolated();
  auto root = std::make_shared<WindowContainerView>(containerViewIsFlipped_);
  // A blur is always shown. Glass is added only from system version 26 on; below that it stays
  // without a superview, which updateBackgroundGradient detects when it places the gradient.
  if (blurView()) {
    root->addSubview(backgroundEffectView_);
  } else if (glassEffectView() && platform::ProcessInfo::isOperatingSystemAtLeast({26, 0, 0})) {
    root->addSubview(backgroundEffectView_);
  }
  root->addSubview(contentContainer_);
  setView(root);
}

void WindowContainerViewController::viewDidLoad() {
  platform::MainActor::assertIsolated();
  platform::ViewController::viewDidLoad();
  // The root is set by now, so colors given before loading can take effect.
  updateBackgroundGradient();
}

}  // namespace pelmora
