#include <gtest/gtest.h>

#include <memory>

#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Views/LayoutConstraint.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::VisualEffectView;

/// A child controller whose view is a plain view of a given frame.
class ChildController final : public platform::ViewController {
 public:
  void loadView() override { setView(std::make_shared<platform::View>(platform::CGRect(5, 5, 40, 30))); }
};

platform::Color tint() { return platform::Color::sRGB(0, 0, 0, 0); }

std::shared_ptr<WindowContainerViewController> blurContainer(bool autoFill, bool flipped = false) {
  return std::make_shared<WindowContainerViewController>(autoFill, VisualEffectView::Material::popover,
                                                         VisualEffectView::BlendingMode::behindWindow, tint(),
                                                         VisualEffectView::State::active, flipped);
}

TEST(WindowContainerViewControllerTest, TheBlurBackgroundTakesItsSettingsAndSitsBehindTheContainer) {
  auto container = blurContainer(true, true);
  auto blur = container->blurView();
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(container->glassEffectView(), nullptr);
  EXPECT_EQ(blur->material(), VisualEffectView::Material::popover);
  EXPECT_EQ(blur->blendingMode(), VisualEffectView::BlendingMode::behindWindow);
  EXPECT_EQ(blur->state(), VisualEffectView::State::active);
  ASSERT_TRUE(blur->tintColor());
  EXPECT_EQ(blur->tintColor()->alphaComponent(), 0);
  EXPECT_EQ(blur->autoresizingMask(),
            platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);

  auto root = container->view();
  EXPECT_TRUE(root->isFlipped());
  ASSERT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(root->subviews()[0], container->backgroundEffectView());
  EXPECT_EQ(root->subviews()[1], container->contentContainer());
  EXPECT_TRUE(container->contentContainer()->isFlipped());
  EXPECT_FALSE(blurContainer(true, false)->view()->isFlipped());
}

TEST(WindowContainerViewControllerTest, TheGlassBackgroundIsShownOnlyFromFeatureLevel26) {
  auto makeGlass = [] {
    return std::make_shared<WindowContainerViewController>(true, platform::GlassEffectView::Style::regular, 8,
                                                           std::nullopt, false);
  };
  auto level = std::make_shared<platform::HeadlessSystemFeatureLevel>();
  platform::SystemFeatureLevel::install(level);

  auto older = makeGlass();
  auto glass = older->glassEffectView();
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(older->blurView(), nullptr);
  EXPECT_EQ(glass->cornerRadius(), 8);
  EXPECT_FALSE(glass->tintColor());
  ASSERT_EQ(older->view()->subviews().size(), 1u);  // the container only
  EXPECT_EQ(older->view()->subviews()[0], older->contentContainer());

  level->setFeatureLevel({26, 0, 0});
  auto newer = makeGlass();
  ASSERT_EQ(newer->view()->subviews().size(), 2u);
  EXPECT_EQ(newer->view()->subviews()[0], newer->glassEffectView());
  platform::SystemFeatureLevel::install(nullptr);
}

TEST(WindowContainerViewControllerTest, ReplacingTheContentRemovesTheFormerChildEverywhere) {
  auto container = blurContainer(true);
  auto first = std::make_shared<ChildController>();
  auto second = std::make_shared<ChildController>();

  container->setContentViewController(first);  // before the view is loaded
  EXPECT_EQ(first->parent(), container);
  ASSERT_EQ(container->contentContainer()->subviews().size(), 1u);
  EXPECT_EQ(container->contentContainer()->subviews()[0], first->view());
  // Pinned to the container's four edges.
  EXPECT_FALSE(first->view()->translatesAutoresizingMaskIntoConstraints());
  EXPECT_EQ(container->contentContainer()->constraints().size(), 4u);

  container->loadViewIfNeeded();
  container->setContentViewController(second);
  EXPECT_EQ(first->parent(), nullptr);
  EXPECT_EQ(first->view()->superview(), nullptr);
  EXPECT_EQ(container->children().size(), 1u);
  EXPECT_EQ(container->contentContainer()->subviews(), (std::vector<std::shared_ptr<platform::View>>{second->view()}));
  EXPECT_EQ(container->contentContainer()->constraints().size(), 4u);  // the first child's went with its view

  container->setContentViewController(second);  // the same again: removed and added again
  EXPECT_EQ(container->children().size(), 1u);
  EXPECT_EQ(container->contentContainer()->subviews().size(), 1u);

  container->setContentViewController(nullptr);
  EXPECT_TRUE(container->children().empty());
  EXPECT_TRUE(container->contentContainer()->subviews().empty());
  EXPECT_EQ(container->contentViewController(), nullptr);
}

TEST(WindowContainerViewControllerTest, WithoutAutoFillTheChildKeepsItsFrameAndNoConstraintIsMade) {
  auto container = blurContainer(false);
  auto child = std::make_shared<ChildController>();
  container->setContentViewController(child);
  EXPECT_TRUE(child->view()->translatesAutoresizingMaskIntoConstraints());
  EXPECT_EQ(child->view()->frame(), platform::CGRect(5, 5, 40, 30));
  EXPECT_TRUE(container->contentContainer()->constraints().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
