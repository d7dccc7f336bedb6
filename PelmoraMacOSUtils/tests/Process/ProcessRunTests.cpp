/*
 * Runs real child processes through NSTask::run and NSTask::untar and checks what comes back: both
 * output streams on success, or an NSTask::Error with its stage, the output collected so far and
 * the underlying error on failure. Many tests pass a script to runShell, and failingShell turns
 * the thrown error into a value whose fields can be inspected. The cancellation tests hold the run
 * in a Task instead, so that they can cancel it at a known point, fixed by a gate or by a file the
 * child creates.
 */
#include "PelmoraMacOSUtils/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "ProcessTestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::testing::runTask;
using platform::URL;
using NSTask::Error;
using NSTask::Outcome;
using Kind = NSTask::Error::Stage::Kind;

const URL shell = URL::fileURLWithPath("/bin/sh");

// Blocks until the run is over. An error of the run passes through to the caller, which
// failingShell relies on. With the default empty environment the child inherits that of the test
// process.
Outcome runShell(std::string script, std::map<std::string, std::string> environment = {}) {
  return runTask([script, environment]() -> platform::Async<Outcome> {
    std::vector<std::string> arguments{"-c", script};
    Outcome outcome = co_await NSTask::run(shell, arguments, std::nullopt, environment, platform::TaskPriority::medium);
    co_return outcome;
  });
}

/// The error a shell run throws (a failure when it throws none).
Error failingShell(std::string script) {
  try {
    runShell(std::move(script));
  } catch (const Error& error) {
    return error;
  }
  // ADD_FAILURE records the failure without leaving the function, so an error still has to be
  // returned. The caller's own checks then run against this placeholder.
  ADD_FAILURE() << "no NSTask::Error";
  return Error(Error::Stage::unableToStart(), {}, {}, std::nullopt, Log::SourceCodeLocation("", "", 0, 0));
}

TEST(ProcessRunTest, CollectsBothStreamsOfASuccessfulRun) {
  Outcome echoed = runTask([]() -> platform::Async<Outcome> {
    std::vector<std::string> arguments{"hello world"};
    Outcome outcome = co_await NSTask::run(URL::fileURLWithPath("/bin/echo"), arguments, std::nullopt, {},
                                           platform::TaskPriority::high);
    co_return outcome;
  });
  EXPECT_EQ(echoed.stdout(), "hello world\n");
  EXPECT_TRUE(echoed.stderrData.empty());

  // Invalid UTF-8 stays exact in the data and becomes U+FFFD in the text.
  Outcome raw = runShell("printf '\\377ok'; printf 'warn\\n' >&2");
  // The shell's printf writes the octal escape as the single byte 0xFF, so the data is 3 bytes
  // long. The text is 5, because U+FFFD takes three bytes in UTF-8.
  EXPECT_EQ(raw.stdoutData, platform::Data::fromString("\xFFok"));
  EXPECT_EQ(raw.stdout(), "\xEF\xBF\xBDok");
  EXPECT_EQ(raw.stderr(), "warn\n");
}

TEST(ProcessRunTest, MegabytesOnBothStreamsArriveInFullWhateverOrderTheyAreWritten) {
  // Each stream alone overfills a pipe while the other waits to be read.
  Outcome outcome = runShell(
      "yes err | head -c 3000000 >&2; yes out | head -c 5000000; yes err | head -c 1000000 >&2");
  // The sizes are asserted, not just expected, because substr below throws when its offset lies
  // beyond the end of the text.
  ASSERT_EQ(outcome.stdoutData.size(), 5000000u);
  ASSERT_EQ(outcome.stderrData.size(), 4000000u);
  EXPECT_EQ(outcome.stdout().substr(0, 8), "out\nout\n");
  // A line "err\n" has 4 bytes and 3000000 is a multiple of 4, so the first part ends with a whole
  // line. The 8 bytes from offset 2999996 are its last line and the first line of the second part,
  // which shows that the two join without a gap.
  EXPECT_EQ(outcome.stderr().substr(3000000 - 4, 8), "err\nerr\n");
}

