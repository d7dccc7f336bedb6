/*
 * Checks the ways of receiving notifications: a subscription ended through a token, a stream that
 * merges several names, a subscription bound to the main thread, and callbacks that forward to an
 * observer passed as an argument. Subscription handlers run inside the post call, so counters can
 * be read right after it. Streams hold their elements, so those tests post first and read
 * afterwards through a shared helper.
 */
#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "PelmoraBase/Observers/StreamObserver.hpp"
#include "PelmoraBase/Observers/SynchronousObserver.hpp"
#include "Platform/Concurrency/MainActor.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::Notification;
using platform::NotificationCenter;

// Collects up to `count` elements in a task while the main run loop waits for it, and stops early
// if the stream ends. On a stream that stays open, asking for more elements than were posted would
// wait forever, so the count must match the posts.
template <class T>
std::vector<T> drain(platform::AsyncStream<T> stream, std::size_t count) {
  return platform::MainRunLoop::waitFor(platform::Task([stream, count]() -> platform::Async<std::vector<T>> {
    std::vector<T> out;
    auto iterator = stream.makeAsyncIterator();
    while (out.size() < count) {
      std::optional<T> element = co_await iterator.next();
      if (!element) break;
      out.push_back(std::move(*element));
    }
    co_return out;
  }));
}

TEST(NotificationCenterStreamsTest, ASubscriptionDeliversItsNamesUntilItIsCancelled) {
  auto center = std::make_shared<NotificationCenter>();
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  auto token = subscribe(center, {"first", "second"}, {}, [&](const Notification& n) {
    seen.push_back(n.name.rawValue);
    threads.push_back(std::this_thread::get_id());
  });
  center->post("first");
  center->post("other");
  // The join puts the other thread's writes before the reads below. The two vectors have no lock
  // of their own.
  std::thread([&] { center->post("second"); }).join();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[1], std::this_thread::get_id());  // on the posting thread

  token->cancel();
  EXPECT_TRUE(token->isCancelled());
  // Cancelling twice is allowed and the second call changes nothing.
  token->cancel();
  center->post("first");
  EXPECT_EQ(seen.size(), 2u);

  // Releasing the last reference ends a subscription too.
  int count = 0;
  // The returned token is dropped at the end of this statement, so the subscription has already
  // ended when the post comes.
  subscribe(center, {"first"}, {}, [&](const Notification&) { ++count; });
  center->post("first");
  EXPECT_EQ(count, 0);
}

TEST(NotificationCenterStreamsTest, SubscriptionsFilterBySenderAndOutliveTheirCentre) {
  auto center = std::make_shared<NotificationCenter>();
  auto sender = std::make_shared<int>(1);
  auto other = std::make_shared<int>(2);
  int count = 0;
  // Giving a sender limits delivery to posts from that object: of the two posts below, the one
  // from `other` is not counted.
  auto token = subscribe(center, {"changed"}, sender, [&](const Notification&) { ++count; });
  center->post("changed", other);
  center->post("changed", sender);
  EXPECT_EQ(count, 1);

  // An empty list of names still returns a token that can be cancelled.
  auto none = subscribe(center, {}, {}, [&](const Notification&) { ++count; });
  none->cancel();

  center.reset();
  token->cancel();  // the centre is gone: nothing to remove
  EXPECT_EQ(count, 1);
}

TEST(NotificationCenterStreamsTest, AStreamMergesItsNamesInPostingOrder) {
  auto center = std::make_shared<NotificationCenter>();
  {
    auto stream = notifications(center, "a", "b", {"c"});
    // "x" is not among the stream's names, so four of these five posts arrive, which is the number
    // drained below. They keep the order of posting, not the order in which the names were listed.
    for (const char* name : {"a", "x", "c", "b", "a"}) center->post(name);
    std::vector<std::string> names;
    for (const auto& n : drain(stream, 4)) names.push_back(n.name.rawValue);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "b", "a"}));
  }
  center->post("a");  // the stream is gone and so are its observers
}

TEST(NotificationCenterStreamsDeathTest, UnsafeSubscriptionsRunOnlyOnTheMainThread) {
  auto center = std::make_shared<NotificationCenter>();
  int count = 0;
  auto token = unsafeSubscribe(center, {"main"}, {}, [&](const Notification&) { ++count; });
  center->post("main");
  EXPECT_EQ(count, 1);
  // The handler runs on the posting thread, so a post from another thread reaches the main-actor
  // check and stops the process. The death test does this in a child process.
  EXPECT_DEATH(std::thread([&] { center->post("main"); }).join(), "not running on the main actor");
}

TEST(NotificationCenterStreamsTest, CallbacksForwardToTheirObservers) {
  platform::CallbackNotificationCenter center;
  auto [stream, continuation] = platform::AsyncStream<std::monostate>::makeStream();
  StreamObserver<void> streamObserver(continuation, [](auto&) {});
  int synchronous = 0;
  SynchronousObserver<void> synchronousObserver([&] { ++synchronous; }, [](auto&) {});
  center.addObserver(&streamObserver, &CFNotificationCenterStreamCallback, "kTISNotifySelectedKeyboardInputSourceChanged",
                     nullptr);
  center.addObserver(&synchronousObserver, &CFNotificationCenterSynchronousCallback,
                     "kTISNotifySelectedKeyboardInputSourceChanged", nullptr);
  center.postNotification("kTISNotifySelectedKeyboardInputSourceChanged", nullptr, nullptr);
  center.postNotification("kTISNotifySelectedKeyboardInputSourceChanged", nullptr, nullptr);
  // The synchronous observer has already run twice when the posts return, while the stream's two
  // elements wait to be drained.
  EXPECT_EQ(synchronous, 2);
  EXPECT_EQ(drain(stream, 2).size(), 2u);
  // The centre was given the raw addresses of two local observers. It was declared before them and
  // so outlives them, which is why they are removed before the scope ends.
  center.removeEveryObserver(&streamObserver);
  center.removeEveryObserver(&synchronousObserver);
}

TEST(NotificationCenterStreamsDeathTest, ACallbackWithoutObserverStopsTheProcess) {
  // The second argument is the observer. With null there is nothing to forward to, so the callback
  // ends the process with a message instead of dropping the notification.
  EXPECT_DEATH(CFNotificationCenterStreamCallback(nullptr, nullptr, "n", nullptr, nullptr),
               "PelmoraFoundation/StreamObserver: Observer is expected for keyboard layout notifications");
  EXPECT_DEATH(CFNotificationCenterSynchronousCallback(nullptr, nullptr, "n", nullptr, nullptr),
               "PelmoraFoundation/SynchronousObserver: Observer is expected");
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(NotificationCenterStreamsTest, ARangeIsEmptyWhenItsLengthIsZero) {
  // The length alone decides: location 5 with length 0 is empty, location 0 with length 1 is not.
  EXPECT_TRUE(isEmpty(platform::NSRange{5, 0}));
  EXPECT_FALSE(isEmpty(platform::NSRange{0, 1}));
  const platform::NotificationName name = "kTISNotifyEnabledKeyboardInputSourcesChanged";
  EXPECT_EQ(name.rawValue, "kTISNotifyEnabledKeyboardInputSourcesChanged");
}

}  // namespace
}  // namespace pelmora
