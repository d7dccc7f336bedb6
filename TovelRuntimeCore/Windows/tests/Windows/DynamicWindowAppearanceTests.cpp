/*
 * Checks how DynamicWindowManager changes the look of the windows it holds. The tests register a
 * window under an id, call the manager with that id, and read the result from the window or its
 * per-window state. Many setters are also called with an id that has no window, where nothing may
 * happen. Unsupported material names have to show up in the captured log, while unreadable colours
 * must leave no record. Colour parsing and printing are static and are first tested without a
 * window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Views/VisualEffectView.hpp"
#include "Windows/ManagedTestWindows.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::OSLogType;
using platform::VisualEffectView;
using EffectMaterial = VisualEffectView::Material;

// Builds on the managed-windows fixture, which supplies `add`, `manager` and `logs`. It adds a
// window whose view tree is known beforehand, so that tests can tell inserted effect views from
// the page.
class DynamicWindowAppearanceTest : public testing::ManagedWindowsTest {
 protected:
  /// A registered window whose content view holds one page view.
  std::shared_ptr<testing::TestWindow> withPage(const std::string& id) {
    auto window = add(id);
    auto content = std::make_shared<platform::View>(platform::CGRect(0, 0, 600, 400));
    page = std::make_shared<platform::View>(platform::CGRect(0, 0, 600, 400));
    content->addSubview(page);
    window->setContentView(content);
    return window;
  }

  /// The visual-effect views among the content view's subviews.
  static std::vector<std::shared_ptr<VisualEffectView>> effects(const platform::Window& window) {
    std::vector<std::shared_ptr<VisualEffectView>> found;
    // Looks at direct subviews only, in their order from back to front; an effect view nested
    // deeper would not be found. The cast gives null for other views, which are skipped.
    for (const auto& view : window.contentView()->subviews()) {
      if (auto effect = std::dynamic_pointer_cast<VisualEffectView>(view)) found.push_back(effect);
    }
    return found;
  }

  // Set by `withPage`, and null in tests that do not call it. The vibrancy test compares it by
  // pointer, to show that the same page view stays in front and outlives the effect views.
  std::shared_ptr<platform::View> page;
};

/// The colour's sRGB components, alpha last.
std::vector<double> srgbComponents(const platform::Color& color) {
  const auto converted = color.usingColorSpace(platform::ColorSpace::sRGB());
  return {converted->components().begin(), converted->components().end()};
}

// An ASSERT in a helper returns from the helper only, so one failing text does not stop the
// caller's loop. The two ASSERTs guard what follows them: the optional is not read when empty, and
// `actual` is not indexed past its end. The 1e-9 allows for rounding in the divisions and the
// colour-space conversion.
void expectColorComponents(const std::optional<platform::Color>& color, const std::vector<double>& expected,
                      const std::string& text) {
  ASSERT_TRUE(color) << text;
  const auto actual = srgbComponents(*color);
  ASSERT_EQ(actual.size(), expected.size()) << text;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << text << " #" << i;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DynamicWindowAppearanceTest, VibrancyKeepsOneEffectViewBehindThePage) {
  auto window = withPage("w");
  // The wanted effect state has to be in the window's state before the call, since the new effect
  // view takes it from there, as the `active` check below shows.
  window->dynamicWindowState().visualEffectState = VisualEffectView::State::active;
  manager.setVibrancy("w", "sidebar");
  manager.setVibrancy("w", "sidebar");
  auto found = effects(*window);
  ASSERT_EQ(found.size(), 1u);
  const auto& subviews = window->contentView()->subviews();
  ASSERT_EQ(subviews.size(), 2u);
  EXPECT_EQ(subviews.front(), found.front());
  EXPECT_EQ(subviews.back(), page);
  EXPECT_EQ(found.front()->material(), EffectMaterial::sidebar);
  EXPECT_EQ(found.front()->blendingMode(), VisualEffectView::BlendingMode::behindWindow);
  EXPECT_EQ(found.front()->state(), VisualEffectView::State::active);
  EXPECT_EQ(found.front()->frame(), window->contentView()->bounds());
  EXPECT_EQ(found.front()->autoresizingMask(),
            platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);

  // An unknown name is reported and changes nothing.
  manager.setVibrancy("w", "frosted");
  ASSERT_EQ(effects(*window).size(), 1u);
  EXPECT_EQ(effects(*window).front()->material(), EffectMaterial::sidebar);
  const std::string warning = testing::recordText(logs, "Ignoring unsupported vibrancy material");
  EXPECT_NE(warning.find("windowId: w"), std::string::npos) << warning;
  EXPECT_NE(warning.find("material: frosted"), std::string::npos) << warning;

  // No name removes every effect view, also ones the window had before.
  window->contentView()->addSubview(std::make_shared<VisualEffectView>());
  manager.setVibrancy("w", std::nullopt);
  EXPECT_TRUE(effects(*window).empty());
  EXPECT_EQ(window->contentView()->subviews(), std::vector<std::shared_ptr<platform::View>>{page});

  // Without a content view or a window nothing happens.
  add("bare");
  manager.setVibrancy("bare", "menu");
  manager.setVibrancy("missing", "menu");
}

TEST_F(DynamicWindowAppearanceTest, VibrancyNamesAndMaterialsMapToTheirEffects) {
  auto window = withPage("w");
  // One window takes all the names in turn, so each round also checks that the new material takes
  // the place of the last. Some names differ from the enumerator they select, such as "header" for
  // `headerView`.
  const std::vector<std::pair<std::string, EffectMaterial>> names = {
      {"titlebar", EffectMaterial::titlebar},      {"selection", EffectMaterial::selection},
      {"menu", EffectMaterial::menu},              {"popover", EffectMaterial::popover},
      {"sidebar", EffectMaterial::sidebar},        {"header", EffectMaterial::headerView},
      {"sheet", EffectMaterial::sheet},            {"window", EffectMaterial::windowBackground},
      {"hud", EffectMaterial::hudWindow},          {"fullscreen-ui", EffectMaterial::fullScreenUI},
      {"tooltip", EffectMaterial::toolTip},        {"content", EffectMaterial::contentBackground},
      {"under-window", EffectMaterial::underWindowBackground}, {"under-page", EffectMaterial::underPageBackground},
  };
  for (const auto& [name, material] : names) {
    manager.setVibrancy("w", name);
    ASSERT_EQ(effects(*window).size(), 1u) << name;
    EXPECT_EQ(effects(*window).front()->material(), material) << name;
  }

  // Background materials share the single effect view with vibrancy, and some share a target:
  // "mica" and "acrylic" both give `windowBackground`, "tabbed" and "auto" both give `headerView`.
  // "none" stands last so that the view left by "acrylic" is there to be removed.
  const std::vector<std::pair<std::string, std::optional<EffectMaterial>>> materials = {
      {"mica", EffectMaterial::windowBackground}, {"tabbed", EffectMaterial::headerView}, {"auto", EffectMaterial::headerView},
      {"acrylic", EffectMaterial::windowBackground}, {"none", std::nullopt},
  };
  for (const auto& [material, expected] : materials) {
    manager.setBackgroundMaterial("w", material);
    const auto found = effects(*window);
    if (expected) {
      ASSERT_EQ(found.size(), 1u) << material;
      EXPECT_EQ(found.front()->material(), *expected) << material;
    } else {
      EXPECT_TRUE(found.empty()) << material;
    }
  }
  EXPECT_TRUE(logs.records().empty());

  // Known names on a window that is not there stay silent; unknown ones are
  // reported before any lookup.
  manager.setBackgroundMaterial("missing", "mica");
  EXPECT_TRUE(logs.records().empty());
  manager.setBackgroundMaterial("missing", "glass");
  const std::string warning = testing::recordText(logs, "Ignoring unsupported background material");
  EXPECT_NE(warning.find("windowId: missing"), std::string::npos) << warning;
  EXPECT_NE(warning.find("material: glass"), std::string::npos) << warning;
  EXPECT_EQ(logs.count(OSLogType::default_, "Ignoring unsupported background material"), 1u);
}

TEST_F(DynamicWindowAppearanceTest, ColourTextsReadAsRGBOrARGBInShortAndLongForm) {
  // Each text is trimmed, loses every '#', and then needs 3, 4, 6 or 8 hex digits; with 4 or 8 the
  // alpha comes first. "#8000FF00" has alpha 0x80, so 128 / 255, and pure green. "F0A8" has alpha
  // F, so 1, then 0, 10 / 15 and 8 / 15. "##F#f#F#" shrinks to "FfF", which is white. Trimming
  // covers Unicode spaces too, and padding of 1 << 20 characters must not change the result.
  const std::vector<std::pair<std::string, std::vector<double>>> good = {
      {" #f0a \n", {1, 0, 10.0 / 15, 1}},
      {"#8000FF00", {0, 1, 0, 128.0 / 255}},
      {"F0A8", {0, 10.0 / 15, 8.0 / 15, 1}},
      {"#336699", {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}},
      {"##F#f#F#", {1, 1, 1, 1}},
      {"\u00A0\u2028#000\t", {0, 0, 0, 1}},
      {std::string(1 << 20, ' ') + "#abc" + std::string(1 << 20, '\n'), {0xa / 15.0, 0xb / 15.0, 0xc / 15.0, 1}},
      {std::string(1 << 20, '#') + "0000", {0, 0, 0, 0}},
  };
  for (const auto& [text, components] : good) {
    expectColorComponents(DynamicWindowManager::color(text), components, text.substr(0, 12));
  }
  // Refused for the number of digits (0, 5, 7, 9 or far too many) or for a character that is no
  // ASCII hex digit. Only the ends are trimmed, so "#12 3" keeps four characters and fails on the
  // inner space. A sign and full-width digits fail as well.
  const std::vector<std::string> bad = {"",       "#",         "#12345",   "#1234567", "#123456789", "#GGG",
                                        "#12 3",  "0x123",     "#-12",     "#１２３",
                                        "#" + std::string(1 << 20, 'A'), std::string(1 << 20, 'z')};
  for (const auto& text : bad) EXPECT_EQ(DynamicWindowManager::color(text), std::nullopt) << text.substr(0, 12);
}

TEST_F(DynamicWindowAppearanceTest, HexTextsAreUpperCaseRGBWithComponentsHeldWithinRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Components are held to 0..1, multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so
  // 7F, 0.75 gives 191.25 and so BF. Values above 1 print as FF, negative ones and NaN as 00, and
  // alpha is dropped. The pattern and the catalog colour with no value print as white.
  const std::vector<std::pair<platform::Color, std::string>> cases = {
      {platform::Color::sRGB(1, 0.5, 0, 1), "#FF7F00"},
      {platform::Color::sRGB(0.25, 0.5, 0.75, 0.1), "#3F7FBF"},
      {platform::Color::sRGB(1.5, -0.25, nan, 1), "#FF0000"},
      {platform::Color::withComponents(platform::ColorSpace::extendedSRGB(), {2, 0.5, -1, 1}), "#FF7F00"},
      {platform::Color::pattern("stripes"), "#FFFFFF"},
      {platform::Color::catalog("System", "none", std::nullopt), "#FFFFFF"},
  };
  for (const auto& [color, expected] : cases) EXPECT_EQ(DynamicWindowManager::hexString(color), expected);

  auto window = add("w");
  manager.setBackgroundColor("w", "#102030");
  // Parsing divides by 255 and printing cuts, so this round trip also shows that no byte slips
  // down by one.
  EXPECT_EQ(DynamicWindowManager::hexString(window->backgroundColor()), "#102030");
  manager.setBackgroundColor("w", "not a colour");
  EXPECT_EQ(DynamicWindowManager::hexString(window->backgroundColor()), "#102030");
  manager.setBackgroundColor("missing", "#FFF");
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(DynamicWindowAppearanceTest, OpacityIsHeldBetweenZeroAndOne) {
  auto window = add("w");
  for (const auto& [given, expected] : std::vector<std::pair<double, double>>{{1.5, 1}, {-2, 0}, {0.25, 0.25}}) {
    manager.setOpacity("w", given);
    EXPECT_EQ(window->alphaValue(), expected) << given;
  }
  manager.setOpacity("missing", 0.5);
}

TEST_F(DynamicWindowAppearanceTest, TrafficLightsSitAtTheOverrideFromTheTopLeftCorner) {
  // The content rectangle is made shorter by the title bar so that the whole frame is exactly 600
  // high, which the expected top edge below relies on.
  auto window = add("w", true, platform::CGRect(100, 100, 800, 600 - platform::Window::titleBarHeight));
  ASSERT_EQ(window->frame().size.height, 600);
  EXPECT_EQ(manager.trafficLightPosition("w"), std::nullopt);
  manager.applyWindowButtonPosition(*window);  // no override: the buttons stay
  const auto inWindow = [&](platform::WindowButton kind) {
    auto button = window->standardWindowButton(kind);
    return button->superview()->convertRectTo(button->frame(), nullptr);
  };
  const platform::CGRect closeBefore = inWindow(platform::WindowButton::close);

  manager.setTrafficLightPosition("w", 20, 10);
  EXPECT_EQ(manager.trafficLightPosition("w"), (platform::CGPoint{20, 10}));
  const platform::CGRect close = inWindow(platform::WindowButton::close);
  EXPECT_NE(close, closeBefore);
  EXPECT_EQ(close.origin.x, 20);
  // Window coordinates grow upwards from the bottom left, while the override counts down from the
  // top, so the button's upper edge has to be at 600 - 10 = 590. The buttons keep a step of 20
  // points, which puts them at x 20, 40 and 60.
  EXPECT_EQ(close.origin.y + close.size.height, 600 - 10);
  EXPECT_EQ(inWindow(platform::WindowButton::miniaturize).origin.x, 40);
  EXPECT_EQ(inWindow(platform::WindowButton::zoom).origin.x, close.origin.x + 40);
  EXPECT_EQ(inWindow(platform::WindowButton::zoom).origin.y, close.origin.y);

  manager.setTrafficLightPosition("missing", 1, 1);
  EXPECT_EQ(manager.trafficLightPosition("missing"), std::nullopt);
  // A window without a title bar has no buttons to move.
  add("plain", true, platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::borderless);
  manager.setTrafficLightPosition("plain", 5, 5);
  // The position is kept even though there was no button to move, whereas an id without a window
  // keeps nothing.
  EXPECT_EQ(manager.trafficLightPosition("plain"), (platform::CGPoint{5, 5}));
}

TEST_F(DynamicWindowAppearanceTest, ButtonVisibilityFileAndEditedMarkFollowTheCalls) {
  auto window = add("w");
  const auto hidden = [&] {
    std::vector<bool> flags;
    for (auto kind : {platform::WindowButton::close, platform::WindowButton::miniaturize, platform::WindowButton::zoom}) {
      flags.push_back(window->standardWindowButton(kind)->isHidden());
    }
    return flags;
  };
  // Hidden on its own beforehand, so that the later `true` is seen to show every button rather
  // than bring back the earlier mix.
  window->standardWindowButton(platform::WindowButton::zoom)->setHidden(true);
  manager.setWindowButtonVisibility("w", false);
  EXPECT_EQ(hidden(), (std::vector<bool>{true, true, true}));
  manager.setWindowButtonVisibility("w", true);
  EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false}));
  manager.setWindowButtonVisibility("missing", false);

  manager.setRepresentedFilename("w", "/tmp/notes.txt");
  manager.setDocumentEdited("w", true);
  EXPECT_EQ(window->representedFilename(), "/tmp/notes.txt");
  EXPECT_TRUE(window->isDocumentEdited());
  manager.setDocumentEdited("w", false);
  manager.setRepresentedFilename("w", "");
  EXPECT_FALSE(window->isDocumentEdited());
  EXPECT_EQ(window->representedFilename(), "");
  manager.setRepresentedFilename("missing", "/x");
  manager.setDocumentEdited("missing", true);
}

TEST_F(DynamicWindowAppearanceTest, AnimationBehaviourNamesAndWindowTypes) {
  auto window = add("w");
  using Behavior = platform::WindowAnimationBehavior;
  // The last row feeds the raw value 1, which has to read "default", the same answer as for an id
  // without a window.
  const std::vector<std::pair<Behavior, std::string>> names = {
      {Behavior::none, "none"},
      {Behavior::documentWindow, "documentWindow"},
      {Behavior::utilityWindow, "utilityWindow"},
      {Behavior::alertPanel, "alertPanel"},
      {Behavior::defaultBehavior, "default"},
      {static_cast<Behavior>(1), "default"},
  };
  for (const auto& [behavior, name] : names) {
    window->setAnimationBehavior(behavior);
    EXPECT_EQ(manager.animationBehaviorName("w"), name);
  }
  EXPECT_EQ(manager.animationBehaviorName("missing"), "default");

  manager.applyWindowType("w", DynamicWindowType::normal);
  EXPECT_EQ(window->level(), platform::NSNormalWindowLevel);
  EXPECT_EQ(window->dynamicWindowState().windowType, DynamicWindowType::normal);

  auto desktop = add("desktop");
  manager.applyWindowType("desktop", DynamicWindowType::desktop);
  EXPECT_EQ(desktop->dynamicWindowState().windowType, DynamicWindowType::desktop);
  EXPECT_EQ(desktop->level(), platform::CGWindowLevelForKey(platform::CGWindowLevelKey::desktop) - 1);
  EXPECT_FALSE(desktop->dynamicWindowState().isFocusableOverride);
  EXPECT_TRUE(desktop->ignoresMouseEvents());

  auto panel = add<testing::TestPanel>("panel");
  manager.applyWindowType("panel", DynamicWindowType::panel);
  EXPECT_TRUE(platform::contains(panel->styleMask(), platform::WindowStyleMask::nonactivatingPanel));
  EXPECT_TRUE(platform::contains(panel->collectionBehavior(), platform::WindowCollectionBehavior::canJoinAllSpaces));
  manager.applyWindowType("missing", DynamicWindowType::desktop);
}

}  // namespace tovel
