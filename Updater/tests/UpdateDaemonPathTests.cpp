// The update's hand-over to the privileged daemon, against a real daemon
// process (daemon-fixture/main.cpp) in a test folder of privileged services.
// The agent's answer whether it may write the install folder is the test's:
// run as root, it may write every folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "Updater/DiskImageTool.hpp"
#include "Updater/Service.hpp"
#include "Updater/UpdatePayloadVerification.hpp"
#include "Updater/UpdatePipeline.hpp"
#include "UpdaterTestSupport.hpp"

extern char** environ;

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::eventually;
using platform::testing::readFileText;

constexpr uid_t kNobody = 65534;

/// The daemon, and how the agent should fare with it.
struct DaemonCase {
  const char* name;
  /// The daemon's answer ("finished", "failed", "garbage"); absent: none runs.
  std::optional<std::string> answer = std::nullopt;
  /// It runs as nobody rather than root.
  bool asNobody = false;
  /// What the agent is told about the install folder.
  bool writable = false;
  /// Absent: the update succeeds.
  std::optional<std::string> failure = std::nullopt;
  std::optional<std::string> help = std::nullopt;
  /// The daemon gets the request.
  bool reached = false;
  /// The daemon leaves half a bundle at the target: the backup is kept.
  bool halfCopied = false;
};

