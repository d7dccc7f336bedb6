/*
 * Checks what a trace leaves behind in the recorded log lines, signposts and finished
 * transactions. Each test starts from the fixture's cleared settings, switches on the sinks it
 * needs, runs its traces and reads the records back. Traces either wrap a closure, synchronous or
 * awaited, or are begun by hand and finished by moving the state into `end`. A state destroyed
 * without `end` still finishes, as aborted. Tests that need exact times install a clock that
 * replaces the process-wide date source.
 */
#include <gtest/gtest.h>

#include "PelmoraLog/Trace/Trace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Log::testing::LoggingTest;
namespace crash = platform::crashreporting;

/// Dates advance by a fixed step on every read, so durations are exact.
class SteppingClock {
 public:
  explicit SteppingClock(double step) {
    // The closure keeps `this`, so the clock must stay at one address while installed. With a step
    // of 1 the reads give 1000, 1001, 1002 and so on.
    platform::setDateSource([this, step] {
      double now = next_;
      next_ += step;
      return platform::Date(now);
    });
  }
  // Detaches the closure before `next_` goes away; a later date read would otherwise use a dead
  // object.
  ~SteppingClock() { platform::setDateSource(nullptr); }

 private:
  double next_ = 1000;
};

class Traces : public LoggingTest {
 protected:
  // These accessors return by value, so a result already taken does not change when a later trace
  // adds records or a test clears them.
  std::vector<platform::LogRecord> lines() const { return unified->records(); }
  std::vector<platform::SignpostRecord> signposts() const { return unified->signposts(); }
  std::vector<crash::RecordingClient::FinishedTransaction> transactions() const { return crash->snapshot().transactions; }
};

TEST_F(Traces, WithoutSinksTheWorkStillRuns) {
  // The fixture leaves the sinks unset, and the closure's result must still come back through
  // `trace`.
  int result = logger::trace(Log::Domains::log, "work", "t", Trace::Exclusivity::unique(), true,
                             [](Trace::Event&) { return 7; });
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(signposts().empty());
  EXPECT_TRUE(transactions().empty());
}

TEST_F(Traces, TransactionsNeedSubmissionIdentifiersAndNameTheirOperation) {
  setSentryLogs(sentrySettings());
  struct Case {
    Log::Submission submission;
    std::optional<std::string> operation;
  } cases[] = {{Log::Submission(false), std::nullopt}, {Log::Submission(true), "default"}, {Log::Submission{"a", "b"}, "a-b"}};
  for (const auto& c : cases) {
    // Without this, the transactions of earlier cases would add to the count and `finished[0]`
    // would belong to another case.
    crash->clearRecords();
    logger::trace(Log::Domains::log, "work", "load", Trace::Exclusivity::exclusive(), c.submission, [](Trace::Event&) {});
    auto finished = transactions();
    ASSERT_EQ(finished.size(), c.operation ? 1u : 0u);
    if (c.operation) {
      EXPECT_EQ(finished[0].operation, *c.operation);
      EXPECT_EQ(finished[0].name, "load");
      EXPECT_EQ(finished[0].status, crash::SpanStatus::ok);
    }
  }
}

TEST_F(Traces, ParentHeadersContinueATraceWhenTheyParse) {
  setSentryLogs(sentrySettings());
  const std::string traceId = "0123456789abcdef0123456789abcdef";
  const std::string spanId = "89abcdef01234567";
  struct Case {
    std::string header;
    bool child;
    bool sampled;  // with a traces sample rate of 1, undecided means sampled
  } cases[] = {
      {traceId, false, true},
      {traceId + "-0000000000000000", false, true},
      {traceId + "-" + spanId + "-1", true, true},
      {traceId + "-" + spanId + "-0", true, false},
      {traceId + "-" + spanId, true, true},
      {traceId + "-" + spanId + "-1-x", true, true},
      {traceId + "--" + spanId + "--1", true, true},
  };
  for (const auto& c : cases) {
    crash->clearRecords();
    // The parent is set in the closure passed to `beginTrace`, and the transaction already
    // reflects it when the call returns.
    auto state = logger::beginTrace(Log::Domains::log, "child", 0, "remote", Trace::Exclusivity::unique(), true,
                                    [&](Trace::Event& e) { e.parentTrace = Trace::DistributedMetadata{c.header, ""}; });
    ASSERT_TRUE(state.sentryState()) << c.header;
    const auto& transaction = *state.sentryState()->transaction();
    // When the header is rejected, the transaction must have a trace ID of its own, not the one
    // from the header.
    EXPECT_EQ(transaction.traceId().text() == traceId, c.child) << c.header;
    EXPECT_EQ(transaction.parentSpanId().has_value(), c.child) << c.header;
    if (c.child) {
      EXPECT_EQ(transaction.parentSpanId()->text(), spanId);
    }
    EXPECT_EQ(transaction.isSampled(), c.sampled) << c.header;
    // Ends the trace explicitly, after the last use of `transaction`, which refers into the state;
    // leaving the scope instead would end it as aborted.
    std::move(state).end(Trace::Status::ok);
  }
}

