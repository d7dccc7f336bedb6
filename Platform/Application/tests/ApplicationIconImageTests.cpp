/*
 * Checks which icon an application reports: an image set on it comes first, then the file named by
 * the main bundle's Info.plist, then none. A test writes a small bundle into a temporary folder,
 * makes it the main bundle and reads the icon back through a headless application. Icons are told
 * apart by size alone, so the bundle's icon and the set image must differ in size. The main bundle
 * and the installed system are shared by the whole process and are reset to null after use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/ApplicationSystem.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Image/Image.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

// The bitmap takes four bytes a pixel, so 8 by 8 needs 256 bytes. The size in points equals the
// size in pixels, which lets a test compare the size read back with the numbers passed here.
Image iconTestImage(std::size_t width, std::size_t height) {
  auto bitmap = std::make_shared<CGImage>(width, height, std::vector<std::uint8_t>(width * height * 4, 90));
  return Image(std::move(bitmap), CGSize(static_cast<double>(width), static_cast<double>(height)));
}

/// Writes down the sizes it is told to show ("none" for no icon).
class IconRecordingSystem : public ApplicationSystem {
 public:
  void activate(Application&, bool) override {}
  void hide(Application&) override {}
  void unhide(Application&) override {}
  void userAttentionRequestsChanged(Application&, const std::vector<UserAttentionRequest>&) override {}
  void showAboutPanel(Application&, const AboutPanelOptions&) override {}
  void applicationIconImageChanged(Application&, const std::optional<Image>& image) override {
    shown.push_back(image ? std::to_string(static_cast<int>(image->size().width)) + "x" +
                                std::to_string(static_cast<int>(image->size().height))
                          : "none");
  }
  std::vector<std::string> shown;
};

/// A main bundle whose "CFBundleIconFile" is `iconName` (none: no entry).
class IconBundle {
 public:
  IconBundle(const fs::path& folder, const std::optional<std::string>& iconName) {
    const fs::path app = folder / "Icon.app";
    fs::create_directories(app / "Contents" / "Resources");
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the bundle is made from the folder.
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << (iconName ? "<key>CFBundleIconFile</key><string>" + *iconName + "</string>" : std::string())
        << "</dict></plist>\n";
    resources = app / "Contents" / "Resources";
    Bundle::setMain(Bundle::withPath(app));
  }
  // Tests declare the temporary folder before this object, so the main bundle is cleared before
  // its folder goes away.
  ~IconBundle() { Bundle::setMain(nullptr); }
  IconBundle(const IconBundle&) = delete;
  IconBundle& operator=(const IconBundle&) = delete;

  // Encodes the image as PNG under Resources. Binary mode keeps the bytes free of newline
  // translation, and the file is closed on return.
  void writeIcon(const std::string& file, const Image& image) const {
    const Data png = ImageRep(image.cgImage(), image.size()).representationUsingType(BitmapImageFileType::png);
    std::ofstream(resources / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.bytes().data()), static_cast<std::streamsize>(png.bytes().size()));
  }

  fs::path resources;
};

std::optional<std::pair<double, double>> iconSize(const Application& application) {
  const auto image = application.applicationIconImage();
  if (!image) return std::nullopt;
  return std::pair(image->size().width, image->size().height);
}

TEST(ApplicationIconImage, ASetImageStandsInForTheBundlesIconUntilItIsCleared) {
  testing::TemporaryDirectory folder;
  IconBundle bundle(folder.path(), "AppIcon");
  bundle.writeIcon("AppIcon.png", iconTestImage(8, 8));
  auto system = std::make_shared<IconRecordingSystem>();
  ApplicationSystem::install(system);
  auto application = std::make_shared<HeadlessApplication>();

  // A name without an extension finds the ".png" file.
  EXPECT_EQ(iconSize(*application), std::pair(8.0, 8.0));
  application->setApplicationIconImage(iconTestImage(32, 16));
  EXPECT_EQ(iconSize(*application), std::pair(32.0, 16.0));
  // Clearing uncovers the bundle's icon again, so the system is told "8x8" and not "none".
  application->setApplicationIconImage(std::nullopt);
  EXPECT_EQ(iconSize(*application), std::pair(8.0, 8.0));
  EXPECT_EQ(system->shown, (std::vector<std::string>{"32x16", "8x8"}));
  ApplicationSystem::install(nullptr);
}

// Three cases give no icon: no entry in the list, an entry whose file is absent, and a file that
// is not an image. The inner scopes clear one main bundle before the next is set.
TEST(ApplicationIconImage, WithoutAReadableBundleIconThereIsNone) {
  testing::TemporaryDirectory folder;
  {
    IconBundle bundle(folder.path() / "unnamed", std::nullopt);
    EXPECT_EQ(iconSize(HeadlessApplication()), std::nullopt);
  }
  {
    IconBundle bundle(folder.path() / "missing", "Absent.png");
    EXPECT_EQ(iconSize(HeadlessApplication()), std::nullopt);
  }
  {
    IconBundle bundle(folder.path() / "broken", "Broken.png");
    std::ofstream(bundle.resources / "Broken.png") << "no image";
    EXPECT_EQ(iconSize(HeadlessApplication()), std::nullopt);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
