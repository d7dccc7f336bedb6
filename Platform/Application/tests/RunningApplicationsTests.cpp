/*
 * Starts real child processes from small app bundles and checks how RunningApplication finds them
 * by bundle identifier or process number, reports their end and signals them. Launch, exec and
 * exit take their own time, so the tests act first and then poll with eventually() until the
 * expected state shows. Several of the polled lambdas store their latest lookup in a captured
 * variable, which the test goes on to use once the poll succeeds. Ended children must also be
 * reaped, because a process keeps its number until its parent has waited for it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <set>
#include <chrono>
#include <thread>

#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Image/Image.hpp"
#include "TovelTesting/AppBundleTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

/// Waits (real time, up to 10 s) until `condition` holds.
template <class Condition>
bool eventually(Condition condition) {
  // 1000 attempts with 10 ms between them make up the 10 s; time spent inside the condition comes
  // on top.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the final sleep, so a condition that came true during it still counts.
  return condition();
}

class Recorder final : public KeyValueObserver {
 public:
  void observeValue(const std::string& keyPath, KeyValueObject&, const KeyValueChange& change, void*) override {
    // A change of another key, or to a value other than true, leaves the count alone.
    if (keyPath == NSRunningApplicationTerminatedKey && CFEqual(change.newValue, kCFBooleanTrue())) ++terminations;
  }
  // Atomic, so the observer may be called on another thread than the one polling the count.
  std::atomic<int> terminations{0};
};

// The process number keeps test programs that run side by side from finding each other's bundles:
// "scanned" in process 4242 gives "com.example.scanned.4242". Within one run a stem gives the same
// identifier each time, so the tests call this again instead of keeping the string.
std::string uniqueIdentifier(const std::string& stem) { return "com.example." + stem + "." + std::to_string(::getpid()); }

TEST(RunningApplicationsTest, FindsAnotherProcessOfABundleAndSeesItEnd) {
  testing::FixtureAppBundle bundle("Scanned", uniqueIdentifier("scanned"));
  const pid_t pid = bundle.launch();
  std::vector<std::shared_ptr<RunningApplication>> found;
  ASSERT_TRUE(eventually([&] {  // the new process runs its executable once exec is done
    found = RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("scanned"));
    return found.size() == 1;
  }));
  auto application = found.front();
  EXPECT_EQ(application->processIdentifier(), pid);
  EXPECT_EQ(application->bundleIdentifier(), uniqueIdentifier("scanned"));
  // The path is expected with symbolic links resolved, so the fixture's root is resolved before
  // the two are compared.
  EXPECT_EQ(application->bundlePath(), std::filesystem::canonical(bundle.root()));
  EXPECT_FALSE(application->isTerminated());
  // One process, one object.
  EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("scanned")).front(),
            application);
  EXPECT_TRUE(RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("other")).empty());

  auto recorder = std::make_shared<Recorder>();
  // The recorder decides by the new value in the change, so the observation has to ask for new
  // values.
  application->addObserver(recorder, std::string(NSRunningApplicationTerminatedKey), NSKeyValueObservingOptionNew);
  bundle.end(pid);
  EXPECT_TRUE(eventually([&] { return application->isTerminated(); }));
  // Awaited separately from the flag, so the test does not depend on which of the two shows first.
  EXPECT_TRUE(eventually([&] { return recorder->terminations == 1; }));
  EXPECT_EQ(application->valueForKey(NSRunningApplicationTerminatedKey), CFTypeRef(kCFBooleanTrue()));
  application->removeObserver(*recorder, NSRunningApplicationTerminatedKey);
  EXPECT_TRUE(RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("scanned")).empty());
}

TEST(RunningApplicationsTest, EachProcessOfABundleIsAnApplication) {
  testing::FixtureAppBundle bundle("Twice", uniqueIdentifier("twice"));
  const pid_t first = bundle.launch();
  const pid_t second = bundle.launch();
  std::vector<std::shared_ptr<RunningApplication>> found;
  ASSERT_TRUE(eventually([&] {
    found = RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("twice"));
    return found.size() == 2;
  }));
  // Compared as a set, because the test assumes no order between the two processes in the list.
  std::set<int> pids{found[0]->processIdentifier(), found[1]->processIdentifier()};
  EXPECT_EQ(pids, (std::set<int>{first, second}));
  bundle.end(first);
  // Unequal flags mean that exactly one of the two has ended, whichever place it took in the list.
  EXPECT_TRUE(eventually([&] { return found[0]->isTerminated() != found[1]->isTerminated(); }));
}

TEST(RunningApplicationsTest, FindsAnyProcessByItsNumberWithItsBundlesIcon) {
  // The property list is replaced and the icon added before the launch, so the process is looked
  // up with both already in place.
  testing::FixtureAppBundle bundle("Iconic", uniqueIdentifier("iconic"));
  // The bundle names its icon; the icon is a 2 by 3 PNG.
  std::ofstream(bundle.root() / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>" << uniqueIdentifier("iconic")
      << "</string>\n  <key>CFBundleExecutable</key>\n  <string>Iconic</string>\n"
         "  <key>CFBundleIconFile</key>\n  <string>AppIcon</string>\n</dict>\n</plist>\n";
  std::filesystem::create_directories(bundle.root() / "Contents" / "Resources");
  {
    // 2 by 3 pixels of 4 bytes each make the 24 bytes. Width and height differ so that swapping
    // them would show in the checks below.
    const ImageRep rep(std::make_shared<CGImage>(2, 3, std::vector<std::uint8_t>(24, 200)), CGSize{2, 3});
    const Data png = rep.representationUsingType(BitmapImageFileType::png);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the launch.
    std::ofstream(bundle.root() / "Contents" / "Resources" / "AppIcon.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  const pid_t pid = bundle.launch();
  std::shared_ptr<RunningApplication> application;
  ASSERT_TRUE(eventually([&] {
    application = RunningApplication::runningApplicationWithProcessIdentifier(pid);
    // A process can be found by its number before exec, while it does not yet run the bundle's
    // executable. The wait therefore goes on until the bundle is known too.
    return application && application->bundleIdentifier().has_value();
  }));
  EXPECT_EQ(application->processIdentifier(), pid);
  EXPECT_EQ(application->bundleIdentifier(), uniqueIdentifier("iconic"));
  EXPECT_EQ(RunningApplication::runningApplicationWithProcessIdentifier(pid), application);
  EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("iconic")).front(), application);
  const auto icon = application->icon();
  ASSERT_TRUE(icon);
  ASSERT_TRUE(icon->cgImage());
  EXPECT_EQ(icon->cgImage()->width(), 2u);
  EXPECT_EQ(icon->cgImage()->height(), 3u);

  // A process outside any bundle is found, without a bundle or an icon.
  const std::string sleeper = "/bin/sleep";
  // Long enough to outlast the checks, yet the process ends by itself if a failed assertion leaves
  // the test before the kill.
  std::string seconds = "60";
  // The argument list must end with a null pointer and holds pointers to non-const characters,
  // hence the cast and the non-const string.
  char* arguments[] = {const_cast<char*>(sleeper.c_str()), seconds.data(), nullptr};
  pid_t plain = 0;
  ASSERT_EQ(::posix_spawn(&plain, sleeper.c_str(), nullptr, nullptr, arguments, environ), 0);
  std::shared_ptr<RunningApplication> other;
  ASSERT_TRUE(eventually([&] {
    other = RunningApplication::runningApplicationWithProcessIdentifier(plain);
    return other != nullptr;
  }));
  EXPECT_EQ(other->bundleIdentifier(), std::nullopt);
  EXPECT_EQ(other->bundlePath(), std::nullopt);
  EXPECT_FALSE(other->icon());
  ::kill(plain, SIGKILL);
  // The killed child stays a zombie that still holds its number until it is waited for, and the
  // lookup after this expects that number to be gone.
  int status = 0;
  ::waitpid(plain, &status, 0);
  EXPECT_TRUE(eventually([&] { return other->isTerminated(); }));
  EXPECT_EQ(RunningApplication::runningApplicationWithProcessIdentifier(plain), nullptr);

  EXPECT_EQ(RunningApplication::runningApplicationWithProcessIdentifier(::getpid()), RunningApplication::current());
  // To kill(), 0 and negative numbers mean process groups, so they must not be taken for a single
  // process.
  EXPECT_EQ(RunningApplication::runningApplicationWithProcessIdentifier(0), nullptr);
  EXPECT_EQ(RunningApplication::runningApplicationWithProcessIdentifier(-5), nullptr);
}

/// Whether SIGTERM waits, blocked, in the process `pid`'s shared pending set.
bool hasPendingTermination(pid_t pid) {
  // If the process is gone the file cannot be opened, the loop body never runs and the answer is
  // false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    // The 7 characters of "ShdPnd:" are cut off; stoull skips the tab that follows and reads the
    // mask as hexadecimal.
    const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n - 1: SIGTERM is 15, so its bit is 14 and a mask of 4000 hexadecimal means
    // that it is pending.
    return (pending & (1ULL << (SIGTERM - 1))) != 0;
  }
  return false;
}

TEST(RunningApplicationsTest, TerminatesAndForceTerminatesItsOwnProcessOnly) {
  testing::FixtureAppBundle bundle("Quitting", uniqueIdentifier("quitting"));
  const pid_t obedient = bundle.launch();
  // The second copy starts with SIGTERM blocked (a child inherits the
  // starting thread's mask), so it never quits on a request.
  sigset_t termination;
  sigset_t previous;
  ::sigemptyset(&termination);
  ::sigaddset(&termination, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &termination, &previous), 0);
  const pid_t stubborn = bundle.launch();
  // The old mask returns right after the launch, so that only the second copy, and not the test
  // program, keeps SIGTERM blocked.
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);

  std::shared_ptr<RunningApplication> first;
  std::shared_ptr<RunningApplication> second;
  ASSERT_TRUE(eventually([&] {
    first = RunningApplication::runningApplicationWithProcessIdentifier(obedient);
    second = RunningApplication::runningApplicationWithProcessIdentifier(stubborn);
    return first && first->bundleIdentifier() && second && second->bundleIdentifier();
  }));

  EXPECT_TRUE(first->terminate());
  EXPECT_TRUE(eventually([&] { return first->isTerminated(); }));
  EXPECT_TRUE(second->terminate());
  // Seeing the signal pending proves that the request arrived. Without this wait, the next check
  // could pass merely because nothing had been sent yet.
  EXPECT_TRUE(eventually([&] { return hasPendingTermination(stubborn); }));
  EXPECT_FALSE(second->isTerminated());
  // This has to end a process that blocks SIGTERM, so another request of the same kind would not
  // do.
  EXPECT_TRUE(second->forceTerminate());
  EXPECT_TRUE(eventually([&] { return second->isTerminated(); }));

  // Once reaped, the processes are gone for good: nothing is sent, whoever
  // takes their numbers.
  bundle.end(obedient);
  bundle.end(stubborn);
  EXPECT_FALSE(first->terminate());
  EXPECT_FALSE(second->forceTerminate());

  // Nothing watches these: they are never signalled.
  const auto described = std::make_shared<RunningApplication>(std::string("com.example.described"), ::getpid());
  // The object carries the test program's own number, so a signal sent by mistake would hit the
  // running tests.
  EXPECT_FALSE(described->terminate());
  EXPECT_FALSE(described->forceTerminate());
  EXPECT_FALSE(RunningApplication::current()->terminate());
}

}  // namespace
}  // namespace platform