TEST(ProcessRunTest, NonZeroExitsAndSignalsGiveTheirStatusReasonAndOutput) {
  testing::LogCapture log;  // the app identity, for the error domain
  Error exited = failingShell("printf out; printf err >&2; exit 3");
  EXPECT_EQ(exited.stage(), Error::Stage::nonZeroTermination(3, NSTask::TerminationReason::exit));
  EXPECT_EQ(exited.failureReason().unredacted(), "Child process terminated in non-zero status");
  ASSERT_TRUE(exited.helpAnchor());
  // The reason appears as its number: 1 for an exit here, 2 for an uncaught signal further down.
  // The log metadata carries the same two numbers.
  EXPECT_EQ(exited.helpAnchor()->unredacted(), "Termination status '3' and reason: '1'");
  EXPECT_FALSE(exited.recoverySuggestion());
  EXPECT_FALSE(exited.underlyingError());
  EXPECT_EQ(exited.stdout(), platform::Data::fromString("out"));
  EXPECT_EQ(exited.stderr(), platform::Data::fromString("err"));
  EXPECT_EQ(exited.location().file(), "PelmoraMacOSUtils/Process");
  EXPECT_EQ(exited.location().function(), "unsafeStop(operation:)");
  EXPECT_EQ(exited.errorCode(), 100000);
  EXPECT_EQ(exited.errorDomain(), "com.example.tests.macos-utils.error");
  auto metadata = platform::cfCast<platform::CFDictionary>(exited.serializeForLogMetadata(false));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(platform::cfCast<platform::CFNumber>(metadata->get("Termination status"))->integerValue(), 3);
  EXPECT_EQ(platform::cfCast<platform::CFNumber>(metadata->get("Termination reason"))->integerValue(), 1);

  // The shell kills itself with a signal it cannot trap. The status is then the signal's number, 9
  // for SIGKILL, and what was printed before is still handed over with the error.
  Error killed = failingShell("printf partial; kill -KILL $$");
  EXPECT_EQ(killed.termination(), std::make_pair(SIGKILL, NSTask::TerminationReason::uncaughtSignal));
  EXPECT_EQ(killed.helpAnchor()->unredacted(), "Termination status '9' and reason: '2'");
  EXPECT_EQ(killed.stdout(), platform::Data::fromString("partial"));
}

TEST(ProcessRunTest, AFailureToCloseAPipesReadingHandleIsOnlyLogged) {
  testing::LogCapture log;
  // A number no open ever hands out: close(2) fails on it with EBADF.
  for (const bool isOutput : {true, false}) {
    auto handle = platform::FileHandle::make(platform::io::FileDescriptor(1 << 30));
    // EIO is passed in as the error of the reading and has to turn up in the record beside the
    // EBADF of the close. Two different errors let the checks below tell them apart.
    NSTask::detail::closeReadingHandle(*handle, isOutput, EIO);
    EXPECT_EQ(handle->fileDescriptor(), -1);
  }
  const auto texts = log.texts();
  // Asserted because the lines below index both records. Their order is that of the loop: stdout
  // first, then stderr.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("Failed to properly close stdout DispatchIO", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("Failed to properly close stderr DispatchIO", 0), 0u) << texts[1];
  for (const auto& text : texts) {
    EXPECT_NE(text.find("Errno: " + std::to_string(EIO)), std::string::npos) << text;
    EXPECT_NE(text.find("Bad file descriptor"), std::string::npos) << text;
  }

  // A run closes both handles without a word.
  runShell("echo out; echo err >&2");
  // Still the two records from the loop above, so the run has added none.
  EXPECT_EQ(log.texts().size(), 2u);
}

