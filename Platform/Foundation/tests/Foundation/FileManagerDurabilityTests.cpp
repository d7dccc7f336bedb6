// What the file writes flush to the disk, and when: this program's own
// fsync(2) stands in front of the C library's, notes what each call flushes
// and whether the written file had reached its name by then, and passes the
// call on to the kernel.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "FilesTestSupport.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace TOVEL_UNITY_ID {

/// One flush: what was flushed, whether it is a folder, and whether the
/// watched file was in place when it happened.
struct Flush {
  std::filesystem::path item;
  bool folder = false;
  bool watchedInPlace = false;
};

/// The flushes made while a test watches a file.
struct FlushLog {
  std::mutex mutex;
  std::atomic<bool> watching{false};
  std::filesystem::path watched;
  std::vector<Flush> flushes;

  void note(int fd) {
    if (!watching.load()) return;
    std::error_code error;
    const auto item = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    struct stat status {};
    const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    std::lock_guard lock(mutex);
    flushes.push_back({item, folder, std::filesystem::exists(watched, error)});
  }
};

FlushLog& flushLog() {
  static auto* log = new FlushLog;  // fsync may run during the program's end
  return *log;
}

}  // namespace TOVEL_UNITY_ID

extern "C" int fsync(int fd) {
  TOVEL_UNITY_ID::flushLog().note(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace TOVEL_UNITY_ID {

using platform::FileManager;
using platform::testing::TemporaryDirectory;

TEST(FileManagerDurability, AWriteFlushesTheFileBeforeItTakesItsNameAndTheFolderAfter) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
  };
  const auto bytes = platform::Data::fromString("contents");
  const std::vector<Case> cases{
      {"atomic", [&](const std::filesystem::path& target) { FileManager::writeAtomically(target, bytes.bytes()); }},
      {"without replacing",
       [&](const std::filesystem::path& target) { FileManager::writeDurablyWithoutReplacing(target, bytes.bytes()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory dir;
    const auto folder = std::filesystem::canonical(dir.path());
    const auto target = folder / "state.plist";
    auto& log = flushLog();
    {
      std::lock_guard lock(log.mutex);
      log.watched = target;
      log.flushes.clear();
    }
    log.watching = true;
    c.write(target);
    log.watching = false;

    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.flushes.size(), 2u);
    const Flush& file = log.flushes[0];
    EXPECT_FALSE(file.folder);
    EXPECT_EQ(file.item.parent_path(), folder);  // the temporary file beside the target
    EXPECT_NE(file.item, target);
    EXPECT_FALSE(file.watchedInPlace);
    const Flush& rename = log.flushes[1];
    EXPECT_TRUE(rename.folder);
    EXPECT_EQ(rename.item, folder);
    EXPECT_TRUE(rename.watchedInPlace);
    EXPECT_EQ(FileManager::contentsOfFile(target).asStringView(), "contents");
  }
}

}  // namespace TOVEL_UNITY_ID
