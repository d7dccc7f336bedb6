/*
 * Tests Process and pipe file handles against real children and real pipes. The process tests
 * configure a child, often through ShellRun, launch it, read its output and compare the status and
 * reason that the termination handler received. The FileHandle tests need no child: they write
 * into a pipe and check what the readability handler or the caller gets. Waits for the termination
 * handler and for the end of a watch have a time limit, so a lost notification fails the test.
 */
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/Values/Error.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

// Copies the bytes, so the result outlives the temporary Data it is usually called with.
std::string text(const Data& data) { return std::string(data.asStringView()); }

/// A process running `/bin/sh -c script` whose exit the returned future reports
/// as (status, reason) once the termination handler ran.
struct ShellRun {
  std::shared_ptr<Process> process = Process::make();
  std::shared_ptr<Pipe> output = Pipe::make();
  std::shared_ptr<Pipe> error = Pipe::make();
  // A promise takes one value, so a ShellRun serves one launch, and a second handler call would
  // throw.
  std::promise<std::pair<int, ProcessTerminationReason>> exited;

  explicit ShellRun(const std::string& script, std::vector<std::string> more = {}) {
    process->setExecutableURL(URL::fileURLWithPath("/bin/sh"));
    // Whatever follows the script becomes $0, $1 and so on in the shell: {"a", "b"} turns into
    // {"-c", script, "a", "b"}.
    more.insert(more.begin(), {"-c", script});
    process->setArguments(std::move(more));
    process->setStandardOutput(output);
    process->setStandardError(error);
    // The handler captures `this`, so the ShellRun must stay alive and in place while the child
    // can still end.
    process->setTerminationHandler([this](Process& p) {
      EXPECT_FALSE(p.isRunning());
      exited.set_value({p.terminationStatus(), p.terminationReason()});
    });
  }
  // Call it once per run, since get_future() throws the second time.
  std::pair<int, ProcessTerminationReason> wait() {
    auto future = exited.get_future();
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the child never ended";
      // Returning would destroy the ShellRun while the handler could still use it.
      std::abort();
    }
    return future.get();
  }
};

TEST(Process, RunsTheArgumentVectorWithItsStreamsEnvironmentAndDirectory) {
  testing::TemporaryDirectory folder;
  // printf repeats its format for each argument, giving four fields that each end in "|". The
  // semicolon and the quote come back unchanged only if the arguments reach the child as separate
  // argv entries, without being parsed by a shell.
  ShellRun run("printf '%s|' \"$0\" \"$1\" \"$GREETING\" \"$(pwd -P)\"; printf oops >&2; exit 3",
               {"zero; rm -rf /", "it's one"});
  // This map is the child's whole environment; nothing of the test's own is added to it.
  run.process->setEnvironment(std::map<std::string, std::string>{{"GREETING", "hello there"}});
  run.process->setCurrentDirectoryURL(URL::fileURLWithPath(folder.path().string()));
  EXPECT_EQ(run.process->processIdentifier(), 0);
  run.process->launch();
  EXPECT_GT(run.process->processIdentifier(), 0);
  // Our copies of the child's ends are closed, so both reads reach the end.
  EXPECT_EQ(run.output->fileHandleForWriting()->fileDescriptor(), -1);
  // `pwd -P` prints the path with symbolic links resolved, so the expected path is resolved too.
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(folder.path().c_str(), resolved), nullptr);
  EXPECT_EQ(text(run.output->fileHandleForReading()->readDataToEndOfFile()),
            std::string("zero; rm -rf /|it's one|hello there|") + resolved + "|");
  // Reading this stream second is fine because "oops" fits in the pipe's buffer, so the child
  // cannot block on it while stdout is drained.
  EXPECT_EQ(text(run.error->fileHandleForReading()->readDataToEndOfFile()), "oops");
  EXPECT_EQ(run.wait(), std::make_pair(3, ProcessTerminationReason::exit));
}

