#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "TovelTesting/AppBundleTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

/// Waits (real time, up to 10 s) until `condition` holds.
template <class Condition>
bool eventually(Condition condition) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class Recorder final : public KeyValueObserver {
 public:
  void observeValue(const std::string& keyPath, KeyValueObject&, const KeyValueChange& change, void*) override {
    if (keyPath == NSRunningApplicationTerminatedKey && CFEqual(change.newValue, kCFBooleanTrue())) ++terminations;
  }
  std::atomic<int> terminations{0};
};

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
  EXPECT_EQ(application->bundlePath(), std::filesystem::canonical(bundle.root()));
  EXPECT_FALSE(application->isTerminated());
  // One process, one object.
  EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("scanned")).front(),
            application);
  EXPECT_TRUE(RunningApplication::runningApplicationsWithBundleIdentifier(uniqueIdentifier("other")).empty());

  auto recorder = std::make_shared<Recorder>();
  application->addObserver(recorder, std::string(NSRunningApplicationTerminatedKey), NSKeyValueObservingOptionNew);
  bundle.end(pid);
  EXPECT_TRUE(eventually([&] { return application->isTerminated(); }));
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
  std::set<int> pids{found[0]->processIdentifier(), found[1]->processIdentifier()};
  EXPECT_EQ(pids, (std::set<int>{first, second}));
  bundle.end(first);
  EXPECT_TRUE(eventually([&] { return found[0]->isTerminated() != found[1]->isTerminated(); }));
}

}  // namespace
}  // namespace platform
