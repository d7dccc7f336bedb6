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

TEST(UpdaterTemporaryDirectory, IsMadePrivateInTheUsersTemporaryDirectoryAndCheckedOnEachUse) {
  platform::testing::TemporaryDirectory temporary;
  platform::testing::ScopedEnvironment environment;
  environment.set("TMPDIR", temporary.path().string());
  const fs::path expected = temporary / ("tovel-updater-" + std::to_string(::geteuid()));

  ASSERT_EQ(temporaryDirectory(), expected);
  struct stat status {};
  ASSERT_EQ(::lstat(expected.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(temporaryDirectory(), expected);  // found again as it is

  // Opened to others (as another user could have made it): never used.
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

  // A temporary directory that is not there.
  environment.set("TMPDIR", (temporary / "missing").string());
  const auto missing = temporaryDirectoryFailure();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->first, "Unable to create the temporary directory");
  EXPECT_NE(missing->second.find((temporary / "missing").string()), std::string::npos) << missing->second;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
