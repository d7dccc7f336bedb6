/*
 * Checks how the window container controller stacks its root view from back to front: blur or
 * glass background, optional gradient, content container, optional overlay. Each test builds a
 * controller, changes it before or after its view is loaded, and reads the order of subviews and
 * the number of constraints. Asking for the root view loads it, so the place of that first call
 * matters. The glass tests also install a fake object runtime or feature level, which are global
 * and must be in place before the controller is made and taken out afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::VisualEffectView;

/// A child controller whose view is a plain view of a given frame.
class ChildController final : public platform::ViewController {
 public:
  // The frame is off the origin and has an odd size, so a child that keeps it is easy to tell from
  // one pinned to its container.
  void loadView() override { setView(std::make_shared<platform::View>(platform::CGRect(5, 5, 40, 30))); }
};

// Fully transparent but still a colour, which lets a test tell a tint that was passed on from no
// tint at all.
platform::Color tint() { return platform::Color::sRGB(0, 0, 0, 0); }

// Fixes the blur settings so that tests vary just the filling of the content and the flipping of
// the root.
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
  // Presence is checked first: a tint with alpha 0 must arrive as a value and not be dropped as if
  // it were absent.
  ASSERT_TRUE(blur->tintColor());
  EXPECT_EQ(blur->tintColor()->alphaComponent(), 0);
  // The background follows the root by autoresizing and needs no constraints, which is why later
  // tests can count the root's constraints exactly.
  EXPECT_EQ(blur->autoresizingMask(),
            platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);

  auto root = container->view();
  EXPECT_TRUE(root->isFlipped());
  ASSERT_EQ(root->subviews().size(), 2u);
  // Subviews are listed back to front, so index 0 is drawn first and lies behind the rest.
  EXPECT_EQ(root->subviews()[0], container->backgroundEffectView());
  EXPECT_EQ(root->subviews()[1], container->contentContainer());
  EXPECT_TRUE(container->contentContainer()->isFlipped());
  EXPECT_FALSE(blurContainer(true, false)->view()->isFlipped());
}

/// The runtime's glass class, with the optional methods asked for; each
/// method records its argument.
struct GlassRuntime {
  // The members are initialised before this body, so `runtime` is ready to install. The recorders
  // keep `this`, so the object must stay where it is for as long as glass methods can be called.
  explicit GlassRuntime(bool style, bool adaptiveAppearance) {
    platform::ObjectRuntime::install(runtime);
    auto glass = runtime->installClass(platform::GlassEffectView::runtimeClassName, "NSView");
    auto record = [this](const char* name) {
      return [this, name](const platform::MessageReceiver&, std::vector<std::any> arguments) {
        // `any_cast` throws unless the argument is exactly a `std::int64_t`, and `at(0)` throws if
        // there is none, so a call with the wrong argument does not pass unnoticed.
        calls.push_back(std::string(name) + " " + std::to_string(std::any_cast<std::int64_t>(arguments.at(0))));
        return std::any();
      };
    };
    // A method that is not added stands for a system without that selector, which the glass view
    // has to cope with.
    if (style) glass->addMethod(platform::GlassEffectView::setStyleSelector, record("setStyle:"));
    if (adaptiveAppearance) {
      glass->addMethod(platform::GlassEffectView::setAdaptiveAppearanceSelector, record("set_adaptiveAppearance:"));
    }
  }
  ~GlassRuntime() { platform::ObjectRuntime::install(nullptr); }

  std::shared_ptr<platform::HeadlessObjectRuntime> runtime = std::make_shared<platform::HeadlessObjectRuntime>();
  std::vector<std::string> calls;
};

/// The feature level 26 for the scope.
struct FeatureLevel26 {
  // `level` is initialised before the body runs, so a complete object is installed; the destructor
  // takes it out even when an assertion ends the test early.
  FeatureLevel26() { platform::SystemFeatureLevel::install(level); }
  ~FeatureLevel26() { platform::SystemFeatureLevel::install(nullptr); }
  std::shared_ptr<platform::HeadlessSystemFeatureLevel> level =
      std::make_shared<platform::HeadlessSystemFeatureLevel>(platform::OperatingSystemVersion{26, 0, 0});
};

TEST(WindowContainerViewControllerTest, TheGlassBackgroundTakesTheSettingsTheSystemOffers) {
  testing::LogCapture logs;
  // Declared ahead of the loop, so level 26 holds for all cases and outlasts the containers made
  // in them.
  FeatureLevel26 level;
  const auto tintColor = platform::Color::sRGB(0.2, 0.4, 0.6, 0.5);
  struct Case {
    const char* name;
    bool style;
    bool adaptiveAppearance;
    platform::GlassEffectView::Style expectedStyle;
    std::optional<std::int64_t> expectedAppearance;
    std::size_t errors;
  };
  // A missing style method falls back to the regular style without an error. A missing adaptive
  // appearance method leaves the value empty and logs one error.
  const std::vector<Case> cases = {
      {"everything", true, true, platform::GlassEffectView::Style::clear, 1, 0},
      {"no style", false, true, platform::GlassEffectView::Style::regular, 1, 0},
      {"no adaptive appearance", true, false, platform::GlassEffectView::Style::clear, std::nullopt, 1},
  };
  std::size_t errorsBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the container and so destroyed after it: the fake class remains installed for
    // the container's whole life.
    GlassRuntime runtime(c.style, c.adaptiveAppearance);
    auto container = std::make_shared<WindowContainerViewController>(
        false, platform::GlassEffectView::Style::clear, 14, tintColor, true);
    auto glass = container->glassEffectView();
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->style(), c.expectedStyle);
    EXPECT_EQ(glass->cornerRadius(), 14);
    ASSERT_TRUE(glass->tintColor());
    EXPECT_EQ(glass->tintColor()->components(), tintColor.components());
    EXPECT_EQ(glass->adaptiveAppearance(), c.expectedAppearance);
    const std::size_t errors = logs.count(platform::OSLogType::error, "Cannot set `_adaptiveAppearance`");
    // The capture spans all cases, so its count is a running total. It reads 0, 0 and 1 after the
    // three cases, and the differences give 0, 0 and 1 errors per case.
    EXPECT_EQ(errors - errorsBefore, c.errors);
    errorsBefore = errors;
    // The root shows the glass behind the container.
    ASSERT_EQ(container->view()->subviews().size(), 2u);
    EXPECT_EQ(container->view()->subviews()[0], glass);
    EXPECT_TRUE(container->view()->isFlipped());
  }
}

TEST(WindowContainerViewControllerTest, TheGlassBackgroundIsShownOnlyFromFeatureLevel26) {
  testing::LogCapture logs;
  auto makeGlass = [] {
    return std::make_shared<WindowContainerViewController>(true, platform::GlassEffectView::Style::regular, 8,
                                                           std::nullopt, false);
  };
  // Made without a version, which puts it below 26; the test keeps the pointer so that it can
  // raise the level later.
  auto level = std::make_shared<platform::HeadlessSystemFeatureLevel>();
  platform::SystemFeatureLevel::install(level);

  auto older = makeGlass();
  auto glass = older->glassEffectView();
  // The glass view is created and keeps its settings even on the older level; it is just left out
  // of the root's subviews.
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(older->blurView(), nullptr);
  EXPECT_EQ(glass->cornerRadius(), 8);
  EXPECT_FALSE(glass->tintColor());
  ASSERT_EQ(older->view()->subviews().size(), 1u);  // the container only
  EXPECT_EQ(older->view()->subviews()[0], older->contentContainer());

  // Raises the level in the object already installed. A second container is needed because the
  // older one has loaded its root without the glass.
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
  // The content container exists before the root is loaded, so the child is attached and pinned
  // straight away, not at load time.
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
  // Four, not eight: had the first child's constraints stayed behind, they would add to those of
  // the second.
  EXPECT_EQ(container->contentContainer()->constraints().size(), 4u);  // the first child's went with its view

  // Setting the same controller must not leave it listed twice, nor drop it after its own removal.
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
  // Translation stays on, so the child's position comes from its frame. Constraints on top of that
  // would conflict with it.
  EXPECT_TRUE(child->view()->translatesAutoresizingMaskIntoConstraints());
  EXPECT_EQ(child->view()->frame(), platform::CGRect(5, 5, 40, 30));
  EXPECT_TRUE(container->contentContainer()->constraints().empty());
}

/// The root's subviews, back to front.
std::vector<std::shared_ptr<platform::View>> layers(WindowContainerViewController& container) {
  // The call loads the root if that has not happened yet, so using this helper also ends the
  // "before loading" phase of a test.
  return container.view()->subviews();
}

TEST(WindowContainerViewControllerTest, BackgroundColoursShowAGradientRightAboveTheBackground) {
  auto container = blurContainer(true);
  const auto red = platform::Color::sRGB(1, 0, 0, 1);
  const auto blue = platform::Color::sRGB(0, 0, 1, 1);
  container->setBackgroundColors(WindowContainerViewController::BackgroundColors{red, blue});
  EXPECT_FALSE(container->isViewLoaded());  // applied once the view loads

  // Loads the view, and the colours stored above turn into a gradient view at index 1, between
  // background and content.
  auto subviews = layers(*container);
  ASSERT_EQ(subviews.size(), 3u);
  EXPECT_EQ(subviews[0], container->backgroundEffectView());
  auto gradient = std::dynamic_pointer_cast<LinearGradientView>(subviews[1]);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(subviews[2], container->contentContainer());
  EXPECT_EQ(gradient->gradientLayer()->colors().size(), 2u);
  EXPECT_FALSE(gradient->translatesAutoresizingMaskIntoConstraints());  // pinned to the root
  EXPECT_EQ(container->view()->constraints().size(), 4u);

  // One colour: the same view turns solid.
  container->setBackgroundColors(WindowContainerViewController::BackgroundColors{red, std::nullopt});
  // Compares identity: changing colours reuses the view in place, so its constraints and its
  // position in the stack survive.
  EXPECT_EQ(layers(*container)[1], gradient);
  EXPECT_TRUE(gradient->gradientLayer()->colors().empty());
  ASSERT_TRUE(gradient->backgroundColor());

  // None removes it; colours again build a new one in the same place.
  container->setBackgroundColors(std::nullopt);
  EXPECT_EQ(layers(*container).size(), 2u);
  EXPECT_EQ(gradient->superview(), nullptr);
  container->setBackgroundColors(WindowContainerViewController::BackgroundColors{blue, blue});
  subviews = layers(*container);
  ASSERT_EQ(subviews.size(), 3u);
  // The test still holds the removed view, so its address cannot have been reused and a different
  // pointer proves a new view.
  EXPECT_NE(subviews[1], gradient);
  // Two equal colours still get a gradient view, though it shows a single solid colour.
  EXPECT_NE(std::dynamic_pointer_cast<LinearGradientView>(subviews[1]), nullptr);
  EXPECT_EQ(subviews[2], container->contentContainer());
  EXPECT_TRUE(subviews[1]->isFlipped());  // a toolkit view, whatever the root is
}

TEST(WindowContainerViewControllerTest, TheOverlayLiesOverTheContentOnceTheViewIsLoaded) {
  auto container = blurContainer(true);
  auto early = std::make_shared<platform::View>();
  container->setCustomOverlayView(early);
  EXPECT_EQ(container->customOverlayView(), early);
  // Loading gives background and content alone. An overlay set earlier is remembered by the getter
  // but has to be set again after loading to appear.
  EXPECT_EQ(layers(*container).size(), 2u);  // kept, not shown by the load
  EXPECT_EQ(early->superview(), nullptr);

  auto overlay = std::make_shared<platform::View>();
  container->setCustomOverlayView(overlay);
  auto subviews = layers(*container);
  ASSERT_EQ(subviews.size(), 3u);
  EXPECT_EQ(subviews[1], container->contentContainer());
  EXPECT_EQ(subviews[2], overlay);
  EXPECT_FALSE(overlay->translatesAutoresizingMaskIntoConstraints());
  // All four belong to the overlay, which is pinned to the root's edges.
  EXPECT_EQ(container->view()->constraints().size(), 4u);

  // With a gradient too: overlay, content, gradient, background from the front.
  container->setBackgroundColors(
      WindowContainerViewController::BackgroundColors{platform::Color::sRGB(0, 0, 0, 1), std::nullopt});
  subviews = layers(*container);
  ASSERT_EQ(subviews.size(), 4u);
  EXPECT_EQ(subviews[0], container->backgroundEffectView());
  // The gradient goes in at index 1 and moves the content from 1 to 2, while the overlay stays
  // last and so in front.
  EXPECT_EQ(subviews[2], container->contentContainer());
  EXPECT_EQ(subviews[3], overlay);

  auto replacement = std::make_shared<platform::View>();
  container->setCustomOverlayView(replacement);
  // The former overlay is taken out before the new one goes on top; otherwise both would cover the
  // content.
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_EQ(layers(*container).back(), replacement);
  container->setCustomOverlayView(nullptr);
  EXPECT_EQ(replacement->superview(), nullptr);
  // With the overlay cleared the content is frontmost again, and the gradient below it is not
  // affected.
  EXPECT_EQ(layers(*container).back(), container->contentContainer());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
