/*
 * Checks who hears a distributed notification, when and in what order. Posting only queues a
 * delivery; the handlers run when the main loop turns, so the tests post, call settle and then
 * compare the list the handlers filled. The cases cover filters by name and object, removal and
 * replacement of the centre before delivery, and suspension.
 */
#include "Platform/Events/DistributedNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Behavior = NotificationSuspensionBehavior;

class DistributedNotificationCenterTest : public ::testing::Test {
 protected:
  DistributedNotificationCenterTest() { DistributedNotificationCenter::install(nullptr); }
  ~DistributedNotificationCenterTest() override { DistributedNotificationCenter::install(nullptr); }

  // Member initialisers run before the constructor body, so this is the centre obtained before the
  // install there. The tests post and observe through this pointer, not through defaultCenter().
  std::shared_ptr<DistributedNotificationCenter> center = DistributedNotificationCenter::defaultCenter();
  std::vector<std::string> heard;

  // The name is captured by value because the handler outlives this call. A notification without a
  // string object yields a null pointer and no suffix: "any: com.example.ping" instead of "any:
  // com.example.ping /tmp/a".
  DistributedNotificationCenter::Handler record(std::string who) {
    return [this, who](const Notification& n) {
      const std::string* object = n.object.get<std::string>();
      heard.push_back(who + ": " + n.name.rawValue + (object ? " " + *object : ""));
    };
  }

  /// Turns the main loop until every delivery queued so far has run.
  void settle() {
    // The marker block is queued behind the deliveries already waiting on the main queue, so once
    // it has run, they have run too.
    bool reached = false;
    DispatchQueue::main().async([&reached] { reached = true; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return reached; }, 10s));
  }
};

TEST_F(DistributedNotificationCenterTest, DeliveryComesLaterOnTheMainLoopByNameAndObject) {
  center->addObserver(NotificationName("com.example.ping"), std::nullopt, Behavior::deliverImmediately, record("any"));
  center->addObserver(NotificationName("com.example.ping"), std::string("/tmp/a"), Behavior::deliverImmediately,
                      record("a"));
  // A nullopt name or object is a wildcard, so this observer takes all three posts, while "a"
  // takes only the post whose object is /tmp/a.
  center->addObserver(std::nullopt, std::nullopt, Behavior::deliverImmediately, record("all"));
  center->postNotificationName(NotificationName("com.example.ping"), std::string("/tmp/a"), std::nullopt, false);
  center->postNotificationName(NotificationName("com.example.ping"), std::nullopt, std::nullopt, false);
  center->postNotificationName(NotificationName("com.example.other"), std::string("/tmp/b"),
                               UserInfo{{"path", "/tmp/b"}}, false);
  EXPECT_TRUE(heard.empty());
  settle();
  // The list is ordered by post first and by registration within a post: the first post reaches
  // any, a and all, the second any and all, the third only all.
  EXPECT_EQ(heard, (std::vector<std::string>{"any: com.example.ping /tmp/a", "a: com.example.ping /tmp/a",
                                             "all: com.example.ping /tmp/a", "any: com.example.ping",
                                             "all: com.example.ping", "all: com.example.other /tmp/b"}));
}

TEST_F(DistributedNotificationCenterTest, ARemovedObserverHearsNothingThatHadNotArrived) {
  auto token = center->addObserver(NotificationName("n"), std::nullopt, Behavior::deliverImmediately, record("token"));
  // Only the address of owner matters; it identifies the observer so that its registrations can be
  // removed without a token.
  int owner = 0;
  center->addObserver(&owner, NotificationName("n"), std::nullopt, Behavior::deliverImmediately, record("owner"));
  center->addObserver(&owner, NotificationName("m"), std::nullopt, Behavior::deliverImmediately, record("owner"));
  center->postNotificationName(NotificationName("n"), std::nullopt, std::nullopt, false);
  // The post is already queued when the observers are removed, so a removal must also hold back
  // deliveries under way. Removing owner for "n" leaves its registration for "m" in place.
  center->removeObserver(token);
  center->removeObserver(&owner, NotificationName("n"));
  center->postNotificationName(NotificationName("m"), std::nullopt, std::nullopt, false);
  settle();
  EXPECT_EQ(heard, std::vector<std::string>{"owner: m"});
}

TEST_F(DistributedNotificationCenterTest, AReplacedCentreDeliversNothingMore) {
  center->addObserver(NotificationName("n"), std::nullopt, Behavior::deliverImmediately, record("old"));
  center->postNotificationName(NotificationName("n"), std::nullopt, std::nullopt, false);
  // The fixture shares ownership of the centre, so its reference has to go as well, or the old
  // centre would live on past the install.
  center.reset();
  DistributedNotificationCenter::install(nullptr);
  settle();
  EXPECT_TRUE(heard.empty());
}

TEST_F(DistributedNotificationCenterTest, ASuspendedCentreFollowsEachObserversBehaviour) {
  for (auto [behavior, who] : std::vector<std::pair<Behavior, std::string>>{{Behavior::drop, "drop"},
                                                                           {Behavior::coalesce, "coalesce"},
                                                                           {Behavior::hold, "hold"},
                                                                           {Behavior::deliverImmediately, "now"}}) {
    // The order of registration here decides the order of the names in each expected list below.
    center->addObserver(NotificationName("tick"), std::nullopt, behavior, record(who));
  }
  center->setSuspended(true);
  EXPECT_TRUE(center->suspended());
  center->postNotificationName(NotificationName("tick"), std::string("1"), std::nullopt, false);
  center->postNotificationName(NotificationName("tick"), std::string("2"), std::nullopt, false);
  center->postNotificationName(NotificationName("tick"), std::string("1"), std::nullopt, false);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"now: tick 1", "now: tick 2", "now: tick 1"}));

  heard.clear();
  // The flag on the post overrides the behaviour of the observers, so even "drop" hears it. It
  // does not release what was kept during the suspension: "tick 1" and "tick 2" stay back until
  // the centre resumes.
  center->postNotificationName(NotificationName("tick"), std::string("urgent"), std::nullopt,
                               /*deliverImmediately=*/true);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"drop: tick urgent", "coalesce: tick urgent", "hold: tick urgent",
                                             "now: tick urgent"}));

  heard.clear();
  // The posts were 1, 2, 1. "hold" kept all three, while "coalesce" kept two, its second 1 taking
  // the place of the first. What was kept comes out in the order of its places, so the last "hold:
  // tick 1" stands alone. "drop" has lost its three for good, and "urgent" does not come again.
  center->setSuspended(false);
  settle();
  // Coalescing keeps the newest of each object, where the first was kept.
  EXPECT_EQ(heard, (std::vector<std::string>{"coalesce: tick 1", "hold: tick 1", "coalesce: tick 2", "hold: tick 2",
                                             "hold: tick 1"}));
}

}  // namespace
}  // namespace platform
