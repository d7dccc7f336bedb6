/*
 * Checks a stream of XPC messages against a real listener that the fixture runs in the same
 * process. The stream connects to that listener, whose first accepted session is handed to the
 * test through a promise, so a test can send or cancel from the far side. Reads go through helpers
 * that turn each `next` into a message number, an end or an error. The tests pin the closing
 * order, in which unread messages come before the error and the error before a lasting end,
 * whichever side closes the session.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "PelmoraMacOSUtils/XPC/XPCSessionStream.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora::XPCSession {
namespace TOVEL_UNITY_ID {

using platform::Async;
using platform::CancellationError;
using platform::DispatchQueue;
using platform::Task;
using platform::XPCDictionary;
using platform::XPCReceivedMessage;
using platform::XPCRichError;

constexpr auto kGuard = std::chrono::seconds(20);
// What the listener's side is told when the stream gives up its session: by deactivation, by
// cancelling the waiting task or by release.
constexpr const char* kNoLongerInterested =
    "The peer cancelled the session: Client is no longer interested in receiving messages";

/// What one `next` gave: a message's "n", the end, or an error.
struct Outcome {
  std::optional<std::int64_t> n;
  bool ended = false;
  std::exception_ptr error;
};

// Takes the pointer by value so that the coroutine holds the stream while suspended. Errors are
// stored rather than thrown, so a test can inspect them after the task has finished.
Async<Outcome> nextOutcome(std::shared_ptr<Stream> stream) {
  Outcome outcome;
  try {
    std::optional<XPCReceivedMessage> message = co_await stream->next();
    if (message) {
      outcome.n = *message->dictionary().at("n").int64();
    } else {
      outcome.ended = true;
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

// Returns without waiting, so a test can act while the consumer is still suspended; `next` is the
// waiting form.
Task<Outcome> startNext(const std::shared_ptr<Stream>& stream) {
  return Task([stream]() { return nextOutcome(stream); });
}

Outcome next(const std::shared_ptr<Stream>& stream) { return platform::MainRunLoop::waitFor(startNext(stream)); }

std::string errorText(const Outcome& outcome) {
  if (!outcome.error) return "(no error)";
  try {
    // Rethrown to sort the error by type. The specific handlers stand before `std::exception` so
    // that an XPC error keeps its code, as in "XPC 4099: ...".
    std::rethrow_exception(outcome.error);
  } catch (const XPCRichError& error) {
    return "XPC " + std::to_string(code(error)) + ": " + error.detail();
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
}

/// The listener's side of the test's sessions; outlives the test, since
/// the listener's sessions end on their own time.
struct ServerSide {
  std::mutex mutex;
  int accepted = 0;
  std::optional<std::string> end;
  // Can be fulfilled only once, hence the check on `accepted` in the listener.
  std::promise<platform::XPCSession> first;
};

class XPCSessionStreamTest : public ::testing::Test {
 protected:
  XPCSessionStreamTest() {
    // Set before listening, so that the listener and the sessions made later all see this test's
    // own folder.
    environment_.set("XDG_RUNTIME_DIR", runtime_.path().string());
    listen();
  }

  void listen() {
    // The old listener goes before a new one takes the same service name. A fresh `ServerSide`
    // keeps late callbacks of earlier sessions away from the new round, because each callback
    // holds the object it was made with.
    listener_.reset();
    side_ = std::make_shared<ServerSide>();
    serverSession_ = side_->first.get_future().share();
    listener_.emplace(service(), [side = side_](platform::XPCListener::IncomingSessionRequest& request) {
      // Each message is answered with an empty dictionary, which is what lets the `sendSync` in
      // `flush` return.
      platform::XPCSession session = request.accept(
          [](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(XPCDictionary{}); },
          [side](const XPCRichError& error) {
            std::lock_guard lock(side->mutex);
            // Keeps the first reason if the handler runs for more than one session.
            if (!side->end) side->end = error.detail();
          });
      std::lock_guard lock(side->mutex);
      if (++side->accepted == 1) side->first.set_value(session);
    });
  }

  // At most 44 characters: 12 of prefix and 32 of the test's name.
  std::string service() const {
    // Short enough for a socket address under any temporary folder.
    return "test.stream." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 32);
  }
  std::shared_ptr<Stream> makeStream(bool inactive) {
    return XPCSession::makeStream(Target::mach(service()), inactive, queue_);
  }
  platform::XPCSession server() {
    EXPECT_EQ(serverSession_.wait_for(kGuard), std::future_status::ready) << "no session reached the listener";
    return serverSession_.get();
  }
  /// Until the messages the server sent so far have reached the stream.
  void flush(const std::shared_ptr<Stream>& stream) {
    // The reply arrives behind the messages already sent on the session; the empty block then
    // waits its turn behind the handlers queued for them.
    stream->session().sendSync({{"flush", true}});
    queue_.sync([] {});
  }
  // Waits for the listener's cancellation handler; if that does not run in time, the check fails
  // and the text is empty.
  std::string serverEnd() {
    std::shared_ptr<ServerSide> side = side_;
    EXPECT_TRUE(platform::MainRunLoop::runUntil([side] {
      std::lock_guard lock(side->mutex);
      return side->end.has_value();
    }));
    std::lock_guard lock(side->mutex);
    return side->end.value_or("");
  }
  int accepted() {
    std::lock_guard lock(side_->mutex);
    return side_->accepted;
  }

  // Members are destroyed in reverse order, so the listener goes before the queue, the environment
  // setting and the folder.
  platform::testing::TemporaryDirectory runtime_;
  platform::testing::ScopedEnvironment environment_;
  DispatchQueue queue_{"test.xpc-stream"};
  std::shared_ptr<ServerSide> side_;
  std::shared_future<platform::XPCSession> serverSession_;
  std::optional<platform::XPCListener> listener_;
};

TEST_F(XPCSessionStreamTest, AnInactiveStreamActivatesOnTheFirstWait) {
  std::shared_ptr<Stream> stream = makeStream(true);
  EXPECT_EQ(stream->target(), Target::mach(service()));
  EXPECT_EQ(stream->session().peer(), std::nullopt) << "not connected before the first wait";
  Task<Outcome> waiting = startNext(stream);
  // `server` returns only after a session was accepted, which here takes the waiting consumer to
  // bring about.
  server().send({{"n", 7}});
  EXPECT_EQ(platform::MainRunLoop::waitFor(waiting).n, 7);
}

TEST_F(XPCSessionStreamTest, BufferedMessagesComeFirstThenTheSessionErrorThenTheEnd) {
  std::shared_ptr<Stream> stream = makeStream(false);
  platform::XPCSession peer = server();
  for (int n = 0; n < 3; ++n) peer.send({{"n", n}});
  peer.cancel("Service restarting");
  // Read only once the stream has finished: a consumer already waiting when
  // the cancellation lands gets the error twice, which another test covers.
  EXPECT_TRUE(platform::MainRunLoop::runUntil([&] {
    try {
      // Serves as a probe: activating a live stream again does nothing, while a finished one
      // throws.
      stream->activate();
      return false;
    } catch (const Stream::InvalidSessionError&) {
      return true;
    }
  }));
  // Reads 0, 1, 2, then the error once, then the end, which repeats on further reads.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(next(stream).n, n);
  EXPECT_EQ(errorText(next(stream)), "XPC 4099: The peer cancelled the session: Service restarting");
  EXPECT_TRUE(next(stream).ended);
  EXPECT_TRUE(next(stream).ended);
}

TEST_F(XPCSessionStreamTest, AWaitingConsumerGetsTheErrorAtOnceAndOnceMore) {
  std::shared_ptr<Stream> stream = makeStream(true);
  Task<Outcome> waiting = startNext(stream);
  platform::XPCSession peer = server();  // reached only once the consumer waits
  peer.cancel("Gone");
  const std::string expected = "XPC 4099: The peer cancelled the session: Gone";
  EXPECT_EQ(errorText(platform::MainRunLoop::waitFor(waiting)), expected);
  // The error handed to the waiting consumer is also kept for the next read; only after that does
  // the end come.
  EXPECT_EQ(errorText(next(stream)), expected);
  EXPECT_TRUE(next(stream).ended);
}

TEST_F(XPCSessionStreamTest, DeactivatingKeepsOrDropsTheUnreadMessages) {
  for (bool ignoring : {false, true}) {
    SCOPED_TRACE(ignoring);
    // A new listener for each round, because the fixture records only the first session and the
    // first end reason.
    listen();
    std::shared_ptr<Stream> stream = makeStream(false);
    platform::XPCSession peer = server();
    peer.send({{"n", 1}});
    peer.send({{"n", 2}});
    // Without this the messages could still be on their way when the stream is deactivated, and
    // neither outcome would be certain.
    flush(stream);
    stream->deactivate(ignoring);
    if (!ignoring) {
      EXPECT_EQ(next(stream).n, 1);
      EXPECT_EQ(next(stream).n, 2);
    }
    EXPECT_EQ(errorText(next(stream)), "cancelled");
    EXPECT_TRUE(next(stream).ended);
    EXPECT_EQ(serverEnd(), kNoLongerInterested);
  }
}

TEST_F(XPCSessionStreamTest, DeactivatingANeverActivatedStreamLeavesTheSessionAlone) {
  std::shared_ptr<Stream> stream = makeStream(true);
  stream->deactivate(false);
  EXPECT_EQ(errorText(next(stream)), "cancelled");
  EXPECT_TRUE(next(stream).ended);
  EXPECT_THROW(stream->activate(), Stream::InvalidSessionError);
  // Activating a cancelled session would throw, so this shows that only the stream was closed.
  EXPECT_NO_THROW(stream->session().activate()) << "the session was not cancelled";
}

TEST_F(XPCSessionStreamTest, ActivatingTwiceConnectsOnce) {
  std::shared_ptr<Stream> stream = makeStream(true);
  stream->activate();
  stream->activate();
  server().send({{"n", 1}});
  EXPECT_EQ(next(stream).n, 1);
  EXPECT_EQ(accepted(), 1);
}

TEST_F(XPCSessionStreamTest, CancellingTheWaitingTaskEndsTheStream) {
  std::shared_ptr<Stream> stream = makeStream(true);
  Task<Outcome> waiting = startNext(stream);
  // Makes sure that the cancellation meets a consumer that has already started the session.
  server();  // the consumer waits
  waiting.cancel();
  EXPECT_EQ(errorText(platform::MainRunLoop::waitFor(waiting)), "cancelled");
  EXPECT_EQ(serverEnd(), kNoLongerInterested);
  EXPECT_EQ(errorText(next(stream)), "cancelled");
  EXPECT_TRUE(next(stream).ended);
}

TEST_F(XPCSessionStreamTest, ReleasingTheStreamCancelsItsSession) {
  std::shared_ptr<Stream> stream = makeStream(false);
  server();
  stream.reset();
  EXPECT_EQ(serverEnd(), kNoLongerInterested);
}

TEST_F(XPCSessionStreamTest, AFailedActivationEndsTheStream) {
  const Target nobody = Target::mach("test.stream.nobody");
  // A stream made active connects at once, so the failure leaves `makeStream` itself; an inactive
  // one reports it on the first read.
  try {
    XPCSession::makeStream(nobody, false);
    ADD_FAILURE() << "activated";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.detail(), "The XPC service \"test.stream.nobody\" has no live listener");
  }
  // The waiting consumer gets the error, the stream keeps it for one more.
  std::shared_ptr<Stream> stream = XPCSession::makeStream(nobody, true);
  const std::string expected = "XPC 4099: The XPC service \"test.stream.nobody\" has no live listener";
  EXPECT_EQ(errorText(next(stream)), expected);
  EXPECT_EQ(errorText(next(stream)), expected);
  EXPECT_TRUE(next(stream).ended);
  EXPECT_THROW(stream->activate(), Stream::InvalidSessionError);
}

using XPCSessionStreamDeathTest = XPCSessionStreamTest;

TEST_F(XPCSessionStreamDeathTest, ASecondConsumerStopsTheProcess) {
  // This style runs the test afresh in a child process, instead of forking one that already has
  // the listener's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first consumer is known to wait once `server` returns, so the second `next` overlaps it
  // and must stop the process.
  EXPECT_DEATH(
      {
        std::shared_ptr<Stream> stream = makeStream(true);
        Task<Outcome> first = startNext(stream);
        server();
        next(stream);
      },
      "XPC Session Stream is not re-entrant");
}

TEST(XPCRichErrorText, CodesAndDescriptions) {
  using Kind = XPCRichError::Kind;
  // Kinds are raw integers so that their numeric values are pinned too. The code is 4096 plus the
  // kind: 1 gives 4097, 6 gives 4102. Kinds 2 and 4 share one description.
  const struct {
    int kind;
    std::int64_t code;
    const char* description;
  } cases[] = {
      {1, 4097, "The connection was interrupted"},
      {2, 4098, "An unknown XPC error occurred"},
      {3, 4099, "The connection is invalid"},
      {4, 4100, "An unknown XPC error occurred"},
      {5, 4101, "The reply message is invalid"},
      {6, 4102, "The code signing requirement check failed"},
  };
  for (const auto& each : cases) {
    const XPCRichError error(static_cast<Kind>(each.kind), "detail");
    EXPECT_EQ(code(error), each.code);
    EXPECT_EQ(description(error), each.description) << each.code;
  }
}

}  // namespace
}  // namespace pelmora::XPCSession
