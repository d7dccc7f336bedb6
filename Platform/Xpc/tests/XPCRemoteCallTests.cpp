/*
 * Exercises remote calls carried over an XPC session: a method name and its arguments become a
 * dictionary, a listener in this process answers it, and the caller gets back a reply or an
 * XPCRichError. The first test checks the encoded shapes without any connection. The others share
 * a fixture whose listener decodes the call and picks its answer by method name, so the name in a
 * call selects the behaviour under test. Outcomes travel from handler threads to the test thread
 * through Handoff objects, and a marked queue lets a handler report where it ran.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"
#include "XPCTestSupport.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Kind = XPCRichError::Kind;
using xpctest::Handoff;

TEST(XPCRemoteCallForm, CallsAndRepliesKeepTheirShape) {
  const XPCRemoteCall call{"registerSession:endpoint:withReply:", {XPCData{'{', '}'}, XPCEndpoint{"anonymous.x"}}};
  const XPCDictionary message = encodeRemoteCall(call);
  EXPECT_EQ(message, (XPCDictionary{{"method", call.method}, {"arguments", call.arguments}}));
  const std::optional<XPCRemoteCall> decoded = decodeRemoteCall(message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method, call.method);
  EXPECT_EQ(decoded->arguments, call.arguments);

  // The entries lack a key, hold a value of the wrong type, or carry one key too many. The last
  // has two valid keys and is still refused, so the decoder matches the exact shape instead of
  // picking out what it knows.
  const XPCDictionary notCalls[] = {
      {},
      {{"method", "m"}},
      {{"arguments", XPCArray{}}},
      {{"method", 1}, {"arguments", XPCArray{}}},
      {{"method", "m"}, {"arguments", "a"}},
      {{"method", "m"}, {"arguments", XPCArray{}}, {"extra", true}},
  };
  for (const XPCDictionary& each : notCalls) EXPECT_EQ(decodeRemoteCall(each), std::nullopt) << each.size();

  // Value and error are independent optionals, so the round trip covers neither, one alone and
  // both together. The last entry must come back as a present null, distinct from the absent value
  // of the first.
  const XPCRemoteReply replies[] = {
      {},
      {XPCObject(XPCData{1}), std::nullopt},
      {std::nullopt, std::string("Cross-app bootstrap has expired or was not found")},
      {XPCObject(false), std::string("Link broker rejected untrusted controller unknown")},
      {XPCObject(), std::nullopt},  // a null value is a value
  };
  for (const XPCRemoteReply& reply : replies) EXPECT_EQ(decodeRemoteReply(encodeRemoteReply(reply)), reply);

  // One entry has an error that is not a string, the other an unknown key beside a valid value. A
  // bad call decodes to nullopt, but a bad reply throws.
  for (const XPCDictionary& malformed : {XPCDictionary{{"error", 5}}, XPCDictionary{{"value", 1}, {"other", 2}}}) {
    try {
      decodeRemoteReply(malformed);
      ADD_FAILURE() << "decoded";
    } catch (const XPCRichError& error) {
      EXPECT_EQ(error.kind(), Kind::replyInvalid);
    }
  }
}

/// A serial queue of the test's own, so that a handler can tell it runs there.
class MarkedQueue {
 public:
  // The worker starts in this initializer and at once uses the mutex, condition variable, deque
  // and flag. That works because thread_ is declared last, after all of them are constructed;
  // moving it up would break this.
  MarkedQueue() : thread_([this] { run(); }) {}
  // The flag is set under the mutex so the worker cannot miss it between testing its condition and
  // going to sleep. Joining lets jobs that are already queued finish first.
  ~MarkedQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  // The returned function holds a plain pointer to this object, so the queue must outlive the
  // sessions that post to it. The tests declare it before their sessions for that reason.
  XPCHandlerQueue queue() {
    return [this](std::function<void()> job) {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      ready_.notify_one();
    };
  }
  static bool onIt() { return onQueue; }

 private:
  void run() {
    onQueue = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // An empty deque here means stopping_ is set. With two jobs queued at that moment, both
      // still run, and the third pass returns.
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // The mutex is released while the job runs, so a job can post to this same queue without
      // deadlocking.
      lock.unlock();
      job();
      lock.lock();
    }
  }
  static inline thread_local bool onQueue = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

class XPCRemoteCallTest : public xpctest::XPCFolderTest {
 protected:
  XPCRemoteCallTest()
      : listener_(XPCListener::anonymous([this](XPCListener::IncomingSessionRequest& request) {
          request.accept([this](const XPCReceivedMessage& message) { return answer(message); });
        })) {}

  // The returned dictionary is the reply, and nullopt sends none. The "value" and "error" branches
  // read the first argument, so calls to them must pass one, and for "error" it must be a string.
  std::optional<XPCDictionary> answer(const XPCReceivedMessage& message) {
    const std::optional<XPCRemoteCall> call = decodeRemoteCall(message.dictionary());
    if (!call) return XPCDictionary{{"error", "not a call"}};
    if (call->method == "value") return encodeRemoteReply({call->arguments.at(0), std::nullopt});
    if (call->method == "error") return encodeRemoteReply({std::nullopt, "Failed: " + *call->arguments.at(0).string()});
    if (call->method == "nil") return encodeRemoteReply({});
    if (call->method == "malformed") return XPCDictionary{{"error", 5}};
    if (call->method == "hold") {  // kept unanswered until its session ends
      std::lock_guard lock(heldMutex_);
      // Keeping a copy leaves the call pending; without it the message would be dropped and the
      // caller would fail at once with replyInvalid. It is stored before holding_ is set, so the
      // test cannot cancel the session too early.
      held_ = message;
      holding_.set(*message.session());
      return std::nullopt;
    }
    return std::nullopt;  // dropped unanswered
  }

  std::mutex heldMutex_;
  std::optional<XPCReceivedMessage> held_;
  Handoff<XPCSession> holding_;
  // Declared last so that it is destroyed first: its handlers use the members above through
  // `this`.
  XPCListener listener_;
};

TEST_F(XPCRemoteCallTest, RepliesCarryAValueAnErrorTextOrNeither) {
  MarkedQueue marked;
  XPCSession session = XPCSession::forEndpoint(listener_.endpoint(), marked.queue());
  struct Case {
    XPCRemoteCall call;
    XPCRemoteReply expected;
  };
  const Case cases[] = {
      {{"value", {XPCEndpoint{"anonymous.0123"}}}, {XPCObject(XPCEndpoint{"anonymous.0123"}), std::nullopt}},
      {{"value", {XPCData{'{', '}'}}}, {XPCObject(XPCData{'{', '}'}), std::nullopt}},
      {{"error", {"no session"}}, {std::nullopt, "Failed: no session"}},
      {{"nil", {}}, {}},
  };
  for (const Case& each : cases) {
    Handoff<std::pair<XPCRemoteOutcome, bool>> done;
    callRemote(session, each.call, [done](XPCRemoteOutcome outcome) {
      done.set({std::move(outcome), MarkedQueue::onIt()});
    });
    auto [outcome, onQueue] = done.get();
    EXPECT_TRUE(onQueue) << each.call.method << ": ran off the session's queue";
    ASSERT_TRUE(std::holds_alternative<XPCRemoteReply>(outcome)) << each.call.method;
    EXPECT_EQ(std::get<XPCRemoteReply>(outcome), each.expected) << each.call.method;

    XPCRemoteOutcome blocking = callRemoteSync(session, each.call);
    ASSERT_TRUE(std::holds_alternative<XPCRemoteReply>(blocking)) << each.call.method;
    EXPECT_EQ(std::get<XPCRemoteReply>(blocking), each.expected) << each.call.method;
  }

  // "malformed" gets an answer that does not decode, while "unknown" falls through answer() and is
  // dropped. The caller sees replyInvalid for both.
  for (const char* method : {"malformed", "unknown"}) {
    XPCRemoteOutcome outcome = callRemoteSync(session, {method, {}});
    ASSERT_TRUE(std::holds_alternative<XPCRichError>(outcome)) << method;
    EXPECT_EQ(std::get<XPCRichError>(outcome).kind(), Kind::replyInvalid) << method;
  }
}

TEST_F(XPCRemoteCallTest, ASessionThatEndsFailsTheWaitingCall) {
  XPCSession session = XPCSession::forEndpoint(listener_.endpoint());
  Handoff<XPCRemoteOutcome> done;
  callRemote(session, {"hold", {}}, [done](XPCRemoteOutcome outcome) { done.set(std::move(outcome)); });
  // Waits until the listener holds the call, then cancels from the listener's side, so the failure
  // hits a call that is already waiting.
  holding_.get().cancel("The endpoint's owner stopped");
  XPCRemoteOutcome outcome = done.get();
  ASSERT_TRUE(std::holds_alternative<XPCRichError>(outcome));
  EXPECT_EQ(std::get<XPCRichError>(outcome).kind(), Kind::connectionInvalid);
  EXPECT_EQ(std::get<XPCRichError>(outcome).detail(), "The peer cancelled the session: The endpoint's owner stopped");
}

// Failures to send are delivered as an outcome on the session's queue, not thrown, so a caller has
// one path for handling errors.
TEST_F(XPCRemoteCallTest, ACallOnACancelledOrInactiveSessionFails) {
  MarkedQueue marked;
  XPCSession cancelled = XPCSession::forEndpoint(listener_.endpoint(), marked.queue());
  cancelled.cancel("Stopped");
  XPCSession inactive = XPCSession::forEndpoint(listener_.endpoint(), marked.queue(), {.inactive = true});
  struct Case {
    const XPCSession& session;
    const char* detail;
  };
  for (const Case& each : {Case{cancelled, "The session was cancelled: Stopped"},
                           Case{inactive, "The session is not activated"}}) {
    Handoff<std::pair<XPCRemoteOutcome, bool>> done;
    callRemote(each.session, {"value", {1}}, [done](XPCRemoteOutcome outcome) {
      done.set({std::move(outcome), MarkedQueue::onIt()});
    });
    auto [outcome, onQueue] = done.get();
    EXPECT_TRUE(onQueue) << each.detail;
    ASSERT_TRUE(std::holds_alternative<XPCRichError>(outcome)) << each.detail;
    EXPECT_EQ(std::get<XPCRichError>(outcome).detail(), each.detail);

    XPCRemoteOutcome blocking = callRemoteSync(each.session, {"value", {1}});
    ASSERT_TRUE(std::holds_alternative<XPCRichError>(blocking)) << each.detail;
    EXPECT_EQ(std::get<XPCRichError>(blocking).detail(), each.detail);
  }
}

}  // namespace
}  // namespace platform
