/*
 * Checks colours, tints, circle images, symbols and animation groups against headless platform
 * objects. Colours are resolved for a light and a dark appearance and compared component by
 * component. Circle images are judged by the commands their drawing handler records, not by
 * pixels. The system appearance and the symbol table are shared beyond a single test, so the tests
 * that change them put them back at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PelmoraMacOSUI/AnimationContext.hpp"
#include "PelmoraMacOSUI/Appearance.hpp"
#include "PelmoraMacOSUI/AutoresizingMask.hpp"
#include "PelmoraMacOSUI/Color.hpp"
#include "PelmoraMacOSUI/Image.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/Image/GraphicsContext.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::Appearance;
using platform::Color;

std::shared_ptr<const Appearance> light() { return Appearance::named(platform::NSAppearanceNameAqua); }
std::shared_ptr<const Appearance> dark() { return Appearance::named(platform::NSAppearanceNameDarkAqua); }

/// The colour's sRGB components, alpha last.
std::vector<platform::CGFloat> srgb(const Color& color) {
  // A colour that cannot be converted gives an empty list, which then fails the size check in
  // expectNear instead of being dereferenced.
  const auto converted = color.usingColorSpace(platform::ColorSpace::sRGB());
  return converted ? converted->components() : std::vector<platform::CGFloat>{};
}

void expectNear(const std::vector<platform::CGFloat>& actual, const std::vector<platform::CGFloat>& expected,
                const std::string& what) {
  // The size is asserted first because the loop indexes both lists. A failed assertion leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " " << i;
}

TEST(AppearanceTest, OnlyTheDarkAppearanceIsDark) {
  EXPECT_FALSE(isDark(*light()));
  EXPECT_TRUE(isDark(*dark()));
  EXPECT_EQ(appearanceUserDefaultKey, "AppleInterfaceStyle");
  EXPECT_EQ(static_cast<std::uint64_t>(fillParent), 18u);
}

TEST(AppearanceTest, ADynamicColourAsksItsProviderForEachAppearance) {
  const Color red = Color::sRGB(1, 0, 0, 1);
  const Color blue = Color::sRGB(0, 0, 1, 1);
  // The light colour comes before the dark one, so red is expected for light and blue for dark.
  const Color color = dynamicColor("accent", red, blue);
  EXPECT_TRUE(color.isDynamic());
  EXPECT_EQ(color.colorNameComponent(), "accent");
  expectNear(color.resolvedFor(*dark()).components(), {0, 0, 1, 1}, "dark");
  expectNear(color.resolvedFor(*light()).components(), {1, 0, 0, 1}, "light");
  // Dark is asked again after light to show that an earlier answer is not simply repeated for the
  // next appearance.
  expectNear(color.resolvedFor(*dark()).components(), {0, 0, 1, 1}, "dark again");

  // As a component colour it follows the system's appearance.
  auto system = std::make_shared<platform::HeadlessSystemAppearance>();
  platform::SystemAppearance::install(system);
  expectNear(srgb(color), {1, 0, 0, 1}, "system light");
  // The appearance changes after the colour was made and already converted once, so the same
  // object has to give blue now where it gave red before.
  system->setAppearance(platform::NSAppearanceNameDarkAqua);
  expectNear(srgb(color), {0, 0, 1, 1}, "system dark");
  expectNear(srgb(color.withAlphaComponent(0.5)), {0, 0, 1, 0.5}, "system dark, half transparent");
  // Uninstalls the headless appearance so that later tests do not see the dark setting. The checks
  // above cannot skip this line, as none of them returns from the test body.
  platform::SystemAppearance::install(nullptr);
}

TEST(AppearanceTest, EachTintKeepsItsOwnColoursEvenWhenTwoShareAName) {
  struct TintCase {
    const char* what;
    // A reference, not a copy, so the tint functions must return colours that outlive this table.
    const Color& tint;
    const char* name;
    std::vector<platform::CGFloat> light;
    std::vector<platform::CGFloat> dark;
  };
  // The window and overlay tints carry the same name but differ in their components: light alpha
  // is 0.2 for one and 0.4 for the other. Looking colours up by name alone would mix them up and
  // fail here.
  const std::vector<TintCase> cases{
      {"window", pelmoraWindowTint(), "pelmoraWindowTint", {1, 1, 1, 0.2}, {0.5, 0.5, 0.5, 0.2}},
      {"overlay", pelmoraWindowOverlayTint(), "pelmoraWindowTint", {1, 1, 1, 0.4}, {0, 0, 0, 0.4}},
      {"shadow", pelmoraViewShadowTint(), "pelmoraViewShadowTint", {0, 0, 0, 0.12}, {0, 0, 0, 0.22}},
      {"popover", pelmoraPopoverTint(), "pelmoraPopoverTint", {1, 1, 1, 0.27}, {0, 0, 0, 0.45}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tint.colorNameComponent(), c.name) << c.what;
    EXPECT_TRUE(c.tint.isDynamic()) << c.what;
    expectNear(srgb(c.tint.resolvedFor(*light())), c.light, std::string(c.what) + " light");
    expectNear(srgb(c.tint.resolvedFor(*dark())), c.dark, std::string(c.what) + " dark");
  }
  // Made once and shared.
  EXPECT_EQ(&pelmoraWindowTint(), &pelmoraWindowTint());
  EXPECT_EQ(&pelmoraPopoverTint(), &pelmoraPopoverTint());
}

/// The drawing of `image`'s handler.
platform::GraphicsContext drawingOf(const platform::Image& image) {
  return platform::GraphicsContext::recordingDrawingOf(image);
}

TEST(CircleImageTest, PaddingShrinksTheCircleAndABorderNeedsAWidthAndAColour) {
  const Color fill = Color::sRGB(0, 1, 0, 1);
  const Color border = Color::sRGB(0, 0, 0, 1);
  const platform::NSEdgeInsets padding{2, 2, 2, 2};
  struct BorderCase {
    std::optional<Color> color;
    platform::CGFloat width;
    bool stroked;
  };
  // A colour without a width and a width of 0 with a colour must both leave the border out; only
  // the third case, with both, adds a stroke.
  for (const auto& c : std::vector<BorderCase>{{std::nullopt, 1.5, false}, {border, 0, false}, {border, 1.5, true}}) {
    const auto image = makeCircle(10, fill, c.color, c.width, padding, false, false);
    EXPECT_TRUE(image.hasDrawingHandler());
    EXPECT_FALSE(image.isFlipped());
    const auto drawing = drawingOf(image);
    EXPECT_TRUE(drawing.handlerSucceeded());
    // One command for the fill and a second for the border. The assertion also guards the indexing
    // of the commands below.
    ASSERT_EQ(drawing.commands().size(), c.stroked ? 2u : 1u);
    const auto& first = drawing.commands()[0];
    const auto* filled = std::get_if<platform::DrawingCommand::FillRect>(&first.operation);
    ASSERT_NE(filled, nullptr);
    // The fill covers the whole image, 2 × 10 on each side, and the round shape comes from the
    // clip. The padding therefore shows in the clip's rectangle, 20 - 2 - 2 = 16, and not here.
    EXPECT_EQ(filled->rect, platform::CGRect(0, 0, 20, 20));
    EXPECT_EQ(filled->operation, platform::CompositingOperation::sourceOver);
    ASSERT_EQ(first.state.clip.size(), 1u);
    ASSERT_EQ(first.state.clip[0].elements().size(), 1u);
    // A circle of diameter 16 centred in the 20 by 20 image.
    EXPECT_EQ(first.state.clip[0].elements()[0].shape, platform::BezierPath::Element::Shape::oval);
    EXPECT_EQ(first.state.clip[0].elements()[0].rect, platform::CGRect(2, 2, 16, 16));
    expectNear(first.state.fillColor->components(), {0, 1, 0, 1}, "fill");
    if (c.stroked) {
      const auto* stroke = std::get_if<platform::DrawingCommand::StrokePath>(&drawing.commands()[1].operation);
      ASSERT_NE(stroke, nullptr);
      // A stroke is centred on its path, so a visible border of 1.5 needs a line width of 2 × 1.5
      // = 3.
      EXPECT_EQ(stroke->path.lineWidth(), 3);  // the clip keeps the inner half
      expectNear(drawing.commands()[1].state.strokeColor->components(), {0, 0, 0, 1}, "border");
    }
  }
}

TEST(CircleImageTest, SizeCapsAndTemplateFollowTheFlags) {
  const auto fixed = makeCircle(10, Color::black(), std::nullopt, 0, {}, false, true);
  EXPECT_EQ(fixed.size(), (platform::CGSize{20, 20}));
  EXPECT_EQ(fixed.capInsets(), platform::NSEdgeInsets{});
  EXPECT_TRUE(fixed.isTemplate());
  // With stretching on, the cap insets equal the radius: radius 6 gives a 12 by 12 image with
  // insets of 6, so the rounded corners keep their shape when the image grows.
  const auto stretching = makeCircle(6, Color::black(), std::nullopt, 0, {}, true, false);
  EXPECT_EQ(stretching.size(), (platform::CGSize{12, 12}));
  EXPECT_EQ(stretching.capInsets(), (platform::NSEdgeInsets{6, 6, 6, 6}));
  EXPECT_EQ(stretching.resizingMode(), platform::Image::ResizingMode::stretch);
  EXPECT_FALSE(stretching.isTemplate());
}

TEST(SymbolImageTest, SymbolsComeFromTheSystemDescribedByTheirName) {
  EXPECT_FALSE(symbol("pelmora.no-such-symbol").has_value());
  EXPECT_FALSE(imageWithSystemSymbolName("pelmora.no-such-symbol").has_value());
  // The registered image is given no description here, so the description checked below has to
  // come from the lookup, which uses the symbol's name.
  platform::Image::setSystemSymbol("star.fill", platform::Image(platform::CGSize{14, 13}));
  for (const auto& found : {symbol("star.fill"), imageWithSystemSymbolName("star.fill")}) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size(), (platform::CGSize{14, 13}));
    EXPECT_EQ(found->accessibilityDescription(), "star.fill");
    EXPECT_TRUE(found->isTemplate());
  }
  // Takes the symbol out of the shared table again, and the next check shows that lookups follow
  // the table rather than an earlier result.
  platform::Image::setSystemSymbol("star.fill", std::nullopt);
  EXPECT_FALSE(symbol("star.fill").has_value());
}

TEST(AnimationTest, AGroupIsSetUpBeforeItsAnimationsRun) {
  struct Seen {
    // The starting values differ from what the tests expect, so a body that never runs is noticed:
    // no group below has a duration of -1.
    double duration = -1;
    std::optional<platform::MediaTimingFunction> timing;
    bool implicit = false;
    bool hasCompletion = true;
  };
  auto observe = [](Seen& seen) {
    // The context is read while the animations run, which shows that duration, timing and
    // completion were set before the body was called.
    auto* context = platform::AnimationContext::current();
    ASSERT_NE(context, nullptr);
    seen = {context->duration(), context->timingFunction(), context->allowsImplicitAnimation(),
            static_cast<bool>(context->completionHandler())};
  };

  Seen named;
  int completions = 0;
  // With a duration of 0 the completion has already run when animate returns, so the counter can
  // be checked without waiting.
  animate(
      0, platform::MediaTimingFunctionName::easeOut, true, [&] { observe(named); }, [&] { ++completions; });
  EXPECT_EQ(named.duration, 0);
  EXPECT_EQ(named.timing, platform::MediaTimingFunction::named(platform::MediaTimingFunctionName::easeOut));
  EXPECT_TRUE(named.implicit);
  EXPECT_TRUE(named.hasCompletion);
  EXPECT_EQ(completions, 1);  // nothing to wait for with a duration of 0

  Seen plain;
  animate(0.3, std::nullopt, false, [&] { observe(plain); });
  EXPECT_EQ(plain.duration, 0.3);
  EXPECT_EQ(plain.timing, std::nullopt);
  EXPECT_FALSE(plain.implicit);
  EXPECT_FALSE(plain.hasCompletion);  // none given: cleared

  Seen still;
  // The group still exists inside the body, but with a duration of 0 and implicit animation off,
  // so changes made there take effect at once.
  withoutAnimation([&] { observe(still); });
  EXPECT_EQ(still.duration, 0);
  EXPECT_EQ(still.timing, std::nullopt);
  EXPECT_FALSE(still.implicit);

  platform::AnimationContext::runAnimationGroup([](platform::AnimationContext& context) {
    setSlowerDuration(context, 2.5);
    EXPECT_EQ(context.duration(), 2.5);
    setSlowerDuration(context, 0);
  });
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
