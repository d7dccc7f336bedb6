#include "LocalCodeSigning/CommandRunner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using LocalCodeSigning::CommandResult;
using LocalCodeSigning::runCommand;
using AppError = pelmora::CommonError<pelmora::Log::Domains::App>;

std::string fileText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

CommandResult runShell(const std::string& script, bool allowFailure = false, double limit = 60) {
  return runCommand("/bin/sh", {"-c", script}, "Running the tool", allowFailure, limit);
}

/// The failure reason of the runner's own error that `body` throws ("" and a
/// test failure when it throws nothing or something else).
std::string reasonOf(const std::function<void()>& body) {
  try {
    body();
    ADD_FAILURE() << "nothing thrown";
  } catch (const AppError& error) {
    EXPECT_FALSE(error.underlyingError());
    EXPECT_FALSE(error.submit());
    EXPECT_FALSE(error.helpAnchor());
    return error.failureReason().unredacted();
  } catch (...) {
    ADD_FAILURE() << "another error: " << platform::Error::fromCurrentException().localizedDescription();
  }
  return "";
}

/// A run on a thread of its own, so that the test can move a manual clock
/// while the run blocks.
class BackgroundRun {
 public:
  explicit BackgroundRun(std::function<CommandResult()> body)
      : thread_([this, body = std::move(body)] {
          try {
            result_ = body();
          } catch (...) {
            error_ = std::current_exception();
          }
          done_ = true;
        }) {}
  ~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
  }

  bool done() const { return done_; }
  /// Waits for the end (a generous limit) and gives the error's reason.
  std::string reason() {
    EXPECT_TRUE(platform::testing::eventually([&] { return done_.load(); }));
    thread_.join();
    return reasonOf([&] {
      if (error_) std::rethrow_exception(error_);
    });
  }
  CommandResult result() {
    EXPECT_TRUE(platform::testing::eventually([&] { return done_.load(); }));
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    return *result_;
  }

 private:
  std::optional<CommandResult> result_;
  std::exception_ptr error_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(LocalCodeSigningRunner, ExitStatusesAndOutputsGiveTheResultOrTheFailureText) {
  struct Case {
    const char* script;
    bool allowFailure;
    const char* stdout;
    const char* stderr;
    std::int32_t status;
    const char* failure;  // null: a result
  };
  const Case cases[] = {
      {"printf 'out\\r\\n'; printf err >&2", false, "out\r\n", "err", 0, nullptr},
      {"printf '  not allowed\\n' >&2; exit 1", false, "", "", 0, "Running the tool failed (exit code: 1). not allowed"},
      {"exit 2", false, "", "", 0, "Running the tool failed (exit code: 2). "},
      {"echo ignored; echo '\tboth\t' >&2; exit 3", false, "", "", 0, "Running the tool failed (exit code: 3). both"},
      {"printf '\\n only out \\r\\n'; exit 4", false, "", "", 0, "Running the tool failed (exit code: 4). only out"},
      {"printf o; printf e >&2; exit 5", true, "o", "e", 5, nullptr},
      // The status of a child ended by a signal is the signal's number.
      {"kill -9 $$", true, "", "", 9, nullptr},
      {"printf partial; kill -15 $$", false, "", "", 0, "Running the tool failed (exit code: 15). partial"},
      // Bytes that are not UTF-8 give an empty text, not an error.
      {"printf '\\377\\376'; printf 'caf\\303\\251' >&2", false, "", "caf\u00e9", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    if (c.failure != nullptr) {
      EXPECT_EQ(reasonOf([&] { runShell(c.script, c.allowFailure); }), c.failure);
      continue;
    }
    const CommandResult result = runShell(c.script, c.allowFailure);
    EXPECT_EQ(result.stdout, c.stdout);
    EXPECT_EQ(result.stderr, c.stderr);
    EXPECT_EQ(result.terminationStatus, c.status);
  }
}

TEST(LocalCodeSigningRunner, LargeOutputOnBothStreamsIsCapturedWhole) {
  // More than a pipe holds on each stream, written alternately: the tool
  // would block for good if one stream were not drained while it runs.
  const CommandResult result = runShell(
      "i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero | tr '\\0' a; head -c 65536 /dev/zero | tr '\\0' b >&2; "
      "i=$((i + 1)); done");
  EXPECT_EQ(result.stdout, std::string(64 * 65536, 'a'));
  EXPECT_EQ(result.stderr, std::string(64 * 65536, 'b'));
}

TEST(LocalCodeSigningRunner, AToolThatCannotStartThrowsTheStartsOwnError) {
  for (const bool allowFailure : {false, true}) {
    try {
      runCommand("/nonexistent/tovel-tool", {}, "Running the tool", allowFailure, 60);
      ADD_FAILURE() << "nothing thrown";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.code(), ENOENT);
      EXPECT_EQ(error.domain(), platform::Error::posix(ENOENT).domain());
    }
  }
  // A limit that is no number of seconds starts nothing.
  EXPECT_EQ(reasonOf([] { runCommand("/bin/true", {}, "Running the tool", false, std::nan("")); }),
            "Running the tool has no usable time limit");
}

