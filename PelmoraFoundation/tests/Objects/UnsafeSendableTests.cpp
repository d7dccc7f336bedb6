/*
 * Checks the wrappers that carry a value or a weak reference between threads: a box whose copies
 * share one optional value, a lock that lends its state to a closure, and a box that refers to an
 * object without owning it. Storing into the first box also wakes a task that awaits its value,
 * and such a task can take the value out as it reads. The busy-lock test orders its threads with
 * promises, while the awaiting tests hold in either order.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PelmoraFoundation/Objects/UnsafeSendableLock.hpp"
#include "PelmoraFoundation/Objects/UnsafeSendableNSWeak.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(UnsafeSendableLockTest, CopiesShareOneStoredValue) {
  UnsafeSendableLock<std::string> box;
  EXPECT_EQ(box.unwrapped(), std::nullopt);
  UnsafeSendableLock<std::string> copy = box;
  copy.set("stored");
  EXPECT_EQ(box.unwrapped(), "stored");
  EXPECT_EQ(box.unsafelyUnwrapped(), "stored");
  box.set(std::nullopt);
  EXPECT_EQ(copy.unwrapped(), std::nullopt);
  EXPECT_EQ(UnsafeSendableLock<int>(3).unwrapped(), 3);
}

TEST(UnsafeSendableLockDeathTest, ReadingAnEmptyBoxUnsafelyStopsTheProcess) {
  UnsafeSendableLock<int> box;
  EXPECT_DEATH(box.unsafelyUnwrapped(), "read while empty");
}

TEST(UnsafeSendableLockTest, TheOldValueIsDestroyedOutsideTheLock) {
  struct Reenters {
    UnsafeSendableLock<std::shared_ptr<Reenters>>* box = nullptr;
    ~Reenters() {
      if (box) {
        EXPECT_TRUE(box->unwrapped().has_value());  // would deadlock under the lock
      }
    }
  };
  UnsafeSendableLock<std::shared_ptr<Reenters>> box;
  auto first = std::make_shared<Reenters>();
  first->box = &box;
  // Moving makes the box the only owner, so that the next `set` really destroys this object.
  box.set(std::move(first));
  // The replacement is already stored when the old object's destructor reads the box, so a value
  // is found. The replacement's own `box` is null, so its destructor does nothing at the end.
  box.set(std::make_shared<Reenters>());
}

TEST(OSAllocatedUnfairLockTest, ABusyLockIsNotWaitedForByTheTryingForm) {
  auto lock = makeOSAllocatedUnfairLock<int>();
  // The closure's result comes back in an optional: false means that it ran and found no state,
  // while an empty optional means that the lock was busy.
  EXPECT_EQ(lock.withLockIfAvailable([](std::optional<int>& state) { return state.has_value(); }), false);
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    lock.withLock([&](std::optional<int>& state) {
      state = 1;
      // Tells the main thread that the lock is taken. Without this signal the attempts below could
      // run before the holder has it; `release` then keeps it held until both are done.
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  EXPECT_EQ(lock.withLockIfAvailable([](std::optional<int>&) { return 0; }), std::nullopt);
  // For a closure that returns nothing, the result is a plain bool that tells whether it ran.
  EXPECT_FALSE(lock.withLockIfAvailable([](std::optional<int>&) {}));
  release.set_value();
  holder.join();
  EXPECT_EQ(lock.withLock([](std::optional<int>& state) { return state; }), 1);
}

struct Target {
  std::string name = "target";
  std::size_t length() const { return name.size(); }
};

TEST(UnsafeSendableNSWeakTest, NeverKeepsItsObjectAlive) {
  auto object = std::make_shared<Target>();
  auto box = std::make_shared<UnsafeSendableNSWeak<Target>>(object);
  EXPECT_EQ(box->unwrapped(), object);
  // The subscript takes a pointer to a data member or to a member function. It gives an optional,
  // which is empty once the object is gone.
  EXPECT_EQ((*box)[&Target::name], "target");
  EXPECT_EQ((*box)[&Target::length], 6u);
  // The count is still 1, so neither the box nor the reads above left an owner behind.
  EXPECT_EQ(object.use_count(), 1);

  object.reset();
  EXPECT_EQ(box->unwrapped(), nullptr);
  EXPECT_EQ((*box)[&Target::name], std::nullopt);

  auto other = std::make_shared<Target>(Target{"other"});
  box->unsafelySet(other);
  EXPECT_EQ(box->unsafelyUnwrapped(), other);
  box->unsafelySet(nullptr);
  EXPECT_EQ(box->unwrapped(), nullptr);
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace TOVEL_UNITY_ID {

/// Awaits the box's value in a task while another thread stores `value`.
template <class T>
T awaitWhileSetting(const UnsafeSendableLock<T>& box, bool clearing, T value) {
  // The task gets its own copy of the box, which shares the stored value with the setter's copy.
  // If the setter runs first, the await finds the value already there.
  platform::Task task([box, clearing]() -> platform::Async<T> { co_return co_await box.unwrappedContinuously(clearing); });
  std::thread setter([box, value]() mutable { box.set(value); });
  T result = platform::MainRunLoop::waitFor(task);
  setter.join();
  return result;
}

TEST(UnsafeSendableLockTest, AwaitingWaitsForAStoredValue) {
  UnsafeSendableLock<int> box;
  EXPECT_EQ(awaitWhileSetting(box, false, 5), 5);
  EXPECT_EQ(box.unwrapped(), 5);
  // No setter is needed, because the earlier await left 5 in the box. Clearing it here matters for
  // the next step, which could otherwise return 5 at once instead of waiting for 6.
  EXPECT_EQ(platform::MainRunLoop::waitFor(platform::Task(
                [box]() -> platform::Async<int> { co_return co_await box.unwrappedContinuously(true); })),
            5);
  EXPECT_EQ(box.unwrapped(), std::nullopt);
  EXPECT_EQ(awaitWhileSetting(box, true, 6), 6);
  EXPECT_EQ(box.unwrapped(), std::nullopt);
}

}  // namespace
}  // namespace pelmora
