/*
 * Checks the cancellable objects and the boxes that carry values across concurrency boundaries. An
 * observer passes elements to a closure or into a stream and owns a cleanup that runs once, at the
 * first cancel or at release, whichever comes first. The cleanup receives the observer already
 * marked as cancelled but still able to forward, and cancelling does not stop later elements. The
 * last test covers UnsafeSendable and its weak form, where equality and hash follow the boxed
 * object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "PelmoraBase/Observers/StreamObserver.hpp"
#include "PelmoraBase/Observers/SynchronousObserver.hpp"
#include "PelmoraBase/Observers/UnsafeSendable.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(DisposableTest, CleanupRunsOnceOnCancelOrRelease) {
  int runs = 0;
  auto disposable = std::make_shared<Disposable>([&] { ++runs; });
  EXPECT_FALSE(disposable->isCancelled());
  // Two cancels and the later release share a single cleanup; the count stays at 1 throughout.
  disposable->cancel();
  disposable->cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(disposable->isCancelled());
  disposable.reset();
  EXPECT_EQ(runs, 1);

  { Disposable released([&] { ++runs; }); }
  EXPECT_EQ(runs, 2);
}

TEST(SynchronousObserverTest, CleanupSeesTheObserverAlreadyCancelled) {
  std::vector<int> delivered;
  const SynchronousObserver<int>* seen = nullptr;
  bool cancelledInside = false;
  int cleanups = 0;
  auto observer = std::make_shared<SynchronousObserver<int>>(
      [&](int value) { delivered.push_back(value); },
      [&](SynchronousObserver<int>& self) {
        ++cleanups;
        seen = &self;
        cancelledInside = self.isCancelled();
      });
  observer->forward(1);
  observer->cancel();
  observer->forward(2);  // still delivered after cancel
  EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
  // The address is compared before the reset, while the observer still exists, to show that the
  // cleanup got this very object and not a copy.
  EXPECT_EQ(seen, observer.get());
  EXPECT_TRUE(cancelledInside);
  observer.reset();
  EXPECT_EQ(cleanups, 1);
}

TEST(SynchronousObserverTest, ReleaseRunsTheCleanupWithTheObserverStillIntact) {
  bool sawCancelled = false;
  int signals = 0;
  {
    auto observer = std::make_shared<SynchronousObserver<void>>(
        [&] { ++signals; }, [&](SynchronousObserver<void>& self) {
          sawCancelled = self.isCancelled();
          self.forward();  // the object is still whole during the cleanup
        });
    observer->forward();
  }
  // Nothing called cancel, so the flag seen by the cleanup was set by the release itself.
  EXPECT_TRUE(sawCancelled);
  // One signal comes from the direct forward, the other from the forward inside the cleanup.
  EXPECT_EQ(signals, 2);

  // Move-only elements are handed over by value.
  std::unique_ptr<int> received;
  // A unique_ptr cannot be copied, so this compiles only if the element is moved on the whole way
  // to the closure. A null cleanup is allowed and means there is nothing to run.
  SynchronousObserver<std::unique_ptr<int>> movable([&](std::unique_ptr<int> value) { received = std::move(value); },
                                                    nullptr);
  movable.forward(std::make_unique<int>(9));
  // Stops the test here if nothing arrived, since the next line dereferences the pointer.
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, 9);
}

TEST(SynchronousObserverTest, ConcurrentCancelsRunTheCleanupExactlyOnce) {
  // A race may not show in a single run, so it is repeated with a fresh observer and counter.
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> runs = 0;
    SynchronousObserver<int> observer([](int) {}, [&](SynchronousObserver<int>&) { ++runs; });
    std::barrier start(4);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        // The barrier holds the four threads until all have started, which brings their cancels as
        // close together as possible.
        start.arrive_and_wait();
        observer.cancel();
      });
    }
    // Destroying a jthread joins it, so the counter is read after all four cancels have returned.
    // The observer is still alive then, so its release cannot account for the count.
    threads.clear();
    EXPECT_EQ(runs.load(), 1);
  }
}

/// Collects a stream's elements until it ends.
template <class T>
platform::Async<std::vector<T>> collect(platform::AsyncStream<T> stream) {
  auto iterator = stream.makeAsyncIterator();
  std::vector<T> out;
  for (;;) {
    // An absent element is the end of the stream. The function thus returns only once the stream
    // has finished, and callers must let go of its continuation first.
    std::optional<T> element = co_await iterator.next();
    if (!element) break;
    out.push_back(*element);
  }
  co_return out;
}

TEST(StreamObserverTest, ForwardsIntoTheStreamAndReleasesTheContinuationAfterTheCleanup) {
  auto [stream, continuation] = platform::AsyncStream<int>::makeStream();
  int cleanups = 0;
  bool cancelledInside = false;
  // The continuation is moved in, leaving the observer as its only holder; with a copy left in the
  // test, the reset below would not finish the stream.
  auto observer = std::make_shared<StreamObserver<int>>(std::move(continuation), [&](StreamObserver<int>& self) {
    ++cleanups;
    cancelledInside = self.isCancelled();
    self.forward(99);  // the continuation is still held during the cleanup
  });
  observer->forward(1);
  observer->cancel();
  observer->forward(2);  // still yielded after cancel
  observer->cancel();
  observer.reset();  // the last continuation goes: the stream finishes
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(cancelledInside);
  // The stream kept its elements until now. 99 stands between 1 and 2 because the cleanup
  // forwarded it during the first cancel, and the second cancel added nothing.
  EXPECT_EQ(testing::runTask([s = std::move(stream)]() { return collect(s); }), (std::vector<int>{1, 99, 2}));
}

TEST(StreamObserverTest, TheStreamsTerminationCancelsTheObserver) {
  auto parts = platform::AsyncStream<std::monostate>::makeStream();
  std::atomic<int> cleanups = 0;
  auto observer = std::make_shared<StreamObserver<void>>(parts.continuation,
                                                        [&](StreamObserver<void>&) { ++cleanups; });
  // The handler owns a reference to the observer, so the observer is still there when the
  // termination arrives.
  parts.continuation.setOnTermination([observer](platform::StreamTermination) { observer->cancel(); });
  observer->forward();
  {
    // Moving the stream into a local of this block destroys it at the closing brace. The checks
    // that follow do not wait, so the termination handler must have run by then.
    auto dropped = std::move(parts.stream);  // the consumer goes away
  }
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(observer->isCancelled());
}

TEST(CancellableReferenceTest, ComparesAndHashesByIdentity) {
  // Both objects are built alike and have no cleanup, which leaves identity as the only thing to
  // tell them apart.
  Disposable a(nullptr), b(nullptr);
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);
  EXPECT_NE(a.hashValue(), b.hashValue());
  EXPECT_TRUE(a.isCancelled() == false);
}

// Compares by content, so that two separate objects can be equal; the weak boxes below need this
// to show that they do not compare addresses.
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};

}  // namespace
}  // namespace pelmora

// A specialisation of std::hash has to stand outside the pelmora namespace and before its first
// use, which is why the test namespace is closed above and reopened below. It hashes the name, the
// one member that equality compares, so equal values have equal hashes.
template <>
struct std::hash<pelmora::TOVEL_UNITY_ID::Named> {
  std::size_t operator()(const pelmora::TOVEL_UNITY_ID::Named& n) const { return std::hash<std::string>{}(n.name); }
};

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(UnsafeSendableTest, BoxesValuesAndWeakReferences) {
  UnsafeSendable<Named> box(Named{"a"});
  EXPECT_EQ(box->name, "a");
  // unwrapped() gives access to the boxed value itself, so the change shows in the comparison and
  // the hash that follow.
  box.unwrapped().name = "b";
  EXPECT_EQ(box, UnsafeSendable<Named>(Named{"b"}));
  EXPECT_EQ(std::hash<UnsafeSendable<Named>>{}(box), std::hash<Named>{}(Named{"b"}));

  auto object = std::make_shared<Named>(Named{"x"});
  UnsafeSendable<Named>::Weak weak(object);
  UnsafeSendable<Named>::Weak sameObject(object);
  auto twin = std::make_shared<Named>(Named{"x"});
  UnsafeSendable<Named>::Weak equalObject(twin);
  auto other = std::make_shared<Named>(Named{"y"});
  UnsafeSendable<Named>::Weak otherObject(other);
  EXPECT_EQ(weak.unwrapped(), object);
  // Reads a member through the weak reference. The result is optional, because the object may be
  // gone, as it is further down.
  EXPECT_EQ(weak[&Named::name], "x");
  EXPECT_TRUE(weak == sameObject);
  EXPECT_TRUE(weak == equalObject);  // another object, equal by its own equality
  EXPECT_FALSE(weak == otherObject);
  EXPECT_EQ(weak.hashValue(), std::hash<Named>{}(*object));
  EXPECT_EQ(weak.unsafelyUnwrapped(), object.get());

  // Drops the last owners of two of the objects, while other stays alive for the comparison of a
  // dead reference with a live one.
  object.reset();  // the box does not keep it alive
  twin.reset();
  UnsafeSendable<Named>::Weak empty;
  EXPECT_EQ(weak.unwrapped(), nullptr);
  EXPECT_EQ(weak[&Named::name], std::nullopt);
  EXPECT_TRUE(weak == empty);
  EXPECT_TRUE(weak == equalObject);  // both gone
  EXPECT_FALSE(weak == otherObject);
  // The hash is taken from the object as it is at the time of the call. Once the object has gone,
  // the hash matches that of a box that was never filled, in step with their equality.
  EXPECT_EQ(weak.hashValue(), empty.hashValue());
  // Points the existing box at another object, after which it compares by that object.
  weak.unsafelySet(other);
  EXPECT_TRUE(weak == otherObject);
}

}  // namespace
}  // namespace pelmora
