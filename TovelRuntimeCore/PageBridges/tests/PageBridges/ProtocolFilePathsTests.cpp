#include "TovelRuntimeCore/PageBridges/ProtocolFilePaths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

/// root/                      the root the backend names
///   page.txt, a%20b.txt, sub/inner.txt
///   escape.txt -> ../outside.txt
///   folder-link -> sub
/// root-sibling/other.txt     shares the root's name as a prefix
/// outside.txt
/// root-link -> root
struct ProtocolFilePathsTest : ::testing::Test {
  platform::testing::TemporaryDirectory temporary;
  fs::path base = fs::canonical(temporary.path());
  fs::path root = base / "root";

  void SetUp() override {
    fs::create_directories(root / "sub");
    fs::create_directories(base / "root-sibling");
    for (const auto& file : {root / "page.txt", root / "a%20b.txt", root / "sub" / "inner.txt",
                             base / "root-sibling" / "other.txt", base / "outside.txt"}) {
      std::ofstream(file) << "x";
    }
    fs::create_symlink("../outside.txt", root / "escape.txt");
    fs::create_directory_symlink("sub", root / "folder-link");
    fs::create_directory_symlink("root", base / "root-link");
  }

  std::optional<std::string> resolved(const std::string& path, const std::optional<std::string>& rootPath) {
    auto url = resolveProtocolFileURL(path, rootPath);
    if (!url) return std::nullopt;
    EXPECT_TRUE(url->isFileURL());
    return url->path();
  }
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(ProtocolFilePathsTest, FilesResolveToTheirLinkFreePathOnlyInsideTheRoot) {
  const std::string r = root.string();
  const std::string b = base.string();
  struct Case {
    std::string path;
    std::optional<std::string> root;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {r + "/page.txt", r, r + "/page.txt"},
      {r + "/./sub/../page.txt", r + "/", r + "/page.txt"},
      {r + "/sub/inner.txt", b + "/root-link", r + "/sub/inner.txt"},
      {r + "/folder-link/inner.txt", r, r + "/sub/inner.txt"},
      // "%" is part of the name, not an escape.
      {r + "/a%20b.txt", r, r + "/a%20b.txt"},
      {r + "/a b.txt", r, std::nullopt},
      // Climbing out by name, by link, or into a sibling sharing the prefix.
      {r + "/../outside.txt", r, std::nullopt},
      {r + "/sub/../../outside.txt", r, std::nullopt},
      {r + "/escape.txt", r, std::nullopt},
      {b + "/root-sibling/other.txt", r, std::nullopt},
      // Without a root any regular file passes, links resolved.
      {r + "/escape.txt", std::nullopt, b + "/outside.txt"},
      // Not a regular file, missing, or no path at all.
      {r + "/sub", r, std::nullopt},
      {r + "/missing.txt", r, std::nullopt},
      {"", r, std::nullopt},
      {r + "/page.txt" + std::string(1, '\0') + "/../../outside.txt", std::nullopt, std::nullopt},
      // Roots that are empty, missing or files.
      {r + "/page.txt", "", std::nullopt},
      {r + "/page.txt", b + "/no-such-root", std::nullopt},
      {r + "/page.txt", r + "/page.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(c.path, c.root), c.expected) << c.path << " in " << c.root.value_or("(no root)");
  }
}

TEST_F(ProtocolFilePathsTest, RelativePathsAreTakenFromTheCurrentFolder) {
  const fs::path saved = fs::current_path();
  fs::current_path(root);
  const auto inside = resolved("sub/inner.txt", ".");
  const auto outside = resolved("../outside.txt", ".");
  fs::current_path(saved);
  EXPECT_EQ(inside, (root / "sub" / "inner.txt").string());
  EXPECT_EQ(outside, std::nullopt);
}

}  // namespace tovel