TEST(Process, AChildStartsWithDefaultSigpipeAndNoBlockedSignalsWhileWeIgnoreIt) {
  auto process = Process::make();
  auto output = Pipe::make();
  process->setExecutableURL(URL::fileURLWithPath("/bin/cat"));
  // /proc/self refers to the process that opens it, so cat prints its own signal state as the
  // spawn left it.
  process->setArguments({"/proc/self/status"});
  process->setStandardOutput(output);
  process->launch();
  std::istringstream status(text(output->fileHandleForReading()->readDataToEndOfFile()));
  // The masks keep signal n in bit n - 1; with SIGPIPE as 13 that is bit 12, or 0x1000.
  const unsigned long long sigpipeBit = 1ull << (SIGPIPE - 1);
  int seen = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
      ++seen;
      // Both labels are seven characters long, and the hexadecimal mask follows them.
      EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & sigpipeBit, 0u) << line;
      // The blocked mask must be entirely empty. For ignored signals only SIGPIPE is checked,
      // since others may be inherited from whatever started the tests.
      if (line.rfind("SigBlk:", 0) == 0) {
        EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16), 0u) << line;
      }
    }
  }
  // Without this count, a status text lacking both lines would pass unchecked.
  EXPECT_EQ(seen, 2);
  struct sigaction ours {};
  // A null new action only queries, so the disposition set by launch() is left alone.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &ours), 0);
  EXPECT_EQ(ours.sa_handler, SIG_IGN);
}

TEST(Process, SignalsEndTheChildWithTheUncaughtSignalReason) {
  {
    // exec puts sleep in the shell's place under the same pid, so SIGTERM reaches sleep itself and
    // no grandchild stays behind holding the pipes.
    ShellRun run("echo ready; exec sleep 30");
    run.process->launch();
    // Blocks until the child has written, so the signal below meets a child known to be running.
    EXPECT_EQ(text(run.output->fileHandleForReading()->availableData()), "ready\n");
    EXPECT_TRUE(run.process->isRunning());
    run.process->terminate();
    EXPECT_EQ(run.wait(), std::make_pair(SIGTERM, ProcessTerminationReason::uncaughtSignal));
    run.process->terminate();  // after the exit: nothing
  }
  {
    // "ready" is printed after the trap is set, so terminate() cannot arrive before the shell
    // ignores TERM. The final status, SIGKILL and not SIGTERM, shows that the first signal was
    // ignored.
    ShellRun run("trap '' TERM; echo ready; while :; do sleep 1; done");
    run.process->launch();
    EXPECT_EQ(text(run.output->fileHandleForReading()->availableData()), "ready\n");
    run.process->terminate();  // ignored by the child
    run.process->kill();
    EXPECT_EQ(run.wait(), std::make_pair(SIGKILL, ProcessTerminationReason::uncaughtSignal));
    run.process->kill();  // after the exit: nothing
  }
  {
    // The shell kills itself, so the reason must come from the wait status and not from a signal
    // sent through Process.
    ShellRun run("kill -KILL $$");
    run.process->launch();
    EXPECT_EQ(run.wait(), std::make_pair(SIGKILL, ProcessTerminationReason::uncaughtSignal));
  }
}

