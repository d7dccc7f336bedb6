/*
 * Checks how the system's frame-view methods are exchanged for replacements that ask the window
 * first, all against a headless object runtime. The fixture installs that runtime and a feature
 * level, and a test adds a frame class whose methods give known answers. It then runs an exchange
 * and sends selectors to frame views, reading from the answers whether the window or the system's
 * method decided. An exchange runs once per arming of its guard, so runtime, guards and feature
 * level have to be in place before it is called.
 */
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"
#include "PelmoraMacOSUI/WindowRTLFlipping.hpp"
#include "PelmoraMacOSUI/WindowSharesParentFirstResponder.hpp"
#include "PelmoraMacOSUI/WindowTrafficLightButtonsHiding.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::MessageReceiver;

// An empty radius stands for a window that has the interface but leaves the choice to the system,
// which differs from a radius of 0.
class RoundWindow final : public platform::Window, public CustomizableCornerRadius {
 public:
  explicit RoundWindow(std::optional<platform::CGFloat> radius)
      : platform::Window(CGRect(0, 0, 200, 100), platform::WindowStyleMask::titled), radius_(radius) {}
  std::optional<platform::CGFloat> cornerRadius() const override { return radius_; }

 private:
  std::optional<platform::CGFloat> radius_;
};

// Overrides nothing: deriving from the interface is enough to have the button updates skipped.
class ButtonlessWindow final : public platform::Window, public TrafficLightButtonsHiding {
 public:
  ButtonlessWindow() : platform::Window(CGRect(0, 0, 200, 100), platform::WindowStyleMask::titled) {}
};

/// A frame view placed in `window` (none: in no window).
std::shared_ptr<platform::View> frameViewIn(const std::shared_ptr<platform::Window>& window) {
  auto view = std::make_shared<platform::View>(CGRect(0, 0, 200, 100));
  // The window is often a temporary of the caller's expression. It lives until that full
  // expression ends, so it is still there while the selector is performed.
  if (window) window->setContentView(view);
  return view;
}

class ThemeFrameSystem : public ::testing::Test {
 protected:
  ThemeFrameSystem() {
    // The guards outlive a test, so one spent earlier in the process would turn this test's
    // exchanges into no-ops.
    platform::rearmOnceGuardsForTesting();
    platform::ObjectRuntime::install(runtime_);
    platform::SystemFeatureLevel::install(level_);
  }
  ~ThemeFrameSystem() override {
    platform::SystemFeatureLevel::install(nullptr);
    platform::ObjectRuntime::install(nullptr);
    platform::rearmOnceGuardsForTesting();
  }

  /// The system's frame class answering radius 10 under both getters,
  /// counting button updates and flipping for right-to-left.
  std::shared_ptr<platform::ObjectClass> installFrameClass() {
    auto frame = runtime_->installClass("NSThemeFrame", "NSView");
    // Both getters answer the same 10, so any other radius seen in a test must have come from the
    // window.
    for (const char* getter : {"_cornerRadius", "_getCachedDefaultWindowCornerRadius"}) {
      frame->addMethod(getter, [](const MessageReceiver&, std::vector<std::any>) { return std::any(10.0); });
    }
    frame->addMethod("_updateButtons", [this](const MessageReceiver&, std::vector<std::any>) {
      // Moves only when the system's method really runs, which is how a skipped update shows.
      ++systemButtonUpdates_;
      return std::any();
    });
    frame->addMethod("_shouldFlipTrafficLightsForRTL",
                     [](const MessageReceiver&, std::vector<std::any>) { return std::any(true); });
    return frame;
  }

  // Looks the class up in `runtime_` at the time of the call, so a test that swaps the runtime is
  // served by the new one.
  std::any send(std::string_view selector, const std::shared_ptr<platform::View>& frameView) {
    return MessageReceiver{runtime_->classNamed("NSThemeFrame"), std::any(frameView)}.perform(selector);
  }
  double radius(std::string_view getter, const std::shared_ptr<platform::Window>& window) {
    return std::any_cast<double>(send(getter, frameViewIn(window)));
  }

