/*
 * Checks a popover's shown and detached states, the wrapping of popovers and geometry in CF
 * values, and glass view settings that exist only when the runtime offers them. The glass test
 * uses one view before and after a headless runtime is installed, so the same calls first throw
 * and then work. That runtime is set through a static call and therefore outlasts the view, which
 * is why the test takes it out again at the end.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <vector>

#include "Platform/Objects/Exception.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Views/GeometryValue.hpp"
#include "Platform/Views/GlassEffectView.hpp"
#include "Platform/Views/Popover.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class PlainWindow final : public ViewWindow {};

TEST(PopoverTest, ShowsAtAViewInAWindowDetachesAndCloses) {
  auto popover = std::make_shared<Popover>();
  auto loose = std::make_shared<View>();
  // A view outside a window cannot anchor a popover, and the failed call must leave it not shown.
  EXPECT_THROW(popover->show(CGRect(0, 0, 5, 5), loose, RectEdge::maxY), Exception);
  EXPECT_FALSE(popover->isShown());
  popover->detach();  // not shown: nothing to detach
  EXPECT_FALSE(popover->isDetached());

  auto window = std::make_shared<PlainWindow>();
  auto anchor = std::make_shared<View>(CGRect(0, 0, 50, 50));
  window->setContentView(anchor);
  popover->show(CGRect(1, 2, 3, 4), anchor, RectEdge::minY);
  EXPECT_TRUE(popover->isShown());
  EXPECT_EQ(popover->positioningView(), anchor);
  EXPECT_EQ(popover->positioningRect(), CGRect(1, 2, 3, 4));
  EXPECT_EQ(popover->preferredEdge(), RectEdge::minY);
  popover->detach();
  EXPECT_TRUE(popover->isDetached());
  popover->show(CGRect(0, 0, 1, 1), anchor, RectEdge::maxX);  // attached again at the new anchor
  EXPECT_FALSE(popover->isDetached());
  // Closing also lets go of the anchor view, so the positioning view reads null afterwards.
  popover->close();
  EXPECT_FALSE(popover->isShown());
  EXPECT_EQ(popover->positioningView(), nullptr);
}

TEST(PopoverTest, PopoversAndGeometryBridgeOnlyToWhatTheyHold) {
  auto popover = std::make_shared<Popover>();
  CFTypeRef value = popoverValue(popover);
  EXPECT_EQ(bridgedValue<std::shared_ptr<Popover>>(value), popover);
  // Equality follows the popover held: two wrappings of one popover are equal, while a different
  // popover is not. A null popover gives a null value, not a wrapper around nothing.
  EXPECT_TRUE(CFEqual(value, popoverValue(popover)));
  EXPECT_FALSE(CFEqual(value, popoverValue(std::make_shared<Popover>())));
  EXPECT_EQ(popoverValue(nullptr), nullptr);

  CFTypeRef size = geometryValue(CGSize{3, 4});
  EXPECT_EQ(bridgedValue<CGSize>(size), (CGSize{3, 4}));
  // Unwrapping gives an empty result unless the type matches exactly. A size of 3 by 4 is not read
  // as a point, even though both hold two numbers.
  EXPECT_FALSE(bridgedValue<CGPoint>(size));
  EXPECT_FALSE(bridgedValue<CGSize>(value));
  EXPECT_EQ(bridgedValue<CGRect>(bridgedObject(CGRect(1, 2, 3, 4))), CGRect(1, 2, 3, 4));
  EXPECT_TRUE(CFEqual(size, geometryValue(CGSize{3, 4})));
  // Equal CF values must have equal hashes, or lookups in hashed collections would miss them.
  EXPECT_EQ(CFHash(size), CFHash(geometryValue(CGSize{3, 4})));
  EXPECT_FALSE(CFEqual(size, geometryValue(CGPoint{3, 4})));
}

TEST(GlassEffectViewTest, OptionalSettingsFollowWhatTheSystemsGlassViewOffers) {
  auto glass = std::make_shared<GlassEffectView>();
  // No class is registered yet, so the selector is missing, the setters throw and the style keeps
  // its default.
  EXPECT_FALSE(glass->respondsToSelector(GlassEffectView::setStyleSelector));
  EXPECT_THROW(glass->setStyle(GlassEffectView::Style::clear), Exception);
  EXPECT_EQ(glass->style(), GlassEffectView::Style::regular);
  EXPECT_THROW(glass->setValue(bridgedObject(std::int64_t{1}), GlassEffectView::adaptiveAppearanceKey), Exception);
  EXPECT_THROW((void)glass->valueForKey(GlassEffectView::adaptiveAppearanceKey), Exception);

  auto runtime = std::make_shared<HeadlessObjectRuntime>();
  ObjectRuntime::install(runtime);
  std::vector<std::int64_t> styles;
  std::shared_ptr<GlassEffectView> receiverSeen;
  // Registered under the name the glass view gives for itself, so the view made earlier picks up
  // these methods without being rebuilt.
  auto type = runtime->installClass(GlassEffectView::runtimeClassName, "NSView");
  // The handler keeps references to two locals of this test, so it must not be called once the
  // test has returned.
  type->addMethod(GlassEffectView::setStyleSelector, [&](const MessageReceiver& self, std::vector<std::any> arguments) {
    styles.push_back(std::any_cast<std::int64_t>(arguments.at(0)));
    receiverSeen = std::any_cast<std::shared_ptr<GlassEffectView>>(self.object);
    return std::any();
  });
  // The handler does nothing; the selector's presence is enough to make the key usable, and the
  // view keeps the value itself.
  type->addMethod(GlassEffectView::setAdaptiveAppearanceSelector,
                  [](const MessageReceiver&, std::vector<std::any>) { return std::any(); });
  glass->setStyle(GlassEffectView::Style::clear);
  EXPECT_EQ(glass->style(), GlassEffectView::Style::clear);
  EXPECT_EQ(styles, std::vector<std::int64_t>{1});
  EXPECT_EQ(receiverSeen, glass);

  // Reading no longer throws, but nothing has been set, so no integer comes back.
  EXPECT_FALSE(bridgedValue<std::int64_t>(glass->valueForKey(GlassEffectView::adaptiveAppearanceKey)));
  glass->setValue(bridgedObject(std::int64_t{1}), GlassEffectView::adaptiveAppearanceKey);
  EXPECT_EQ(bridgedValue<std::int64_t>(glass->valueForKey(GlassEffectView::adaptiveAppearanceKey)), 1);
  // A value of the wrong type is refused, and the 1 set before stays.
  EXPECT_THROW(glass->setValue(bridgedObject(std::string("dark")), GlassEffectView::adaptiveAppearanceKey), Exception);
  EXPECT_EQ(glass->adaptiveAppearance(), 1);
  ObjectRuntime::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
