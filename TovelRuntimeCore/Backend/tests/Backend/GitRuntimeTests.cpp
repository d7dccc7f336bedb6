/*
 * Exercises how a git executable is chosen and installed, using small shell scripts in place of
 * real git programs. The choice runs from a system git, exposed through a link, to a managed
 * payload, then to a shim that forwards to the payload once it exists. Helpers build payload
 * archives whose size and digest are taken from the finished file, so a test can break one pin at
 * a time. The selection, the pins and the install task belong to the process, so the fixture
 * resets them around each test and waits for a running install before its folder goes away.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppModel/AppModelFixtures.hpp"
#include "Backend/GitRuntimeInternal.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "TovelRuntimeCore/Backend/GitRuntime.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/LoopbackServer.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using Kind = GitRuntime::RuntimeError::Kind;
using platform::OSLogType;
using platform::testing::LoopbackServer;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;

const std::string payloadVersion(GitRuntime::managedGitPayloadVersion);

// A file that cannot be opened reads as empty text rather than raising an error, so a missing file
// shows up as a failed comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set after writing and replaces the old one, so the umask has no influence on it.
void writeExecutable(const fs::path& path, const std::string& script) {
  writeFile(path, script);
  fs::permissions(path, static_cast<fs::perms>(0755), fs::perm_options::replace);
}

// A status of -1 means that the shell could not be started or was ended by a signal.
struct ShellRun {
  int status = -1;
  std::string output;
};

/// Runs `command` through the shell; output is standard output and error.
ShellRun shell(const std::string& command) {
  ShellRun run;
  // The redirection is appended as text, so in a compound command line it covers only the last
  // command.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to the end of the output before pclose; a command with much output would otherwise block
  // on a full pipe while being waited for.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

/// Writes a managed git payload ("git-runtime/bin/git" answering with its
/// arguments, and the version file) into `folder`.
void writePayload(const fs::path& folder, const std::optional<std::string>& version = payloadVersion,
                  const std::string& name = "managed") {
  // `$*` joins the arguments with spaces, so the output does not show where one argument ended.
  // Called with no arguments, the script prints "managed git " with a trailing space.
  writeExecutable(folder / "git-runtime" / "bin" / "git", "#!/bin/sh\necho \"" + name + " git $*\"\n");
  // The version is surrounded by whitespace on purpose: tests that accept this payload also
  // require the reader to ignore it. Passing nullopt leaves the file out, which makes the payload
  // incomplete.
  if (version) writeFile(folder / "git-runtime" / ".tovel-git-version", "\n " + *version + "\n");
}

/// A gzip-compressed tar archive of a payload, with its pins.
struct Archive {
  fs::path path;
  GitRuntime::ManagedArtifact artifact;
};

// Size and digest are computed from the finished archive, so the returned pins match it whatever
// tar wrote. A test that needs a mismatch changes a copy of them.
Archive makeArchive(const fs::path& folder, const std::optional<std::string>& version = payloadVersion) {
  const fs::path content = folder / "content";
  writePayload(content, version);
  Archive archive;
  archive.path = folder / "git.tar.gz";
  // `-C` makes "git-runtime" the top-level entry of the archive, with no trace of the sandbox
  // path.
  EXPECT_EQ(shell("/usr/bin/tar -czf '" + archive.path.string() + "' -C '" + content.string() + "' git-runtime").status, 0);
  archive.artifact.size = static_cast<std::int64_t>(fs::file_size(archive.path));
  archive.artifact.sha256 = GitRuntime::sha256(archive.path);
  // The reserved ".invalid" domain does not resolve, so a test that names a local archive cannot
  // quietly succeed by downloading.
  archive.artifact.assetHost = "https://assets.invalid";
  return archive;
}

/// The outcome of one install.
struct InstallOutcome {
  // `git` is set only on success. `kind` stays empty for errors other than RuntimeError, and then
  // `message` alone tells what happened.
  std::optional<fs::path> git;
  std::optional<Kind> kind;
  std::string message;
};

// Calls the installer directly instead of through prepare(), so one test can install several times
// despite the limit of one background install per process. Errors are turned into values inside
// the coroutine, which lets the caller compare the kind and the message.
InstallOutcome install() {
  return platform::testing::runTask([]() -> platform::Async<InstallOutcome> {
    InstallOutcome outcome;
    try {
      outcome.git = co_await gitruntime::installManagedRuntime();
    } catch (const GitRuntime::RuntimeError& error) {
      // The kind is kept only in this handler; the general one below has nothing but the text.
      outcome.kind = error.kind();
      outcome.message = error.what();
    } catch (const std::exception& error) {
      outcome.message = error.what();
    }
    co_return outcome;
  });
}

TEST(GitRuntimeTexts, QuotingCandidatesErrorsAndArtifactURL) {
  EXPECT_EQ(GitRuntime::shellSingleQuoted("/a b/c"), "'/a b/c'");
  // A quote cannot be escaped inside single quotes, so the quoted text is closed, a double-quoted
  // quote is added and the quoting starts again.
  EXPECT_EQ(GitRuntime::shellSingleQuoted("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(GitRuntime::shellSingleQuoted(""), "''");

  // Holds blank entries, a trailing slash and a repeated folder. The result drops the blanks and
  // the second /x/bin, turns "/y/bin/" into /y/bin/git, and does not add /usr/local/bin again from
  // the fixed folders, since PATH already named it.
  const std::optional<std::string> path = "/x/bin::/y/bin/:/x/bin:/usr/local/bin:/usr/bin:";
  EXPECT_EQ(GitRuntime::systemCandidatePaths(path, false),
            (std::vector<std::string>{"/x/bin/git", "/y/bin/git", "/usr/local/bin/git", "/opt/homebrew/bin/git",
                                      "/opt/local/bin/git"}));
  // With the flag set, /usr/bin/git keeps its place from PATH, ahead of the fixed folders; without
  // it the entry is left out although PATH names it.
  EXPECT_EQ(GitRuntime::systemCandidatePaths(path, true),
            (std::vector<std::string>{"/x/bin/git", "/y/bin/git", "/usr/local/bin/git", "/usr/bin/git",
                                      "/opt/homebrew/bin/git", "/opt/local/bin/git"}));
  // Without a PATH only the fixed folders remain, and /usr/bin/git comes last.
  EXPECT_EQ(GitRuntime::systemCandidatePaths(std::nullopt, true),
            (std::vector<std::string>{"/opt/homebrew/bin/git", "/usr/local/bin/git", "/opt/local/bin/git",
                                      "/usr/bin/git"}));
  EXPECT_EQ(GitRuntime::systemCandidatePaths("/a/./b/../c", false).front(), "/a/c/git");
  // Entries the working folder would resolve are never searched.
  EXPECT_EQ(GitRuntime::systemCandidatePaths("bin:./tools:../x:.:/x/bin", false).front(), "/x/bin/git");

  // Time limits print with at least one decimal, so 60 reads "60.0", while 0.25 keeps both of its
  // digits. A received size of -1 is printed as it stands.
  const std::vector<std::pair<GitRuntime::RuntimeError, std::string>> errors{
      {GitRuntime::RuntimeError::unexpectedHTTPStatus(404), "The Git runtime download returned HTTP 404."},
      {GitRuntime::RuntimeError::unexpectedSize(1234567, -1),
       "The Git runtime download size did not match (expected 1234567, received -1)."},
      {GitRuntime::RuntimeError::checksumMismatch("aa", "bb"),
       "The Git runtime checksum did not match (expected aa, received bb)."},
      {GitRuntime::RuntimeError::commandFailed("/usr/bin/tar", 2), "/usr/bin/tar exited with status 2."},
      {GitRuntime::RuntimeError::commandTimedOut("/g", 5.0), "/g did not finish within 5.0 seconds."},
      {GitRuntime::RuntimeError::commandTimedOut("/g", 60), "/g did not finish within 60.0 seconds."},
      {GitRuntime::RuntimeError::commandTimedOut("/g", 0.25), "/g did not finish within 0.25 seconds."},
      {GitRuntime::RuntimeError::invalidDownloadURL(), "The Git runtime download URL is invalid."},
      {GitRuntime::RuntimeError::invalidArchive(), "The extracted Git runtime is incomplete."},
  };
  for (const auto& [error, text] : errors) EXPECT_EQ(std::string(error.what()), text);

  // Sixty-four lowercase hexadecimal digits, the one form accepted here; the digest becomes part
  // of the artifact's file name.
  const std::string digest(64, 'a');
  GitRuntime::setManagedArtifact(GitRuntime::ManagedArtifact{12, digest, "https://assets.example"});
  EXPECT_EQ(GitRuntime::managedGitArtifactURLString(),
            "https://assets.example/tovel-misc-assets/git/2.55.0-tovel.2/git-2.55.0-tovel.2-" +
                std::string(GitRuntime::managedGitArtifactPlatform()) + "-" + digest + ".tar.gz");
  // Each digest breaks one rule: uppercase letters, one digit too few, and a letter that is not
  // hexadecimal.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(64, 'g')}) {
    EXPECT_THROW(GitRuntime::setManagedArtifact(GitRuntime::ManagedArtifact{12, bad, "https://h"}),
                 std::invalid_argument);
  }
  EXPECT_THROW(GitRuntime::setManagedArtifact(GitRuntime::ManagedArtifact{-1, digest, "https://h"}),
               std::invalid_argument);
  // The pins outlive the test, so they are cleared for the tests that follow in this process;
  // without pins there is no URL either.
  GitRuntime::setManagedArtifact(std::nullopt);
  EXPECT_EQ(GitRuntime::managedGitArtifactURLString(), std::nullopt);
}

TEST(GitRuntimeDigest, ReadsTheWholeFileInChunks) {
  TemporaryDirectory dir;
  writeFile(dir / "empty", "");
  writeFile(dir / "abc", "abc");
  EXPECT_EQ(GitRuntime::sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(GitRuntime::sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The text ends a few bytes past 3 MiB, so a reader working in 1 MiB blocks must also handle a
  // short last one. The rising numbers keep the blocks different, so a skipped, repeated or
  // swapped block changes the digest.
  std::string big;
  for (int i = 0; big.size() < 3 * 1048576 + 17; ++i) big += std::to_string(i) + ",";
  writeFile(dir / "big", big);
  const ShellRun reference = shell("sha256sum '" + (dir / "big").string() + "'");
  // sha256sum prints the file name after the digest, so only the first 64 characters are compared.
  EXPECT_EQ(GitRuntime::sha256(dir / "big"), reference.output.substr(0, 64));
  EXPECT_THROW(GitRuntime::sha256(dir / "missing"), std::system_error);
}

TEST(GitRuntimeCommands, StatusesAndTimeLimits) {
  TemporaryDirectory dir;
  // Writes to both output streams, to show that output alone does not make a command fail.
  writeExecutable(dir / "ok", "#!/bin/sh\necho chatter; echo noise >&2; exit 0\n");
  writeExecutable(dir / "fails", "#!/bin/sh\nexit 3\n");
  // `exec` replaces the shell with sleep, so the signal reaches the sleeping process itself and no
  // child is left behind.
  writeExecutable(dir / "hangs", "#!/bin/sh\nexec sleep 30\n");
  // An ignored SIGTERM stays ignored in the short sleeps as well, so only SIGKILL can end this
  // loop.
  writeExecutable(dir / "stubborn", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");

  EXPECT_NO_THROW(gitruntime::runCommand((dir / "ok").string(), {}, 5));
  try {
    gitruntime::runCommand((dir / "fails").string(), {"a"}, 5);
    ADD_FAILURE() << "no error";
  } catch (const GitRuntime::RuntimeError& error) {
    EXPECT_EQ(error.kind(), Kind::commandFailed);
    EXPECT_EQ(std::string(error.what()), (dir / "fails").string() + " exited with status 3.");
  }
  for (const char* name : {"hangs", "stubborn"}) {
    const auto start = std::chrono::steady_clock::now();
    try {
      gitruntime::runCommand((dir / name).string(), {}, 0.2);
      ADD_FAILURE() << name;
    } catch (const GitRuntime::RuntimeError& error) {
      EXPECT_EQ(error.kind(), Kind::commandTimedOut) << name;
      EXPECT_EQ(std::string(error.what()), (dir / name).string() + " did not finish within 0.2 seconds.");
    }
    // For "stubborn" about 1.2 seconds are expected, 0.2 for the limit and 1 until the kill, so
    // 2.5 leaves room for a slow machine. "hangs" must end within 1 second, which shows that
    // SIGTERM was enough.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // SIGTERM ends the first; the second ignores it and is killed a second later.
    EXPECT_LT(elapsed, std::chrono::milliseconds(std::string(name) == "hangs" ? 1000 : 2500)) << name;
  }
  // A program that cannot be started must raise some error; which one is left open.
  EXPECT_ANY_THROW(gitruntime::runCommand((dir / "missing").string(), {}, 1));
}

/// A main application (or another app) with its support folder, temporary
/// folder and log in a temporary directory.
class GitRuntimeTest : public ::testing::Test {
 protected:
  // The old main application is saved in the initializer list, before the body overwrites it.
  explicit GitRuntimeTest(const std::string& identity = "app.tovel.macos.main")
      : savedMainApp_(pelmora::ReverseDNS::unsafeMainApp), bundle_(dir_.path(), identity) {
    fs::create_directories(dir_ / "tmp");
    environment_.set("XDG_DATA_HOME", (dir_ / "data").string());
    environment_.set("TMPDIR", (dir_ / "tmp").string());
    // A value inherited from the developer's shell would make installs read that archive instead
    // of the one under test.
    environment_.unset("TOVEL_GIT_RUNTIME_ARCHIVE_PATH");
    // The main application is the same for every identity, so a fixture built with another
    // identifier runs as a different app.
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    reset();
  }
  // A background install may still be running when the test body ends. It has to finish first, or
  // it would go on writing into a folder that is being removed and read pins that belong to the
  // next test.
  ~GitRuntimeTest() override {
    if (auto task = gitruntime::installTask()) platform::MainRunLoop::waitFor(*task);
    reset();
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
  }
  // Clears all three pieces of process-wide state: the mark that an install was started, the
  // selected executable and the pins. It runs before and after each test, so neither a predecessor
  // nor a successor is affected.
  static void reset() {
    gitruntime::resetInstallStarted();
    gitruntime::resetSelection();
    GitRuntime::setManagedArtifact(std::nullopt);
  }

  // Asked for anew on each call, because the location follows the environment that the constructor
  // sets.
  fs::path root() const { return GitRuntime::gitRootURL(); }
  fs::path shim() const { return root() / "shim" / "bin" / "git"; }
  fs::path managed() const { return root() / "runtime" / "git-runtime" / "bin" / "git"; }
  // Passed to prepare() as its finder, so the outcome does not depend on whether this machine has
  // git.
  static std::optional<fs::path> noSystemGit() { return std::nullopt; }
  // The ASSERT leaves only this helper; a test that calls it goes on after a missing task, with
  // the failure recorded.
  void awaitInstall() {
    auto task = gitruntime::installTask();
    ASSERT_TRUE(task);
    platform::MainRunLoop::waitFor(*task);
  }
  // Counts the direct entries of the private TMPDIR. Zero after an install means that no download
  // or unpacked copy was left there, on success or on failure.
  std::size_t temporaryEntries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_ / "tmp"), fs::directory_iterator()));
  }
  // The git root must exist, since iterating a missing folder throws; the callers have put a
  // payload there first.
  std::vector<std::string> stagingEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) {
      // The dash matters: it selects the staging folders and passes over the plain "installing"
      // file that the shim reads.
      if (entry.path().filename().string().starts_with("installing-")) names.push_back(entry.path().string());
    }
    return names;
  }
  // `message` must begin the record's text, while `detail` may stand anywhere in it; leaving
  // `detail` out accepts any record with that beginning.
  bool hasRecord(OSLogType type, const std::string& message, const std::string& detail = "") const {
    for (const auto& record : log_.records()) {
      if (record.category == "macos-app" && record.type == type && record.text.starts_with(message) &&
          record.text.find(detail) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Declared first because the bundle is built from its path. Members are destroyed in reverse
  // order, so the folder also outlives everything placed in it.
  TemporaryDirectory dir_;
  ScopedEnvironment environment_;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
  ScopedMainBundle bundle_;
  pelmora::testing::LogCapture log_;
};

// Runs with an identifier other than the main application's, and otherwise in the same
// surroundings.
class GitRuntimeStoreApp : public GitRuntimeTest {
 protected:
  GitRuntimeStoreApp() : GitRuntimeTest("app.tovel.macos.notes") {}
};

TEST_F(GitRuntimeTest, SystemGitIsFoundProbedAndLinked) {
  const fs::path bin = dir_ / "bin";
  // Each folder is one case: "a" cannot be executed, "b" runs but exits with 1, "c" works, and "d"
  // is a link to /usr/bin/git.
  writeFile(bin / "a" / "git", "#!/bin/sh\nexit 0\n");  // not executable
  writeExecutable(bin / "b" / "git", "#!/bin/sh\nexit 1\n");
  writeExecutable(bin / "c" / "git", "#!/bin/sh\necho 'git version 2'\n");
  fs::create_directories(bin / "d");
  fs::create_symlink("/usr/bin/git", bin / "d" / "git");
  // "d" stands before "c", so the flag alone decides the winner: refused, the search moves on to
  // "c"; allowed, it stops at "d".
  const std::string path = (bin / "a").string() + ":" + (bin / "b").string() + ":" + (bin / "d").string() + ":" +
                           (bin / "c").string();

  // A link to /usr/bin/git counts exactly when /usr/bin/git may be used.
  EXPECT_EQ(gitruntime::findSystemGit(path, false, {}), bin / "c" / "git");
  if (fs::exists("/usr/bin/git")) {
    EXPECT_EQ(gitruntime::findSystemGit(path, true, {}), bin / "d" / "git");
  }
  EXPECT_EQ(gitruntime::findSystemGit((bin / "a").string(), false, {}), std::nullopt);
  EXPECT_TRUE(gitruntime::appleGitAvailable());

  gitruntime::prepare([&] { return std::optional<fs::path>(bin / "c" / "git"); });
  const fs::path link = root() / "system" / "bin" / "git";
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), link);
  EXPECT_EQ(GitRuntime::binDirectoryURL(), link.parent_path());
  EXPECT_EQ(fs::read_symlink(link), bin / "c" / "git");
  // The folder holds the link and nothing else, so adding it to a PATH exposes no other tool.
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(hasRecord(OSLogType::info, "Using system Git", "path: " + (bin / "c" / "git").string()));
  // A usable system git makes the managed one unnecessary, so no install is started.
  EXPECT_FALSE(gitruntime::installTask());

  // A link to the same git stays; one pointing elsewhere is replaced.
  struct stat before {};
  // lstat examines the link itself; stat would follow it to the target and could not tell a kept
  // link from a new one with the same target. An unchanged inode shows that the link was left in
  // place.
  ASSERT_EQ(::lstat(link.c_str(), &before), 0);
  EXPECT_EQ(gitruntime::exposeSystemGit(bin / "c" / "git"), link);
  struct stat after {};
  ASSERT_EQ(::lstat(link.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  gitruntime::exposeSystemGit(bin / "b" / "git");
  EXPECT_EQ(fs::read_symlink(link), bin / "b" / "git");

  // A git root that cannot hold the link: the failure is logged and the
  // next choice is taken.
  fs::remove_all(root() / "system");
  writeFile(root() / "system", "in the way");
  gitruntime::prepare([&] { return std::optional<fs::path>(bin / "c" / "git"); });
  EXPECT_TRUE(hasRecord(OSLogType::default_, "Could not expose system Git through the isolated tool directory"));
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), shim());
}

TEST_F(GitRuntimeTest, TheSystemsOwnGitCountsWhenItRuns) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "this machine has no /usr/bin/git";
  // Narrows the search to the system folders, so a git elsewhere on the developer's PATH cannot be
  // chosen first.
  environment_.set("PATH", "/usr/bin:/bin");
  // Uses the real finder, unlike the tests that pass a closure to the internal prepare().
  GitRuntime::prepare();
  const fs::path link = root() / "system" / "bin" / "git";
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), link);
  EXPECT_EQ(fs::read_symlink(link), "/usr/bin/git");
  // Runs git through the link, which shows that it also works when called by that path.
  EXPECT_TRUE(shell("'" + link.string() + "' --version").output.starts_with("git version"));
  EXPECT_FALSE(gitruntime::installTask());
}

TEST_F(GitRuntimeTest, TheShimRunsTheManagedGitOrFailsAtOnce) {
  gitruntime::writeShim(shim(), std::nullopt);
  EXPECT_EQ(readText(shim()), gitruntime::shimScript(std::nullopt));
  EXPECT_EQ(fs::status(shim()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  const std::string run = "'" + shim().string() + "' --version";

  struct Case {
    const char* name;
    std::optional<std::string> installing;
  };
  // None of these cases names a living installer, so the shim has nothing to wait for. The last
  // number lies far above the process ids that systems hand out.
  for (const Case& c : {Case{"no installing file", std::nullopt}, Case{"not a number", "12a"},
                        Case{"empty", ""}, Case{"dead process", "999999999"}}) {
    if (c.installing) writeFile(root() / "installing", *c.installing);
    const auto start = std::chrono::steady_clock::now();
    const ShellRun result = shell(run);
    // 127 is the status shells use for a command that was not found, so callers see git as absent
    // rather than as failing.
    EXPECT_EQ(result.status, 127) << c.name;
    EXPECT_EQ(result.output, "Git is not ready yet. Keep Tovel online and try again in a moment.\n") << c.name;
    // The time limit separates giving up at once from entering the wait loop, which would end with
    // the same message.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    fs::remove(root() / "installing");
  }

  // The shim looks for the payload each time it runs, so the script written earlier starts
  // forwarding without being rewritten.
  writePayload(root() / "runtime");
  EXPECT_EQ(shell(run + " 'a b'").output, "managed git --version a b\n");
}

TEST_F(GitRuntimeTest, TheShimWaitsWhileTheInstallerLives) {
  gitruntime::writeShim(shim(), std::nullopt);
  // This process's own id names an installer that is certainly alive, which keeps the shim
  // waiting.
  writeFile(root() / "installing", std::to_string(::getpid()));
  // The shell call below blocks this thread, so the payload has to arrive from another one. It is
  // built elsewhere and renamed into place, so the shim finds either no payload or a complete one.
  // The 400 milliseconds give the shim time to start waiting first.
  std::thread installer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    writePayload(dir_ / "staged");
    fs::create_directories(root() / "runtime");
    fs::rename(dir_ / "staged" / "git-runtime", root() / "runtime" / "git-runtime");
  });
  const ShellRun result = shell("'" + shim().string() + "' status");
  installer.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "managed git status\n");
}

TEST_F(GitRuntimeTest, TheTemporaryShimNamesItsRootQuoted) {
  // The apostrophe would end a plainly quoted string early and break the script's assignment.
  const fs::path otherRoot = dir_ / "it's root";
  const std::string script = gitruntime::shimScript(otherRoot);
  std::vector<std::string> lines;
  std::stringstream stream(script);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // An ASSERT, since the checks below index into the lines and would read past the end of a
  // shorter script.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[1], "git_root=" + GitRuntime::shellSingleQuoted(otherRoot.string()));
  EXPECT_NE(lines[1].find("'\"'\"'"), std::string::npos);
  EXPECT_EQ(lines[9], "while [ \"$attempts\" -lt 1500 ]; do");
  EXPECT_NE(script.back(), '\n');
  // Without a given root the script finds it from its own place: root/shim/bin/git lies in
  // root/shim/bin, and two folders up is root. Clearing CDPATH keeps `cd` from going elsewhere or
  // printing a path into the result.
  EXPECT_TRUE(gitruntime::shimScript(std::nullopt)
                  .starts_with("#!/bin/sh\ngit_root=$(CDPATH= cd -- \"$(dirname -- \"$0\")/../..\" && pwd)\n"
                               "run_managed_git_if_ready() {\n"));
  EXPECT_TRUE(gitruntime::shimScript(std::nullopt)
                  .ends_with("\nrun_managed_git_if_ready \"$@\"\necho \"Git is not ready yet. Keep Tovel online and "
                             "try again in a moment.\" >&2\nexit 127"));

  const fs::path temporary = gitruntime::temporaryShimURL();
  // The process id in the folder name keeps processes that run at the same time from sharing one
  // shim.
  EXPECT_EQ(temporary, dir_ / "tmp" / ("app.tovel.macos.main-git-shim-" + std::to_string(::getpid())) / "bin" / "git");
  // This shim lies outside the git root, where the relative lookup would go wrong, so it gets the
  // root written into it.
  gitruntime::writeShim(temporary, otherRoot);
  writePayload(otherRoot / "runtime");
  EXPECT_EQ(shell("'" + temporary.string() + "' x").output, "managed git x\n");
}

TEST_F(GitRuntimeTest, RewritingTheShimKeepsAnEqualFileAndRepairsItsMode) {
  gitruntime::writeShim(shim(), std::nullopt);
  struct stat first {};
  ASSERT_EQ(::stat(shim().c_str(), &first), 0);
  // Damages only the mode. The same inode afterwards shows that the file was not replaced, and the
  // mode shows that it was still repaired.
  fs::permissions(shim(), static_cast<fs::perms>(0600), fs::perm_options::replace);
  gitruntime::writeShim(shim(), std::nullopt);
  struct stat second {};
  ASSERT_EQ(::stat(shim().c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  // The mask drops the file type bits from st_mode and keeps the permission and special bits.
  EXPECT_EQ(second.st_mode & 07777, 0755u);

  // Different text must be overwritten, even though a file is already in place.
  writeFile(shim(), "#!/bin/sh\nexit 0\n");
  gitruntime::writeShim(shim(), std::nullopt);
  EXPECT_EQ(readText(shim()), gitruntime::shimScript(std::nullopt));
}

TEST_F(GitRuntimeTest, ShimFailuresFallBackToTheTemporaryShimThenToNothing) {
  // A plain file where a folder is needed makes creating the shim fail, without relying on
  // permissions that root would ignore.
  writeFile(root() / "shim", "in the way");
  gitruntime::prepare(noSystemGit);
  const fs::path temporary = gitruntime::temporaryShimURL();
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), temporary);
  EXPECT_EQ(readText(temporary), gitruntime::shimScript(root()));
  EXPECT_TRUE(hasRecord(OSLogType::default_, "Could not create the Git fallback shim in Application Support"));
  // Lets the install started by the first prepare() end before the folders are changed again.
  awaitInstall();

  // Two parents up from the executable is the folder named after the process; a plain file in its
  // place blocks the second fallback too.
  fs::remove_all(temporary.parent_path().parent_path());
  writeFile(temporary.parent_path().parent_path(), "in the way");
  gitruntime::prepare(noSystemGit);
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), std::nullopt);
  EXPECT_EQ(GitRuntime::binDirectoryURL(), std::nullopt);
  EXPECT_TRUE(hasRecord(OSLogType::error, "Could not create a no-prompt Git fallback shim"));
}

TEST_F(GitRuntimeTest, WithoutAPublishedArchiveTheShimStaysAndTheInstallFails) {
  gitruntime::prepare(noSystemGit);
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), shim());
  awaitInstall();
  EXPECT_TRUE(hasRecord(OSLogType::default_, "Could not install the optional Git runtime",
                        "No Git runtime archive is published for this platform."));
  // The "installing" file must go after a failure as well, or the shim would keep waiting for as
  // long as this process lives.
  EXPECT_FALSE(fs::exists(root() / "installing"));
  EXPECT_FALSE(fs::exists(root() / "runtime"));
  // One install per process.
  gitruntime::prepare(noSystemGit);
  EXPECT_FALSE(hasRecord(OSLogType::info, "Tovel-managed Git is ready"));
  // A direct call gives the kind of the error, which the log record above shows only as text.
  EXPECT_EQ(install().kind, Kind::artifactUnavailable);
}

TEST_F(GitRuntimeTest, TheMainApplicationInstallsALocalArchiveThatMatchesItsPins) {
  const Archive archive = makeArchive(dir_ / "archive");
  GitRuntime::setManagedArtifact(archive.artifact);
  environment_.set("TOVEL_GIT_RUNTIME_ARCHIVE_PATH", archive.path.string());
  // An outdated payload must not be selected; it has to give way to the new one.
  writeFile(root() / "runtime" / "git-runtime" / ".tovel-git-version", "1.0.0");  // an older payload

  gitruntime::prepare(noSystemGit);
  // The selection stays on the shim while the install runs. The shim then forwards to the new
  // payload, so git works without a second selection.
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), shim());
  awaitInstall();
  EXPECT_TRUE(hasRecord(OSLogType::info, "Tovel-managed Git is ready", "path: " + managed().string()));
  EXPECT_EQ(shell("'" + shim().string() + "' --version").output, "managed git --version\n");
  EXPECT_FALSE(fs::exists(root() / "installing"));
  EXPECT_TRUE(stagingEntries().empty());
  EXPECT_EQ(temporaryEntries(), 0u);
  // The named archive is an input that belongs to whoever supplied it, so the install must leave
  // it in place.
  EXPECT_TRUE(fs::exists(archive.path));

  // The next launch of any app takes it directly.
  gitruntime::resetInstallStarted();
  gitruntime::prepare(noSystemGit);
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), managed());
  EXPECT_EQ(GitRuntime::binDirectoryURL(), managed().parent_path());
  EXPECT_TRUE(hasRecord(OSLogType::info, "Using Tovel-managed Git", "path: " + managed().string()));
  EXPECT_FALSE(gitruntime::installTask());
}

TEST_F(GitRuntimeTest, ArchivesThatDoNotMatchArePutAsideBeforeUnpacking) {
  const Archive good = makeArchive(dir_ / "good");
  const Archive noVersion = makeArchive(dir_ / "no-version", std::nullopt);
  const Archive oldVersion = makeArchive(dir_ / "old-version", "2.0.0");
  // A working payload with its own name is already installed, so each failed attempt can be
  // checked for leaving it untouched.
  writePayload(root() / "runtime", payloadVersion, "previous");

  // Both helpers take the artifact by value, so the good pins stay intact for the other cases.
  auto withSize = [](GitRuntime::ManagedArtifact artifact, std::int64_t size) {
    artifact.size = size;
    return artifact;
  };
  auto withDigest = [](GitRuntime::ManagedArtifact artifact, std::string digest) {
    artifact.sha256 = std::move(digest);
    return artifact;
  };
  struct Case {
    const char* name;
    fs::path archive;
    GitRuntime::ManagedArtifact pins;
    Kind kind;
    std::string message;
  };
  const std::string zeros(64, '0');
  // The first two cases break one pin each, size or digest. The last two carry pins that match
  // their own archives, so they pass both checks and are rejected for their unpacked content.
  const std::vector<Case> cases{
      {"wrong size", good.path, withSize(good.artifact, good.artifact.size + 1), Kind::unexpectedSize,
       "The Git runtime download size did not match (expected " + std::to_string(good.artifact.size + 1) +
           ", received " + std::to_string(good.artifact.size) + ")."},
      {"wrong digest", good.path, withDigest(good.artifact, zeros), Kind::checksumMismatch,
       "The Git runtime checksum did not match (expected " + zeros + ", received " + good.artifact.sha256 + ")."},
      {"no version file", noVersion.path, noVersion.artifact, Kind::invalidArchive,
       "The extracted Git runtime is incomplete."},
      {"other version", oldVersion.path, oldVersion.artifact, Kind::invalidArchive,
       "The extracted Git runtime is incomplete."},
  };
  for (const auto& c : cases) {
    GitRuntime::setManagedArtifact(c.pins);
    environment_.set("TOVEL_GIT_RUNTIME_ARCHIVE_PATH", c.archive.string());
    const InstallOutcome outcome = install();
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.message;
    EXPECT_EQ(outcome.message, c.message) << c.name;
    EXPECT_EQ(temporaryEntries(), 0u) << c.name;
    EXPECT_TRUE(stagingEntries().empty()) << c.name;
    // The payload from before the loop still answers; the space before the line break comes from
    // calling it without arguments.
    EXPECT_EQ(shell("'" + managed().string() + "'").output, "previous git \n") << c.name;
  }

  // Only the lack of a result and of leftovers is checked here; the kind of error is left open.
  environment_.set("TOVEL_GIT_RUNTIME_ARCHIVE_PATH", (dir_ / "missing.tar.gz").string());
  EXPECT_FALSE(install().git);
  EXPECT_EQ(temporaryEntries(), 0u);
}

TEST_F(GitRuntimeTest, TheDownloadIsUsedWhenNoLocalArchiveIsNamed) {
  const Archive archive = makeArchive(dir_ / "archive");
  const std::string body = readText(archive.path);
  GitRuntime::ManagedArtifact pins = archive.artifact;
  pins.assetHost = "";
  GitRuntime::setManagedArtifact(pins);
  const std::string expectedPath = *GitRuntime::managedGitArtifactURLString();
  // Serves the archive solely under the path built from the pins and answers 404 to anything else,
  // so a wrongly composed URL cannot pass.
  LoopbackServer server([&](LoopbackServer&, int connection, const std::string& request) {
    if (request.starts_with("GET " + expectedPath + " ")) {
      LoopbackServer::send(connection, LoopbackServer::response(200, body));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(404, "missing"));
    }
  });
  // The host can be pinned only now, because the address is known once the server exists.
  pins.assetHost = server.url("");
  GitRuntime::setManagedArtifact(pins);
  environment_.set("TOVEL_GIT_RUNTIME_ARCHIVE_PATH", "");

  const InstallOutcome outcome = install();
  ASSERT_TRUE(outcome.git) << outcome.message;
  EXPECT_EQ(*outcome.git, managed());
  EXPECT_EQ(temporaryEntries(), 0u);

  // An extra path prefix makes the request miss the one served path, which brings up the 404
  // branch.
  pins.assetHost = server.url("/elsewhere");
  GitRuntime::setManagedArtifact(pins);
  const InstallOutcome missing = install();
  EXPECT_EQ(missing.kind, Kind::unexpectedHTTPStatus);
  EXPECT_EQ(missing.message, "The Git runtime download returned HTTP 404.");
  EXPECT_EQ(temporaryEntries(), 0u);

  pins.assetHost = "not a url";
  GitRuntime::setManagedArtifact(pins);
  EXPECT_EQ(install().kind, Kind::invalidDownloadURL);
}

TEST_F(GitRuntimeStoreApp, OtherAppsUseTheShimAndNeverInstall) {
  const Archive archive = makeArchive(dir_ / "archive");
  // Pins and archive are both valid, so the app's identity is the only thing left that can prevent
  // an install.
  GitRuntime::setManagedArtifact(archive.artifact);
  environment_.set("TOVEL_GIT_RUNTIME_ARCHIVE_PATH", archive.path.string());
  gitruntime::prepare(noSystemGit);
  EXPECT_EQ(GitRuntime::selectedExecutableURL(), shim());
  EXPECT_FALSE(gitruntime::installTask());
  // With no "installing" file the shim reports at once that git is not ready, instead of waiting
  // for an install that this app does not start.
  EXPECT_FALSE(fs::exists(root() / "installing"));
  EXPECT_FALSE(fs::exists(root() / "runtime"));
}

}  // namespace
}  // namespace tovel
