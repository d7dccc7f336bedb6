#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Image/BundleImages.hpp"
#include "Platform/Image/Image.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using platform::testing::TemporaryDirectory;

/// A flat bundle in a temporary folder whose resources are images of
/// different sizes, so a test can tell which file was read.
class NamedImageTest : public ::testing::Test {
 protected:
  void TearDown() override { Bundle::setMain(nullptr); }

  /// Writes a `side` by `side` PNG (or the given bytes) at `name` in `folder`.
  static void writeImage(const std::filesystem::path& folder, const std::string& name, std::size_t side) {
    const ImageRep rep(std::make_shared<const CGImage>(side, side, std::vector<std::uint8_t>(side * side * 4, 0x80)),
                       {CGFloat(side), CGFloat(side)});
    writeBytes(folder, name, rep.representationUsingType(BitmapImageFileType::png).asStringView());
  }
  static void writeBytes(const std::filesystem::path& folder, const std::string& name, std::string_view bytes) {
    std::filesystem::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }

  TemporaryDirectory app_;
  TemporaryDirectory framework_;
};

TEST_F(NamedImageTest, ResourcesAreFoundByNameWithTheImageExtensions) {
  writeImage(app_.path(), "logo.png", 3);
  writeImage(app_.path(), "both.gif", 5);  // any bytes: the format comes from them
  writeImage(app_.path(), "both.tiff", 4);
  writeImage(app_.path(), "icons/x-16.jpg", 6);
  writeImage(app_.path(), "photo.JPEG", 7);
  writeBytes(app_.path(), "notes.txt", "not an image");
  const auto bundle = Bundle::withPath(app_.path());
  ASSERT_TRUE(bundle);

  struct Case {
    std::string name;
    std::optional<CGFloat> side;
  };
  const std::vector<Case> cases{
      {"logo", 3},
      {"logo.png", 3},
      {"both", 4},  // "tiff" comes before "gif"
      {"both.gif", 5},
      {"icons/x-16", 6},
      {"photo.JPEG", 7},
      {"photo", std::nullopt},  // the extensions are looked up in lower case
      {"notes", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto image = imageForResource(*bundle, c.name);
    ASSERT_EQ(image.has_value(), c.side.has_value()) << c.name;
    if (image) {
      EXPECT_EQ(image->size(), (CGSize{*c.side, *c.side})) << c.name;
    }
  }

  writeBytes(app_.path(), "broken.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
  EXPECT_THROW((void)imageForResource(*bundle, "broken"), ImageError);
}

TEST_F(NamedImageTest, NamedLooksAtNamedImagesThenTheMainBundle) {
  writeImage(app_.path(), "appLogo.png", 3);
  writeImage(app_.path(), "shadowed.png", 3);
  writeImage(framework_.path(), "frameworkLogo.png", 9);
  Bundle::setMain(Bundle::withPath(app_.path()));

  const auto fromApp = Image::named("appLogo");
  ASSERT_TRUE(fromApp);
  EXPECT_EQ(fromApp->size(), (CGSize{3, 3}));
  EXPECT_FALSE(fromApp->name()) << "a resource read from a bundle has no name";
  EXPECT_FALSE(Image::named("frameworkLogo"));

  // An image found in another bundle and given the name is found by it later,
  // with its name, its pixels shared.
  auto fromFramework = imageForResource(*Bundle::withPath(framework_.path()), "frameworkLogo");
  ASSERT_TRUE(fromFramework);
  fromFramework->setTemplate(true);
  fromFramework->setName("frameworkLogo");
  const auto named = Image::named("frameworkLogo");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name(), "frameworkLogo");
  EXPECT_TRUE(named->isTemplate());
  EXPECT_EQ(named->cgImage(), fromFramework->cgImage());

  // A named image comes before a resource of the same name.
  Image square(std::make_shared<const CGImage>(1, 1, std::vector<std::uint8_t>(4)), {1, 1});
  square.setName("shadowed");
  EXPECT_EQ(Image::named("shadowed")->size(), (CGSize{1, 1}));
  // Renaming gives up the old name; the resource is found again.
  square.setName("renamed");
  EXPECT_EQ(Image::named("shadowed")->size(), (CGSize{3, 3}));
  EXPECT_EQ(Image::named("renamed")->size(), (CGSize{1, 1}));
  square.setName(std::nullopt);
  EXPECT_FALSE(square.name());
  EXPECT_FALSE(Image::named("renamed"));

  // The process keeps a name until its image gives it up: a later test
  // finds the framework's image by name no more.
  fromFramework->setName(std::nullopt);
  EXPECT_FALSE(Image::named("frameworkLogo"));
}

}  // namespace
}  // namespace platform