TEST(LocalCodeSigningRunner, AToolIsFoundOnlyInAbsoluteFoldersOfThePath) {
  platform::testing::TemporaryDirectory root;
  const fs::path tools = root / "tools";
  platform::testing::writeFileText(tools / "tovel-planted-tool", "#!/bin/sh\n");
  fs::permissions(tools / "tovel-planted-tool", static_cast<fs::perms>(0755));
  const fs::path saved = fs::current_path();
  platform::testing::ScopedEnvironment environment;
  const std::string fallback = "/usr/bin/tovel-planted-tool";
  // The working folder holds the tool; none of these entries may reach it.
  struct Case {
    fs::path workingFolder;
    std::string searchPath;
  };
  const std::vector<Case> cases = {
      {tools, ""}, {tools, ":/nonexistent"}, {tools, "/nonexistent:"}, {tools, "/nonexistent::/bin"},
      {tools, "."}, {root.path(), "tools"}, {root.path(), "./tools:/bin"},
  };
  for (const auto& [workingFolder, searchPath] : cases) {
    fs::current_path(workingFolder);
    environment.set("PATH", searchPath);
    EXPECT_EQ(LocalCodeSigning::toolPath("tovel-planted-tool"), fallback) << "PATH=" << searchPath;
  }
  fs::current_path(saved);
  environment.set("PATH", "/nonexistent:" + tools.string());
  EXPECT_EQ(LocalCodeSigning::toolPath("tovel-planted-tool"), (tools / "tovel-planted-tool").string());
}

TEST(LocalCodeSigningRunner, AToolOverrunningItsLimitIsTerminatedThenKilled) {
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory folder;
  const fs::path ready = folder / "ready";
  const fs::path signals = folder / "signals";
  const fs::path pid = folder / "pid";
  // Ignores SIGTERM; the loop's sleeps hold neither pipe.
  const std::string ignoring = "trap 'echo TERM >> \"" + signals.string() + "\"' TERM; echo $$ > \"" + pid.string() +
                               "\"; touch \"" + ready.string() +
                               "\"; while :; do sleep 0.05 </dev/null >/dev/null 2>&1; done";
  {
    BackgroundRun run([&] { return runShell(ignoring, true, 2.9); });
    ASSERT_TRUE(platform::testing::eventually([&] { return fs::exists(ready) && clock.pendingSleeperCount() == 1; }));
    clock.advance(2899ms);
    EXPECT_FALSE(fs::exists(signals));
    clock.advance(1ms);
    ASSERT_TRUE(platform::testing::eventually(
        [&] { return fileText(signals) == "TERM\n" && clock.pendingSleeperCount() == 1; }));
    clock.advance(999ms);
    EXPECT_EQ(::kill(std::stoi(fileText(pid)), 0), 0);
    EXPECT_FALSE(run.done());
    clock.advance(1ms);
    // SIGKILL; the run ends once the tool has, whatever `allowFailure` says.
    EXPECT_EQ(run.reason(), "Running the tool timed out after 2 seconds");
    EXPECT_NE(::kill(std::stoi(fileText(pid)), 0), 0);
  }

  // A tool that ends on SIGTERM needs no SIGKILL; the limit has still passed.
  fs::remove(ready);
  const std::string ending =
      "trap 'exit 0' TERM; touch \"" + ready.string() + "\"; while :; do sleep 0.05 </dev/null >/dev/null 2>&1; done";
  BackgroundRun run([&] { return runShell(ending, false, 60); });
  ASSERT_TRUE(platform::testing::eventually([&] { return fs::exists(ready) && clock.pendingSleeperCount() == 1; }));
  clock.advance(60s);
  // Ends with no second wait on the clock.
  EXPECT_EQ(run.reason(), "Running the tool timed out after 60 seconds");
}

