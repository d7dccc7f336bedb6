/*
 * Tests how the system appearance follows the colour scheme that a settings portal announces over
 * D-Bus. Each test gets a private session bus, on which a fake portal may answer, and waits by
 * running the main run loop or draining the main actor, since the scheme arrives asynchronously.
 * Observers on the local and the distributed notification centre count posts, so that a test can
 * tell a real change from an ignored one.
 */
#include "Platform/Events/PortalAppearance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FakeSettingsPortal.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

bool isDark(const SystemAppearance& system) {
  return system.appearance() == Appearance::named(NSAppearanceNameDarkAqua);
}

/// Counts the posts of both names; the session bus is the test's own.
class PortalAppearanceTest : public ::testing::Test {
 protected:
  PortalAppearanceTest() {
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    DistributedNotificationCenter::install(nullptr);
    local_ = NotificationCenter::defaultCenter()->addObserver(NotificationName(NSSystemColorsDidChangeNotification),
                                                              {}, [this](const Notification&) { ++localPosts; });
    distributed_ = DistributedNotificationCenter::defaultCenter()->addObserver(
        NotificationName(AppleInterfaceThemeChangedNotification), std::nullopt,
        NotificationSuspensionBehavior::deliverImmediately, [this](const Notification&) { ++distributedPosts; });
  }
  ~PortalAppearanceTest() override {
    // The handler captures the fixture, so it is removed while the counters still exist.
    NotificationCenter::defaultCenter()->removeObserver(local_);
    DistributedNotificationCenter::install(nullptr);
  }

  testing::ScopedEnvironment environment;
  testing::PrivateSessionBus bus;
  int localPosts = 0;
  int distributedPosts = 0;

 private:
  NotificationObserverToken local_;
  DistributedObserverToken distributed_;
};

TEST_F(PortalAppearanceTest, ThePortalsSchemeDecidesAndOnlyARealChangePostsLocally) {
  testing::FakeSettingsPortal portal(bus.address(), SettingsPortalReader::prefersDark);
  auto system = PortalSystemAppearance::make();
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return isDark(*system); }, 30s));
  // Light is the state without an answer, so the portal's first dark counts as one change.
  EXPECT_EQ(localPosts, 1);

  // The same scheme again, a text where the number belongs, a change
  // without a value and another key change nothing and break nothing; the
  // light scheme told after them arrives after them.
  portal.setScheme(SettingsPortalReader::prefersDark);
  portal.emitTextScheme("prefer-light");
  portal.emitWithoutValue();
  portal.emitOtherKey(SettingsPortalReader::prefersLight);
  // Acts as the end marker: once light is seen, a count of 2 shows that the four signals before it
  // posted nothing.
  portal.setScheme(SettingsPortalReader::prefersLight);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return !isDark(*system); }, 30s));
  EXPECT_EQ(localPosts, 2);

  // No preference reads as light: no change.
  portal.setScheme(0);
  portal.setScheme(SettingsPortalReader::prefersDark);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return isDark(*system); }, 30s));
  // Lets work already queued run first, so an extra post would show in the counts.
  testing::drainMainActor();
  EXPECT_EQ(localPosts, 3);
  EXPECT_EQ(distributedPosts, 0);
  EXPECT_EQ(portal.emitFailures(), 0);
}

TEST_F(PortalAppearanceTest, WithoutAPortalOrABusTheSystemIsLight) {
  {
    auto system = PortalSystemAppearance::make();  // a bus without a portal
    SettingsPortalReader reader([] {});
    testing::drainMainActor();
    EXPECT_FALSE(isDark(*system));
    EXPECT_EQ(reader.colorScheme(), std::nullopt);
  }
  testing::TemporaryDirectory runtime;
  environment.unset("DBUS_SESSION_BUS_ADDRESS");
  // An empty runtime folder leaves no default bus socket to fall back to once the address is
  // unset.
  environment.set("XDG_RUNTIME_DIR", runtime.path().string());
  auto system = PortalSystemAppearance::make();
  testing::drainMainActor();
  EXPECT_FALSE(isDark(*system));
  EXPECT_EQ(localPosts, 0);
}

TEST_F(PortalAppearanceTest, AReaderStoppedAtOnceOrWhileThePortalAnswersEndsCleanly) {
  testing::FakeSettingsPortal portal(bus.address(), SettingsPortalReader::prefersDark);
  // Each reader is destroyed as soon as it is built, while its start may still be under way.
  for (int round = 0; round < 20; ++round) {
    SettingsPortalReader reader([] {});
  }
  // Outlives the reader whose callback refers to it, and is atomic so the callback may run on
  // another thread.
  std::atomic<int> changes{0};
  {
    SettingsPortalReader reader([&] { ++changes; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return changes == 1; }, 30s));
    EXPECT_EQ(reader.colorScheme(), SettingsPortalReader::prefersDark);
  }
  portal.setScheme(SettingsPortalReader::prefersLight);
  // The reader is gone, so the new scheme must not reach its callback.
  EXPECT_EQ(changes, 1);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
