/*
 * Exercises two notification centers: one that calls closures, and one that calls a function with
 * an observer pointer. Most tests register observers that append to a local log or counter, post,
 * and compare the result, so both the choice of observers and their order are checked. Delivery is
 * covered on the posting thread, through a queue the test drains by hand, and through the main
 * operation queue, which needs the main run loop to turn. Others cover removal, changes made
 * during a post, and posts from several threads.
 */
#include "Platform/Notifications/CallbackNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

namespace TOVEL_UNITY_ID {

using platform::CallbackNotificationCenter;
using platform::Notification;
using platform::NotificationCenter;
using platform::NotificationName;
using platform::NotificationObject;
using platform::UserInfo;

// A queue that runs its operations only when the test says so.
struct ManualQueue : platform::OperationQueue {
  std::deque<std::function<void()>> pending;
  void addOperation(std::function<void()> operation) override { pending.push_back(std::move(operation)); }
  void runAll() {
    while (!pending.empty()) {
      // The operation leaves the queue before it runs, so it may safely add more; the loop then
      // runs those as well.
      auto next = std::move(pending.front());
      pending.pop_front();
      next();
    }
  }
};

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrderOnThePostingThread) {
  NotificationCenter center;
  auto sender = NotificationObject::value(std::string("window-1"));
  auto otherSender = NotificationObject::value(std::string("window-1"));  // equal value, another sender
  std::vector<std::string> log;
  auto named = center.addObserver(NotificationName("A"), {}, [&](const Notification& n) {
    log.push_back("named:" + n.name.rawValue);
  });
  // The returned token is dropped here, yet the observer keeps receiving posts: a registration
  // does not depend on its token staying alive.
  center.addObserver(std::nullopt, {}, [&](const Notification& n) { log.push_back("any:" + n.name.rawValue); });
  center.addObserver(NotificationName("A"), sender, [&](const Notification& n) {
    // Reads the sender and the user info without checking them, which holds because the sender
    // filter lets through only the first post, and that one carries both.
    log.push_back("from-sender:" + *n.object.get<std::string>() + ":" + n.userInfo->string("source").value_or("?"));
  });

  // The three posts reach three, two and one observers: the equal but different sender fails the
  // filter, and "B" matches only the observer without a name. That makes six entries.
  center.post("A", sender, UserInfo{{"source", "url-scheme"}});
  center.post("A", otherSender);
  center.post("B");
  EXPECT_EQ(log, (std::vector<std::string>{"named:A", "any:A", "from-sender:window-1:url-scheme", "named:A", "any:A",
                                           "any:B"}));

  log.clear();
  center.removeObserver(named);
  center.removeObserver(named);  // a second removal changes nothing
  // Posted without a sender, so the observer filtered by sender stays silent and only the one for
  // any name answers.
  center.post("A");
  EXPECT_EQ(log, (std::vector<std::string>{"any:A"}));

  std::thread::id deliveredOn;
  center.addObserver(NotificationName("C"), {}, [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
  std::thread poster([&] { center.post("C"); });
  // Read before the join, because a joined thread no longer reports its id. The join also makes it
  // safe to read what the callback wrote.
  auto posterId = poster.get_id();
  poster.join();
  EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, NotificationsCarryTheirSenderAndUserInfoOrNone) {
  NotificationCenter center;
  std::optional<Notification> received;
  center.addObserver(std::nullopt, {}, [&](const Notification& n) { received = n; });
  auto window = std::make_shared<int>(7);
  center.post("W", window);
  ASSERT_TRUE(received);
  // Compares pointers, so the very object that was posted must come back; asking for a type it
  // does not hold gives null.
  EXPECT_EQ(received->object.shared<int>(), window);
  EXPECT_EQ(*received->object.get<int>(), 7);
  EXPECT_EQ(received->object.get<std::string>(), nullptr);
  EXPECT_FALSE(received->userInfo.has_value());
}

TEST(NotificationCenter, SenderFilterDoesNotKeepTheSenderAlive) {
  NotificationCenter center;
  auto sender = std::make_shared<int>(1);
  std::weak_ptr<int> weak = sender;
  int calls = 0;
  center.addObserver(NotificationName("A"), sender, [&](const Notification&) { ++calls; });
  center.post("A", sender);
  // Drops the test's last strong reference while the center and its registration still exist, so
  // expiry shows that neither the filter nor the finished post holds one.
  sender.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, QueuedObserversRunWhenTheQueueRunsAndNotAfterRemoval) {
  NotificationCenter center;
  auto queue = std::make_shared<ManualQueue>();
  int calls = 0;
  auto token = center.addObserver(NotificationName("A"), {}, queue, [&](const Notification&) { ++calls; });
  center.post("A");
  EXPECT_EQ(calls, 0) << "the post does not wait for the queue";
  queue->runAll();
  EXPECT_EQ(calls, 1);
  // This delivery is already queued when the observer is removed, so the count stays at 1 only if
  // removal also cancels pending deliveries.
  center.post("A");
  center.removeObserver(token);
  queue->runAll();
  EXPECT_EQ(calls, 1) << "removed before the queue ran it";
}

TEST(NotificationCenter, ObserversMayChangeRegistrationsWhileAPostIsDelivered) {
  NotificationCenter center;
  std::vector<std::string> log;
  // Declared ahead of the first observer, which captures it by reference, and filled in only after
  // that observer is registered; it must be set before the post.
  platform::NotificationObserverToken second;
  center.addObserver(NotificationName("A"), {}, [&](const Notification&) {
    log.push_back("first");
    // Both calls re-enter the center from inside a post, which would deadlock if the post held a
    // non-recursive lock while calling observers.
    center.removeObserver(second);
    center.addObserver(NotificationName("A"), {}, [&](const Notification&) { log.push_back("added"); });
  });
  second = center.addObserver(NotificationName("A"), {}, [&](const Notification&) { log.push_back("second"); });
  center.post("A");
  EXPECT_EQ(log, (std::vector<std::string>{"first"})) << "removed during the post, added after it began";
}

TEST(NotificationCenter, ObserverObjectsAreRemovedByNameAndSender) {
  NotificationCenter center;
  // Only the addresses of these two integers matter: they identify the observers, and their values
  // are not read.
  int observer = 0;
  int other = 0;
  auto sender = NotificationObject::value(1);
  std::vector<std::string> log;
  center.addObserver(&observer, NotificationName("A"), {}, [&](const Notification&) { log.push_back("A"); });
  center.addObserver(&observer, NotificationName("B"), sender, [&](const Notification&) { log.push_back("B"); });
  center.addObserver(&other, NotificationName("A"), {}, [&](const Notification&) { log.push_back("other"); });

  center.removeObserver(&observer, NotificationName("B"), NotificationObject::value(1));  // another sender
  center.post("B", sender);
  // Takes away only the "A" registration, so the post reaches just the other observer. The call
  // without a name then removes the remaining "B" one, and the last post logs nothing.
  center.removeObserver(&observer, NotificationName("A"));
  center.post("A");
  center.removeObserver(&observer);
  center.post("B", sender);
  EXPECT_EQ(log, (std::vector<std::string>{"B", "other"}));
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrationsDeliverEveryPostToStableObservers) {
  NotificationCenter center;
  // Atomic because the observer runs on whichever of the four threads is posting.
  std::atomic<int> calls{0};
  center.addObserver(NotificationName("A"), {}, [&](const Notification&) { ++calls; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Nobody posts "B"; these observers only keep the registrations changing while "A" is
        // delivered. Four threads with 200 posts each must give exactly 800 calls.
        auto token = center.addObserver(NotificationName("B"), {}, [](const Notification&) {});
        center.post("A");
        center.removeObserver(token);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 800);
}

TEST(NotificationCenter, DefaultCenterIsOneSharedInstance) {
  EXPECT_EQ(NotificationCenter::defaultCenter().get(), NotificationCenter::defaultCenter().get());
  // Rules out the comparison above passing on two null pointers.
  EXPECT_NE(NotificationCenter::defaultCenter(), nullptr);
}

struct CallbackLog {
  std::vector<std::string> entries;
  // Being static, it can be passed as an ordinary function pointer; the log comes back through
  // `observer`, which must therefore be the address of a CallbackLog. Sender and user info are
  // only tested for null, giving "A:object:info" or plain "A".
  static void callback(CallbackNotificationCenter*, void* observer, const NotificationName& name, const void* object,
                       const UserInfo* userInfo) {
    auto* log = static_cast<CallbackLog*>(observer);
    log->entries.push_back(name.rawValue + (object ? ":object" : "") + (userInfo ? ":info" : ""));
  }
};

TEST(CallbackNotificationCenter, CallsBackWithTheObserverPointerForMatchingPosts) {
  CallbackNotificationCenter center;
  CallbackLog all, named, filtered;
  int sender = 0;
  center.addObserver(&all, &CallbackLog::callback, std::nullopt, nullptr);
  center.addObserver(&named, &CallbackLog::callback, NotificationName("A"), nullptr);
  center.addObserver(&filtered, &CallbackLog::callback, NotificationName("A"), &sender);

  UserInfo info{{"k", 1}};
  center.postNotification("A", &sender, &info);
  center.postNotification("A", nullptr, nullptr);
  center.postNotification("B", nullptr, nullptr);
  EXPECT_EQ(all.entries, (std::vector<std::string>{"A:object:info", "A", "B"}));
  EXPECT_EQ(named.entries, (std::vector<std::string>{"A:object:info", "A"}));
  EXPECT_EQ(filtered.entries, (std::vector<std::string>{"A:object:info"}));

  center.removeObserver(&named, NotificationName("B"), nullptr);  // not registered for B: stays
  center.removeEveryObserver(&all);
  // Only `named` still matches and goes from 2 to 3 entries: `all` is gone, and `filtered` wants a
  // sender this post lacks.
  center.postNotification("A", nullptr, nullptr);
  EXPECT_EQ(all.entries.size(), 3u);
  EXPECT_EQ(named.entries.size(), 3u);
  center.removeObserver(&named, NotificationName("A"), nullptr);
  center.postNotification("A", nullptr, nullptr);
  EXPECT_EQ(named.entries.size(), 3u);
  EXPECT_EQ(&CallbackNotificationCenter::localCenter(), &CallbackNotificationCenter::localCenter());
}

TEST(NotificationCenter, ObserversOnTheMainOperationQueueRunOnTheMainActorInOrder) {
  NotificationCenter center;
  std::vector<std::string> delivered;
  // Can only change from true to false, so a single delivery off the main thread is remembered to
  // the end.
  bool onMain = true;
  center.addObserver(std::nullopt, {}, platform::OperationQueue::main(), [&](const Notification& n) {
    onMain = onMain && platform::MainActor::isMainThread();
    delivered.push_back(n.name.rawValue);
  });
  EXPECT_EQ(platform::OperationQueue::main(), platform::OperationQueue::main());

  center.post("A");
  EXPECT_TRUE(delivered.empty());  // never inside the post
  std::thread poster([&] { center.post("B"); });
  // Joining first fixes the order: "B" is queued after "A" and before the plain operation.
  poster.join();
  platform::OperationQueue::main()->addOperation([&] { delivered.push_back("operation"); });
  // Turns the main run loop until all three entries have arrived, with a ten second limit so that
  // a lost delivery fails the test instead of hanging it.
  EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return delivered.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(delivered, (std::vector<std::string>{"A", "B", "operation"}));
  EXPECT_TRUE(onMain);
}

}  // namespace
