/*
 * Runs enforceDeclaredCapability against a package.json inside a temporary store app bundle. The
 * gate helper reduces each call to a text, empty when the call may go on, while the log capture
 * gathers the warnings for one comparison at the end. The test rewrites the manifest between
 * calls, so a result kept from an earlier call would make a later step fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

/// A store app whose package.json the test writes.
class DeclaredCapabilityTest : public ::testing::Test {
 protected:
  DeclaredCapabilityTest() { environment_.setDesktopFolders(folder_.path()); }

  fs::path manifest() const { return bundle_.resources() / "tovel-runtime" / "package.json"; }

  /// The text of the gate's failure, or "" when it let the call through.
  static std::string gate(const std::string& capability, const std::string& api) {
    try {
      enforceDeclaredCapability(capability, api);
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.kind(), NativeMethodError::Kind::executionFailed);
      return error.text();
    }
    return "";
  }

  // Declared before bundle_, whose path is built from it; members are destroyed in reverse order,
  // so the folder also outlives the bundle.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  testing::ScopedMainBundle bundle_{folder_.path() / "store", "app.tovel.macos.store.sample"};
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DeclaredCapabilityTest, AnUndeclaredCapabilityIsLoggedAndThrownWithTheManifestItWasLookedUpIn) {
  // No manifest at all: the text names package.json.
  const std::string withoutManifest =
      "[TOVEL_CAPABILITY_NOT_DECLARED] Capability \"motion\" must be declared in tovel.capabilities in package.json.";
  EXPECT_EQ(gate("motion", "motion.status"), withoutManifest);

  // The manifest now exists but declares only camera, so the refusal names its full path where the
  // first one said just package.json.
  testing::writeFile(manifest(), R"({"tovel": {"capabilities": {"camera": {}}}})");
  const std::string reason = "[TOVEL_CAPABILITY_NOT_DECLARED] Capability \"motion\" must be declared in "
                             "tovel.capabilities in " + manifest().string() + ".";
  EXPECT_EQ(gate("motion", "motion.start"), reason);
  EXPECT_EQ(gate("camera", "camera.any"), "");

  // The declared name differs from the one asked for: headphone-motion is enough to let motion
  // through.
  testing::writeFile(manifest(), R"({"tovel": {"capabilities": {"headphone-motion": {}}}})");
  EXPECT_EQ(gate("motion", "motion.start"), "");

  const std::string warning = "Blocked native permission API call due to missing capability";
  // Two refusals give two entries in call order, each with the thrown text as its reason; the two
  // calls let through add none.
  EXPECT_EQ(logs_.texts(), (std::vector<std::string>{
                               warning + "\n\tapi: motion.status\n\tcapability: motion\n\treason: " + withoutManifest,
                               warning + "\n\tapi: motion.start\n\tcapability: motion\n\treason: " + reason}));
  EXPECT_EQ(logs_.count(platform::OSLogType::default_, warning), 2u);
}

}  // namespace tovel
