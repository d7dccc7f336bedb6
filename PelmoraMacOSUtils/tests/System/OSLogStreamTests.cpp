/*
 * Tests the log stream from construction to its end, using a fake framework installed for the
 * length of a scope. Construction goes through loading, class lookup, allocation, initialisation
 * and a protocol check, and a fault at any tested stage must surface as its own error text. Once
 * made, a stream is active and buffers entries until an iterator takes them. It ends either when
 * its last holder is gone or when its consumer is cancelled, and both must invalidate the
 * framework's stream exactly once.
 */
#include "PelmoraMacOSUtils/System/OSLogStream.hpp"

#include <gtest/gtest.h>

#include "FakeLoggingSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Error = OSLogStream::Error;
using testing::ScopedLoggingSupport;

template <class F>
Error constructionError(F make) {
  try {
    make();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "construction did not fail";
  // Reached only after the failure has been recorded; the value just satisfies the return type.
  return Error::loadFailed();
}

OSLogStream plainStream() { return OSLogStream(std::nullopt, OSLogStream::Level::all); }

TEST(OSLogStreamTest, LevelsAndErrorTexts) {
  EXPECT_EQ(OSLogStream::Level::all.rawValue, 499u);
  EXPECT_EQ(OSLogStream::Level::fault.rawValue, 256u);
  EXPECT_EQ(OSLogStream::Level::info | OSLogStream::Level::debug | OSLogStream::Level::loss |
                OSLogStream::Level::signpost | OSLogStream::Level::activity | OSLogStream::Level::trace |
                OSLogStream::Level::fault,
            OSLogStream::Level::all);
  // 499 is 256 + 128 + 64 + 32 + 16 + 2 + 1, so the bit 4 is not part of it.
  EXPECT_FALSE(OSLogStream::Level::all.contains(OSLogStream::Level{0x4}));

  EXPECT_EQ(Error::loadFailed().errorDescription(), "Failed to load LoggingSupport framework");
  EXPECT_EQ(Error::allocationFailedFor("X").errorDescription(), "Failed to allocate X");
  EXPECT_EQ(Error::initializationFailedFor("X").errorDescription(), "Failed to initialize X");
  EXPECT_EQ(Error::castFailedTo("X").errorDescription(), "Failed to cast to X");
}

TEST(OSLogStreamTest, WithoutTheFrameworkTheStreamCannotBeMade) {
  // No fake is installed in this test, so the lookup at the framework's path finds nothing.
  const Error error = constructionError(plainStream);
  EXPECT_EQ(error.value(), Error::frameworkNotFound);
  EXPECT_EQ(error.errorDescription(),
            "Failed to find LoggingSupport framework at path: /System/Library/PrivateFrameworks/LoggingSupport.framework");
}

TEST(OSLogStreamTest, EachFaultOfTheFrameworkIsItsOwnError) {
  struct Case {
    std::function<void(testing::FakeLoggingSupport&)> breakIt;
    std::string description;
  };
  // Each case breaks a single thing, and the cases run roughly in the order of construction, so
  // the expected text names the step that stopped it.
  const Case cases[] = {
      {[](auto& f) { f.loadFails = true; }, "Failed to load LoggingSupport framework"},
      {[](auto& f) { f.missingClasses = {"OSLogEventLiveSource"}; }, "Failed to load OSLogEventLiveSource class"},
      {[](auto& f) { f.missingClasses = {"OSLogEventProxy"}; }, "Failed to load OSLogEventProxy class"},
      {[](auto& f) { f.streamClassAllocates = false; }, "Failed to allocate OSLogEventLiveStream"},
      {[](auto& f) { f.streamRespondsToInitWithLiveSource = false; },
       "OSLogEventLiveStream does not respond to 'initWithLiveSource:'"},
      {[](auto& f) { f.initWithLiveSourceAnswers = false; }, "Failed to initialize OSLogEventLiveStream"},
      {[](auto& f) { f.streamIsLiveStream = false; }, "Failed to cast to OSLogEventLiveStream"},
  };
  for (const auto& each : cases) {
    // A fresh fake for each case, so that one fault cannot carry over into the next.
    ScopedLoggingSupport support;
    each.breakIt(*support.framework);
    EXPECT_EQ(constructionError(plainStream).errorDescription(), each.description);
    // A construction that fails late, such as at the protocol check, must not leave a running
    // stream behind.
    EXPECT_EQ(support.framework->activeStreams(), 0u) << each.description;
  }
}

TEST(OSLogStreamTest, SetsUpTheLiveStreamAndDeliversComposedMessages) {
  ScopedLoggingSupport support;
  {
    // Both streams live in this inner block, so that leaving it drops them before the
    // invalidations are counted.
    OSLogStream unfiltered(std::nullopt, OSLogStream::Level::all);
    OSLogStream filtered(platform::Predicate{"subsystem = %@", {"com.example"}}, OSLogStream::Level::fault);
    EXPECT_EQ(filtered.level(), OSLogStream::Level::fault);
    auto streams = support.framework->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_FALSE(streams[0].filterSet);
    EXPECT_EQ(streams[0].flags, 499u);
    EXPECT_TRUE(streams[0].active);
    EXPECT_EQ(streams[1].predicate, (platform::Predicate{"subsystem = %@", {"com.example"}}));
    EXPECT_EQ(streams[1].flags, 256u);

    // The entries are written before anyone iterates, so they have to be buffered. The second is
    // discarded for not being a proxy, while the third is kept although it has no message.
    support.framework->emit("first");
    support.framework->emit("skipped: no proxy", false);
    support.framework->emit(std::nullopt);
    auto events = platform::testing::runTask([stream = unfiltered]() -> platform::Async<std::vector<OSLogStream::Event>> {
      auto iterator = stream.makeAsyncIterator();
      std::vector<OSLogStream::Event> received;
      // Exactly two events are waiting. A third call would suspend without end, because the stream
      // is still active.
      for (int each = 0; each < 2; ++each) {
        std::optional<OSLogStream::Event> event = co_await iterator.next();
        if (event) received.push_back(*event);
      }
      co_return received;
    });
    EXPECT_EQ(events, (std::vector<OSLogStream::Event>{{"first"}, {std::nullopt}}));
  }
  // Dropping the streams and their iterators ends them: each is invalidated once.
  for (const auto& stream : support.framework->streams()) {
    EXPECT_FALSE(stream.active);
    EXPECT_EQ(stream.invalidations, 1);
  }
}

TEST(OSLogStreamTest, CancellingTheConsumerEndsTheStreamAndAKeepNewestBufferKeepsTheLastEntry) {
  ScopedLoggingSupport support;
  // With room for one entry and no consumer yet, each new entry replaces the one before, so only
  // "three" is left.
  OSLogStream stream(std::nullopt, OSLogStream::Level::fault, platform::StreamBufferingPolicy::bufferingNewest(1));
  support.framework->emit("one");
  support.framework->emit("two");
  support.framework->emit("three");

  platform::testing::Gate started;
  platform::Task consumer([stream, &started]() -> platform::Async<std::vector<std::string>> {
    auto iterator = stream.makeAsyncIterator();
    std::vector<std::string> messages;
    for (;;) {
      std::optional<OSLogStream::Event> event = co_await iterator.next();
      // An empty result marks the end of the stream, which is how the cancellation reaches this
      // loop.
      if (!event) break;
      messages.push_back(event->message.value_or(""));
      // Opening the gate only after the first message ensures that the cancellation cannot come
      // before "three" has been received.
      if (messages.size() == 1) started.open();
    }
    co_return messages;
  });
  auto wait = platform::Task([&started]() -> platform::Async<void> { co_await started.wait(); });
  platform::MainRunLoop::waitFor(wait);
  consumer.cancel();
  auto messages = platform::MainRunLoop::waitFor(consumer);
  EXPECT_EQ(messages, std::vector<std::string>{"three"});
  auto streams = support.framework->streams();
  ASSERT_EQ(streams.size(), 1u);
  // The stream variable is still in scope, so this invalidation comes from the cancellation and
  // not from dropping the stream.
  EXPECT_EQ(streams[0].invalidations, 1);
  EXPECT_FALSE(streams[0].active);
}

}  // namespace
}  // namespace pelmora