  std::shared_ptr<platform::HeadlessObjectRuntime> runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
  std::shared_ptr<platform::HeadlessSystemFeatureLevel> level_ =
      std::make_shared<platform::HeadlessSystemFeatureLevel>();
  int systemButtonUpdates_ = 0;
};

TEST_F(ThemeFrameSystem, TheCornerRadiusGetterDependsOnTheFeatureLevelAndAsksTheWindow) {
  struct Case {
    platform::OperatingSystemVersion level;
    const char* replaced;
    const char* untouched;
  };
  for (const Case& c : {Case{{26, 4, 0}, "_cornerRadius", "_getCachedDefaultWindowCornerRadius"},
                        Case{{27, 0, 0}, "_getCachedDefaultWindowCornerRadius", "_cornerRadius"}}) {
    SCOPED_TRACE(c.replaced);
    // A fresh runtime gives each case unexchanged methods, and arming the guards again lets the
    // second case do its own exchange. The feature level comes before the exchange because it
    // decides which getter is replaced.
    runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
    platform::ObjectRuntime::install(runtime_);
    platform::rearmOnceGuardsForTesting();
    level_->setFeatureLevel(c.level);
    installFrameClass();
    Window::unsafeSwizzle_NSThemeFrame_cornerRadius();
    Window::unsafeSwizzle_NSThemeFrame_cornerRadius();  // a second exchange would undo the first

    EXPECT_EQ(radius(c.replaced, std::make_shared<RoundWindow>(6)), 6);
    // Zero is an answer of its own and must not be taken for "no radius".
    EXPECT_EQ(radius(c.replaced, std::make_shared<RoundWindow>(0)), 0);
    // With no radius from the window, the replacement falls through to the system's getter and its
    // 10.
    EXPECT_EQ(radius(c.replaced, std::make_shared<RoundWindow>(std::nullopt)), 10);
    EXPECT_EQ(radius(c.replaced, std::make_shared<platform::Window>(CGRect(0, 0, 10, 10),
                                                                    platform::WindowStyleMask::titled)),
              10);
    EXPECT_EQ(radius(c.replaced, nullptr), 10);  // a frame view in no window
    // The other getter keeps answering 10 although this window asks for 6, so just one of the two
    // was exchanged.
    EXPECT_EQ(radius(c.untouched, std::make_shared<RoundWindow>(6)), 10);
  }
}

TEST_F(ThemeFrameSystem, ButtonUpdatesSkipOnlyWindowsThatHideTheirButtonsAndNothingFlips) {
  installFrameClass();
  Window::unsafeSwizzle_NSThemeFrame_updateButtons();
  Window::unsafeSwizzle_NSThemeFrame_disableRTLFlipping();

  send("_updateButtons", frameViewIn(std::make_shared<ButtonlessWindow>()));
  EXPECT_EQ(systemButtonUpdates_, 0);
  // A window without the hiding interface and a frame view in no window both reach the system's
  // method, taking the count from 0 to 2.
  send("_updateButtons", frameViewIn(std::make_shared<RoundWindow>(4)));
  send("_updateButtons", frameViewIn(nullptr));
  EXPECT_EQ(systemButtonUpdates_, 2);

  // The system's method answers true here, so false can only come from the replacement, with or
  // without a window.
  EXPECT_FALSE(std::any_cast<bool>(send("_shouldFlipTrafficLightsForRTL", frameViewIn(nullptr))));
  EXPECT_FALSE(std::any_cast<bool>(send("_shouldFlipTrafficLightsForRTL", frameViewIn(std::make_shared<ButtonlessWindow>()))));
}

