/*
 * Shows nothing, a plain colour or a two-colour gradient behind a view. The stored colours decide
 * between the view's own background and a gradient sublayer, and whichever is not in use is
 * cleared so that they never show together. Layout keeps the sublayer as large as the view.
 */
#include "PelmoraMacOSUI/LinearGradientView.hpp"

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Views/Animation.hpp"

namespace pelmora {

namespace {

/// Colour equality as the toolkit's objects define it: the same kind, and
/// the same space and components, pattern image, or list and name.
bool isSameColor(const platform::Color& a, const platform::Color& b) {
  // The kinds must match first, because each case below reads only the properties that belong to
  // its kind.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case platform::Color::Type::componentBased:
      return a.colorSpace() == b.colorSpace() && a.components() == b.components();
    case platform::Color::Type::pattern:
      return a.patternImageName() == b.patternImageName();
    case platform::Color::Type::catalog:
      return a.catalogNameComponent() == b.catalogNameComponent() && a.colorNameComponent() == b.colorNameComponent();
  }
  return false;
}

}  // namespace

LinearGradientView::LinearGradientView(platform::CGRect frame, Orientation orientation)
    : View(frame), orientation_(orientation), gradientLayer_(std::make_shared<platform::GradientLayer>()) {
  gradientLayer_->setLocations(std::vector<platform::CGFloat>{0, 1});
  gradientLayer_->setAutoresizingMask(platform::AutoresizingMask::widthSizable |
                                      platform::AutoresizingMask::heightSizable);
  // The points lie in the layer's unit square, whatever its size: vertical runs along x = 0.5 and
  // horizontal along y = 0.5.
  switch (orientation_) {
    case Orientation::vertical:
      gradientLayer_->setStartPoint({0.5, 0});
      gradientLayer_->setEndPoint({0.5, 1});
      break;
    case Orientation::horizontal:
      gradientLayer_->setStartPoint({0, 0.5});
      gradientLayer_->setEndPoint({1, 0.5});
      break;
  }
  if (layer()) layer()->addSublayer(gradientLayer_);
}

void LinearGradientView::setColors(std::optional<Colors> colors) {
  colors_ = std::move(colors);
  applyColors();
}

void LinearGradientView::applyColors() {
  platform::MainActor::assertIsolated();
  platform::AnimationContext::runAnimationGroup([this](platform::AnimationContext&) {
    if (!colors_) {
      setBackgroundColor(std::nullopt);
      gradientLayer_->setColors({});
    } else if (!colors_->end || isSameColor(colors_->start, *colors_->end)) {
      // A missing end colour or two equal colours need no gradient, so the background alone paints
      // them.
      setBackgroundColor(colors_->start);
      gradientLayer_->setColors({});
    } else {
      setBackgroundColor(std::nullopt);
      gradientLayer_->setColors({colors_->start, *colors_->end});
    }
  });
}

void LinearGradientView::layout() {
  View::layout();
  platform::Transaction::begin();
  // Without this the layer would animate to its new frame and trail behind the view during a
  // resize.
  platform::Transaction::setDisableActions(true);
  gradientLayer_->setFrame(bounds());
  platform::Transaction::commit();
}

}  // namespace pelmora
