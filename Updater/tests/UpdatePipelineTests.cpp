#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TovelTesting/FileTesting.hpp"
#include "UpdaterTestSupport.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::readFileText;

/// The agent in this process, asked for one update by a client session.
class UpdatePipelineTest : public ::testing::Test, protected updatertest::InstalledApplicationSandbox {};

TEST_F(UpdatePipelineTest, AnUpdateIsVerifiedSwappedRelaunchedAndCleanedUp) {
  const auto [steps, ended] = update(image(false));
  EXPECT_EQ(steps, (std::vector<std::string>{"verifyingArchive", "verifyingHostApplication",
                                             "verifyingLoadedDiskImages", "backingUpBundle", "mountingDiskImage",
                                             "verifyingDiskImage", "shuttingDownApp", "replacingApplicationBundle",
                                             "restartingApplication", "finishedSuccessfully"}));
  EXPECT_NE(ended.find("Successful update"), std::string::npos) << ended;
  EXPECT_EQ(readFileText(installed / "Contents" / "Resources" / "version.txt"), "new\n");
  EXPECT_TRUE(fs::exists(installed / "Contents" / "Signature" / "manifest.json"));
  // Only the backup's empty folder is left, and nothing beside the
  // installed bundle.
  updatertest::expectOnlyAnEmptyFolder(leftovers());
  EXPECT_EQ(updatertest::namesIn(installed.parent_path()), (std::vector<fs::path>{"Tovel.app"}));
}

TEST_F(UpdatePipelineTest, AForgedPayloadIsRefusedAndTheInstalledBundleStays) {
  const auto [steps, ended] = update(image(true));
  EXPECT_EQ(steps.back(), "verifyingDiskImage");
  EXPECT_NE(ended.find("Update payload code signature is not trusted"), std::string::npos) << ended;
  EXPECT_EQ(readFileText(installed / "Contents" / "Resources" / "version.txt"), "old\n");
  // The image is detached and its folder gone, the backup removed.
  for (const auto& left : leftovers()) EXPECT_TRUE(fs::is_directory(left) && fs::is_empty(left)) << left;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
