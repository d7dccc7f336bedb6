/*
 * Resolves the toolkit's image names to images and draws the status item logo, then compares the
 * results with the PNG files in the sources. Loaded bundles, the main bundle, named images and the
 * current build flavor are state of the whole process, so the fixture clears or restores them
 * around its tests. A test then sets up one route to an image, such as a loaded bundle, the main
 * bundle's resources or a registered name, before it asks for the image. The logo checks build on
 * that lookup and also replay the drawing commands behind a tinted logo.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraMacOSUI/ImageAssets.hpp"
#include "PelmoraMacOSUI/PelmoraMacOSUIResources.hpp"
#include "PelmoraMacOSUI/StatusItemLogo.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Image/GraphicsContext.hpp"
#include "TovelTesting/FileTesting.hpp"

#ifndef PELMORA_MACOSUI_RESOURCE_BUNDLE
#error "the build names the toolkit's built resource bundle"
#endif

namespace pelmora {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

/// The image file the toolkit ships for `name`, as drawn in the sources.
fs::path sourceFile(const ImageAssetName& name) {
  // The raw value already holds the subfolder, so "icons/info-01-16" gives icons/info-01-16.png
  // below the source folder.
  return fs::path(PELMORA_MACOSUI_RESOURCE_SOURCES) / (name.rawValue() + ".png");
}

/// A process whose loaded bundles are the main bundle and, when asked, the
/// toolkit's built resource bundle; put back afterwards.
class ImageAssetsTest : public ::testing::Test {
 protected:
  // Both resets are needed: a bundle still loaded, or one remembered from an earlier test, would
  // let a lookup succeed by a route this test did not set up.
  void SetUp() override {
    platform::Bundle::removeAllLoadedForTesting();
    PelmoraMacOSUIResources::reset();
  }
  // The main bundle is dropped too, because a test may have pointed it at a temporary folder that
  // belongs to its own body.
  void TearDown() override {
    platform::Bundle::removeAllLoadedForTesting();
    PelmoraMacOSUIResources::reset();
    platform::Bundle::setMain(nullptr);
    BuildFlavor::unsafeCurrent = savedFlavor_;
  }
  // Not part of SetUp, because some tests have to reach their image without a loaded toolkit
  // bundle.
  static void loadToolkitBundle() {
    platform::Bundle::addLoaded(platform::Bundle::withPath(PELMORA_MACOSUI_RESOURCE_BUNDLE));
  }

 private:
  // Read while the fixture is constructed, before SetUp and the test body, so it holds the flavor
  // from before the test changed it.
  std::optional<BuildFlavor> savedFlavor_ = BuildFlavor::unsafeCurrent;
};

// The strings are written out here instead of being taken from the names, so a changed raw value
// fails a test. A new image needs a row here and a higher count in the test of the raw values.
const std::vector<std::pair<ImageAssetName, std::string>>& allImages() {
  static const std::vector<std::pair<ImageAssetName, std::string>> names{
      {ImageAssetName::pelmoraLogoSmall(), "icons/logo-small"},
      {ImageAssetName::pelmoraLogoSmallLinesSquare(), "icons/logo-small-lines-square"},
      {ImageAssetName::pelmoraLogoSmallLinesRounded(), "icons/logo-small-lines-rounded"},
      {ImageAssetName::iconWindowList(), "icons/app-window-list-16"},
      {ImageAssetName::iconSpeechBubble(), "icons/speech-bubble-important-16"},
      {ImageAssetName::iconInfo(), "icons/info-01-16"},
      {ImageAssetName::iconWarning(), "icons/warning-16"},
      {ImageAssetName::iconEnvelope(), "icons/envelope-16"},
      {ImageAssetName::iconSlack(), "icons/slack-logo-16"},
      {ImageAssetName::iconTwitter(), "icons/x-16"},
      {ImageAssetName::iconYoutube(), "icons/youtube-mono-16"},
      {ImageAssetName::iconTarget(), "icons/target-16"},
  };
  return names;
}

TEST(AssetNameTest, NamesAreTheirRawValues) {
  std::unordered_set<ImageAssetName> distinct;
  for (const auto& [name, raw] : allImages()) {
    EXPECT_EQ(name.rawValue(), raw);
    EXPECT_EQ(ImageAssetName::fromRaw(raw), name);
    distinct.insert(name);
  }
  // The table has twelve rows, so a smaller set would mean that two names compare equal.
  EXPECT_EQ(distinct.size(), 12u);
  EXPECT_EQ(ImageAssetName::fromRaw(""), std::nullopt);
  EXPECT_EQ(Asset<Media::Video>::Name("clips/intro").rawValue(), "clips/intro");
}

// The expected size and pixel width come from the source file read directly, without the bundle
// lookup that is being tested.
TEST_F(ImageAssetsTest, EveryImageIsFoundInTheToolkitsBundleAtTheSizeOfItsFile) {
  loadToolkitBundle();
  for (const auto& [name, raw] : allImages()) {
    const auto file = platform::Image::contentsOfFile(sourceFile(name));
    const auto image = imageNamed(name);
    EXPECT_EQ(image.size(), file.size()) << raw;
    // Asserted, not just expected, because the next check indexes the first representation.
    ASSERT_EQ(image.representations().size(), 1u) << raw;
    EXPECT_EQ(image.representations()[0].pixelsWide(), file.representations()[0].pixelsWide()) << raw;
    EXPECT_FALSE(image.isTemplate()) << raw;
    EXPECT_EQ(image.name(), std::nullopt) << raw;  // a copy; the found image carries the name
    // Found in a loaded bundle, not the application's: afterwards it is one
    // of the application's named images.
    const auto named = platform::Image::named(raw);
    ASSERT_TRUE(named.has_value()) << raw;
    EXPECT_EQ(named->name(), raw);
    EXPECT_EQ(named->representations()[0].cgImage(), image.representations()[0].cgImage()) << raw;
  }
}

// The toolkit bundle is deliberately not loaded here, which leaves the main bundle's resources
// folder as the way to find it.
TEST_F(ImageAssetsTest, TheToolkitsBundleIsFoundInTheMainBundlesResources) {
  platform::testing::TemporaryDirectory folder;
  const fs::path resources = folder / "Example.app/Contents/Resources";
  fs::create_directories(resources);
  // A link stands in for a copied bundle. The bundle path checked below is the path of the link,
  // not of its destination.
  fs::create_directory_symlink(PELMORA_MACOSUI_RESOURCE_BUNDLE, resources / "macos-ui_PelmoraMacOSUI.bundle");
  platform::Bundle::setMain(platform::Bundle::withPath(folder / "Example.app"));
  EXPECT_EQ(PelmoraMacOSUIResources::candidatePaths().front(), resources / "macos-ui_PelmoraMacOSUI.bundle");

  const auto image = imageNamed(ImageAssetName::iconTarget());
  EXPECT_EQ(image.size(), platform::Image::contentsOfFile(sourceFile(ImageAssetName::iconTarget())).size());
  ASSERT_NE(PelmoraMacOSUIResources::bundle(), nullptr);
  EXPECT_EQ(PelmoraMacOSUIResources::bundle()->bundlePath(), (resources / "macos-ui_PelmoraMacOSUI.bundle").string());
  // These are the main bundle and the toolkit's, which the image lookup has added.
  EXPECT_EQ(platform::Bundle::allBundles().size(), 2u);
}

TEST_F(ImageAssetsTest, TheCopyTakesTheTemplateSettingAskedFor) {
  // Sixteen pixels of four bytes each make 64 bytes. The image is 4 pixels wide but 8 points wide,
  // so the size check at the end shows that the copy keeps points and not pixels.
  platform::Image original(std::make_shared<const platform::CGImage>(4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF)),
                           platform::CGSize{8, 8});
  original.setTemplate(true);
  // The name alone makes the image findable, since this test loads no bundle.
  original.setName("tests/template-dot");
  const auto name = *ImageAssetName::fromRaw("tests/template-dot");
  // Without a second argument the copy keeps the original's setting, here true; an explicit value
  // replaces it on the copy.
  EXPECT_TRUE(imageNamed(name).isTemplate());
  EXPECT_FALSE(imageNamed(name, false).isTemplate());
  EXPECT_TRUE(imageNamed(name, true).isTemplate());
  EXPECT_EQ(imageNamed(name).size(), (platform::CGSize{8, 8}));
  // Gives the name up again, so the image does not stay registered for later tests.
  original.setName(std::nullopt);
}

TEST_F(ImageAssetsTest, AnImageFoundNowhereIsAPackagingDefect) {
  // The call runs in a child process, so its abort does not end the test run, and the message must
  // match as well.
  EXPECT_DEATH(imageNamed(*ImageAssetName::fromRaw("icons/no-such-icon")),
               "The image resource \"icons/no-such-icon\" is missing from the toolkit's resources");
}

// fromRaw is exact about case and returns nothing for unknown text, while fromStoredRaw turns
// missing or unknown text into the default. A stored "LINES-SQUARE" therefore shows the default
// logo instead of failing.
TEST(PelmoraLogoVariantTest, RawValuesAreExactAndStoredValuesFallBackToTheDefault) {
  EXPECT_EQ(PelmoraLogoVariant::fromRaw("default"), PelmoraLogoVariant::defaultLogo);
  EXPECT_EQ(PelmoraLogoVariant::fromRaw("lines-square"), PelmoraLogoVariant::linesSquare);
  EXPECT_EQ(PelmoraLogoVariant::fromRaw("lines-rounded"), PelmoraLogoVariant::linesRounded);
  EXPECT_EQ(PelmoraLogoVariant::fromRaw("Lines-Square"), std::nullopt);
  EXPECT_EQ(PelmoraLogoVariant::fromRaw(""), std::nullopt);
  EXPECT_EQ(PelmoraLogoVariant::linesRounded.rawValue(), "lines-rounded");
  EXPECT_EQ(PelmoraLogoVariant::defaultLogo.rawValue(), "default");

  EXPECT_EQ(PelmoraLogoVariant::fromStoredRaw(std::nullopt), PelmoraLogoVariant::defaultLogo);
  EXPECT_EQ(PelmoraLogoVariant::fromStoredRaw("LINES-SQUARE"), PelmoraLogoVariant::defaultLogo);
  EXPECT_EQ(PelmoraLogoVariant::fromStoredRaw("lines-square"), PelmoraLogoVariant::linesSquare);
}

TEST_F(ImageAssetsTest, TheDefaultLogoIsTintedByTheBuildFlavor) {
  loadToolkitBundle();
  const auto logoFile = platform::Image::contentsOfFile(sourceFile(ImageAssetName::pelmoraLogoSmall()));

  // These two flavors show the plain resource, so no drawing handler is expected.
  for (const auto flavor : {BuildFlavor::staging, BuildFlavor::production}) {
    BuildFlavor::unsafeCurrent = flavor;
    const auto logo = pelmoraLogoStatusItem();
    EXPECT_FALSE(logo.hasDrawingHandler());
    EXPECT_EQ(logo.size(), logoFile.size());
    ASSERT_EQ(logo.representations().size(), 1u);
  }

  struct TintCase {
    // The colours are listed in gradient order, from the start point to the end point.
    BuildFlavor flavor;
    std::vector<std::string> colours;
  };
  for (const auto& c : std::vector<TintCase>{{BuildFlavor::development, {"systemRedColor", "systemYellowColor"}},
                                             {BuildFlavor::internal, {"systemPurpleColor", "systemBlueColor"}}}) {
    BuildFlavor::unsafeCurrent = c.flavor;
    const auto logo = pelmoraLogoStatusItem(PelmoraLogoVariant::defaultLogo);
    const std::string flavorName(c.flavor.rawValue());
    EXPECT_TRUE(logo.hasDrawingHandler()) << flavorName;
    EXPECT_FALSE(logo.isTemplate()) << flavorName;
    EXPECT_FALSE(logo.isFlipped()) << flavorName;
    EXPECT_EQ(logo.size(), logoFile.size()) << flavorName;

    // Runs the image's drawing handler against a recorder, which makes the order and the arguments
    // of its commands checkable without comparing pixels.
    const auto drawing = platform::GraphicsContext::recordingDrawingOf(logo);
    EXPECT_TRUE(drawing.handlerSucceeded());
    ASSERT_EQ(drawing.commands().size(), 2u) << flavorName;
    // get_if gives null when the command is of another kind, so the assertion below also checks
    // that the gradient comes first.
    const auto* gradient = std::get_if<platform::DrawingCommand::LinearGradient>(&drawing.commands()[0].operation);
    ASSERT_NE(gradient, nullptr) << flavorName;
    std::vector<std::string> colours;
    for (const auto& colour : gradient->colors) colours.push_back(colour.colorNameComponent());
    EXPECT_EQ(colours, c.colours);
    // The image is not flipped, so y grows upwards: (0, height) is the top left corner and (width,
    // 0) the bottom right one.
    EXPECT_EQ(gradient->start, (platform::CGPoint{0, logoFile.size().height}));
    EXPECT_EQ(gradient->end, (platform::CGPoint{logoFile.size().width, 0}));
    EXPECT_EQ(gradient->options, platform::GradientDrawingOptions{});
    const auto* shape = std::get_if<platform::DrawingCommand::DrawImage>(&drawing.commands()[1].operation);
    ASSERT_NE(shape, nullptr) << flavorName;
    const platform::CGRect whole(platform::CGPoint{0, 0}, logoFile.size());
    EXPECT_EQ(shape->destination, whole);
    EXPECT_EQ(shape->source, whole);
    // destinationIn keeps what is already drawn only where the new image is opaque. The gradient
    // must therefore come first, and the logo then cuts it to its shape.
    EXPECT_EQ(shape->operation, platform::CompositingOperation::destinationIn);
    EXPECT_EQ(shape->opacity, 1.0);
    ASSERT_EQ(shape->image.representations().size(), 1u);
    EXPECT_EQ(shape->image.representations()[0].cgImage(),
              imageNamed(ImageAssetName::pelmoraLogoSmall()).representations()[0].cgImage());
  }

  // The lines variants are their resources whatever the flavor.
  BuildFlavor::unsafeCurrent = BuildFlavor::development;
  // Development tints the default logo, so the missing handler here is due to the variant and not
  // to the flavor.
  for (const auto& [variant, name] : std::vector<std::pair<PelmoraLogoVariant, ImageAssetName>>{
           {PelmoraLogoVariant::linesSquare, ImageAssetName::pelmoraLogoSmallLinesSquare()},
           {PelmoraLogoVariant::linesRounded, ImageAssetName::pelmoraLogoSmallLinesRounded()}}) {
    const auto logo = pelmoraLogoStatusItem(variant);
    EXPECT_FALSE(logo.hasDrawingHandler());
    ASSERT_EQ(logo.representations().size(), 1u);
    EXPECT_EQ(logo.representations()[0].cgImage(), imageNamed(name).representations()[0].cgImage());
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
