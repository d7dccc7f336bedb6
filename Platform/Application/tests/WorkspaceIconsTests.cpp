#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::pixelAt;
using testing::RGBA;

// Each colour marks one source. White marks the icons that must lose, so a white pixel means that
// a wrong rule won.
constexpr RGBA red{255, 0, 0, 255};
constexpr RGBA green{0, 255, 0, 255};
constexpr RGBA blue{0, 0, 255, 255};
constexpr RGBA yellow{255, 255, 0, 255};
constexpr RGBA purple{128, 0, 128, 255};
constexpr RGBA grey{90, 90, 90, 255};
constexpr RGBA white{255, 255, 255, 255};

// Gives small hexadecimal digits, high half of each byte first: the byte A7 becomes "a7", and the
// 16 bytes of an MD5 digest become 32 characters. The buffer has room for longer digests, so only
// the reported length is read.
std::string md5Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  std::string out;
  constexpr char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

/// XDG folders of the test's own: a MIME database, an icon theme "Fancy"
/// (chosen in the GTK settings, inheriting "hicolor") and a thumbnail cache.
class WorkspaceIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the lookups go to the test's folders and not to those of the user
    // running it.
    environment.setDesktopFolders(dir.path());
    // "*.gz" and "*.tar.gz" have the same weight, so for backup.tar.gz the longer pattern has to
    // decide.
    testing::writeBytes(dir / "data/mime/globs2",
                        "# weight:type:glob\n"
                        "50:application/pdf:*.pdf\n"
                        "50:text/plain:*.txt\n"
                        "50:application/gzip:*.gz\n"
                        "50:application/x-compressed-tar:*.tar.gz\n"
                        "50:application/x-book:*.book\n"
                        "50:image/png:*.png\n"
                        "50:video/mp4:*.mp4\n");
    testing::writeBytes(dir / "data/mime/generic-icons", "application/x-book:x-office-document\n");
    testing::writeBytes(dir / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Fancy\n");
    // Fancy offers only 32 pixel icons, so a request for another size shows whether the theme or
    // the size counts more.
    testing::writeBytes(dir / "data/icons/Fancy/index.theme",
                        "[Icon Theme]\nName=Fancy\nInherits=hicolor\nDirectories=32x32/mimetypes\n\n"
                        "[32x32/mimetypes]\nSize=32\nType=Fixed\n");
    testing::writeBytes(dir / "data/icons/hicolor/index.theme",
                        "[Icon Theme]\nName=Hicolor\nDirectories=16x16/mimetypes,48x48/mimetypes,48x48/places\n\n"
                        "[16x16/mimetypes]\nSize=16\nType=Fixed\n\n"
                        "[48x48/mimetypes]\nSize=48\nType=Fixed\n\n"
                        "[48x48/places]\nSize=48\nType=Fixed\n");
    icon("Fancy/32x32/mimetypes/application-pdf", 32, red);
    icon("hicolor/48x48/mimetypes/application-pdf", 48, white);  // the theme in use wins over a nearer size
    icon("hicolor/48x48/mimetypes/text-x-generic", 48, green);
    // There is an icon for both types that fit a .tar.gz name, so taking the shorter extension
    // would show up as white.
    icon("hicolor/16x16/mimetypes/application-x-compressed-tar", 16, blue);
    icon("hicolor/16x16/mimetypes/application-gzip", 16, white);
    icon("hicolor/48x48/mimetypes/x-office-document", 48, purple);
    icon("hicolor/48x48/places/folder", 48, yellow);
    // Lies outside any theme and is reached only when the themes give nothing.
    testing::writeBytes(dir / "data/pixmaps/unknown.png", testing::solidPNG(20, 20, grey));
  }

  void icon(const std::string& name, std::size_t side, RGBA colour) {
    testing::writeBytes(dir / "data/icons" / (name + ".png"), testing::solidPNG(side, side, colour));
  }

  // The default bytes are plain text whatever the name, so a file called report.pdf gets its type
  // from its extension.
  fs::path file(const std::string& name, std::string_view bytes = "content") {
    testing::writeBytes(dir / "files" / name, bytes);
    return dir / "files" / name;
  }

  /// Writes a cached thumbnail of the file `uri` into the cache folder `folder`.
  void cacheThumbnail(const std::string& uri, const std::string& folder, std::size_t width,
                      std::size_t height, RGBA colour, std::int64_t modified) {
    // A cached thumbnail is a PNG named by the MD5 of the file's URI. Its text fields repeat the
    // URI and the file's modification time, which is how an outdated one is told apart.
    testing::writeBytes(dir / "cache/thumbnails" / folder / (md5Hex(uri) + ".png"),
                        testing::solidPNG(width, height, colour,
                                          {{"Thumb::URI", uri}, {"Thumb::MTime", std::to_string(modified)}}));
  }

  static std::int64_t modificationTime(const fs::path& path) {
    struct stat attributes {};
    ::stat(path.c_str(), &attributes);
    // Whole seconds, the unit in which the cached thumbnails state the time.
    return attributes.st_mtim.tv_sec;
  }

  // Members are destroyed in reverse order, so the folder outlives the environment object that was
  // pointed at it.
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnvironment environment;
  // One workspace serves all the tests while the folders change under it, so an icon remembered
  // from an earlier test's folder would show as a wrong colour.
  Workspace& workspace = Workspace::shared();
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(WorkspaceIconsTest, IconsComeFromTheThemeByMIMETypeGenericIconAndFallbacks) {
  fs::create_directories(dir / "files/folder");
  struct Case {
    std::string name;
    std::size_t pixelSize;
    std::size_t side;
    RGBA colour;
  };
  // Each case gives the file name, the pixel size asked for, and the side and colour of the icon
  // expected. The side often differs from the request, because only the sizes in the theme folders
  // exist.
  const std::vector<Case> cases{
      {"report.pdf", 32, 32, red},
      {"REPORT.PDF", 48, 32, red},           // the theme in use first, at its nearest size
      {"notes.txt", 32, 48, green},          // no "text-plain": the generic icon
      {"data.bin", 32, 48, green},           // an unknown type: "text-x-generic"
      {"backup.tar.gz", 32, 16, blue},       // the longest known extension
      {"novel.book", 32, 48, purple},        // the generic icon the database names
      {"folder", 32, 48, yellow},            // "inode-directory", then "folder"
  };
  for (const auto& c : cases) {
    const fs::path path = c.name == "folder" ? dir / "files/folder" : file(c.name);
    const Image image = workspace.iconForFile(path, c.pixelSize);
    // The image's size stays 32 by 32, whatever the number of pixels in the bitmap behind it.
    EXPECT_EQ(image.size(), (CGSize{32, 32})) << c.name;
    const auto bitmap = image.cgImage();
    ASSERT_NE(bitmap, nullptr) << c.name;
    EXPECT_EQ(bitmap->width(), c.side) << c.name;
    EXPECT_EQ(pixelAt(*bitmap, 0, 0), c.colour) << c.name;
  }
}

