/*
 * Checks that an appearance is looked up by name and matches only its own name, and that a change
 * of the system appearance is announced twice. The local notification arrives before setAppearance
 * returns, the distributed one after the main loop has turned. The fixture installs a headless
 * system appearance for the whole process and lets both observers write to one list, so the order
 * of that list is the order of delivery.
 */
#include "Platform/Events/Appearance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/Exception.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

const std::vector<std::string> lightAndDark{std::string(NSAppearanceNameAqua), std::string(NSAppearanceNameDarkAqua)};

TEST(AppearanceTest, EachNameHasOneAppearanceThatMatchesOnlyItself) {
  auto aqua = Appearance::named(NSAppearanceNameAqua);
  auto dark = Appearance::named(NSAppearanceNameDarkAqua);
  ASSERT_TRUE(aqua && dark);
  // This compares the pointers, not the names: two lookups of one name must give the same object,
  // and the later comparisons with Appearance::named depend on that.
  EXPECT_EQ(Appearance::named("NSAppearanceNameAqua"), aqua);
  EXPECT_EQ(Appearance::named("NSAppearanceNameMidnight"), nullptr);
  EXPECT_EQ(dark->name(), NSAppearanceNameDarkAqua);

  EXPECT_EQ(aqua->bestMatchFromAppearancesWithNames(lightAndDark), std::string(NSAppearanceNameAqua));
  EXPECT_EQ(dark->bestMatchFromAppearancesWithNames(lightAndDark), std::string(NSAppearanceNameDarkAqua));
  // There is no falling back to the nearest candidate: dark offered only the light name gives
  // nullopt, as does an empty list.
  EXPECT_EQ(dark->bestMatchFromAppearancesWithNames({std::string(NSAppearanceNameAqua)}), std::nullopt);
  EXPECT_EQ(aqua->bestMatchFromAppearancesWithNames({}), std::nullopt);
}

class SystemAppearanceTest : public ::testing::Test {
 protected:
  // The member initialisers run before this body, so system already exists when it is installed.
  // The distributed centre is reset before the observer is added, because an observer added
  // earlier would belong to the replaced centre.
  SystemAppearanceTest() {
    SystemAppearance::install(system);
    DistributedNotificationCenter::install(nullptr);
    // The handler reads the appearance at delivery, so the recorded name shows that the new value
    // was in place before the notification went out.
    local_ = NotificationCenter::defaultCenter()->addObserver(
        NotificationName(NSSystemColorsDidChangeNotification), {},
        [this](const Notification&) { posted.push_back("local " + system->appearance()->name()); });
    DistributedNotificationCenter::defaultCenter()->addObserver(
        NotificationName(AppleInterfaceThemeChangedNotification), std::nullopt,
        NotificationSuspensionBehavior::deliverImmediately,
        [this](const Notification&) { posted.push_back("distributed " + system->appearance()->name()); });
  }
  // Both handlers capture this, so they must be cut off before posted is destroyed. The local
  // observer is removed by its token; the distributed one goes with its centre.
  ~SystemAppearanceTest() override {
    NotificationCenter::defaultCenter()->removeObserver(local_);
    DistributedNotificationCenter::install(nullptr);
    SystemAppearance::install(nullptr);
  }

  std::shared_ptr<HeadlessSystemAppearance> system = std::make_shared<HeadlessSystemAppearance>();
  std::vector<std::string> posted;

 private:
  NotificationObserverToken local_;
};

TEST_F(SystemAppearanceTest, SwitchingTheAppearancePostsLocallyAndThenToEveryProcess) {
  EXPECT_EQ(SystemAppearance::current()->appearance(), Appearance::named(NSAppearanceNameAqua));
  system->setAppearance(NSAppearanceNameAqua);  // no change
  system->setAppearance(NSAppearanceNameDarkAqua);
  EXPECT_EQ(posted, std::vector<std::string>{"local NSAppearanceNameDarkAqua"});  // the other arrives later
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return posted.size() == 2; }, 10s));
  EXPECT_EQ(posted[1], "distributed NSAppearanceNameDarkAqua");
  EXPECT_EQ(SystemAppearance::current()->appearance(), Appearance::named(NSAppearanceNameDarkAqua));
}

TEST_F(SystemAppearanceTest, OnlyLightOrDarkCanBeChosen) {
  try {
    system->setAppearance("NSAppearanceNameVibrantDark");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.name(), NSInvalidArgumentException);
  }
  EXPECT_EQ(system->appearance(), Appearance::named(NSAppearanceNameAqua));
  // Distributed notifications arrive late, so the main actor is drained first; otherwise the empty
  // list would only speak for the local one.
  platform::testing::drainMainActor();
  EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace platform
