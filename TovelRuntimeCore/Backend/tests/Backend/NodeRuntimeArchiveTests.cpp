/*
 * Installs the node archive produced by the build and runs the binary it contains. The sandbox's
 * resource bundle is replaced by a link to the built one, NodeBackend installs from it, and the
 * installed node must report the version the bundle names.
 */
#include <gtest/gtest.h>

#include "Backend/BackendFixtures.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

#ifndef TOVEL_RUNTIME_RESOURCES_DIR
#error "the build passes the folder of the runtime's resources"
#endif

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

class NodeRuntimeArchive : public testing::BackendSandbox {};

// The archive the build packed from the machine's node installs with the real
// tar, and the node it holds runs.
TEST_F(NodeRuntimeArchive, BuildsArchiveInstallsAndItsNodeRuns) {
  becomeApp(testing::mainAppIdentifier);
  // The sandbox may already have a bundle at this path, and creating the link fails if anything is
  // there.
  fs::remove_all(resourceBundle());
  const fs::path built = fs::path(TOVEL_RUNTIME_RESOURCES_DIR) / resourceBundle().filename();
  ASSERT_TRUE(fs::is_directory(built)) << built;
  fs::create_directory_symlink(built, resourceBundle());

  const auto version = NodeBackend::resourceNodeVersion();
  ASSERT_TRUE(version.has_value());
  ASSERT_TRUE(NodeBackend::resourceNodeArchiveURL().has_value()) << *version;

  platform::testing::runTask([]() -> platform::Async<void> { co_await NodeBackend::installNode(); });

  const fs::path node = NodeBackend::nodeBinaryURL();
  EXPECT_EQ(node, NodeBackend::nodeRuntimeDirectory() / ("node-v" + *version + "-" + NodeBackend::nodePlatform()) /
                      "bin" / "node");
  const auto outcome = platform::testing::runTask([node]() -> platform::Async<pelmora::NSTask::Outcome> {
    std::vector<std::string> arguments{"--version"};
    pelmora::NSTask::Outcome result = co_await pelmora::NSTask::run(
        platform::URL::fileURLWithPath(node.string()), arguments, std::nullopt, {}, platform::TaskPriority::medium);
    co_return result;
  });
  // node prints its version with a leading v and a newline, neither of which is in the resource
  // version: "20.0.0" would be expected as "v20.0.0\n".
  EXPECT_EQ(outcome.stdout(), "v" + *version + "\n");
}

}  // namespace
}  // namespace tovel