/// One update of an installed bundle from a signed image, with a daemon of
/// the case's kind in a test folder of privileged services.
class UpdateDaemonPath : public ::testing::TestWithParam<DaemonCase>,
                         protected updatertest::InstalledApplicationSandbox {
 protected:
  UpdateDaemonPath() {
    // The privileged folder: root's, searchable by everyone.
    fs::create_directories(privileged);
    fs::permissions(privileged, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(privileged.parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    platform::xpc::setPrivilegedServices(platform::xpc::PrivilegedServices{privileged, ::geteuid()});
  }
  ~UpdateDaemonPath() override {
    if (daemon > 0) {
      ::kill(daemon, SIGKILL);
      int status = 0;
      ::waitpid(daemon, &status, 0);
    }
    platform::xpc::setPrivilegedServices(std::nullopt);
  }

  /// Starts the daemon and waits until it listens.
  void startDaemon(const std::string& answer, std::optional<uid_t> user) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> words = {TOVEL_UPDATE_DAEMON_FIXTURE, privileged.string(), record.string(), answer};
    if (user) words.push_back(std::to_string(*user));
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const int spawned = ::posix_spawn(&daemon, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0);
    pollfd ready{output[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the daemon never listened";
    char line[6] = {};
    const ssize_t got = ::read(output[0], line, sizeof line);
    ::close(output[0]);
    ASSERT_EQ(std::string(line, got > 0 ? static_cast<std::size_t>(got) : 0), "ready\n")
        << "the daemon did not start: " << readFileText(record);
  }

  /// Runs one update from `archive`, the agent told `writable` about the
  /// install folder; the announced steps and the reason the session ended
  /// with.
  std::pair<std::vector<std::string>, std::string> update(const fs::path& archive, bool writable) {
    ServiceEnvironment env;
    env.operations.update = [writable](std::shared_ptr<Work> work, pelmora::Updater::Request::Update request) {
      UpdateEnvironment told;
      told.installDirectoryWritable = [writable](const platform::URL&) { return writable; };
      return performUpdate(std::move(work), std::move(request), std::move(told));
    };
    return InstalledApplicationSandbox::update(archive, std::move(env));
  }

  /// The daemon's record: "key=value" lines.
  std::vector<std::string> recorded() {
    if (!fs::exists(record)) return {};
    return updatertest::linesOf(readFileText(record));
  }

  fs::path privileged = root.path() / "system" / "tovel-xpc";
  fs::path record = root.path() / "daemon-record";
  pid_t daemon = -1;
};

TEST_P(UpdateDaemonPath, TheStagedCopyGoesToTheDaemonAndEverythingMadeIsRemoved) {
  const DaemonCase& each = GetParam();
  if (each.asNobody && ::geteuid() != 0) GTEST_SKIP() << "only root can run the daemon as another user";
  const fs::path archive = image();
  if (each.answer) startDaemon(*each.answer, each.asNobody ? std::optional<uid_t>(kNobody) : std::nullopt);

  const auto [steps, ended] = update(archive, each.writable);

  const std::vector<std::string> all = {"verifyingArchive",   "verifyingHostApplication", "verifyingLoadedDiskImages",
                                        "backingUpBundle",    "mountingDiskImage",        "verifyingDiskImage",
                                        "shuttingDownApp",    "replacingApplicationBundle",
                                        "restartingApplication", "finishedSuccessfully"};
  if (each.failure) {
    EXPECT_EQ(steps, std::vector<std::string>(all.begin(), all.begin() + 8));
    EXPECT_NE(ended.find(*each.failure), std::string::npos) << ended;
    if (each.help) {
      EXPECT_NE(ended.find(*each.help), std::string::npos) << ended;
    }
    if (!each.halfCopied) {
      EXPECT_EQ(readFileText(installed / "Contents" / "Resources" / "version.txt"), "old\n");
    }
    EXPECT_EQ(log.count(platform::OSLogType::info, "Privileged LaunchDaemon replaced the bundle"), 0u);
  } else {
    EXPECT_EQ(steps, all);
    EXPECT_NE(ended.find("Successful update"), std::string::npos) << ended;
    EXPECT_EQ(readFileText(installed / "Contents" / "Resources" / "version.txt"), "new\n");
  }

  // The daemon got the staged copy (in a UUID folder of the agent's own),
  // the installed bundle and no clean-up location, and its session ended
  // with the agent's reason; or it heard nothing.
  const std::vector<std::string> lines = recorded();
  if (each.reached) {
    ASSERT_GE(lines.size(), 3u) << readFileText(record);
    EXPECT_EQ(lines[0], "keys=id,sourceURL,targetURL");
    const fs::path source = lines[1].substr(std::string("source=").size());
    EXPECT_EQ(source.filename(), "Tovel.app");
    EXPECT_EQ(source.parent_path().parent_path(), agentTemporary());
    EXPECT_NE(source.parent_path(), agentTemporary());
    EXPECT_EQ(lines[2], "target=" + installed.string());
    std::vector<std::string> heard;
    ASSERT_TRUE(eventually([&] {
      heard = recorded();
      return heard.size() >= 4;
    })) << readFileText(record);
    EXPECT_EQ(heard.size(), 4u) << readFileText(record);
    EXPECT_TRUE(heard[3].starts_with("cancelled=")) << heard[3];
    EXPECT_NE(heard[3].find("Bundle replacement finished"), std::string::npos) << heard[3];
    EXPECT_EQ(log.count(platform::OSLogType::info, "Delegating bundle replacement to the privileged LaunchDaemon"), 1u);
  } else {
    EXPECT_EQ(lines, std::vector<std::string>()) << readFileText(record);
  }

  // The image is detached, its folder, the staged copy's folder and the
  // backup are gone: only the backup's empty folder stays. After half a copy
  // the backup stays whole in its folder, and the log says where.
  EXPECT_TRUE(mountedDisks().empty());
  const std::string kept = "The replacement left no whole bundle in place; the backup is kept";
  if (each.halfCopied) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(agentTemporary())) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(updatertest::namesIn(folders[0]), (std::vector<fs::path>{"Tovel.app"}));
    EXPECT_EQ(readFileText(folders[0] / "Tovel.app" / "Contents" / "Resources" / "version.txt"), "old\n");
    EXPECT_NO_THROW(verifyUpdatePayload(platform::URL::fileURLWithPath((folders[0] / "Tovel.app").string()),
                                        kMainApplicationIdentifier));
    EXPECT_EQ(log.count(platform::OSLogType::default_, kept), 1u);
  } else {
    updatertest::expectOnlyAnEmptyFolder(leftovers());
    EXPECT_EQ(log.count(platform::OSLogType::default_, kept), 0u);
  }
  // Nothing stays beside the installed bundle.
  EXPECT_EQ(updatertest::namesIn(installed.parent_path()), (std::vector<fs::path>{"Tovel.app"}));
}

const std::string kConnect = "Couldn't connect to the privileged updater LaunchDaemon.";
const std::string kConnectHelp = "It may not be enabled in Login Items. Mach service: app.tovel.macos.main.updater.daemon";

INSTANTIATE_TEST_SUITE_P(
    Daemons, UpdateDaemonPath,
    ::testing::Values(
        DaemonCase{.name = "Finished", .answer = "finished", .reached = true},
        DaemonCase{.name = "Failed",
                   .answer = "failed",
                   .failure = "The privileged LaunchDaemon failed to replace the bundle.",
                   .help = "The bundle is in use",
                   .reached = true},
        DaemonCase{.name = "HalfCopied",
                   .answer = "half",
                   .failure = "The privileged LaunchDaemon failed to replace the bundle.",
                   .help = "The copy broke off",
                   .reached = true,
                   .halfCopied = true},
        DaemonCase{.name = "Unreachable", .failure = kConnect, .help = kConnectHelp},
        DaemonCase{.name = "Garbage",
                   .answer = "garbage",
                   .failure = "Couldn't complete the replace via the privileged LaunchDaemon.",
                   .help = "The daemon may not be enabled or stopped responding.",
                   .reached = true},
        DaemonCase{.name = "NotRoot", .answer = "finished", .asNobody = true, .failure = kConnect, .help = kConnectHelp},
        DaemonCase{.name = "WritableFolder", .answer = "finished", .writable = true}),
    [](const ::testing::TestParamInfo<DaemonCase>& info) { return std::string(info.param.name); });

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
