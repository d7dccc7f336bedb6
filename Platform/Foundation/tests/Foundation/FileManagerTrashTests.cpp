#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::FileManager;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Trashes an item under a home and data folder of its own, in a child
/// process (GLib reads those folders once per process): 0 when the item
/// and its origin are in the private Trash and a missing item fails with
/// the I/O error "not found", else the number of the first check that failed.
int trashUnderPrivateHome(const fs::path& root) {
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  fs::create_directories(root / "home");
  std::ofstream(root / "a b.txt") << "kept";
  try {
    FileManager::trashItem(root / "a b.txt");
  } catch (const std::exception&) {
    return 1;
  }
  if (fs::exists(root / "a b.txt")) return 2;
  if (readAll(root / "data/Trash/files/a b.txt") != "kept") return 3;
  const std::string info = readAll(root / "data/Trash/info/a b.txt.trashinfo");
  if (info.find("Path=" + root.string() + "/a%20b.txt\n") == std::string::npos) return 4;
  try {
    FileManager::trashItem(root / "missing");
    return 5;
  } catch (const platform::Error& error) {
    if (error.domain() != "g-io-error-quark" || error.code() != 1) return 6;  // G_IO_ERROR_NOT_FOUND
    if (error.localizedDescription().find("missing") == std::string::npos) return 7;
  }
  return 0;
}

TEST(FileManagerTrash, TrashItemMovesTheItemToTheFreedesktopTrashOfTheHome) {
  platform::testing::TemporaryDirectory root;
  const fs::path base = fs::canonical(root.path());
  EXPECT_EXIT(std::_Exit(trashUnderPrivateHome(base)), ::testing::ExitedWithCode(0), "");
}

TEST(FileManagerTrash, APathWithANulIsRefusedBeforeTheSystemSeesIt) {
  platform::testing::TemporaryDirectory root;
  std::ofstream(root.path() / "keep") << "x";
  const std::string cut = (root.path() / "keep").string() + std::string("\0/x", 3);
  try {
    FileManager::trashItem(cut);
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.code(), EINVAL);
  }
  EXPECT_TRUE(fs::exists(root.path() / "keep"));
}

}  // namespace TOVEL_UNITY_ID
