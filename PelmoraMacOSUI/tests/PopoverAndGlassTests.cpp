/*
 * Checks two features that rely on the system's private names, with a headless object runtime
 * standing in for the real one. The popover tests put a frame class in the runtime, let the
 * library exchange its mask method, then send the mask message and compare the path that comes
 * back. A counter in the fixture tells whether the system's handler ran. The glass test calls a
 * setter before and after the class it needs exists. The runtime and the once guards are
 * process-wide, so they are set up before the code under test runs and reset afterwards.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraMacOSUI/GlassEffectViewPrivate.hpp"
#include "PelmoraMacOSUI/PopoverCustomizableCornerRadius.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "Platform/Views/GeometryValue.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::BezierPath;
using platform::CGRect;

// The trailing colon is part of the selector and stands for its one argument, the rectangle. The
// log texts below name the method without it.
constexpr const char* frameMaskSelector = "_copyFrameMaskPathInRect:";

/// A popover that asks for a radius (or none).
class RoundPopover final : public platform::Popover, public Popover::CustomizableCornerRadius {
 public:
  explicit RoundPopover(std::optional<platform::CGFloat> radius) : radius_(radius) {}
  // Returning nothing is a case of its own: the popover offers the interface yet keeps the
  // system's mask, just as a plain popover does.
  std::optional<platform::CGFloat> cornerRadius() const override { return radius_; }

 private:
  std::optional<platform::CGFloat> radius_;
};

/// The window a popover is shown in, naming it under the private key.
class PopoverWindow final : public platform::Window {
 public:
  explicit PopoverWindow(const std::shared_ptr<platform::Popover>& popover)
      : platform::Window(CGRect(0, 0, 120, 80), platform::WindowStyleMask::borderless) {
    // A null popover leaves the key undeclared instead of declaring it with an empty value, so the
    // lookup meets a window that has no such key.
    if (popover) declareProperty("_popover", platform::popoverValue(popover));
  }
};

/// The system's frame view, telling its arrow size when given one.
class FrameView final : public platform::View, public platform::KeyValueObject {
 public:
  explicit FrameView(std::optional<platform::CGSize> anchorSize) : platform::View(CGRect(0, 0, 120, 80)) {
    // Without this key the expected masks use an arrow of 13, so leaving it out tests the
    // fallback.
    if (anchorSize) declareProperty("anchorSize", platform::geometryValue(*anchorSize));
  }
};

/// The system's path: the whole rectangle, and a count of its uses.
class PopoverSystem : public ::testing::Test {
 protected:
  // Rearming is needed because a guard spent by an earlier test in this process would keep the
  // exchange from running on the new runtime.
  PopoverSystem() {
    platform::rearmOnceGuardsForTesting();
    platform::ObjectRuntime::install(runtime_);
  }
  // Uninstalling drops the global hold on a runtime whose handlers point at this fixture, and
  // rearming lets a later test make its own exchange.
  ~PopoverSystem() override {
    platform::ObjectRuntime::install(nullptr);
    platform::rearmOnceGuardsForTesting();
  }

  // The handler captures the fixture, so the class must not be messaged after the test ends.
  // Passing false gives a class that exists but lacks the method.
  std::shared_ptr<platform::ObjectClass> installFrameClass(bool withMethod = true) {
    auto frame = runtime_->installClass("NSPopoverFrame", "NSView");
    if (withMethod) {
      frame->addMethod(frameMaskSelector, [this](const platform::MessageReceiver&, std::vector<std::any> arguments) {
        ++systemPaths_;
        return std::any(BezierPath::withRect(std::any_cast<CGRect>(arguments.at(0))));
      });
    }
    return frame;
  }

  /// The mask path the frame class answers for `view`.
  BezierPath maskPath(const std::shared_ptr<platform::View>& view, CGRect rect) {
    // The message goes through the runtime class, so whichever implementation sits under the
    // selector at that moment answers. Because of the parameter type, std::any holds a shared
    // pointer to platform::View even when a FrameView is passed in.
    platform::MessageReceiver receiver{runtime_->classNamed("NSPopoverFrame"), std::any(view)};
    return std::any_cast<BezierPath>(receiver.perform(frameMaskSelector, {std::any(rect)}));
  }

  std::shared_ptr<platform::HeadlessObjectRuntime> runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
  int systemPaths_ = 0;
};

TEST_F(PopoverSystem, AMissingPrivateNameSkipsTheExchangeWithItsLogLine) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no frame class", [] {}, "Cannot find NSPopoverFrame class"},
      {"no mask method", [this] { installFrameClass(false); },
       "Cannot find _copyFrameMaskPathInRect method on NSPopoverFrame"},
      {"no view class",
       [this] {
         installFrameClass();
         // The frame class and its method are in place, so the exchange passes its first two
         // checks and gets as far as the method on the popover side.
         runtime_->uninstallClass("NSView");
       },
       "Cannot find pelmora_NSPopover_copyFrameMaskPathInRect method on NSPopover"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    // setUp adds classes to runtime_, so the fresh runtime must be in place before it runs. The
    // guard must be rearmed too, or the later cases would skip the exchange and log nothing.
    runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
    platform::ObjectRuntime::install(runtime_);
    platform::rearmOnceGuardsForTesting();
    c.setUp();
    Popover::unsafeSwizzle_NSPopoverFrame();
    EXPECT_EQ(logs.count(platform::OSLogType::debug, c.message), 1u) << ::testing::PrintToString(logs.texts());
  }
  // The system's path stays.
  auto popover = std::make_shared<RoundPopover>(8);
  auto window = std::make_shared<PopoverWindow>(popover);
  auto view = std::make_shared<FrameView>(std::nullopt);
  window->setContentView(view);
  // The last case left a runtime with the frame class and its method but no exchange, so even a
  // popover asking for radius 8 gets the full 40 by 40 rectangle.
  EXPECT_EQ(maskPath(view, CGRect(0, 0, 40, 40)), BezierPath::withRect(CGRect(0, 0, 40, 40)));
}

TEST_F(PopoverSystem, OnlyAttachedPopoversWithARadiusGetTheRoundedMask) {
  installFrameClass();
  // The class has to be installed first, since a missing name makes the call log and leave the
  // system's method alone.
  Popover::unsafeSwizzle_NSPopoverFrame();
  Popover::unsafeSwizzle_NSPopoverFrame();  // once per process: a second exchange would undo the first

  struct Case {
    const char* name;
    std::shared_ptr<platform::Popover> popover;  // null: no "_popover" key
    // The popover is shown and then detached, so the window still names one with a radius and the
    // detachment alone decides.
    bool detached;
    bool inWindow;
    std::optional<platform::CGSize> anchorSize;
    CGRect rect;
    std::optional<BezierPath> rounded;  // none: the system's path
  };
  // In the 100 by 60 rows the rounded rectangle is the given one inset by the arrow size. An arrow
  // of 13 gives 100 - 26 = 74 by 60 - 26 = 34 at (13, 13). When the frame tells {30, 10}, the
  // height counts and not the width: 100 - 20 = 80 by 60 - 20 = 40 at (10, 10).
  const std::vector<Case> cases = {
      {"not in a window", std::make_shared<RoundPopover>(8), false, false, std::nullopt, CGRect(0, 0, 40, 40),
       std::nullopt},
      {"window names no popover", nullptr, false, true, std::nullopt, CGRect(0, 0, 40, 40), std::nullopt},
      {"plain popover", std::make_shared<platform::Popover>(), false, true, std::nullopt, CGRect(0, 0, 40, 40),
       std::nullopt},
      {"no radius", std::make_shared<RoundPopover>(std::nullopt), false, true, std::nullopt, CGRect(0, 0, 40, 40),
       std::nullopt},
      {"detached", std::make_shared<RoundPopover>(8), true, true, std::nullopt, CGRect(0, 0, 40, 40), std::nullopt},
      {"40 x 40, arrow 13", std::make_shared<RoundPopover>(8), false, true, std::nullopt, CGRect(0, 0, 40, 40),
       BezierPath::withRoundedRect(CGRect(13, 13, 26, 26), 8, 8)},
      {"100 x 60, arrow 13", std::make_shared<RoundPopover>(8), false, true, std::nullopt, CGRect(0, 0, 100, 60),
       BezierPath::withRoundedRect(CGRect(13, 13, 74, 34), 8, 8)},
      {"arrow from the frame", std::make_shared<RoundPopover>(5), false, true, platform::CGSize{30, 10},
       CGRect(0, 0, 100, 60), BezierPath::withRoundedRect(CGRect(10, 10, 80, 40), 5, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = std::make_shared<FrameView>(c.anchorSize);
    auto window = std::make_shared<PopoverWindow>(c.popover);
    if (c.inWindow) window->setContentView(view);
    auto anchor = std::make_shared<platform::View>(CGRect(0, 0, 10, 10));
    // Gives the popover an anchor inside the window. If there is a content view the anchor goes
    // beneath it; otherwise the anchor becomes the content view and the frame view stays outside
    // the window.
    window->contentView() ? window->contentView()->addSubview(anchor) : window->setContentView(anchor);
    if (c.popover) c.popover->show(CGRect(0, 0, 10, 10), anchor, platform::RectEdge::maxY);
    if (c.detached) c.popover->detach();

    // The counter runs on across the cases, so each one compares with its value just before the
    // message.
    const int systemBefore = systemPaths_;
    BezierPath path = maskPath(view, c.rect);
    // The unchanged count shows that the rounded mask is built without asking the system's
    // handler. In the other branch that handler must run exactly once.
    if (c.rounded) {
      EXPECT_EQ(path, *c.rounded);
      EXPECT_EQ(systemPaths_, systemBefore);
    } else {
      EXPECT_EQ(path, BezierPath::withRect(c.rect));
      EXPECT_EQ(systemPaths_, systemBefore + 1);
    }
  }
}

TEST(GlassAdaptiveAppearanceTest, ASystemWithoutTheKeyLogsEachCallAndKeepsTheView) {
  testing::LogCapture logs;
  auto glass = std::make_shared<platform::GlassEffectView>();
  // No runtime is installed at this point. Both calls fail and each logs its own line, and the
  // stored value stays empty.
  set_adaptiveAppearance(*glass, 1);
  set_adaptiveAppearance(*glass, 2);
  EXPECT_EQ(logs.count(platform::OSLogType::error, "Cannot set `_adaptiveAppearance`"), 2u);
  EXPECT_FALSE(glass->adaptiveAppearance());

  auto runtime = std::make_shared<platform::HeadlessObjectRuntime>();
  platform::ObjectRuntime::install(runtime);
  std::vector<std::int64_t> sent;
  // The handler writes to a local by reference, so the runtime is uninstalled before the test
  // returns. The any_cast demands exactly std::int64_t, so the setter has to box its argument as
  // that type; a plain int would throw.
  runtime->installClass(platform::GlassEffectView::runtimeClassName, "NSView")
      ->addMethod(platform::GlassEffectView::setAdaptiveAppearanceSelector,
                  [&sent](const platform::MessageReceiver&, std::vector<std::any> arguments) {
                    sent.push_back(std::any_cast<std::int64_t>(arguments.at(0)));
                    return std::any();
                  });
  set_adaptiveAppearance(*glass, 1);
  EXPECT_EQ(glass->adaptiveAppearance(), 1);
  EXPECT_EQ(sent, std::vector<std::int64_t>{1});
  // Still the two lines from before, as a call that finds the method logs no error. The glass
  // object is the same one, so the method is looked up per call and not fixed at construction.
  EXPECT_EQ(logs.count(platform::OSLogType::error, "Cannot set `_adaptiveAppearance`"), 2u);
  platform::ObjectRuntime::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