TEST(ProcessRunTest, AProgramThatCannotStartIsUnableToStartWithTheLaunchErrorBelow) {
  testing::LogCapture log;
  struct Case {
    const char* name;
    URL executable;
    std::optional<URL> directory;
  };
  const Case cases[] = {
      {"missing program", URL::fileURLWithPath("/no/such/program"), std::nullopt},
      {"missing working directory", URL::fileURLWithPath("/bin/true"), URL::fileURLWithPath("/no/such/folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The case is captured by value, so the coroutine has its own copy of the URLs it hands to
      // the run.
      runTask([c]() -> platform::Async<Outcome> {
        Outcome outcome = co_await NSTask::run(c.executable, {}, c.directory, {}, platform::TaskPriority::low);
        co_return outcome;
      });
      ADD_FAILURE() << "ran";
    } catch (const Error& error) {
      EXPECT_EQ(error.stage(), Error::Stage::unableToStart());
      EXPECT_EQ(error.failureReason().unredacted(), "Child process couldn't be run");
      EXPECT_FALSE(error.helpAnchor());
      EXPECT_FALSE(error.termination());
      EXPECT_TRUE(error.stdout().empty());
      EXPECT_TRUE(error.stderr().empty());
      EXPECT_EQ(error.location().function(), "run(_:arguments:currentDirectory:environment:priority:)");
      ASSERT_TRUE(error.underlyingError());
      // The cast gives a null pointer for an error of another type, hence the assertion before the
      // pointer is used.
      const auto* launch = error.underlyingError()->as<platform::Error>();
      ASSERT_NE(launch, nullptr);
      EXPECT_EQ(launch->domain(), platform::NSPOSIXErrorDomain);
      EXPECT_EQ(launch->code(), ENOENT);
    }
  }
  // The streams closed after the failed launch have nothing to report.
  logger::drainSinkQueue();
  // The message operand is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(log.texts().empty()) << log.texts().front();
}

TEST(ProcessRunTest, TheEnvironmentIsInheritedWhenEmptyAndWholeOtherwise) {
  platform::testing::ScopedEnvironment environment;
  environment.set("TOVEL_PROCESS_TEST", "inherited value");
  EXPECT_EQ(runShell("printf '%s' \"$TOVEL_PROCESS_TEST\"").stdout(), "inherited value");
  Outcome only = runTask([]() -> platform::Async<Outcome> {
    std::map<std::string, std::string> only{{"ONLY", "this one"}};
    // env is run directly, since a shell in between could add variables of its own, such as PWD,
    // and spoil the exact comparison below.
    Outcome outcome = co_await NSTask::run(URL::fileURLWithPath("/usr/bin/env"), {}, std::nullopt, only,
                                           platform::TaskPriority::medium);
    co_return outcome;
  });
  // TOVEL_PROCESS_TEST is still set in this process, so its absence here shows that a non-empty
  // environment replaces the inherited one and is not merged with it.
  EXPECT_EQ(only.stdout(), "ONLY=this one\n");
}

TEST(ProcessRunTest, CancellationBeforeTheCallStartsNothing) {
  platform::testing::TemporaryDirectory folder;
  const std::string marker = (folder.path() / "started").string();
  auto gate = std::make_shared<platform::testing::Gate>();
  platform::Task<Outcome> task([marker, gate]() -> platform::Async<Outcome> {
    // Holds the task back until it has been cancelled. The order below matters: with the gate
    // opened before the cancellation, touch could already be running.
    co_await gate->wait();
    std::vector<std::string> arguments{marker};
    Outcome outcome = co_await NSTask::run(URL::fileURLWithPath("/usr/bin/touch"), arguments, std::nullopt, {},
                                           platform::TaskPriority::medium);
    co_return outcome;
  });
  task.cancel();
  gate->open();
  EXPECT_THROW(platform::MainRunLoop::waitFor(task), platform::CancellationError);
  // touch would have created the file, so its absence shows that no child ran.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunTest, CancellationWhileRunningTerminatesTheChildAndThrowsCancellation) {
  platform::testing::TemporaryDirectory folder;
  const std::string ready = (folder.path() / "ready").string();
  const std::string terminated = (folder.path() / "terminated").string();
  // Exits with 0 on SIGTERM: the cancellation still wins over the outcome.
  const std::string script = "trap 'kill $!; touch " + terminated + "; exit 0' TERM; touch " + ready +
                             "; sleep 30 >/dev/null 2>&1 & wait";
  // The script's sleep runs in the background under wait because a shell runs a trap only after
  // its foreground command ends, while wait is interrupted at once. The sleep's output goes to
  // /dev/null so that it does not hold the run's pipes open.
  platform::Task<Outcome> task([script]() -> platform::Async<Outcome> {
    std::vector<std::string> arguments{"-c", script};
    Outcome outcome = co_await NSTask::run(shell, arguments, std::nullopt, {}, platform::TaskPriority::medium);
    co_return outcome;
  });
  // The script creates this file after it has set its trap, so the cancellation cannot reach a
  // shell that would still die of SIGTERM without leaving its mark.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready); }));
  task.cancel();
  EXPECT_THROW(platform::MainRunLoop::waitFor(task), platform::CancellationError);
  // Checked without polling: the run may throw only after the child has dealt with the signal.
  EXPECT_TRUE(std::filesystem::exists(terminated));
}

TEST(ProcessRunTest, UntarUnpacksAnArchiveAndReportsTarsComplaintAboutAnythingElse) {
  platform::testing::TemporaryDirectory folder;
  std::filesystem::create_directories(folder.path() / "source" / "bin");
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // tar reads it.
  std::ofstream(folder.path() / "source" / "bin" / "node") << "#!/bin/sh\n";
  std::filesystem::create_directories(folder.path() / "runtime");
  const std::string archive = (folder.path() / "node.tar").string();
  // Changing into the folder first makes the archive's entries relative, starting with "bin", so
  // they unpack directly below the destination.
  runShell("cd '" + (folder.path() / "source").string() + "' && /usr/bin/tar -cf '" + archive + "' bin");

  // Capturing by reference works here because runTask returns only after the coroutine has
  // finished.
  Outcome unpacked = runTask([&]() -> platform::Async<Outcome> {
    Outcome outcome = co_await NSTask::untar(URL::fileURLWithPath(archive),
                                             URL::fileURLWithPath((folder.path() / "runtime").string()));
    co_return outcome;
  });
  EXPECT_NE(unpacked.stdout().find("bin/node"), std::string::npos) << unpacked.stdout();
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "runtime" / "bin" / "node"));

  const std::string notAnArchive = (folder.path() / "notes.txt").string();
  std::ofstream(notAnArchive) << "just some text, certainly not a tar archive\n";
  try {
    runTask([&]() -> platform::Async<Outcome> {
      Outcome outcome = co_await NSTask::untar(URL::fileURLWithPath(notAnArchive),
                                               URL::fileURLWithPath((folder.path() / "runtime").string()));
      co_return outcome;
    });
    ADD_FAILURE() << "unpacked";
  } catch (const Error& error) {
    // Only the kind is compared, which leaves the exact exit status of tar open. For the same
    // reason just the word "tar" is looked for in its complaint, as the wording differs between
    // implementations.
    EXPECT_EQ(error.stage().kind(), Kind::nonZeroTermination);
    EXPECT_NE(std::string(error.stderr().asStringView()).find("tar"), std::string::npos);
  }
}

}  // namespace
}  // namespace pelmora
