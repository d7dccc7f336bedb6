#include "TovelRuntimeCore/Images/DataURLImage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Values/Data.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::TemporaryDirectory;

std::string base64(const std::string& bytes) { return platform::Data::fromString(bytes).base64EncodedString(); }

/// The size of the image read, or none.
std::optional<platform::CGSize> sizeOf(const std::optional<platform::Image>& image) {
  if (!image) return std::nullopt;
  return image->size();
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(DataURLImageTest, DataURLsAreReadByTheirHeaderAndPayload) {
  const std::string png = platform::testing::solidPNG(3, 2, {255, 0, 0, 255});
  const std::string encoded = base64(png);
  const std::optional<platform::CGSize> read = platform::CGSize{3, 2};
  struct Case {
    std::string url;
    std::optional<platform::CGSize> size;
  };
  const std::vector<Case> cases{
      {"data:image/png;base64," + encoded, read},
      {"image/png;base64," + encoded, read},           // the header need not begin with "data:"
      {"data:text/plain;base64," + encoded, read},     // nor name the right type
      {"data:image/png;BASE64," + encoded, std::nullopt},  // the marker is case-sensitive
      {"data:image/png;base64" + encoded, std::nullopt},   // no comma
      {"data:image/png;base64," + encoded.substr(0, 20) + "\n" + encoded.substr(20), std::nullopt},
      {"data:image/png;base64,!!!!", std::nullopt},
      {"data:image/png;base64,", std::nullopt},
      {"data:image/png;base64," + base64("not an image"), std::nullopt},
      {"data:image/png," + png.substr(8), std::nullopt},  // not UTF-8 once decoded
      {"data:image/png,%89PNG%0D%0A%1A%0A", std::nullopt},
      {"data:image/png,%8", std::nullopt},                // a malformed escape
      {"data:text/plain,hello%20world", std::nullopt},
      // Icons claiming a size no memory holds are refused from the header.
      {"data:image/png;base64," + base64(platform::testing::pngHeaderOnly(100'000, 100'000)), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sizeOf(imageFromDataURL(c.url)), c.size) << c.url.substr(0, 60);
  }
}

TEST(DataURLImageTest, SourcesAreDataURLsOrImageFilePaths) {
  TemporaryDirectory dir;
  platform::testing::writeBytes(dir / "icon.png", platform::testing::solidPNG(4, 5, {0, 0, 255, 255}));
  platform::testing::writeBytes(dir / "text.png", "not an image");
  platform::testing::writeBytes(dir / "huge.png", platform::testing::pngHeaderOnly(100'000, 100'000));
  const std::string dataURL = "data:image/png;base64," + base64(platform::testing::solidPNG(1, 1, {0, 0, 0, 255}));
  struct Case {
    std::string source;
    std::optional<platform::CGSize> size;
  };
  const std::vector<Case> cases{
      {(dir / "icon.png").string(), platform::CGSize{4, 5}},
      {dataURL, platform::CGSize{1, 1}},
      {"DATA:" + dataURL.substr(5), std::nullopt},  // a path, as it does not begin with "data:"
      {(dir / "missing.png").string(), std::nullopt},
      {(dir / "text.png").string(), std::nullopt},
      {(dir / "huge.png").string(), std::nullopt},
      {dir.path().string(), std::nullopt},
      {"", std::nullopt},
      {"file://" + (dir / "icon.png").string(), std::nullopt},  // a URL is no path
  };
  for (const auto& c : cases) EXPECT_EQ(sizeOf(loadImageFromSource(c.source)), c.size) << c.source.substr(0, 60);

  // A relative path is taken from the current directory.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(sizeOf(loadImageFromSource("icon.png")), (platform::CGSize{4, 5}));
  std::filesystem::current_path(before);
}

}  // namespace tovel