TEST_F(Traces, DistributedMetadataComesFromTheTransaction) {
  // Begun while no Sentry settings are present, so there is no transaction to take metadata from,
  // although submission is requested.
  auto without = logger::beginTrace(Log::Domains::log, "x", 0, "t", Trace::Exclusivity::unique(), true);
  EXPECT_FALSE(without.distributedMetadata());
  std::move(without).end(Trace::Status::ok);
  setSentryLogs(sentrySettings());
  auto with = logger::beginTrace(Log::Domains::log, "x", 0, "t", Trace::Exclusivity::unique(), true);
  ASSERT_TRUE(with.distributedMetadata());
  // Despite its name, the metadata's `traceId` holds the whole trace header, in the form that
  // `parentTrace` takes.
  EXPECT_EQ(with.distributedMetadata()->traceId, with.sentryState()->transaction()->traceHeader());
  EXPECT_FALSE(with.distributedMetadata()->baggage.empty());
  std::move(with).end(Trace::Status::ok);
}

TEST_F(Traces, ClosingLineListsDetailsStatusAndDuration) {
  setSystemLogs(Log::SystemSettings(false, true));
  // One step of 0.0015 s between the start and end reads gives the expected "1.50 ms"; one more
  // date read in between would make it 3.00 ms.
  SteppingClock clock(0.0015);
  logger::trace(Log::Domains::log, "Loading", "load", Trace::Exclusivity::exclusive(), false, [](Trace::Event& e) {
    e.metadata["rows"] = 3;
    e.measurements.set("size", Log::Measurement::kilobytes(2));
    e.tags.set("kind", "full");
  });
  auto records = lines();
  ASSERT_EQ(records.size(), 1u);
  // Details come in the order metadata, measurements, tags, then the duration. A trace that ends
  // well gets no status line.
  EXPECT_EQ(records[0].text, "Loading\n\trows: 3\n\tsize: 2 KB\n\tkind: full\n\tTrace duration: 1.50 ms");
  EXPECT_EQ(records[0].type, platform::OSLogType::debug);
  auto posts = signposts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].kind, platform::SignpostKind::intervalBegin);
  EXPECT_EQ(posts[0].text, "Loading");
  EXPECT_EQ(posts[0].id, platform::OSSignpostID::exclusive());
  // The closing signpost repeats the details but not the duration.
  EXPECT_EQ(posts[1].text, "Loading\n\trows: 3\n\tsize: 2 KB\n\tkind: full");
  EXPECT_EQ(posts[1].name, "load");
}

TEST_F(Traces, EmojiStatusAndTracesSwitch) {
  setSystemLogs(Log::SystemSettings(true, true));
  auto state = logger::beginTrace(Log::Domains::base, "Sync", 0, "sync", Trace::Exclusivity::unique(), false);
  std::move(state).end(Trace::Status::notFound);
  auto records = lines();
  ASSERT_EQ(records.size(), 1u);
  // `rfind` with position 0 tests for a prefix. The duration is left out because it depends on the
  // real clock here.
  EXPECT_EQ(records[0].text.rfind(std::string(Log::Domains::Base::emoji) + " Sync\n\tTrace status: Content not found\n\tTrace duration: ", 0), 0u);
  unified->clear();
  // With the second setting off the closing line disappears, but the begin and end signposts are
  // still written, hence the two below.
  setSystemLogs(Log::SystemSettings(true, false));
  logger::trace(Log::Domains::log, "quiet", "q", Trace::Exclusivity::unique(), false, [](Trace::Event&) {});
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(signposts().size(), 2u);
}

TEST_F(Traces, FailuresSetTheStatusAndReachTheCaller) {
  setSystemLogs(Log::SystemSettings(false, true));
  setSentryLogs(sentrySettings());
  // The exception must leave `trace` with its type intact while the trace still ends: a
  // cancellation as cancelled, another exception as an unknown error.
  EXPECT_THROW(logger::trace(Log::Domains::log, "cancel", "c", Trace::Exclusivity::unique(), true,
                             [](Trace::Event&) -> int { throw platform::CancellationError(); }),
               platform::CancellationError);
  EXPECT_THROW(logger::trace(Log::Domains::log, "fail", "f", Trace::Exclusivity::unique(), true,
                             [](Trace::Event&) { throw std::runtime_error("no"); }),
               std::runtime_error);
  auto finished = transactions();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].status, crash::SpanStatus::cancelled);
  EXPECT_EQ(finished[1].status, crash::SpanStatus::unknownError);
  auto records = lines();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].text.find("\tTrace status: Cancelled\n"), std::string::npos);
  EXPECT_NE(records[1].text.find("\tTrace status: Error\n"), std::string::npos);
}

