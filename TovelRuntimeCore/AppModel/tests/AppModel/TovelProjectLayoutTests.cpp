/*
 * Checks which folder of a project is taken as its runtime or sources folder, and which bare names
 * count as such. Each test adds entries to an empty project step by step, and the answer must
 * change with what is on disk.
 */
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"

#include <gtest/gtest.h>

#include "AppModelFixtures.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using tovel::testing::writeFile;
using platform::testing::TemporaryDirectory;

TEST(TovelProjectLayout, RuntimeFolderPrefersCurrentThenLegacyThenCurrentName) {
  TemporaryDirectory project;
  // With neither folder present the current name is returned as a path only; the lookup does not
  // create it.
  EXPECT_EQ(TovelProjectLayout::runtimeDirectory(project.path()), project / "runtime");
  EXPECT_FALSE(std::filesystem::exists(project / "runtime"));

  std::filesystem::create_directory(project / ".tovel");
  EXPECT_EQ(TovelProjectLayout::runtimeDirectory(project.path()), project / ".tovel");

  std::filesystem::create_directory(project / "runtime");
  // .tovel still exists here, so the current name wins when both are there.
  EXPECT_EQ(TovelProjectLayout::runtimeDirectory(project.path()), project / "runtime");
}

TEST(TovelProjectLayout, SourcesFolderAcceptsPlainFileAndLegacyName) {
  TemporaryDirectory project;
  std::filesystem::create_directory(project / ".tovel-sources");
  EXPECT_EQ(TovelProjectLayout::sourcesDirectory(project.path()), project / ".tovel-sources");
  // Existence is enough: a plain file called sources still beats the real folder .tovel-sources.
  writeFile(project / "sources", "not a folder");
  EXPECT_EQ(TovelProjectLayout::sourcesDirectory(project.path()), project / "sources");
  // A dangling link counts as nothing.
  TemporaryDirectory other;
  std::filesystem::create_directory_symlink(other / "missing", other / "runtime");
  // This answer alone could be the fallback name; the check after .tovel is created shows that the
  // dangling link really does not count.
  EXPECT_EQ(TovelProjectLayout::runtimeDirectory(other.path()), other / "runtime");
  std::filesystem::create_directory(other / ".tovel");
  EXPECT_EQ(TovelProjectLayout::runtimeDirectory(other.path()), other / ".tovel");
}

TEST(TovelProjectLayout, NameTestsAreExact) {
  struct Case {
    const char* name;
    bool runtime;
    bool sources;
  };
  // No trimming, case folding or removal of a trailing slash takes place, so "Sources", "sources/"
  // and " runtime" are refused, as is the empty name. The current and legacy names are accepted
  // equally, each by one of the two tests only.
  const Case cases[] = {{"runtime", true, false},  {".tovel", true, false},   {"sources", false, true},
                        {".tovel-sources", false, true}, {"Sources", false, false}, {"sources/", false, false},
                        {"Runtime", false, false}, {" runtime", false, false}, {"", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(TovelProjectLayout::isRuntimeDirName(c.name), c.runtime) << c.name;
    EXPECT_EQ(TovelProjectLayout::isSourcesDirName(c.name), c.sources) << c.name;
  }
}

}  // namespace
}  // namespace tovel
