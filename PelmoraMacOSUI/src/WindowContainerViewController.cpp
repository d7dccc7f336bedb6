#include "PelmoraMacOSUI/WindowContainerViewController.hpp"

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Views/LayoutConstraint.hpp"

namespace pelmora {

namespace {

using platform::AutoresizingMask;

constexpr AutoresizingMask fillsSuperview = AutoresizingMask::widthSizable | AutoresizingMask::heightSizable;

/// The root view: flipped as the controller was told.
class WindowContainerView final : public View {
 public:
  explicit WindowContainerView(bool flipped) : isContainerFlipped_(flipped) {}
  bool isFlipped() const override { return isContainerFlipped_; }

 private:
  bool isContainerFlipped_;
};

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
  glass->setStyle(style);
  glass->setCornerRadius(radius);
  glass->setTintColor(std::move(tint));
  return glass;
}

/// Pins `view` to the edges of `container` with four active equalities.
void pinToEdges(const std::shared_ptr<platform::View>& view, const std::shared_ptr<platform::View>& container) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  platform::LayoutConstraint::activate({
      view->leftAnchor().constraintEqualToAnchor(container->leftAnchor()),
      view->rightAnchor().constraintEqualToAnchor(container->rightAnchor()),
      view->topAnchor().constraintEqualToAnchor(container->topAnchor()),
      view->bottomAnchor().constraintEqualToAnchor(container->bottomAnchor()),
  });
}

}  // namespace

WindowContainerViewController::WindowContainerViewController(bool autoFillParent, bool containerViewIsFlipped,
                                                             std::shared_ptr<platform::View> background)
    : autoFillParent_(autoFillParent),
      containerViewIsFlipped_(containerViewIsFlipped),
      backgroundEffectView_(std::move(background)),
      contentContainer_(std::make_shared<View>()) {
  contentContainer_->setTranslatesAutoresizingMaskIntoConstraints(true);
  contentContainer_->setAutoresizingMask(fillsSuperview);
}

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

std::shared_ptr<BlurView> WindowContainerViewController::blurView() const {
  return std::dynamic_pointer_cast<BlurView>(backgroundEffectView_);
}

std::shared_ptr<platform::GlassEffectView> WindowContainerViewController::glassEffectView() const {
  return std::dynamic_pointer_cast<platform::GlassEffectView>(backgroundEffectView_);
}

void WindowContainerViewController::setContentViewController(
    const std::shared_ptr<platform::ViewController>& controller) {
  platform::MainActor::assertIsolated();
  auto old = std::exchange(contentViewController_, controller);
  if (old) {
    old->removeFromParent();
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  if (!controller) return;
  addChild(controller);
  auto childView = controller->view();
  contentContainer_->addSubview(childView);
  if (autoFillParent_) pinToEdges(childView, contentContainer_);
}

void WindowContainerViewController::loadView() {
  platform::MainActor::assertIsolated();
  auto root = std::make_shared<WindowContainerView>(containerViewIsFlipped_);
  if (blurView()) {
    root->addSubview(backgroundEffectView_);
  } else if (glassEffectView() && platform::ProcessInfo::isOperatingSystemAtLeast({26, 0, 0})) {
    root->addSubview(backgroundEffectView_);
  }
  root->addSubview(contentContainer_);
  setView(root);
}

}  // namespace pelmora
