/*
 * Checks how colours convert between spaces, resolve under light and dark appearances, and are
 * looked up by name or from the user's accent setting. Expected values go through
 * expectComponents, usually after conversion to sRGB, so one set of numbers can be compared
 * whatever space a colour started in. Some tests change process-wide state, namely the installed
 * system appearance and the global defaults domain, and put it back as their last step so that
 * later tests start from the default.
 */
#include "Platform/Color/Color.hpp"

#include <gtest/gtest.h>

#include "Platform/Events/Appearance.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Objects/Exception.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// A missing colour or a wrong component count ends this helper before the loop indexes anything,
// but the calling test carries on. The tolerance of 1e-3 lets callers write rounded values such as
// 1.0931.
void expectComponents(const std::optional<Color>& color, std::vector<CGFloat> expected) {
  ASSERT_TRUE(color.has_value());
  ASSERT_EQ(color->components().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(color->components()[i], expected[i], 1e-3) << i;
}

TEST(ColorTest, ConversionIntoSRGB) {
  const auto srgb = ColorSpace::sRGB();
  // The single gray level fills all three channels, while alpha 0.8 passes through unchanged.
  expectComponents(Color::withComponents(ColorSpace::genericGray(), {0.5, 0.8}).usingColorSpace(srgb),
                   {0.5, 0.5, 0.5, 0.8});
  // Each channel is (1 - ink) * (1 - black): red gives (1 - 0) * (1 - 0.5) = 0.5, green and blue
  // give (1 - 1) * 0.5 = 0.
  expectComponents(Color::withComponents(ColorSpace::deviceCMYK(), {0, 1, 1, 0.5, 1}).usingColorSpace(srgb),
                   {0.5, 0, 0, 1});
  // Display P3's red lies outside sRGB: its components leave 0...1.
  expectComponents(Color::withComponents(ColorSpace::displayP3(), {1, 0, 0, 1}).usingColorSpace(srgb),
                   {1.0931, -0.2267, -0.1501, 1});
  // Both spaces share a white point, so white must stay exactly at 1 in each channel.
  expectComponents(Color::withComponents(ColorSpace::displayP3(), {1, 1, 1, 1}).usingColorSpace(srgb), {1, 1, 1, 1});
  // An unsupported conversion, from Lab here and into CMYK below, is reported as an empty optional
  // and not as an exception.
  EXPECT_FALSE(Color::withComponents(ColorSpace::custom("Lab", ColorSpace::Model::lab), {50, 0, 0, 1})
                   .usingColorSpace(srgb)
                   .has_value());
  EXPECT_FALSE(Color::sRGB(1, 0, 0, 1).usingColorSpace(ColorSpace::deviceCMYK()).has_value());
}

TEST(ColorTest, OnlyComponentColoursHaveComponents) {
  EXPECT_THROW((void)Color::pattern("bricks").components(), Exception);
  EXPECT_THROW((void)Color::catalog("System", "labelColor", std::nullopt).colorSpace(), Exception);
  // With a fallback colour supplied, a catalog colour can be turned into components; the one above
  // has none and throws when asked for its space.
  auto resolved = Color::catalog("System", "labelColor", Color::sRGB(0, 0, 0, 0.85)).usingType(Color::Type::componentBased);
  expectComponents(resolved, {0, 0, 0, 0.85});
  EXPECT_FALSE(Color::pattern("bricks").usingType(Color::Type::componentBased).has_value());
}

TEST(ColorTest, ADynamicColourStandsForItsProvidersColourOfTheSystemAppearance) {
  // The provider captures this counter by reference, so it is declared before the colour that
  // holds the provider and outlives it.
  int asked = 0;
  const Color dynamic = Color::dynamic("tint", [&asked](const Appearance& appearance) {
    ++asked;
    return appearance.name() == NSAppearanceNameDarkAqua ? Color::black() : Color::white();
  });
  EXPECT_EQ(dynamic.type(), Color::Type::catalog);
  EXPECT_EQ(dynamic.catalogNameComponent(), "");
  EXPECT_EQ(dynamic.colorNameComponent(), "tint");
  EXPECT_THROW((void)dynamic.components(), Exception);
  expectComponents(dynamic.resolvedFor(*Appearance::named(NSAppearanceNameDarkAqua)).usingColorSpace(ColorSpace::sRGB()),
                   {0, 0, 0, 1});
  EXPECT_EQ(asked, 1);  // asked afresh each time, nothing in advance

  // From here on the colour is resolved without naming an appearance, so the installed system one
  // decides: white at first, black once it is switched to dark.
  auto system = std::make_shared<HeadlessSystemAppearance>();
  SystemAppearance::install(system);
  expectComponents(dynamic.usingColorSpace(ColorSpace::sRGB()), {1, 1, 1, 1});
  system->setAppearance(NSAppearanceNameDarkAqua);
  expectComponents(dynamic.withAlphaComponent(0.25).usingColorSpace(ColorSpace::sRGB()), {0, 0, 0, 0.25});
  expectComponents(Color::systemRed().usingColorSpace(ColorSpace::sRGB()), {0.96, 0.33, 0.29, 1});
  SystemAppearance::install(nullptr);
  expectComponents(Color::systemRed().usingColorSpace(ColorSpace::sRGB()), {0.92, 0.26, 0.21, 1});
  EXPECT_EQ(Color::systemBlue().catalogNameComponent(), "System");
  EXPECT_EQ(Color::systemBlue().colorNameComponent(), "systemBlueColor");

  expectComponents(Color::gray().withAlphaComponent(0.2).usingColorSpace(ColorSpace::sRGB()), {0.5, 0.5, 0.5, 0.2});
  // Only two components come back because usingType keeps black's own gray space; nothing here
  // converts to sRGB.
  expectComponents(Color::catalog("System", "labelColor", Color::black()).withAlphaComponent(0.5).usingType(
                       Color::Type::componentBased),
                   {0, 0.5});
  EXPECT_EQ(Color::pattern("bricks").withAlphaComponent(0.5).patternImageName(), "bricks");
}

TEST(ColorDeathTest, ComponentsMustFitTheSpace) {
  // Gray needs a level and an alpha, so one value is too few. The mismatch stops the process,
  // hence a death test and not EXPECT_THROW; the text is matched against its error output.
  EXPECT_DEATH((void)Color::withComponents(ColorSpace::deviceGray(), {0.5}), "then alpha");
}


TEST(ColorTest, TheAccentColourFollowsTheUsersNumberAndExistsOnlyWhenChosen) {
  testing::TemporaryDirectory folders;
  testing::ScopedEnvironment environment;
  environment.setDesktopFolders(folders.path());
  const auto defaults = UserDefaults::standard();
  // Passing null stores an empty dictionary, which leaves the accent key absent and not set to
  // some default.
  const auto choose = [&](CFTypeRef value) {
    defaults->setPersistentDomain(value ? CFDictionary::create({{"AppleAccentColor", value}}) : CFDictionary::create(),
                                  UserDefaults::globalDomain);
  };
  choose(nullptr);
  EXPECT_FALSE(Color::controlAccentColor());

  struct Case {
    CFTypeRef value;
    const char* name;
  };
  // Integers from -1 to 6 select a colour, and a string holding such a number counts too. Anything
  // else that is present falls back to blue: 7 is out of range, 5.0 is not truncated to purple's
  // 5, "5x" is not parsed up to the letter, and true is not read as orange's 1.
  const Case cases[] = {
      {CFNumber::create(-1), "systemGrayColor"},   {CFNumber::create(0), "systemRedColor"},
      {CFNumber::create(1), "systemOrangeColor"},  {CFNumber::create(2), "systemYellowColor"},
      {CFNumber::create(3), "systemGreenColor"},   {CFNumber::create(4), "systemBlueColor"},
      {CFNumber::create(5), "systemPurpleColor"},  {CFNumber::create(6), "systemPinkColor"},
      {CFString::create("5"), "systemPurpleColor"}, {CFNumber::create(7), "systemBlueColor"},
      {CFNumber::create(5.0), "systemBlueColor"},  {CFString::create("5x"), "systemBlueColor"},
      {CFBoolean::get(true), "systemBlueColor"},
  };
  for (const auto& c : cases) {
    choose(c.value);
    const auto accent = Color::controlAccentColor();
    ASSERT_TRUE(accent) << c.value->description();
    EXPECT_EQ(accent->colorNameComponent(), c.name) << c.value->description();
  }
  choose(nullptr);
}

TEST(ColorTest, DynamicColoursResolveUnderTheCurrentDrawingAppearance) {
  auto system = std::make_shared<HeadlessSystemAppearance>();
  SystemAppearance::install(system);
  const auto dark = Appearance::named(NSAppearanceNameDarkAqua);
  const auto light = Appearance::named(NSAppearanceNameAqua);
  dark->performAsCurrentDrawingAppearance([&] {
    EXPECT_EQ(Appearance::currentDrawingAppearance(), dark);
    expectComponents(Color::systemRed().usingColorSpace(ColorSpace::sRGB()), {0.96, 0.33, 0.29, 1});
    // The nested scope overrides the outer one only while its callback runs; the dark appearance
    // must be current again afterwards.
    light->performAsCurrentDrawingAppearance([&] {
      expectComponents(Color::systemRed().usingColorSpace(ColorSpace::sRGB()), {0.92, 0.26, 0.21, 1});
    });
    EXPECT_EQ(Appearance::currentDrawingAppearance(), dark);
  });
  // The exception must reach the caller and still leave the scope, which the check after it
  // confirms by finding the system's light appearance current.
  EXPECT_THROW(dark->performAsCurrentDrawingAppearance([] { throw std::runtime_error("drawing failed"); }),
               std::runtime_error);
  // Outside, the system's.
  EXPECT_EQ(Appearance::currentDrawingAppearance(), light);
  SystemAppearance::install(nullptr);
}


TEST(ColorTest, TheSystemListNamesPlainColoursForBothAppearances) {
  const auto dark = Appearance::named(NSAppearanceNameDarkAqua);
  const auto light = Appearance::named(NSAppearanceNameAqua);
  for (const char* name : {"scrubberTexturedBackgroundColor", "underPageBackgroundColor", "textColor", "systemBlueColor"}) {
    SCOPED_TRACE(name);
    const auto color = Color::systemColorNamed(name);
    ASSERT_TRUE(color);
    EXPECT_EQ(color->catalogNameComponent(), "System");
    EXPECT_EQ(color->colorNameComponent(), name);
    EXPECT_TRUE(color->isDynamic());
    EXPECT_EQ(color->resolvedFor(*light).type(), Color::Type::componentBased);
    EXPECT_EQ(color->resolvedFor(*dark).type(), Color::Type::componentBased);
  }
  expectComponents(Color::systemColorNamed("textColor")->resolvedFor(*dark).usingColorSpace(ColorSpace::sRGB()),
                   {1, 1, 1, 1});
  expectComponents(Color::labelColor().resolvedFor(*light).usingColorSpace(ColorSpace::sRGB()), {0, 0, 0, 0.85});
  // Lookup is exact: differing case, a trailing space, a mere prefix, the empty string and the
  // catalog's own name all find nothing.
  for (const char* name : {"", "TextColor", "textColor ", "text", "System"}) EXPECT_FALSE(Color::systemColorNamed(name)) << name;
}

}  // namespace
}  // namespace platform
