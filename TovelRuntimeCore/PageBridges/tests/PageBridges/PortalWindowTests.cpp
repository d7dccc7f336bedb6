/*
 * Tests how portal and tooltip windows are configured, placed and faded against a headless page.
 * Query items become a tooltip configuration, resize() turns its anchor rectangle into a screen
 * frame, and animateIn() and animateOut() start tasks that a manual clock drives. A finished
 * fade-out runs a script in the window's own web view, which the tests count through a page
 * driver. Since results arrive after a clock step rather than inside the call, the timed tests
 * poll with runUntil before they check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PortalTestSupport.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindow.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::CGSize;
using platform::URL;
using tovel::testing::advance;
using tovel::testing::PortalTest;
using tovel::testing::runUntil;
using Edge = TooltipWindow::Edge;
using Items = std::vector<URL::QueryItem>;

// Shared by the counts and by the forced failure, so both name the same script text.
constexpr const char* onAnimateOutComplete = "window.onAnimateOutComplete();";

// The about:blank prefix gives the query a URL to belong to. Both optionals are dereferenced
// unchecked, so a query passed here must parse as part of a URL.
Items itemsOf(const std::string& query) { return *URL::fromString("about:blank?" + query)->queryItems(); }

// Sides map to edges with y growing upwards, so "top" is maxY and "bottom" is minY. Numbers are
// parsed strictly: "-20.5" and "+30" are accepted, while a unit, an empty value or a decoded
// leading space rejects the whole configuration, not just that field.
TEST(TooltipConfigurationTest, ReadsTheReferenceRectangleAndTheSideOrNothing) {
  const std::string rect = "referenceX=10&referenceY=-20.5&referenceWidth=100&referenceHeight=+30";
  struct Case {
    std::string query;
    std::optional<Edge> edge;  // none: no configuration
  };
  const std::vector<Case> cases{
      {rect + "&side=top", Edge::maxY},
      {rect + "&side=bottom", Edge::minY},
      {rect + "&side=left", Edge::minX},
      {rect + "&side=right&side=top", Edge::maxX},  // the first "side" decides
      {rect, std::nullopt},                          // no side
      {rect + "&side", std::nullopt},                // a side without a value
      {rect + "&side=Top", std::nullopt},            // exact case only
      {rect + "&side=middle", std::nullopt},
      {"referenceX=10&referenceY=20&referenceWidth=100&side=top", std::nullopt},  // a number missing
      {"referenceX=10&referenceY=20&referenceWidth=wide&referenceHeight=30&side=top", std::nullopt},
      {"referenceX=%2010&referenceY=20&referenceWidth=1&referenceHeight=30&side=top", std::nullopt},  // leading space
      {"referenceX=10px&referenceY=20&referenceWidth=1&referenceHeight=30&side=top", std::nullopt},
      {"referenceX=&referenceY=20&referenceWidth=1&referenceHeight=30&side=top", std::nullopt},
      {"referenceX&referenceY=20&referenceWidth=1&referenceHeight=30&side=top", std::nullopt},
      // The first item of a name decides, even when a later one is valid.
      {"referenceX=x&referenceX=10&referenceY=20&referenceWidth=1&referenceHeight=30&side=top", std::nullopt},
  };
  for (const auto& c : cases) {
    auto configuration = TooltipWindow::Configuration::fromQueryItems(itemsOf(c.query));
    ASSERT_EQ(configuration.has_value(), c.edge.has_value()) << c.query;
    if (!configuration) continue;
    EXPECT_EQ(configuration->edge, *c.edge) << c.query;
    EXPECT_EQ(configuration->referenceRect, CGRect(10, -20.5, 100, 30)) << c.query;
    // The queries carry no gap, so 6 is what a parsed configuration holds by default; the
    // placement numbers further down rely on it too.
    EXPECT_EQ(configuration->gap, 6);
  }
  // The mirror of the last table row: here the valid referenceX=1 comes first, so the invalid
  // duplicate after it does no harm.
  auto first = TooltipWindow::Configuration::fromQueryItems(
      itemsOf("referenceX=1&referenceX=x&referenceY=2&referenceWidth=3&referenceHeight=4&side=top"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->referenceRect.origin.x, 1);
}

class PortalWindowTest : public PortalTest {
 protected:
  // Builds a tooltip whose parent is page_'s web view. The odd frame (1, 2, 3, 4) is a marker: a
  // test that still finds it after resize() knows that neither origin nor size was touched.
  std::shared_ptr<TooltipWindow> tooltip(Edge edge, CGRect referenceRect) {
    TooltipWindow::Configuration configuration;
    configuration.referenceRect = referenceRect;
    configuration.edge = edge;
    auto window = TooltipWindow::make("tip", loadedWebView(platform::WebViewConfiguration::make()), page_.webView,
                                      configuration);
    window->setFrame(CGRect(1, 2, 3, 4), false);
    return window;
  }

  // A page whose window spans (100, 250) to (900, 850) of the screen.
  testing::Page page_ = openPage(CGRect(100, 250, 800, 600));
};

// Covers the state straight after make(), then the fade and resize behaviour of a plain portal,
// which has no fade durations and no anchor to be placed beside.
TEST_F(PortalWindowTest, APortalWindowIsMadeTransparentAndNeverTakesTheKeyboard) {
  auto content = loadedWebView(platform::WebViewConfiguration::make());
  auto window = PortalWindow::make("p1", content, page_.webView);
  EXPECT_EQ(window->id(), "p1");
  EXPECT_EQ(window->parentWebView(), page_.webView);
  EXPECT_EQ(window->webView(), content);
  EXPECT_EQ(window->alphaValue(), 0);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->frame().size, (CGSize{500, 500}));
  EXPECT_EQ(static_cast<std::uint64_t>(window->styleMask()), 0x8081u);
  EXPECT_TRUE(window->isFloatingPanel());
  EXPECT_FALSE(window->isMovable());
  EXPECT_FALSE(window->isOpaque());
  EXPECT_TRUE(window->hasShadow());
  EXPECT_EQ(window->titleVisibility(), platform::WindowTitleVisibility::hidden);
  EXPECT_EQ(window->tabbingMode(), platform::WindowTabbingMode::disallowed);
  EXPECT_EQ(window->animationBehavior(), platform::WindowAnimationBehavior::none);
  EXPECT_FALSE(window->canBecomeKeyWindow());
  EXPECT_FALSE(window->cornerRadius());
  // Below feature level 26: a popover blur, always active, blending behind the window.
  auto blur = window->containerViewController()->blurView();
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(blur->material(), platform::VisualEffectView::Material::popover);
  EXPECT_EQ(blur->state(), platform::VisualEffectView::State::active);
  EXPECT_EQ(window->contentViewController(), window->containerViewController());
  EXPECT_EQ(content->superview(), window->containerViewController()->contentContainer());

  // Without durations: a size request sets the content size only, fades are immediate.
  window->resize(CGSize{220, 60}, page_.webView);
  EXPECT_EQ(window->frame().size, (CGSize{220, 60}));
  window->animateIn();
  EXPECT_EQ(window->alphaValue(), 1);
  platform::HeadlessPageDriver portal(content);
  // With no duration there is no task to wait for: transparency and the page call are both checked
  // straight after this returns, without a clock or runUntil.
  window->animateOut();
  EXPECT_EQ(window->alphaValue(), 0);
  EXPECT_FALSE(window->outAnimationTask());
  EXPECT_EQ(evaluationsOf(portal, onAnimateOutComplete), 1u);
}

TEST_F(PortalWindowTest, FromFeatureLevel26ATooltipHasAGlassBackgroundWithItsCornerRadius) {
  // The feature level is global, so it is put back as soon as the tooltip exists. Resetting before
  // the ASSERT matters, because a failing ASSERT leaves the test at once and would carry level 26
  // into later tests. It also shows that the background is chosen while the window is being made.
  platform::SystemFeatureLevel::install(std::make_shared<platform::HeadlessSystemFeatureLevel>(
      platform::OperatingSystemVersion{26, 0, 0}));
  auto window = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  platform::SystemFeatureLevel::install(nullptr);
  auto glass = window->containerViewController()->glassEffectView();
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->cornerRadius(), 8);
  EXPECT_EQ(glass->style(), platform::GlassEffectView::Style::regular);
}

// The tooltip is centred on its anchor along the chosen edge and kept 6 points away from it. For
// the anchor (350, 280, 100, 40), the screen rectangle is (450, 530, 100, 40). Below it, a 200 by
// 40 tooltip gets x = 500 - 100 = 400 and y = 530 - 6 - 40 = 484; above it, y = 570 + 6 = 576.
TEST_F(PortalWindowTest, ATooltipPlacesItselfBesideItsAnchorFlippingOnceAndClampingIntoTheUsableArea) {
  // The web view is flipped: a rectangle (x, y, w, h) of it lies at
  // (100 + x, 850 - y - h) on the screen. The usable area is (0, 0) to (1440, 880).
  struct Case {
    const char* name;
    Edge edge;
    CGRect reference;
    CGSize size;
    CGRect expected;
  };
  // Flip: the anchor at y 10 spans 810 to 840 on screen, so above would end at 846 + 40 = 886,
  // past 880, and below gives 810 - 6 - 40 = 764. With height 870, below gives -66, which is
  // clamped to 0. Cut: x -50 to 50 becomes 0 to 50, centred at 125 on screen, so x = 25. Too wide:
  // centred at 850, a width of 1500 starts at 100 and ends past 1440, so x = 1440 - 1500 = -60.
  const std::vector<Case> cases{
      {"below", Edge::minY, CGRect(350, 280, 100, 40), CGSize{200, 40}, CGRect(400, 484, 200, 40)},
      {"above", Edge::maxY, CGRect(350, 280, 100, 40), CGSize{200, 40}, CGRect(400, 576, 200, 40)},
      {"right", Edge::maxX, CGRect(350, 280, 100, 40), CGSize{200, 40}, CGRect(556, 530, 200, 40)},
      {"above near the top flips below", Edge::maxY, CGRect(350, 10, 100, 30), CGSize{200, 40},
       CGRect(400, 764, 200, 40)},
      {"fitting neither way stays below, clamped over the anchor", Edge::maxY, CGRect(350, 10, 100, 30),
       CGSize{200, 870}, CGRect(400, 0, 200, 870)},
      {"left near the left edge flips right", Edge::minX, CGRect(0, 280, 50, 40), CGSize{200, 40},
       CGRect(156, 530, 200, 40)},
      {"right near the right edge flips left", Edge::maxX, CGRect(700, 280, 100, 40), CGSize{600, 40},
       CGRect(194, 530, 600, 40)},
      {"an anchor partly outside the window is cut", Edge::minY, CGRect(-50, 280, 100, 40), CGSize{200, 40},
       CGRect(25, 484, 200, 40)},
      {"clamped to the left side", Edge::minY, CGRect(0, 280, 20, 40), CGSize{400, 40}, CGRect(0, 484, 400, 40)},
      {"wider than the area, starting left of it: flush left", Edge::minY, CGRect(350, 280, 100, 40),
       CGSize{1500, 40}, CGRect(0, 484, 1500, 40)},
      {"wider than the area, starting inside: flush right, overhanging left", Edge::minY, CGRect(700, 280, 100, 40),
       CGSize{1500, 40}, CGRect(-60, 484, 1500, 40)},
  };
  for (const auto& c : cases) {
    // A fresh tooltip for each row keeps an earlier placement or flip from affecting the next one.
    auto window = tooltip(c.edge, c.reference);
    window->resize(c.size, page_.webView);
    EXPECT_EQ(window->frame(), c.expected) << c.name;
  }

  // Left unchanged: an anchor wholly outside the window, a view in no
  // window, a window on no screen.
  auto outside = tooltip(Edge::minY, CGRect(900, 280, 50, 40));
  // The page is 800 wide, so an anchor starting at x = 900 leaves nothing after cutting. The
  // requested size is dropped as well, not only the move.
  outside->resize(CGSize{200, 40}, page_.webView);
  EXPECT_EQ(outside->frame(), CGRect(1, 2, 3, 4));
  auto loose = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  // This web view was never put in a window, so its coordinates cannot be turned into screen ones.
  loose->resize(CGSize{200, 40}, loadedWebView(platform::WebViewConfiguration::make()));
  EXPECT_EQ(loose->frame(), CGRect(1, 2, 3, 4));
  // Kept last because it moves the shared page window; the placements above depend on its original
  // frame.
  page_.window->setFrame(CGRect(5000, 5000, 800, 600), false);
  auto offscreen = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  offscreen->resize(CGSize{200, 40}, page_.webView);
  EXPECT_EQ(offscreen->frame(), CGRect(1, 2, 3, 4));
}

// The fade-in takes 150 ms and the fade-out 350 ms. Each is checked just before its end and again
// at it: 100 + 50, then 340 + 10. alphaValue() does not pass through values in between here; it
// keeps the old one until the fade completes.
TEST_F(PortalWindowTest, ATooltipFadesInAndOutOnTheClockAndTellsThePageAtTheEnd) {
  platform::ManualClock clock;
  auto window = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  window->orderFront();
  platform::HeadlessPageDriver portal(std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView()));
  window->animateIn();
  ASSERT_TRUE(window->inAnimationTask());
  advance(clock, 1, std::chrono::milliseconds(100));
  EXPECT_EQ(window->alphaValue(), 0);  // still fading in
  clock.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(runUntil([&] { return window->alphaValue() == 1; }));

  window->animateOut();
  advance(clock, 1, std::chrono::milliseconds(340));
  EXPECT_EQ(window->alphaValue(), 1);
  EXPECT_EQ(evaluationsOf(portal, onAnimateOutComplete), 0u);
  clock.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(runUntil([&] { return evaluationsOf(portal, onAnimateOutComplete) == 1; }));
  // The page call and the end of the task are separate events, so the test waits for both before
  // reading the alpha value, and does not depend on their order.
  ASSERT_TRUE(runUntil([&] { return window->outAnimationTask()->state()->isFinished(); }));
  EXPECT_EQ(window->alphaValue(), 0);
  EXPECT_TRUE(window->isVisible());  // transparent, but open until the page closes it
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Error executing window.onAnimateOutComplete()"), 0u);

  // Two quick fade-outs: the first is not cancelled, the page hears twice.
  window->animateIn();
  advance(clock, 1, std::chrono::milliseconds(150));
  ASSERT_TRUE(runUntil([&] { return window->alphaValue() == 1; }));
  window->animateOut();
  // The second call starts its own task beside the first, which is why the clock step below is
  // given 2. With the one call counted earlier, the total reaches 3.
  window->animateOut();
  advance(clock, 2, std::chrono::milliseconds(350));
  ASSERT_TRUE(runUntil([&] { return evaluationsOf(portal, onAnimateOutComplete) == 3; }));
}

TEST_F(PortalWindowTest, ACancelledFadeOutSnapsBackAndThePageIsNeverTold) {
  platform::ManualClock clock;
  auto window = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  platform::HeadlessPageDriver portal(std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView()));
  window->animateIn();
  advance(clock, 1, std::chrono::milliseconds(150));
  ASSERT_TRUE(runUntil([&] { return window->alphaValue() == 1; }));

  window->animateOut();
  advance(clock, 1, std::chrono::milliseconds(100));
  // Cancelled 100 ms into the 350 ms fade. The alpha value is back at 1 when the call returns,
  // with no need for the clock to move.
  window->cancelOutAnimation();
  EXPECT_EQ(window->alphaValue(), 1);
  // Runs well past the 350 ms end, so a completion that ignored the cancellation would show up as
  // alpha 0 or as a page call.
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(runUntil([&] { return window->outAnimationTask()->state()->isFinished(); }));
  EXPECT_EQ(window->alphaValue(), 1);  // the fade's own change was dropped
  EXPECT_EQ(evaluationsOf(portal, onAnimateOutComplete), 0u);
}

TEST_F(PortalWindowTest, APageWithoutTheCompletionFunctionIsClosedWithOneError) {
  platform::ManualClock clock;
  auto window = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  window->orderFront();
  platform::HeadlessPageDriver portal(std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView()));
  // Set before the fade starts, so that the call at its end is the one that fails.
  portal.setEvaluationFailure(onAnimateOutComplete, "window.onAnimateOutComplete is not a function");
  std::vector<std::string> closed;
  // Observes this window only, so closings of other windows are not counted.
  auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      platform::NotificationName(platform::NSWindowWillCloseNotification), window,
      [&](const platform::Notification&) { closed.push_back("closed"); });
  window->animateOut();
  advance(clock, 1, std::chrono::milliseconds(350));
  ASSERT_TRUE(runUntil([&] { return !closed.empty(); }));
  // Closing and logging are awaited separately, since either may come first. Visibility and the
  // single notification are checked once both have happened.
  ASSERT_TRUE(runUntil([&] {
    return log_.count(platform::OSLogType::error, "Error executing window.onAnimateOutComplete()") == 1;
  }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(closed.size(), 1u);
  // The observer's lambda holds a reference to the local vector, and the default centre outlives
  // this test, so the observer must go before the vector does.
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(PortalWindowTest, ClosingCancelsBothFadesACancelledFadeInEndsTransparent) {
  platform::ManualClock clock;
  auto window = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  window->orderFront();
  window->animateIn();
  advance(clock, 1, std::chrono::milliseconds(50));
  // Closes 50 ms into the 150 ms fade-in. The window is hidden and the task marked cancelled at
  // once, but the task itself has not finished yet.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->inAnimationTask()->isCancelled());
  // Brings the total to 150 ms, the fade-in's normal end. Without the cancellation the alpha value
  // would settle at 1 here.
  clock.advance(std::chrono::milliseconds(100));  // the running fade still completes...
  ASSERT_TRUE(runUntil([&] { return window->inAnimationTask()->state()->isFinished(); }));
  EXPECT_EQ(window->alphaValue(), 0);  // ...and then drops to transparent

  // A released window ends its fades' effects.
  auto released = tooltip(Edge::minY, CGRect(0, 0, 10, 10));
  released->animateOut();
  // Copies the task out first, because after reset() there is no window left to ask for it.
  auto task = *released->outAnimationTask();
  released.reset();
  // One second is far beyond the 350 ms fade, so the task must be able to finish after the test
  // has let go of the window.
  advance(clock, 1, std::chrono::seconds(1));
  ASSERT_TRUE(runUntil([&] { return task.state()->isFinished(); }));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