TEST_F(Traces, AbandonedTracesEndAsAbortedAtErrorLevel) {
  setSystemLogs(Log::SystemSettings(false, true));
  setSentryLogs(sentrySettings());
  {
    // Leaving the scope destroys the state without `end`, which produces the aborted line at error
    // level.
    auto dropped = logger::beginTrace(Log::Domains::log, "dropped", 0, "d", Trace::Exclusivity::unique(), true);
  }
  {
    auto ended = logger::beginTrace(Log::Domains::log, "ended", 0, "e", Trace::Exclusivity::unique(), true);
    // Moving hands over the duty to end the trace. If the moved-from state also ended, there would
    // be a third line and a third transaction.
    auto moved = std::move(ended);
    std::move(moved).end(Trace::Status::ok);
  }
  auto records = lines();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, platform::OSLogType::error);
  EXPECT_NE(records[0].text.find("Trace status: Aborted"), std::string::npos);
  EXPECT_EQ(records[1].type, platform::OSLogType::debug);
  auto finished = transactions();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].status, crash::SpanStatus::aborted);
}

TEST_F(Traces, EndingWithAnErrorStoresItInPlaceAndEndsTheTransaction) {
  setSentryLogs(sentrySettings());
  SteppingClock clock(1);
  // The start is passed as 5 while the clock begins at 1000, so the start checked below can only
  // come from this argument.
  auto state = logger::beginTrace(Log::Domains::log, "x", 5, "t", Trace::Exclusivity::unique(), {"op"},
                                  [](Trace::Event& e) {
                                    // Occupies the key under which `end` stores its error, so the
                                    // error has to replace an existing value.
                                    e.metadata["Trace error"] = "placeholder";
                                    e.metadata["after"] = 1;
                                  });
  std::move(state).end(Trace::Status::deadlineExceeded, CommonError(Log::Domains::log, "too slow"),
                       [](Trace::Event& e) {
                         e.measurements.set("elapsed", Log::Measurement::seconds(2));
                         e.tags.set("t", "v");
                       });
  auto finished = transactions();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, crash::SpanStatus::deadlineExceeded);
  EXPECT_EQ(finished[0].start, platform::Date(5));
  EXPECT_EQ(finished[0].tags.at("t"), "v");
  EXPECT_EQ(finished[0].measurements.at("elapsed").unit, crash::MeasurementUnit::second());
  // The error arrives as a dictionary with its message under "Reason"; a placeholder left in place
  // would be a string and fail this cast.
  auto error = platform::cfCast<platform::CFDictionary>(finished[0].data.at("Trace error"));
  ASSERT_TRUE(error);
  EXPECT_EQ(platform::cfCast<platform::CFString>(error->get("Reason"))->string(), "too slow");
}

TEST_F(Traces, AsynchronousWork) {
  setSystemLogs(Log::SystemSettings(false, true));
  // `waitFor` gives back the task's result, so the records are complete when read. The coroutine
  // lambdas capture nothing and so need no closure object to outlive a suspension.
  int value = platform::MainRunLoop::waitFor(platform::Task([]() -> platform::Async<int> {
    co_return co_await logger::traceAsync(Log::Domains::log, "async", "a", Trace::Exclusivity::unique(), false,
                                          [](Trace::Event&) -> platform::Async<int> { co_return 42; });
  }));
  EXPECT_EQ(value, 42);
  auto records = lines();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text.rfind("async\n\tTrace duration: ", 0), 0u);
}

TEST_F(Traces, SignpostEventsWriteOnlyTheSignpost) {
  // Unlike `trace`, which leaves no signposts while the sinks are unset, `event` writes its
  // signpost in that same state.
  logger::event(Log::Domains::log, "tick", "tick", Trace::Exclusivity::unique());
  auto posts = signposts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].kind, platform::SignpostKind::event);
  EXPECT_TRUE(lines().empty());
  auto object = std::make_shared<int>(1);
  // Two exclusivities made separately from one object must give the same signpost ID, so that a
  // begin and an end can be matched through the object alone.
  auto poster = platform::Signposter(Log::AnyDomain(Log::Domains::log).logger());
  EXPECT_EQ(Trace::Exclusivity::object(object).systemSignpostID(poster),
            Trace::Exclusivity::object(object).systemSignpostID(poster));
  EXPECT_EQ(Trace::debugDescription(Trace::Status::invalidInput), "Invalid input");
  EXPECT_EQ(Trace::spanStatus(Trace::Status::invalidInput), crash::SpanStatus::invalidArgument);
}

}  // namespace
}  // namespace pelmora
