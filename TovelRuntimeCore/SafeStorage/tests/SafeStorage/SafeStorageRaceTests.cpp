// Processes of one app racing for its safe-storage state on an empty folder.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TovelTesting/FileTesting.hpp"

// Starts eight helper processes at once on a state root that does not exist yet, reaps them, then
// checks what they left on disk. Their exit statuses carry the decryption results; the folder
// listing shows that no extra file stayed behind.
extern char** environ;

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

TEST(SafeStorageRace, ProcessesOnAnEmptyFolderShareOneKey) {
  platform::testing::TemporaryDirectory folder;
  const fs::path root = folder.path() / "data";
  const fs::path out = folder.path() / "out";
  // Only the exchange folder is made here; "data" is left to the children, so creating it is part
  // of the race.
  fs::create_directories(out);
  constexpr int count = 8;
  std::vector<pid_t> children;
  for (int index = 0; index < count; ++index) {
    std::vector<std::string> arguments = {TOVEL_SAFE_STORAGE_RACE_HELPER, root.string(), out.string(),
                                          std::to_string(index), std::to_string(count)};
    std::vector<char*> argv;
    // These pointers refer into `arguments`, which is complete by now and outlives the spawn call.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  // Each process decrypted every other one's ciphertext.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "state")) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before the exact
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"core.bin", "core.lock"}));
  EXPECT_EQ(fs::file_size(root / "state" / "core.bin"), 129u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