TEST(LocalCodeSigningRunner, AGrandchildHoldingThePipesIsWaitedForFiveSecondsThenItsPipesAreClosed) {
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory folder;
  struct Case {
    const char* tail;
    const char* stdout;
    const char* failure;
  };
  const Case cases[] = {
      {"printf done", "done", nullptr},
      {"printf partial >&2; exit 3", "", "Running the tool failed (exit code: 3). partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const fs::path leftover = folder / "leftover";
    const fs::path shell = folder / "shell";
    fs::remove(leftover);
    fs::remove(shell);
    // The sleep inherits both pipes and outlives the shell.
    const std::string script = "echo $$ > \"" + shell.string() + "\"; sleep 30 & echo $! > \"" + leftover.string() +
                               "\"; " + c.tail;
    BackgroundRun run([&] { return runShell(script); });
    // The shell has ended and been reaped: the reader wait follows.
    ASSERT_TRUE(platform::testing::eventually([&] {
      const std::string text = fileText(shell);
      return !text.empty() && text.back() == '\n' && ::kill(std::stoi(text), 0) != 0 && !fileText(leftover).empty();
    }));
    // The reader wait is armed: its five seconds count from now.
    ASSERT_TRUE(platform::testing::eventually([&] { return clock.pendingSleeperCount() > 0; }));
    clock.advance(4900ms);
    EXPECT_FALSE(run.done());
    // At 5 s the reading ends are closed: the reads end with what came.
    clock.advance(100ms);
    EXPECT_TRUE(platform::testing::eventually([&] { return run.done(); }));
    if (c.failure != nullptr) {
      EXPECT_EQ(run.reason(), c.failure);
    } else {
      const CommandResult result = run.result();
      EXPECT_EQ(result.stdout, c.stdout);
      EXPECT_EQ(result.terminationStatus, 0);
    }
    ::kill(std::stoi(fileText(leftover)), SIGKILL);
  }
}

TEST(LocalCodeSigningRunner, CallsFromEveryPoolThreadAtOnceAllFinish) {
  // More blocked callers than the shared pool has threads: the runs must
  // progress without any of them.
  const unsigned callers = std::max(4u, std::thread::hardware_concurrency()) * 2 + 2;
  auto finished = std::make_shared<std::atomic<unsigned>>(0);
  auto outputs = std::make_shared<std::atomic<unsigned>>(0);
  std::vector<platform::Task<void>> tasks;
  for (unsigned i = 0; i < callers; ++i) {
    tasks.push_back(platform::Task<void>::detached([finished, outputs]() -> platform::Async<void> {
      const CommandResult result = runCommand("/bin/sh", {"-c", "sleep 0.2; printf ok"}, "Pool", false, 60);
      if (result.stdout == "ok") ++*outputs;
      ++*finished;
      co_return;
    }));
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return finished->load() == callers; }));
  EXPECT_EQ(outputs->load(), callers);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