TEST(Process, LaunchFailuresAreErrorsOfThePosixDomain) {
  testing::TemporaryDirectory folder;
  const std::string plainFile = (folder.path() / "plain").string();
  std::ofstream(plainFile) << "not a program";
  ::chmod(plainFile.c_str(), 0644);
  struct Case {
    const char* name;
    std::optional<URL> executable;
    std::optional<URL> directory;
    int error;
  };
  // The first three cases fail inside posix_spawn; the last two are rejected by launch() before it
  // spawns anything.
  const Case cases[] = {
      {"missing executable", URL::fileURLWithPath("/no/such/program"), std::nullopt, ENOENT},
      {"not executable", URL::fileURLWithPath(plainFile), std::nullopt, EACCES},
      {"missing directory", URL::fileURLWithPath("/bin/true"), URL::fileURLWithPath("/no/such/folder"), ENOENT},
      {"no executable", std::nullopt, std::nullopt, EINVAL},
      {"not a file URL", URL::fromString("https://example.com/true"), std::nullopt, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = Process::make();
    auto output = Pipe::make();
    process->setExecutableURL(c.executable);
    process->setCurrentDirectoryURL(c.directory);
    process->setStandardOutput(output);
    bool handlerCalled = false;
    // Capturing a local by reference works because a failed launch starts no exit task that could
    // call the handler later.
    process->setTerminationHandler([&](Process&) { handlerCalled = true; });
    try {
      process->launch();
      ADD_FAILURE() << "launched";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
      EXPECT_EQ(error.code(), c.error);
    }
    // A failed launch must leave the object as if it had not been launched.
    EXPECT_FALSE(process->isRunning());
    EXPECT_EQ(process->processIdentifier(), 0);
    EXPECT_FALSE(handlerCalled);
  }
}

TEST(Process, WaitsOnlyForItsOwnChild) {
  // A child started elsewhere stays for its own waiter to reap.
  ShellRun other("exit 7");
  pid_t unrelated = ::fork();
  // _exit skips the atexit handlers and stdio buffers that the fork copied from the test program.
  if (unrelated == 0) ::_exit(9);
  other.process->launch();
  EXPECT_EQ(other.wait(), std::make_pair(7, ProcessTerminationReason::exit));
  int raw = 0;
  // This child stays a zombie until waited for here. Had Process waited for any child instead of
  // its own pid, it could have reaped this one and the call would fail with ECHILD.
  ASSERT_EQ(::waitpid(unrelated, &raw, 0), unrelated);
  EXPECT_EQ(WEXITSTATUS(raw), 9);
}

TEST(FileHandle, TheReadabilityHandlerSeesEveryByteThenTheEndOnce) {
  auto pipe = Pipe::make();
  std::mutex mutex;
  std::string received;
  int ends = 0;
  std::promise<void> ended;
  pipe->fileHandleForReading()->setReadabilityHandler([&](FileHandle& handle) {
    Data data = handle.availableData();
    std::lock_guard lock(mutex);
    if (data.empty()) {
      // Only the first end fulfils the promise, because a second set_value would throw. A repeated
      // end still shows in the count checked below.
      if (++ends == 1) ended.set_value();
      return;
    }
    received += data.asStringView();
  });
  // A pipe keeps no message boundaries: the handler may see these writes in one call or several,
  // so only the joined bytes are compared.
  pipe->fileHandleForWriting()->write(Data::fromString("first "));
  pipe->fileHandleForWriting()->write(Data::fromString("second"));
  pipe->fileHandleForWriting()->close();
  ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
  // The watch ends once the end was taken.
  for (int i = 0; i < 30000 && pipe->fileHandleForReading()->hasReadabilityHandler(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(pipe->fileHandleForReading()->hasReadabilityHandler());
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, "first second");
  EXPECT_EQ(ends, 1);
}

TEST(FileHandle, ReplacingTheHandlerWhileBytesFlowLosesAndReordersNothing) {
  auto pipe = Pipe::make();
  // Shared with the handlers, which may outlive a failed wait.
  struct Received {
    std::mutex mutex;
    std::string bytes;
  };
  auto received = std::make_shared<Received>();
  auto handler = [received](FileHandle& handle) {
    Data data = handle.availableData();
    std::lock_guard lock(received->mutex);
    received->bytes += data.asStringView();
  };
  std::string expected;
  // Numbered lines are all different, so a lost or swapped piece changes the text.
  for (int line = 0; line < 3000; ++line) expected += std::to_string(line) + "\n";
  pipe->fileHandleForReading()->setReadabilityHandler(handler);
  std::thread writer([&] {
    // Pieces of 7 bytes cut across the lines. The 13890 bytes take 1985 writes, the last of only 2
    // bytes.
    for (std::size_t offset = 0; offset < expected.size(); offset += 7) {
      pipe->fileHandleForWriting()->write(Data::fromString(std::string_view(expected).substr(offset, 7)));
    }
    pipe->fileHandleForWriting()->close();
  });
  // Replaced again and again while reads are in flight, and after the end.
  for (int replacement = 0; replacement < 300; ++replacement) {
    pipe->fileHandleForReading()->setReadabilityHandler(handler);
    // The pause cycles through 0, 50, ... 300 microseconds, so replacements fall at varying
    // moments of a read.
    std::this_thread::sleep_for(std::chrono::microseconds(replacement % 7 * 50));
  }
  writer.join();
  // After the join everything is written and the writing end is closed, so this handler is
  // installed on a stream that can only run to its end.
  pipe->fileHandleForReading()->setReadabilityHandler(handler);
  // The last handler's watch ends once it has taken the end, after every
  // replaced watcher handed over what it had read.
  for (int i = 0; i < 30000 && pipe->fileHandleForReading()->hasReadabilityHandler(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  // Stops here if the watch is still active, since the bytes compared below could then be
  // incomplete.
  ASSERT_FALSE(pipe->fileHandleForReading()->hasReadabilityHandler());
  std::lock_guard lock(received->mutex);
  EXPECT_EQ(received->bytes, expected);
}

TEST(FileHandle, WritingToAPipeWithoutReaderFailsWithEpipe) {
  auto pipe = Pipe::make();
  pipe->fileHandleForReading()->close();
  pipe->fileHandleForReading()->close();  // twice: nothing
  try {
    pipe->fileHandleForWriting()->write(Data::fromString("lost"));
    ADD_FAILURE() << "written";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), EPIPE);
  }
  // No SIGPIPE was left pending on this thread or the process.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
  // Reading from a closed handle must throw; empty data would look like a normal end of the
  // stream.
  EXPECT_THROW(pipe->fileHandleForReading()->availableData(), Error);
}

}  // namespace
}  // namespace platform
