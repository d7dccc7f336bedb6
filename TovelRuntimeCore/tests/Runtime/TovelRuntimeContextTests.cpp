/*
 * Records an app bundle together with a runtime folder and checks which surrounding application
 * the context keeps: the one around the runtime when it differs from the app, and none when both
 * are the same bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace fs = std::filesystem;
using tovel::TovelRuntimeContext;

namespace TOVEL_UNITY_ID {

class TovelRuntimeContextTest : public ::testing::Test {
 protected:
  // The recorded bundles are static, so they would otherwise carry over into the next test.
  void TearDown() override { TovelRuntimeContext::reset(); }
};

TEST_F(TovelRuntimeContextTest, ContainingApplicationIsKeptOnlyWhenItIsAnotherBundle) {
  platform::testing::TemporaryDirectory temp;
  const fs::path host = temp.path() / "Host.app";
  const fs::path runtime = host / "Contents" / "Frameworks" / "TovelRuntime.bundle";
  fs::create_directories(runtime);
  const fs::path app = temp.path() / "App.app";
  fs::create_directories(app / "Contents");

  TovelRuntimeContext::record(platform::Bundle::withPath(app), runtime);
  ASSERT_TRUE(TovelRuntimeContext::tovelAppBundle);
  EXPECT_EQ(fs::path(TovelRuntimeContext::tovelAppBundle->bundlePath()), host);
  EXPECT_EQ(fs::path(TovelRuntimeContext::appBundle->bundlePath()), app);

  // The runtime inside the app itself, reached through a link: same bundle.
  fs::create_symlink(host, temp.path() / "Linked.app");
  // Linked.app and Host.app differ as text, so the link must be resolved before comparing, and the
  // value left by the first record must be cleared.
  TovelRuntimeContext::record(platform::Bundle::withPath(temp.path() / "Linked.app"), runtime);
  EXPECT_FALSE(TovelRuntimeContext::tovelAppBundle);
}

}  // namespace