TEST_F(WorkspaceIconsTest, WithoutAThemedIconThePixmapsAndThenNothingStandIn) {
  // Takes away both Fancy and hicolor, which leaves only the pixmap.
  fs::remove_all(dir / "data/icons");
  const auto fromPixmaps = workspace.iconForFile(file("report.pdf"));
  ASSERT_NE(fromPixmaps.cgImage(), nullptr);
  EXPECT_EQ(pixelAt(*fromPixmaps.cgImage(), 0, 0), grey);

  fs::remove_all(dir / "data/pixmaps");
  const auto none = workspace.iconForFile(file("report.pdf"));
  EXPECT_EQ(none.cgImage(), nullptr);
  // Even without a bitmap the image keeps its size, so a layout need not treat this case apart.
  EXPECT_EQ(none.size(), (CGSize{32, 32}));
}

TEST_F(WorkspaceIconsTest, ThumbnailsComeFromTheCacheWhileItMatchesTheFile) {
  const fs::path movie = file("my movie.mp4");
  // Must equal the workspace's own URI letter for letter, space as %20 included, because the cache
  // file's name is a digest of it.
  const std::string uri = "file://" + (dir / "files").string() + "/my%20movie.mp4";
  const auto modified = modificationTime(movie);
  cacheThumbnail(uri, "normal", 128, 72, blue, modified);
  cacheThumbnail(uri, "large", 256, 144, green, modified);

  // The smallest cached size that covers the request, scaled to fit.
  auto thumbnail = workspace.thumbnailForFile(movie, {64, 64}, 2, true);
  EXPECT_EQ(thumbnail.kind, FileThumbnail::Kind::thumbnail);
  ASSERT_NE(thumbnail.image.cgImage(), nullptr);
  EXPECT_EQ(thumbnail.image.cgImage()->width(), 128u);
  EXPECT_EQ(thumbnail.image.cgImage()->height(), 72u);
  EXPECT_EQ(pixelAt(*thumbnail.image.cgImage(), 0, 0), blue);

  // 160 pixels are more than the 128 of "normal", so "large" is used. It is scaled by the smaller
  // of 160/256 and 100/144, that is 0.625, which gives 160 by 90.
  thumbnail = workspace.thumbnailForFile(movie, {160, 100}, 1, true);
  EXPECT_EQ(pixelAt(*thumbnail.image.cgImage(), 0, 0), green);
  EXPECT_EQ(thumbnail.image.cgImage()->width(), 160u);
  EXPECT_EQ(thumbnail.image.cgImage()->height(), 90u);

  // Larger than anything cached: the larger cached one stands in, when a
  // stand-in will do.
  thumbnail = workspace.thumbnailForFile(movie, {400, 400}, 2, true);
  EXPECT_EQ(thumbnail.kind, FileThumbnail::Kind::lowQualityThumbnail);
  EXPECT_EQ(thumbnail.image.cgImage()->width(), 256u);
  EXPECT_THROW(workspace.thumbnailForFile(movie, {400, 400}, 2, false), Error);

  // A thumbnail of an older version of the file is not used.
  cacheThumbnail(uri, "normal", 128, 72, blue, modified - 5);
  cacheThumbnail(uri, "large", 256, 144, green, modified - 5);
  thumbnail = workspace.thumbnailForFile(movie, {64, 64}, 1, true);
  EXPECT_EQ(thumbnail.kind, FileThumbnail::Kind::icon);
  try {
    workspace.thumbnailForFile(movie, {64, 64}, 1, false);
    // Reached only if the call did not throw.
    ADD_FAILURE() << "a thumbnail was made";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), WorkspaceThumbnailErrorDomain);
    EXPECT_EQ(error.code(), 1);
  }
}

