/*
 * Exercises Channel under back-pressure, closing, cancellation and a mixed load of senders and
 * receivers. Tasks capture the channel by value, and those copies share one queue with the test
 * body, so closing it in the body reaches them all. The body drives the main loop until a counter
 * shows the state it needs, then closes or cancels, and waits for the tasks before the locals they
 * reference go away.
 */
#include "Platform/Concurrency/Channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::runMainUntil;
using testing::runTask;

// Ends on the empty optional that a closed and emptied channel returns, so somebody must close the
// channel or the caller waits forever. What was queued before the close is still collected.
template <class T>
Async<std::vector<T>> drain(Channel<T> channel) {
  std::vector<T> elements;
  for (;;) {
    std::optional<T> element = co_await channel.receive();
    if (!element) break;
    elements.push_back(std::move(*element));
  }
  co_return elements;
}

TEST(Channel, ASenderIsHeldBackWhileTheChannelIsFull) {
  // Capacity 0 has no buffer at all: a send returns only once a receiver takes the element.
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Channel<int> channel(capacity);
    std::atomic<int> sent{0};
    Task<void> producer([channel, &sent]() -> Async<void> {
      // `sent` counts the sends that returned. With capacity 4, sends 0 to 3 return, send(4)
      // suspends, and the counter rests at 4.
      for (int i = 0; i < 100; ++i) {
        co_await channel.send(i);
        ++sent;
      }
      // Without this close the drain below would wait for a 101st element.
      channel.close();
    });
    // Nobody receives yet: the producer fills the channel, then waits.
    runMainUntil([&] { return sent.load() == static_cast<int>(capacity); });
    std::atomic<int> sentWhenFirstReceived{-1};
    auto received = runTask([channel, &sent, &sentWhenFirstReceived]() -> Async<std::vector<int>> {
      std::optional<int> first = co_await channel.receive();
      // With capacity 4, taking element 0 lets element 4 into the queue, so `sent` may already be
      // 5, but send(5) has to wait.
      sentWhenFirstReceived = sent.load();
      std::vector<int> rest = co_await drain(channel);
      // The first element was taken before the drain, so it goes back in front to compare against
      // 0 to 99.
      rest.insert(rest.begin(), *first);
      co_return rest;
    });
    MainRunLoop::waitFor(producer);
    // The producer was at most one element ahead of what the channel holds
    // (the one it handed over as the first receive made room).
    EXPECT_LE(sentWhenFirstReceived.load(), static_cast<int>(capacity) + 1);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(received, expected);
  }
}

TEST(Channel, ClosingDeliversWhatIsQueuedThenEndsAndRefusesSenders) {
  Channel<std::string> channel(4);
  // Capacity 4 holds both elements, so these sends return without any receiver.
  runTask([channel]() -> Async<void> {
    co_await channel.send("a");
    co_await channel.send("b");
  });
  channel.close();
  // Closing a second time must be harmless.
  channel.close();
  EXPECT_TRUE(channel.isClosed());
  EXPECT_THROW(runTask([channel]() -> Async<void> { co_await channel.send("late"); }), ChannelClosedError);
  EXPECT_EQ(runTask([channel]() -> Async<std::vector<std::string>> { co_return co_await drain(channel); }),
            (std::vector<std::string>{"a", "b"}));
  // Once emptied, a closed channel keeps answering with an empty optional instead of suspending
  // the receiver.
  EXPECT_EQ(runTask([channel]() -> Async<std::optional<std::string>> { co_return co_await channel.receive(); }),
            std::nullopt);
}

TEST(Channel, ClosingEndsWaitingReceiversAndFailsWaitingSenders) {
  Channel<int> empty(1);
  std::atomic<int> waiting{0};
  std::vector<Task<std::optional<int>>> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([empty, &waiting]() -> Async<std::optional<int>> {
      // Counted before the receive, so a count of 3 does not prove that all three are suspended.
      // The expected result is the same either way: a receive that starts after the close also
      // gets nullopt.
      ++waiting;
      co_return co_await empty.receive();
    });
  }
  runMainUntil([&] { return waiting.load() == 3; });
  empty.close();
  for (const auto& receiver : receivers) EXPECT_EQ(MainRunLoop::waitFor(receiver), std::nullopt);

  Channel<int> full(1);
  runTask([full]() -> Async<void> { co_await full.send(1); });
  // Element 1 fills the only slot, so this send cannot complete. It fails with ChannelClosedError
  // whether it was already waiting at the close or starts after it.
  Task<void> sender([full]() -> Async<void> { co_await full.send(2); });
  full.close();
  EXPECT_THROW(MainRunLoop::waitFor(sender), ChannelClosedError);
  // Element 1 was accepted before the close and is still delivered; the refused 2 is not.
  EXPECT_EQ(runTask([full]() -> Async<std::vector<int>> { co_return co_await drain(full); }),
            std::vector<int>{1});
}

