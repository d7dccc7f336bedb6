/*
 * Checks what Image::contentsOfFile makes of icon containers and of files it must refuse. icns()
 * assembles a container from type and data pairs with the help of bigEndian32(), the fixture's
 * write() saves it under a fresh name, and the tests compare the image's size or the kind, number
 * and text of the ImageError. Many broken containers are spelled out by hand, because icns()
 * computes consistent lengths unless told otherwise.
 */
#include "Platform/Image/Image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using platform::testing::TemporaryDirectory;

// The four chars are given as a list, so zero bytes stay in the string: 16 becomes 0, 0, 0, 16.
std::string bigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

/// An icon container with the given entries (type, data); the header's
/// total length is the true one unless `declaredLength` says otherwise.
std::string icns(const std::vector<std::pair<std::string, std::string>>& entries,
                 std::optional<std::uint32_t> declaredLength = std::nullopt) {
  std::string body;
  // An entry's length counts its own 8-byte header, as the total counts the container's: "png
  // data" gives 16, and alone in a container a total of 24.
  for (const auto& [type, data] : entries) body += type + bigEndian32(static_cast<std::uint32_t>(data.size() + 8)) + data;
  return "icns" + bigEndian32(declaredLength.value_or(static_cast<std::uint32_t>(body.size() + 8))) + body;
}

class ImageTest : public ::testing::Test {
 protected:
  // The counter gives each file its own name, so several can exist at once for one table of cases.
  // The unnamed stream closes the file before the path is returned.
  std::filesystem::path write(const std::string& bytes) {
    const auto path = dir_ / ("image-" + std::to_string(count_++) + ".icns");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TemporaryDirectory dir_;
  int count_ = 0;
};

TEST_F(ImageTest, SizeIsTheLargestImageEntry) {
  // A PNG signature followed by filler, which holds no size: the sizes expected below have to come
  // from the entry types.
  const std::string png = "\x89PNG\r\n\x1a\n....";
  struct Case {
    std::string bytes;
    CGSize size;
  };
  const std::vector<Case> cases{
      {icns({{"ic08", png}}), {256, 256}},
      // The table of contents, the version and the masks hold no image.
      {icns({{"TOC ", std::string(16, '\0')}, {"icnV", "\0\0\0\1"}, {"is32", "rle"}, {"s8mk", std::string(256, 'm')},
             {"ic10", png}, {"ic07", png}, {"t8mk", std::string(16384, 'm')}}),
       {1024, 1024}},
      {icns({{"il32", "rle"}, {"l8mk", std::string(1024, 'm')}}), {32, 32}},
      {icns({{"icm#", std::string(48, '\xff')}}), {16, 12}},
      {icns({{"ic04", "ARGB"}, {"name", "x"}, {"ic11", png}, {"ic05", "ARGB"}}), {32, 32}},
  };
  for (const auto& c : cases) {
    const auto image = Image::contentsOfFile(write(c.bytes));
    EXPECT_EQ(image.size(), c.size) << count_;
  }
}

TEST_F(ImageTest, CorruptOrTruncatedContainerFailsWithTheReason) {
  using namespace std::string_literals;
  // Comes to 36 bytes: 8 for the header, 16 for ic08 and 12 for icnV. Two cases below declare 36
  // but hold 33 and 40.
  const std::string valid = icns({{"ic08", "png data"}, {"icnV", "1234"}});
  const auto length = std::to_string(valid.size());
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // Offsets count from the start of the container. In the case declared as 19 + 3, the header and
  // first entry take 8 + 11 = 19 bytes, which leaves 3 for the next entry's header. In the one
  // whose entry claims 100 bytes, 20 - 8 = 12 remain.
  const std::vector<Case> cases{
      {"icns\0\0"s, "its header needs 8 bytes, the data holds 6 (truncated)"},
      {"icns"s + bigEndian32(4), "declares a total length of 4 bytes, less than the header"},
      {valid.substr(0, valid.size() - 3),
       "declares " + length + " bytes, the data holds " + std::to_string(valid.size() - 3) + " (truncated)"},
      {valid + "junk", "declares " + length + " bytes, the data holds " + std::to_string(valid.size() + 4)},
      {icns({{"ic08", "png"}}, 19 + 3) + "ic0", "the entry at offset 19 is cut short: its header needs 8 bytes, 3 remain"},
      {"icns"s + bigEndian32(16) + "ic08" + bigEndian32(4), "the entry 'ic08' at offset 8 declares a length of 4 bytes"},
      {"icns"s + bigEndian32(20) + "ic08" + bigEndian32(100) + "png\0"s,
       "the entry 'ic08' at offset 8 declares 100 bytes, 12 remain (truncated)"},
      {"icns"s + bigEndian32(16) + "\xfd\xd9/\xa8" + bigEndian32(2), "the entry '\\xfd\\xd9/\\xa8' at offset 8"},
      {icns({{"TOC ", "ic08"s + bigEndian32(16)}, {"icnV", "1234"}, {"s8mk", "mask"}}), "it holds no image entry"},
      {icns({{"ic08", ""}}), "the image entry 'ic08' at offset 8 holds no data"},
  };
  for (const auto& c : cases) {
    const auto path = write(c.bytes);
    try {
      (void)Image::contentsOfFile(path);
      ADD_FAILURE() << "loaded: " << c.reason;
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), ImageError::Kind::corruptData) << c.reason;
      const std::string message = error.what();
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST_F(ImageTest, UnreadableFileOrOtherFormatFails) {
  struct Case {
    std::filesystem::path path;
    ImageError::Kind kind;
    // The errno of the failure, or 0 where the file was read and its bytes are at fault.
    int errorNumber;
  };
  const std::vector<Case> cases{
      {dir_ / "missing.icns", ImageError::Kind::fileError, ENOENT},
      {dir_.path(), ImageError::Kind::fileError, EISDIR},
      {write(""), ImageError::Kind::unknownFormat, 0},
      {write("icn"), ImageError::Kind::unknownFormat, 0},
      {write("\x89PNG\r\n\x1a\n"), ImageError::Kind::corruptData, 0},
      {write("not an image"), ImageError::Kind::unknownFormat, 0},
      // A named pipe or a device would block or never end; a file larger
      // than any image is not read either.
      {dir_ / "pipe.png", ImageError::Kind::fileError, EINVAL},
      {"/dev/zero", ImageError::Kind::fileError, EINVAL},
      {dir_ / "sparse.png", ImageError::Kind::fileError, EFBIG},
  };
  // The table holds just the paths, so the pipe and the sparse file can be made after it but must
  // exist before the loop. Resized to 8 GiB, the latter takes hardly any disk space where the file
  // system supports holes.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  std::ofstream(dir_ / "sparse.png").close();
  std::filesystem::resize_file(dir_ / "sparse.png", 8ull << 30);
  for (const auto& c : cases) {
    try {
      (void)Image::contentsOfFile(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.path;
      EXPECT_EQ(error.errorNumber(), c.errorNumber) << c.path;
      EXPECT_NE(std::string(error.what()).find(c.path.string()), std::string::npos) << error.what();
    }
  }
  try {
    (void)Image::contentsOfFile(dir_ / "missing.icns");
  } catch (const ImageError& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace platform
