/*
 * Checks that an application whose X display vanishes still ends in an orderly way. The test
 * binary plays both parts: one test starts a private Xvfb, then runs the binary again with an
 * environment variable and a filter that select the other test as its child. The child prints
 * "ready" once its window exists, and only then is the server killed; "terminated" follows after
 * the application's run has returned. The parent reads both words from a pipe and finally checks
 * the exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace TOVEL_UNITY_ID {

// Only its presence is tested, so the value it is given does not matter.
constexpr const char* childVariable = "TOVEL_TEST_DISPLAY_LOSS_CHILD";

/// A process started with its standard output (and, for Xvfb, descriptor 3)
/// on a pipe we read.
struct Spawned {
  // The caller has to reap pid with waitFor and close output, the read end of the pipe.
  pid_t pid = -1;
  int output = -1;
};

Spawned spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              bool outputOnDescriptor3) {
  // Close-on-exec keeps the original ends out of the new process; the duplicate made for
  // descriptor 1 or 3 stays open there.
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], outputOnDescriptor3 ? 3 : 1);
  // The X server's complaints about displays in use are no news.
  if (outputOnDescriptor3) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pointers borrow from the strings in arguments, which outlive the call; posix_spawn takes
  // non-const pointers and needs a null at the end.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  Spawned spawned;
  EXPECT_EQ(posix_spawnp(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  // With the write end closed on this side, reading meets end of file once the new process and its
  // heirs have closed theirs.
  spawned.output = ends[0];
  return spawned;
}

/// Reads `from` until `wanted` appears or it ends, for at most `limit`.
std::string readUntil(int from, const std::string& wanted, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find(wanted) == std::string::npos) {
    // The limit covers the whole call: each poll gets just the time still left, however many
    // pieces arrive.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{from, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const auto got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) break;
    // The whole text is searched again each round, so a word split between two reads is found.
    // Anything read beyond it is returned too.
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

/// Waits for `pid` to end within `limit`; its wait status, or none.
std::optional<int> waitFor(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the process runs. The check comes before the deadline, so it is made
    // at least once.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // A predicate that stays false makes this a 20 ms pause during which this process's own loop
    // keeps turning.
    platform::testing::turnUntil([] { return false; }, std::chrono::milliseconds(20));
  }
}

// The child's part: a window on the display it was given, then the
// application's run until its display is gone.
TEST(GtkDisplayLoss, ChildRunsUntilItsDisplayEnds) {
  if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "runs as the child of LostDisplayTerminatesAsAtLogout";
  auto window = std::make_shared<platform::Window>(platform::CGRect(10, 10, 200, 100), platform::WindowStyleMask::titled);
  window->orderFront();
  ASSERT_TRUE(platform::testing::turnUntil([&] { return platform::gtk::xWindowFor(*window) != 0; }));
  bool willTerminate = false;
  platform::NotificationCenter::defaultCenter()->addObserver(
      platform::NotificationName(platform::NSApplicationWillTerminateNotification), {},
      [&](const platform::Notification&) { willTerminate = true; });
  std::printf("ready\n");
  // Standard output is a pipe here and so fully buffered; without the flush the parent would not
  // see "ready" while run blocks.
  std::fflush(stdout);
  platform::Application::shared()->run();
  EXPECT_TRUE(willTerminate);
  EXPECT_TRUE(platform::gtk::displayLost());
  // Told to the model, never to GTK: the window backend makes no GTK call.
  window->setFrame(platform::CGRect(20, 20, 300, 200), true);
  window->close();
  std::printf("terminated\n");
  std::fflush(stdout);
}

TEST(GtkDisplayLoss, LostDisplayTerminatesAsAtLogout) {
  // A display of the child's own, to end under it.
  const Spawned server = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                               {"PATH=" + std::string(std::getenv("PATH"))}, true);
  // Xvfb picks a free display and writes its number and a newline to descriptor 3, so "99\n"
  // becomes DISPLAY=:99 below.
  const std::string number = readUntil(server.output, "\n", std::chrono::seconds(30));
  ASSERT_FALSE(number.empty());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Finding the text at position 0 is a prefix test; the inherited DISPLAY is dropped so that
    // only the new one counts.
    if (std::string(*entry).rfind("DISPLAY=", 0) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("DISPLAY=:" + number.substr(0, number.find('\n')));
  environment.push_back(std::string(childVariable) + "=1");
  const Spawned child = spawn({"/proc/self/exe", "--gtest_filter=GtkDisplayLoss.ChildRunsUntilItsDisplayEnds"},
                              environment, false);
  std::string output = readUntil(child.output, "ready", std::chrono::seconds(60));
  EXPECT_NE(output.find("ready"), std::string::npos) << output;

  ::kill(server.pid, SIGKILL);
  EXPECT_TRUE(waitFor(server.pid, std::chrono::seconds(30)).has_value());
  output += readUntil(child.output, "PASSED", std::chrono::seconds(60));
  const auto status = waitFor(child.pid, std::chrono::seconds(60));
  // A child that is still running is killed before the assertion leaves the test.
  if (!status) ::kill(child.pid, SIGKILL);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  // A skipped child would also exit with 0, so this word is what shows that it got past run.
  EXPECT_NE(output.find("terminated"), std::string::npos) << output;
  ::close(server.output);
  ::close(child.output);
}

}  // namespace TOVEL_UNITY_ID
