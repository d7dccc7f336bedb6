#include "Platform/Color/Color.hpp"

#include <gtest/gtest.h>

#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

void expectComponents(const std::optional<Color>& color, std::vector<CGFloat> expected) {
  ASSERT_TRUE(color.has_value());
  ASSERT_EQ(color->components().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(color->components()[i], expected[i], 1e-3) << i;
}

TEST(ColorTest, ConversionIntoSRGB) {
  const auto srgb = ColorSpace::sRGB();
  expectComponents(Color::withComponents(ColorSpace::genericGray(), {0.5, 0.8}).usingColorSpace(srgb),
                   {0.5, 0.5, 0.5, 0.8});
  expectComponents(Color::withComponents(ColorSpace::deviceCMYK(), {0, 1, 1, 0.5, 1}).usingColorSpace(srgb),
                   {0.5, 0, 0, 1});
  // Display P3's red lies outside sRGB: its components leave 0...1.
  expectComponents(Color::withComponents(ColorSpace::displayP3(), {1, 0, 0, 1}).usingColorSpace(srgb),
                   {1.0931, -0.2267, -0.1501, 1});
  expectComponents(Color::withComponents(ColorSpace::displayP3(), {1, 1, 1, 1}).usingColorSpace(srgb), {1, 1, 1, 1});
  EXPECT_FALSE(Color::withComponents(ColorSpace::custom("Lab", ColorSpace::Model::lab), {50, 0, 0, 1})
                   .usingColorSpace(srgb)
                   .has_value());
  EXPECT_FALSE(Color::sRGB(1, 0, 0, 1).usingColorSpace(ColorSpace::deviceCMYK()).has_value());
}

TEST(ColorTest, OnlyComponentColoursHaveComponents) {
  EXPECT_THROW((void)Color::pattern("bricks").components(), Exception);
  EXPECT_THROW((void)Color::catalog("System", "labelColor", std::nullopt).colorSpace(), Exception);
  auto resolved = Color::catalog("System", "labelColor", Color::sRGB(0, 0, 0, 0.85)).usingType(Color::Type::componentBased);
  expectComponents(resolved, {0, 0, 0, 0.85});
  EXPECT_FALSE(Color::pattern("bricks").usingType(Color::Type::componentBased).has_value());
}

TEST(ColorDeathTest, ComponentsMustFitTheSpace) {
  EXPECT_DEATH((void)Color::withComponents(ColorSpace::deviceGray(), {0.5}), "then alpha");
}

}  // namespace
}  // namespace platform
