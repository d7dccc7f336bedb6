#pragma once
// What the update agent's test files share: the agent's private folders and
// environment, its settings trusting a test signing chain, an installed
// application with a signed newer version packed as an update image, and one
// update run through an agent in this process.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "Updater/Service.hpp"
#include "Updater/ServiceActor.hpp"
#include "Updater/UpdatePayloadVerification.hpp"

extern char** environ;

namespace tovel::updater::updatertest {

/// The team the tests' signing chains sign for.
inline constexpr const char* kTeam = "A1B2C3D4E5";

/// The updater settings naming `teamIdentifier` and trusting the anchors in
/// `anchorsPEM`.
inline std::string settingsText(const std::string& teamIdentifier, const std::string& anchorsPEM) {
  std::string escaped;
  for (char c : anchorsPEM) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "{\"teamIdentifier\":\"" + teamIdentifier + "\",\"anchors\":\"" + escaped + "\"}";
}

/// Writes settings at `file` that trust `chain` for `kTeam`, readable and
/// writable by the owner only.
inline void writeTrustingSettings(const std::filesystem::path& file, const platform::testing::TestSigningChain& chain) {
  platform::testing::writeFileText(file, settingsText(kTeam, chain.anchorsPEM()));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

/// The failure reason and help anchor of the agent's error `body` throws
/// (empty when it throws none; other errors pass).
template <class Body>
std::pair<std::string, std::string> failureOf(Body&& body) {
  try {
    body();
  } catch (const pelmora::PelmoraError& error) {
    return {error.failureReason().formatted(false),
            error.helpAnchor() ? error.helpAnchor()->formatted(false) : std::string()};
  }
  return {};
}

/// The lines of `text`, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Runs `command` (its program's path first) to its end, its output
/// dropped; its exit status, or -1 when it did not start or exit.
inline int runCommand(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> arguments;
  for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, command.front().c_str(), &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs `tar --zstd -cf` of `item` in `folder` into `archive`.
inline void pack(const std::filesystem::path& folder, const std::filesystem::path& archive,
                 const std::string& item = ".") {
  EXPECT_EQ(runCommand({"/usr/bin/tar", "--zstd", "-cf", archive.string(), "-C", folder.string(), item}), 0);
}

/// The agent's own folder in the cache folder `caches`.
inline std::filesystem::path agentFolderIn(const std::filesystem::path& caches) { return caches / "tovel-updater"; }

/// Everything below `folder` (nothing when there is no such folder).
inline std::vector<std::filesystem::path> everythingBelow(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) found.push_back(entry.path());
  return found;
}

/// Expects that of what the agent made in its temporary directory only the
/// backup's empty folder is left (`left` as `everythingBelow` lists it).
inline void expectOnlyAnEmptyFolder(const std::vector<std::filesystem::path>& left) {
  ASSERT_EQ(left.size(), 1u) << left.size() << " items" << (left.empty() ? "" : ", the first " + left.front().string());
  EXPECT_TRUE(std::filesystem::is_directory(left[0]) && std::filesystem::is_empty(left[0])) << left[0];
}

/// The names of the items in `folder`, in the order it lists them.
inline std::vector<std::filesystem::path> namesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

/// Private temporary, cache and runtime folders below `root`, the updater settings
/// trusting `chain`, and the agent's log captured.
class AgentSandbox {
 public:
  AgentSandbox() {
    std::filesystem::create_directories(root.path() / "tmp");
    environment.set("TMPDIR", (root.path() / "tmp").string());
    environment.set("XDG_CACHE_HOME", (root.path() / "cache").string());
    std::filesystem::create_directories(root.path() / "runtime");
    std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
    environment.set("XDG_RUNTIME_DIR", (root.path() / "runtime").string());

    const std::filesystem::path settings = root.path() / "settings" / std::string(updaterSettingsFileName);
    writeTrustingSettings(settings, chain);
    std::filesystem::permissions(settings.parent_path(), std::filesystem::perms::owner_all);
    setUpdaterSettingsFile(settings);
  }
  ~AgentSandbox() { setUpdaterSettingsFile(std::nullopt); }
  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;

  /// The agent's folder in the private cache folder (as the environment names it now).
  std::filesystem::path agentTemporary() const {
    return agentFolderIn(platform::FileManager::userDirectory(platform::SearchPathDirectory::caches));
  }
  /// What the agent left in its temporary directory, below its UUID folders.
  std::vector<std::filesystem::path> leftovers() const { return everythingBelow(agentTemporary()); }

  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  pelmora::testing::LogCapture log{kAgentIdentifier};
  platform::testing::TestSigningChain chain = platform::testing::TestSigningChain::make({.team = kTeam});
};

/// The agent's sandbox with desktop folders, this process named as the main
/// application, and the old version of it installed at `installed`.
class InstalledApplicationSandbox : public AgentSandbox {
 public:
  InstalledApplicationSandbox() {
    environment.setDesktopFolders(root.path() / "home");
    provider->nameProcess(platform::identifyProcess(::getpid(), ::getuid(), ::getgid()),
                          {.information = {.identifier = std::string(kMainApplicationIdentifier)}});
    platform::installCodeIdentityProvider(provider);

    platform::testing::writeTestAppBundle(installed, std::string(kMainApplicationIdentifier));
    platform::testing::writeFileText(installed / "Contents" / "Resources" / "version.txt", "old\n");
    // Installed from an earlier signed image, as a released application is.
    platform::signBundle(installed, *chain.identity(),
                         {.identifier = std::string(kMainApplicationIdentifier), .flags = platform::kCodeSignatureRuntime});
  }
  ~InstalledApplicationSandbox() { platform::installCodeIdentityProvider(nullptr); }

  /// A signed new version packed as an update image; `tamper` changes it
  /// after signing.
  std::filesystem::path image(bool tamper = false) {
    const std::filesystem::path stage = root.path() / "stage";
    const std::filesystem::path bundle = stage / "Tovel.app";
    platform::testing::writeTestAppBundle(bundle, std::string(kMainApplicationIdentifier));
    platform::testing::writeFileText(bundle / "Contents" / "Resources" / "version.txt", "new\n");
    platform::signBundle(bundle, *chain.identity(),
                         {.identifier = std::string(kMainApplicationIdentifier), .flags = platform::kCodeSignatureRuntime});
    if (tamper) platform::testing::writeFileText(bundle / "Contents" / "Resources" / "version.txt", "forged\n");
    const std::filesystem::path archive = root.path() / "update.tzst";
    pack(stage, archive, "Tovel.app");
    return archive;
  }

  /// Runs one update of `installed` from `archive` through an agent in this
  /// process started with `env` (its exits counted here); the announced steps
  /// and the reason the session ended with.
  std::pair<std::vector<std::string>, std::string> update(const std::filesystem::path& archive,
                                                          ServiceEnvironment env = {}) {
    auto exits = std::make_shared<std::atomic<int>>(0);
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
    EXPECT_TRUE(platform::testing::eventually([&] {
      std::lock_guard lock(record->mutex);
      return record->ended.has_value();
    }));
    EXPECT_TRUE(platform::testing::eventually([&] { return exits->load() >= 1; }));
    std::lock_guard lock(record->mutex);
    return {record->steps, record->ended.value_or("")};
  }

  std::shared_ptr<platform::NamedCodeIdentityProvider> provider =
      std::make_shared<platform::NamedCodeIdentityProvider>();
  std::filesystem::path installed = root.path() / "Applications" / "Tovel.app";

 private:
  struct Record {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::optional<std::string> ended;
  };
};

}  // namespace tovel::updater::updatertest