TEST_F(ThemeFrameSystem, AMissingPrivateNameSkipsTheExchangeWithItsLogLineOnce) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> install;
    std::string message;
  };
  // The inner lambda reads `runtime_` through `this` when it runs, so it changes the runtime made
  // for its case in the loop, not the one present when the table is built.
  auto frameWithout = [this](const char* selector) {
    return [this, selector] {
      installFrameClass();
      runtime_->uninstallMethod("NSThemeFrame", selector);
    };
  };
  auto noViewClass = [this] {
    installFrameClass();
    runtime_->uninstallClass("NSView");
  };
  const auto radius = &Window::unsafeSwizzle_NSThemeFrame_cornerRadius;
  const auto buttons = &Window::unsafeSwizzle_NSThemeFrame_updateButtons;
  const auto flipping = &Window::unsafeSwizzle_NSThemeFrame_disableRTLFlipping;
  // Each exchange has three lookups that can fail: the frame class, the method on it and the
  // replacement on the view class. No feature level is set here, so "radius: no getter" relies on
  // the default level choosing "_cornerRadius".
  const std::vector<Case> cases = {
      {"radius: no class", [] {}, radius, "Cannot find NSThemeFrame class"},
      {"radius: no getter", frameWithout("_cornerRadius"), radius, "Cannot find selector method on NSThemeFrame"},
      {"radius: no view class", noViewClass, radius, "Cannot find pelmora_NSThemeFrame_cornerRadius method on NSView"},
      {"buttons: no class", [] {}, buttons, "Cannot find NSThemeFrame class"},
      {"buttons: no method", frameWithout("_updateButtons"), buttons,
       "Cannot find _updateButtons method on NSThemeFrame"},
      {"buttons: no view class", noViewClass, buttons, "Cannot find pelmora_NSThemeFrame_updateButtons method on NSView"},
      {"flip: no class", [] {}, flipping, "Cannot find NSThemeFrame class"},
      {"flip: no method", frameWithout("_shouldFlipTrafficLightsForRTL"), flipping,
       "Cannot find swizzle method on NSThemeFrame"},
      {"flip: no view class", noViewClass, flipping, "Cannot find replacement swizzle method on NSView"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
    platform::ObjectRuntime::install(runtime_);
    platform::rearmOnceGuardsForTesting();
    c.setUp();
    c.install();
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(logs.texts());
    EXPECT_EQ(records[0].type, platform::OSLogType::debug);
    EXPECT_NE(records[0].text.find(c.message), std::string::npos) << records[0].text;
    // A failed attempt is not repeated, even once the names exist.
    if (!runtime_->classNamed("NSThemeFrame")) installFrameClass();
    // In the missing-method cases the method is still gone, so a second attempt would log a second
    // line. A count still at 1 shows that the failure used up the guard.
    c.install();
    EXPECT_EQ(logs.records().size(), 1u);
  }
}

TEST_F(ThemeFrameSystem, PrivateWindowSwitchesAreSetWhenTheWindowAnswersThem) {
  auto window = std::make_shared<platform::Window>(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  {
    testing::LogCapture logs;
    sharesParentFirstResponder(window);
    forceMainAppearance(window);
    EXPECT_EQ(logs.count(platform::OSLogType::default_,
                         "Cannot set sharesParentFirstResponder on NSWindow because it does not respond to the selector"),
              1u)
        << ::testing::PrintToString(logs.texts());
    EXPECT_EQ(logs.count(platform::OSLogType::default_,
                         "Cannot set forceMainAppearance on NSWindow because it does not respond to the selector"),
              1u);
  }
  std::vector<std::pair<std::string, bool>> calls;
  for (const char* selector : {"_setSharesParentFirstResponder:", "_setForceMainAppearance:"}) {
    runtime_->classNamed("NSWindow")->addMethod(
        selector, [&calls, selector, window](const MessageReceiver& self, std::vector<std::any> arguments) {
          EXPECT_EQ(std::any_cast<std::shared_ptr<platform::Window>>(self.object), window);
          calls.emplace_back(selector, std::any_cast<bool>(arguments.at(0)));
          return std::any();
        });
  }
  testing::LogCapture logs;
  // The same window is tried again without arming any guard: whether it answers is asked on each
  // call, so the earlier failure does not stick.
  sharesParentFirstResponder(window);
  forceMainAppearance(window);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"_setSharesParentFirstResponder:", true},
                                                                {"_setForceMainAppearance:", true}}));
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
