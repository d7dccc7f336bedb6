#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Updater/TemporaryDirectory.hpp"
#include "Updater/UpdaterLogDomain.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using UpdaterError = pelmora::CommonError<pelmora::Log::Domains::Updater>;

/// The failure reason and help anchor of the error `temporaryDirectory` threw.
std::optional<std::pair<std::string, std::string>> temporaryDirectoryFailure() {
  try {
    temporaryDirectory();
  } catch (const UpdaterError& error) {
    return std::pair(error.failureReason().unredacted(),
                     error.helpAnchor() ? error.helpAnchor()->unredacted() : std::string());
  }
  return std::nullopt;
}

/// A folder another user made in the shared temporary directory first, under
/// the name the agent once used there: open to everyone, owned by nobody.
void squatOldName(const fs::path& temporary) {
  const fs::path squatted = temporary / ("tovel-updater-" + std::to_string(::geteuid()));
  fs::create_directories(squatted);
  ::chmod(squatted.c_str(), 0777);
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
  }
}

TEST(UpdaterTemporaryDirectory, IsMadePrivateInTheUsersCacheFolderAndCheckedOnEachUse) {
  platform::testing::TemporaryDirectory temporary;
  platform::testing::ScopedEnvironment environment;
  fs::create_directories(temporary / "tmp");
  squatOldName(temporary / "tmp");
  environment.set("TMPDIR", (temporary / "tmp").string());
  environment.set("XDG_CACHE_HOME", (temporary / "home" / "cache").string());  // made when missing
  const fs::path expected = temporary / "home" / "cache" / "tovel-updater";

  ASSERT_EQ(temporaryDirectory(), expected);
  struct stat status {};
  ASSERT_EQ(::lstat(expected.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(temporaryDirectory(), expected);  // found again as it is

  // Opened to others: never used.
  ::chmod(expected.c_str(), 0755);
  const auto opened = temporaryDirectoryFailure();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->first, "The temporary directory is not private");
  EXPECT_NE(opened->second.find("has mode 0755"), std::string::npos) << opened->second;

  // A link in its place, pointing at a private folder, is refused too.
  fs::remove(expected);
  fs::create_directory(temporary / "elsewhere");
  ::chmod((temporary / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(temporary / "elsewhere", expected);
  const auto linked = temporaryDirectoryFailure();
  ASSERT_TRUE(linked);
  EXPECT_NE(linked->second.find("is a symbolic link"), std::string::npos) << linked->second;
}

TEST(UpdaterTemporaryDirectory, WithoutACacheFolderAFreshPrivateFolderIsMadeInTheTemporaryDirectory) {
  platform::testing::TemporaryDirectory temporary;
  platform::testing::ScopedEnvironment environment;
  // The cache folder cannot be made: a file stands where a folder above it should.
  platform::testing::writeFileText(temporary / "home", "not a folder");
  environment.set("XDG_CACHE_HOME", (temporary / "home" / "cache").string());
  fs::create_directories(temporary / "tmp");
  squatOldName(temporary / "tmp");
  environment.set("TMPDIR", (temporary / "tmp").string());

  const fs::path made = temporaryDirectory();
  EXPECT_EQ(made.parent_path(), temporary / "tmp");
  EXPECT_TRUE(made.filename().string().starts_with("tovel-updater-")) << made;
  EXPECT_NE(made.filename(), "tovel-updater-" + std::to_string(::geteuid()));
  struct stat status {};
  ASSERT_EQ(::lstat(made.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(temporaryDirectory(), made);  // kept for the process

  // Gone: another fresh one takes its place.
  fs::remove(made);
  const fs::path again = temporaryDirectory();
  EXPECT_NE(again, made);
  EXPECT_EQ(again.parent_path(), temporary / "tmp");

  // Neither can be made: the error names both places.
  environment.set("TMPDIR", (temporary / "missing").string());
  const auto missing = temporaryDirectoryFailure();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->first, "Unable to create the temporary directory");
  EXPECT_NE(missing->second.find((temporary / "home" / "cache" / "tovel-updater").string()), std::string::npos)
      << missing->second;
  EXPECT_NE(missing->second.find((temporary / "missing").string()), std::string::npos) << missing->second;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
