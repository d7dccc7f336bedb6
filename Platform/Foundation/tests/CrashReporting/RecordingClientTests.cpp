/*
 * Exercises an in-memory crash reporting client from start to close: events, breadcrumbs,
 * transactions and sessions. The tests drive the client and then read back a snapshot, which stays
 * readable after close, or the spooled file. Sampling rates, the send hook and the spool folder
 * are handed over in the start call, so a test adjusts its options before that. An empty result
 * from capture means the event was not kept.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Foundation/FilesTestSupport.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"

namespace platform::crashreporting {
namespace TOVEL_UNITY_ID {

// Leaves sampleRate alone, so tests that expect an event to be kept lean on its default. The trace
// rate of 1.0 is what gives the trace header its closing "-1" in the transaction test.
Options options() {
  Options o;
  o.dsn = "https://key@example.invalid/1";
  o.releaseName = "1.0";
  o.environment = "test";
  o.tracesSampleRate = 1.0;
  return o;
}

TEST(RecordingClient, NothingIsKeptUntilStartedAndAfterClose) {
  auto client = std::make_shared<RecordingClient>();
  EXPECT_FALSE(client->capture(Event{}));
  // Ignored, not held back for later: the snapshot at the end shows no breadcrumb although the
  // client was started afterwards.
  client->addBreadcrumb(Breadcrumb{});
  EXPECT_FALSE(client->startTransaction("t", "op"));
  client->start(options());
  EXPECT_TRUE(client->capture(Event{}));
  client->close();
  EXPECT_FALSE(client->isEnabled());
  EXPECT_FALSE(client->capture(Event{}));
  auto s = client->snapshot();
  EXPECT_EQ(s.events.size(), 1u);
  EXPECT_TRUE(s.breadcrumbs.empty());
  EXPECT_EQ(s.closeCount, 1);
}

TEST(RecordingClient, KeepsTheNewestBreadcrumbsUpToTheLimit) {
  auto client = std::make_shared<RecordingClient>();
  client->start(options());
  // Numbers 0 to 104 make 105 breadcrumbs; with room for 100 the five oldest, 0 to 4, are pushed
  // out, leaving 5 at the front and 104 at the back.
  for (int i = 0; i < 105; ++i) client->addBreadcrumb(Breadcrumb{Level::info, "c", std::to_string(i), Date(), "info", nullptr});
  auto crumbs = client->snapshot().breadcrumbs;
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().message, "5");
  EXPECT_EQ(crumbs.back().message, "104");
}

TEST(RecordingClient, CaptureMergesScopesAndRunsTheHookLast) {
  auto client = std::make_shared<RecordingClient>();
  auto o = options();
  std::vector<std::string> seenTags;
  o.beforeSend = [&](Event event) -> std::optional<Event> {
    // Returning nullopt discards the event, and capture then returns no id. This happens before a
    // tag is noted, so seenTags holds the tags of the kept event alone.
    if (event.message == "drop") return std::nullopt;
    for (const auto& [k, v] : event.tags) seenTags.push_back(k + "=" + v);
    event.message = "changed";
    return event;
  };
  client->start(o);
  client->setTag("global", "g");
  // The event below sets the same key, and its own value "event" wins over this one.
  client->setTag("shared", "global");
  client->setUser(User{"u1"});
  Event event;
  event.message = "hello";
  event.tags = {{"shared", "event"}};
  event.error = platform::Error("D", 7, {{std::string(NSLocalizedDescriptionKey), std::string("broken")}});
  auto id = client->capture(event, [](Scope& scope) {
    scope.setTag("scoped", "s");
    scope.addAttachment(Attachment{Data::fromString("x"), "a.txt", "text/plain"});
  });
  ASSERT_TRUE(id);
  Event dropped;
  dropped.message = "drop";
  EXPECT_FALSE(client->capture(dropped));
  auto events = client->snapshot().events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "changed");
  EXPECT_EQ(events[0].tags.at("shared"), "event");
  EXPECT_EQ(events[0].tags.at("scoped"), "s");
  EXPECT_EQ(events[0].attachments.size(), 1u);
  EXPECT_EQ(events[0].user, User{"u1"});
  ASSERT_EQ(events[0].exceptions.size(), 1u);
  EXPECT_EQ(events[0].exceptions[0].value, "broken");
  // The hook saw the client's, the callback's and the event's tags together, so merging is done by
  // the time it runs. The expected list is in key order, not in the order of setting.
  EXPECT_EQ(seenTags, (std::vector<std::string>{"global=g", "scoped=s", "shared=event"}));
}

TEST(RecordingClient, SampleRateZeroDropsEveryEvent) {
  auto client = std::make_shared<RecordingClient>();
  auto o = options();
  o.sampleRate = 0;
  client->start(o);
  EXPECT_FALSE(client->capture(Event{}));
}

TEST(RecordingClient, TransactionsCarryTheirDataAndHeaders) {
  auto client = std::make_shared<RecordingClient>();
  client->start(options());
  auto transaction = client->startTransaction("load", "default");
  ASSERT_TRUE(transaction);
  transaction->setTag("k", "v");
  transaction->setMeasurement("time", CFNumber::create(12.5), MeasurementUnit::millisecond());
  transaction->setStartTimestamp(Date(10));
  transaction->setTimestamp(Date(11));
  std::string header = transaction->traceHeader();
  EXPECT_EQ(header, transaction->traceId().text() + "-" + transaction->spanId().text() + "-1");
  ASSERT_TRUE(transaction->baggageHeader());
  EXPECT_NE(transaction->baggageHeader()->find("trace_id=" + transaction->traceId().text()), std::string::npos);
  auto child = transaction->startChild("step");
  EXPECT_EQ(child->parentSpanId(), transaction->spanId());
  transaction->finish(SpanStatus::deadlineExceeded);
  // A second finish changes nothing: one transaction is recorded and it keeps deadlineExceeded.
  // Its end stays at the timestamp set earlier, 11, not the moment of finishing.
  transaction->finish(SpanStatus::ok);
  auto recorded = client->snapshot().transactions;
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].status, SpanStatus::deadlineExceeded);
  EXPECT_EQ(recorded[0].start, Date(10));
  EXPECT_EQ(recorded[0].end, Date(11));
  EXPECT_EQ(recorded[0].measurements.at("time").unit, MeasurementUnit::millisecond());
  EXPECT_EQ(spanStatusName(SpanStatus::invalidArgument), "invalid_argument");
}

TEST(RecordingClient, ChildOfAParentTraceKeepsItsTraceAndSamplingDecision) {
  auto client = std::make_shared<RecordingClient>();
  auto o = options();
  // With a rate of 0 the client would not sample by itself, so the transaction below is sampled
  // because of the yes in its context.
  o.tracesSampleRate = 0;
  client->start(o);
  TransactionContext context;
  context.name = "n";
  context.operation = "op";
  context.traceId = TraceId::fromString("0123456789ABCDEF0123456789abcdef");
  context.parentSpanId = SpanId::fromString("0123456789abcdef");
  context.sampled = SampleDecision::yes;
  auto transaction = client->startTransaction(context);
  ASSERT_TRUE(transaction);
  EXPECT_TRUE(transaction->isSampled());
  EXPECT_EQ(transaction->traceId().text(), "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(TraceId::fromString("xyz").isEmpty());
  EXPECT_TRUE(SpanId::fromString("0000000000000000").isEmpty());
  // Left without a decision, the transaction follows the rate of 0. It still exists as an object,
  // just unsampled.
  EXPECT_FALSE(client->startTransaction("undecided", "op")->isSampled());
}

TEST(RecordingClient, SpoolsEventsAsJsonLines) {
  platform::testing::TemporaryDirectory folder;
  auto client = std::make_shared<RecordingClient>();
  auto o = options();
  o.spoolDirectory = folder.path();
  client->start(o);
  Event event;
  event.message = "hello";
  event.extra = CFDictionary::create({{"n", CFNumber::create(3)}});
  client->capture(event);
  client->startSession();
  client->endSession();
  // Read while the client is still open, so the lines must have reached the file when the calls
  // above return.
  std::ifstream in(folder.path() / "envelopes.jsonl");
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find("\"message\":\"hello\""), std::string::npos);
  EXPECT_NE(first.find("\"extra\":{\"n\":3}"), std::string::npos);
  // Starts at 1 for the line already read; the event, the session start and the session end make
  // three.
  int lines = 1;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 3);
}

}  // namespace
}  // namespace platform::crashreporting
