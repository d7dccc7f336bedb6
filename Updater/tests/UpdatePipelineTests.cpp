#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "Updater/Service.hpp"
#include "Updater/UpdatePayloadVerification.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::eventually;
using platform::testing::readFileText;
using platform::testing::writeFileText;

constexpr const char* kTeam = "A1B2C3D4E5";

/// The agent in this process, asked for one update by a client session.
class UpdatePipelineTest : public ::testing::Test {
 protected:
  UpdatePipelineTest() {
    environment.setDesktopFolders(root.path() / "home");
    fs::create_directories(root.path() / "tmp");
    environment.set("TMPDIR", (root.path() / "tmp").string());
    fs::create_directories(root.path() / "runtime");
    fs::permissions(root.path() / "runtime", fs::perms::owner_all);
    environment.set("XDG_RUNTIME_DIR", (root.path() / "runtime").string());

    const fs::path settings = root.path() / "settings" / std::string(updaterSettingsFileName);
    std::string anchors;
    for (char c : chain.anchorsPEM()) anchors += c == '\n' ? std::string("\\n") : std::string(1, c);
    writeFileText(settings, std::string("{\"teamIdentifier\":\"") + kTeam + "\",\"anchors\":\"" + anchors + "\"}");
    fs::permissions(settings.parent_path(), fs::perms::owner_all);
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    setUpdaterSettingsFile(settings);

    provider->nameProcess(platform::identifyProcess(::getpid(), ::getuid(), ::getgid()),
                          {.information = {.identifier = std::string(kMainApplicationIdentifier)}});
    platform::installCodeIdentityProvider(provider);

    platform::testing::writeTestAppBundle(installed, std::string(kMainApplicationIdentifier));
    writeFileText(installed / "Contents" / "Resources" / "version.txt", "old\n");
  }
  ~UpdatePipelineTest() override {
    platform::installCodeIdentityProvider(nullptr);
    setUpdaterSettingsFile(std::nullopt);
  }

  /// A signed new version packed as an update image; `tamper` changes it
  /// after signing.
  fs::path image(bool tamper) {
    const fs::path stage = root.path() / "stage";
    const fs::path bundle = stage / "Tovel.app";
    platform::testing::writeTestAppBundle(bundle, std::string(kMainApplicationIdentifier));
    writeFileText(bundle / "Contents" / "Resources" / "version.txt", "new\n");
    platform::signBundle(bundle, *chain.identity(),
                         {.identifier = std::string(kMainApplicationIdentifier), .flags = platform::kCodeSignatureRuntime});
    if (tamper) writeFileText(bundle / "Contents" / "Resources" / "version.txt", "forged\n");
    const fs::path archive = root.path() / "update.tzst";
    const std::string command = "tar --zstd -cf '" + archive.string() + "' -C '" + stage.string() + "' Tovel.app";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return archive;
  }

  /// Runs one update of `installed` from `archive`; the announced steps and
  /// the reason the session ended with.
  std::pair<std::vector<std::string>, std::string> update(const fs::path& archive) {
    auto exits = std::make_shared<std::atomic<int>>(0);
    ServiceEnvironment env;
    env.exitProcess = [exits](int) { exits->fetch_add(1); };
    auto service = Service::start("app.tovel.macos.main.updater", std::move(env));
    auto record = std::make_shared<Record>();
    auto session = platform::XPCSession::forMachService("app.tovel.macos.main.updater", {}, {.inactive = true});
    session.setIncomingMessageHandler([record](const platform::XPCReceivedMessage& message) {
      std::lock_guard lock(record->mutex);
      record->steps.push_back(message.dictionary().at("step").dictionary()->begin()->first);
      return std::optional<platform::XPCDictionary>();
    });
    session.setCancellationHandler([record](const platform::XPCRichError& error) {
      std::lock_guard lock(record->mutex);
      record->ended = error.detail();
    });
    session.activate();
    const auto target = platform::URL::fileURLWithPath(installed.string());
    platform::sendMessage(session, pelmora::Updater::Request::Update::make(
                                       target, platform::URL::fileURLWithPath(archive.string()), target, false,
                                       std::nullopt));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(record->mutex);
      return record->ended.has_value();
    }));
    EXPECT_TRUE(eventually([&] { return exits->load() >= 1; }));
    std::lock_guard lock(record->mutex);
    return {record->steps, record->ended.value_or("")};
  }

  struct Record {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::optional<std::string> ended;
  };

  /// What the agent left in its temporary directory, below its UUID folders.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> found;
    const fs::path folder = root.path() / "tmp" / ("tovel-updater-" + std::to_string(::getuid()));
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
    return found;
  }

  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  pelmora::testing::LogCapture log{kAgentIdentifier};
  std::shared_ptr<platform::NamedCodeIdentityProvider> provider =
      std::make_shared<platform::NamedCodeIdentityProvider>();
  platform::testing::TestSigningChain chain = platform::testing::TestSigningChain::make({.team = kTeam});
  fs::path installed = root.path() / "Applications" / "Tovel.app";
};

TEST_F(UpdatePipelineTest, AnUpdateIsVerifiedSwappedRelaunchedAndCleanedUp) {
  const auto [steps, ended] = update(image(false));
  EXPECT_EQ(steps, (std::vector<std::string>{"verifyingArchive", "verifyingHostApplication",
                                             "verifyingLoadedDiskImages", "backingUpBundle", "mountingDiskImage",
                                             "verifyingDiskImage", "shuttingDownApp", "replacingApplicationBundle",
                                             "restartingApplication", "finishedSuccessfully"}));
  EXPECT_NE(ended.find("Successful update"), std::string::npos) << ended;
  EXPECT_EQ(readFileText(installed / "Contents" / "Resources" / "version.txt"), "new\n");
  EXPECT_TRUE(fs::exists(installed / "Contents" / "Signature" / "manifest.json"));
  // Only the backup's empty folder is left.
  const auto left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::is_directory(left[0]));
  // Nothing stays beside the installed bundle.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(installed.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, (std::vector<fs::path>{"Tovel.app"}));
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