TEST_F(WorkspaceIconsTest, ImagesAreScaledDownThemselvesUnlessTheirHeaderIsTooLarge) {
  const fs::path photo = file("photo.png", testing::solidPNG(300, 200, purple));
  auto thumbnail = workspace.thumbnailForFile(photo, {64, 64}, 1, false);
  EXPECT_EQ(thumbnail.kind, FileThumbnail::Kind::thumbnail);
  ASSERT_NE(thumbnail.image.cgImage(), nullptr);
  EXPECT_EQ(thumbnail.image.cgImage()->width(), 64u);
  EXPECT_EQ(thumbnail.image.cgImage()->height(), 43u);
  EXPECT_EQ(pixelAt(*thumbnail.image.cgImage(), 10, 10), purple);

  // Never enlarged.
  thumbnail = workspace.thumbnailForFile(photo, {1024, 1024}, 2, false);
  EXPECT_EQ(thumbnail.image.cgImage()->width(), 300u);

  // An image of more pixels than allowed (that would decode) is refused by
  // its header: the icon, or no thumbnail at all.
  const fs::path huge = file("huge.png", testing::blackPNG(8001, 8000));
  thumbnail = workspace.thumbnailForFile(huge, {64, 64}, 1, true);
  EXPECT_EQ(thumbnail.kind, FileThumbnail::Kind::icon);
  EXPECT_THROW(workspace.thumbnailForFile(huge, {64, 64}, 1, false), Error);

  // Nor is a small image in a file far larger than its pixels need read, nor
  // a named pipe that looks like an image.
  const fs::path padded = file("padded.png", testing::solidPNG(10, 10, purple) + std::string(2 * 1024 * 1024, 'x'));
  EXPECT_EQ(workspace.thumbnailForFile(padded, {64, 64}, 1, true).kind, FileThumbnail::Kind::icon);
  // Opening a pipe to read normally waits for a writer. None ever comes here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir / "files/pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(workspace.thumbnailForFile(dir / "files/pipe.png", {64, 64}, 1, true).kind, FileThumbnail::Kind::icon);

  // A file that is gone is a system error.
  try {
    workspace.thumbnailForFile(dir / "files/missing.png", {64, 64}, 1, true);
    ADD_FAILURE() << "a thumbnail was made";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(error.code(), ENOENT);
  }
}

}  // namespace platform