TEST(Channel, CancelledWaitersThrowAndNothingIsLost) {
  // A cancelled receiver: the next element goes to the one still waiting.
  Channel<int> channel(0);
  std::atomic<int> started{0};
  Task<std::optional<int>> cancelled([channel, &started]() -> Async<std::optional<int>> {
    ++started;
    co_return co_await channel.receive();
  });
  runMainUntil([&] { return started.load() == 1; });
  Task<std::optional<int>> remaining([channel, &started]() -> Async<std::optional<int>> {
    ++started;
    co_return co_await channel.receive();
  });
  cancelled.cancel();
  EXPECT_THROW(MainRunLoop::waitFor(cancelled), CancellationError);
  // With no buffer, this returns only when a receiver has taken the 7. Had the cancelled receiver
  // stayed registered, it could have swallowed the element and left `remaining` waiting.
  runTask([channel]() -> Async<void> { co_await channel.send(7); });
  EXPECT_EQ(MainRunLoop::waitFor(remaining), 7);

  // A cancelled sender: its element is never delivered, the others are.
  Channel<int> full(1);
  runTask([full]() -> Async<void> { co_await full.send(1); });
  Task<void> sender([full]() -> Async<void> { co_await full.send(2); });
  sender.cancel();
  // Waiting here makes sure element 2 is withdrawn before the next sender queues up.
  EXPECT_THROW(MainRunLoop::waitFor(sender), CancellationError);
  Task<void> nextSender([full]() -> Async<void> { co_await full.send(3); });
  // Taking 1 frees the slot for 3, which lets `nextSender` finish. The drain then finds only 3.
  EXPECT_EQ(runTask([full]() -> Async<std::optional<int>> { co_return co_await full.receive(); }), 1);
  MainRunLoop::waitFor(nextSender);
  full.close();
  EXPECT_EQ(runTask([full]() -> Async<std::vector<int>> { co_return co_await drain(full); }),
            std::vector<int>{3});
}

// Several senders and receivers on the pool's threads, some of them cancelled
// at any point: every element whose send returned is received exactly once,
// and no other element is.
TEST(Channel, ManySendersAndReceiversNeitherLoseNorDuplicateElementsUnderCancellation) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 500;
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Channel<int> channel(capacity);
    std::mutex mutex;
    std::vector<int> sentOk;
    std::vector<int> received;
    auto sender = [&](int first) {
      // `first` is copied because it is a parameter of the enclosing lambda, which has returned by
      // the time the task runs.
      return Task<void>([&, first, channel]() -> Async<void> {
        for (int i = first; i < first + kPerSender; ++i) {
          try {
            co_await channel.send(i);
          } catch (const CancellationError&) {
            co_return;
          }
          // Recorded only after the send returned, so a cancelled send leaves no entry. The lock
          // is taken after the suspension point and is never held across one.
          std::lock_guard lock(mutex);
          sentOk.push_back(i);
        }
      });
    };
    auto receiver = [&] {
      return Task<void>([&, channel]() -> Async<void> {
        for (;;) {
          std::optional<int> element;
          try {
            element = co_await channel.receive();
          } catch (const CancellationError&) {
            co_return;
          }
          if (!element) co_return;
          std::lock_guard lock(mutex);
          received.push_back(*element);
        }
      });
    };
    std::vector<Task<void>> senders;
    std::vector<Task<void>> receivers;
    // Each sender has its own range, for example 500 to 999 for sender 1, so a duplicate cannot be
    // mistaken for another sender's element.
    for (int s = 0; s < kSenders; ++s) senders.push_back(sender(s * kPerSender));
    for (int r = 0; r < 3; ++r) receivers.push_back(receiver());
    // Cancel one sender and two receivers once some elements went through.
    runMainUntil([&] {
      std::lock_guard lock(mutex);
      return received.size() >= 100;
    });
    // Receiver 2 is left running, so the remaining senders can still finish.
    senders[1].cancel();
    receivers[0].cancel();
    receivers[1].cancel();
    // Senders must finish before the close: a send still pending would throw ChannelClosedError,
    // which the sender does not catch. The close then ends the last receiver's loop.
    for (const auto& task : senders) MainRunLoop::waitFor(task);
    channel.close();
    for (const auto& task : receivers) MainRunLoop::waitFor(task);

    std::sort(sentOk.begin(), sentOk.end());
    std::sort(received.begin(), received.end());
    // The order across threads is arbitrary, so both lists are sorted first. A lost element shows
    // as missing from `received`, a duplicate as an extra entry.
    EXPECT_EQ(received, sentOk);
  }
}

}  // namespace
}  // namespace platform
