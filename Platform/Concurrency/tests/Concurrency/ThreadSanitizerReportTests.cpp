// Built into the ThreadSanitizer build only: its suppressions must let a data
// race of ours through on either main loop, the GLib one included, whose jobs
// run inside GLib's frames.

#if defined(TOVEL_MAIN_LOOP_RACE_PROGRAM)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"

extern char** environ;

namespace platform {
namespace TOVEL_UNITY_ID {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kReportExitCode = 66;
constexpr const char* kRaceWarning = "WARNING: ThreadSanitizer: data race";

struct Outcome {
  int exitCode = -1;  // -1: did not exit by itself
  std::string standardError;
};

/// Runs the race program with `arguments` under the project's suppressions,
/// halting at the first report; its standard error is collected in a file.
Outcome runRaceProgram(const std::vector<std::string>& arguments) {
  platform::testing::TemporaryDirectory folder;
  const std::string errorPath = (folder / "stderr").string();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TSAN_OPTIONS=", 13) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(std::string("TSAN_OPTIONS=halt_on_error=1:exitcode=") + std::to_string(kReportExitCode) +
                        ":suppressions=" + TOVEL_THREAD_SANITIZER_SUPPRESSIONS);
  std::vector<std::string> argumentTexts{TOVEL_MAIN_LOOP_RACE_PROGRAM};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));

  int status = 0;
  const bool ended = platform::testing::eventually(
      [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(120));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  Outcome outcome;
  if (ended && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.standardError = platform::testing::readFileText(errorPath);
  return outcome;
}

struct LoopCase {
  const char* loop;
  const char* library;  // a library every stack of the job passes through; none for Asio
};

void PrintTo(const LoopCase& loopCase, std::ostream* out) { *out << loopCase.loop; }

class ThreadSanitizerReports : public ::testing::TestWithParam<LoopCase> {};

INSTANTIATE_TEST_SUITE_P(Each, ThreadSanitizerReports,
                         ::testing::Values(LoopCase{"asio", nullptr}, LoopCase{"glib", "libglib-2.0.so"}),
                         [](const auto& info) { return std::string(info.param.loop); });

TEST_P(ThreadSanitizerReports, ARaceBetweenAWorkerAndAMainActorJobIsReportedWithBothWriters) {
  const Outcome outcome = runRaceProgram({GetParam().loop, "race"});
  EXPECT_EQ(outcome.exitCode, kReportExitCode) << outcome.standardError;
  EXPECT_THAT(outcome.standardError, HasSubstr(kRaceWarning));
  EXPECT_THAT(outcome.standardError, HasSubstr("writeFromMainActorJob"));
  EXPECT_THAT(outcome.standardError, HasSubstr("writeFromWorkerThread"));
  // The job's stack runs through the loop's library: a report there is not
  // taken for one of the library's own.
  if (GetParam().library != nullptr) EXPECT_THAT(outcome.standardError, HasSubstr(GetParam().library));
}

TEST_P(ThreadSanitizerReports, TheSameWritesUnderALockRunWithoutAReport) {
  const Outcome outcome = runRaceProgram({GetParam().loop, "locked"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
  EXPECT_THAT(outcome.standardError, Not(HasSubstr("ThreadSanitizer")));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

#endif
