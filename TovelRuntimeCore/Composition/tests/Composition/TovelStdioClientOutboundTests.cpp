/*
 * Checks the client's sending side: how events and raw messages become lines, how they queue for
 * the writer, and what a reconnect or a failed write does to them. A PipeBackend on its own shows
 * the lines as a reader receives them, while a ControlledWriter replaces the writing step so that
 * a frame can be held in flight. Tests with a held writer go roughly in this order: hold, connect,
 * send, wait until a write is waiting, then act and release. That wait matters, because a frame in
 * flight and a frame still queued are treated differently.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::BridgeCapture;
using testing::ControlledWriter;
using testing::PipeBackend;
using testing::onMain;
using testing::parseJSON;
using testing::runMainUntil;
using testing::stateOf;
using testing::waitForState;
using State = TovelStdioClient::State;

constexpr auto errorType = platform::OSLogType::error;

void connect(const std::shared_ptr<TovelStdioClient>& client, std::shared_ptr<platform::FileHandle> handle) {
  onMain([client, handle]() -> platform::Async<void> { co_await client->connect(handle); });
}

// True means the message was accepted into the queue, not that it was written: the tests get true
// while the writer is held.
bool sendRaw(const std::shared_ptr<TovelStdioClient>& client, std::string message) {
  return onMain([client, message]() -> platform::Async<bool> { co_return co_await client->sendRawMessageData(message); });
}

bool sendPriority(const std::shared_ptr<TovelStdioClient>& client, std::string method) {
  return onMain([client, method]() -> platform::Async<bool> {
    co_return co_await client->sendPriorityEventData(method, std::nullopt);
  });
}

TEST(TovelStdioClientOutbound, EventsAndPageMessagesAreWrittenAsOneLineEach) {
  pelmora::testing::LogCapture logs;
  PipeBackend backend;
  auto client = TovelStdioClient::make("test");
  connect(client, backend.stdinHandle());
  onMain([client]() -> platform::Async<void> {
    co_await client->sendEventData("plain", std::nullopt);
    co_await client->sendEventData("object", std::string(R"({"a":1})"));
    co_await client->sendEventData("array", std::string("[1,2]"));
    // Params given as ready-made JSON are sent when they are an object or an array. A bare string,
    // a bare number or broken text is left out, and the event still goes out with its method
    // alone.
    co_await client->sendEventData("bare string", std::string(R"("text")"));
    co_await client->sendEventData("bare number", std::string("42"));
    co_await client->sendEventData("not json", std::string("{oops"));
    co_await client->sendRawMessageData(R"({"jsonrpc":"2.0","id":"page-1","method":"x"})");
    // The typed call does keep a bare value: 7 arrives as "params":7.
    co_await client->sendEvent("typed bare value", std::optional<int>(7));
    // More than the pipe holds: written while the reader drains it.
    co_await client->sendRawMessageData(std::string(200000, 'z'));
    co_await client->sendEventData("after the big one", std::nullopt);
  });
  auto lines = backend.sink.waitForLines(10);
  EXPECT_EQ(lines[0], R"({"method":"plain"})");
  EXPECT_EQ(parseJSON(lines[1]), parseJSON(R"({"method":"object","params":{"a":1}})"));
  EXPECT_EQ(parseJSON(lines[2]), parseJSON(R"({"method":"array","params":[1,2]})"));
  EXPECT_EQ(parseJSON(lines[3]), parseJSON(R"({"method":"bare string"})"));
  EXPECT_EQ(parseJSON(lines[4]), parseJSON(R"({"method":"bare number"})"));
  EXPECT_EQ(parseJSON(lines[5]), parseJSON(R"({"method":"not json"})"));
  EXPECT_EQ(lines[6], R"({"jsonrpc":"2.0","id":"page-1","method":"x"})");
  EXPECT_EQ(parseJSON(lines[7]), parseJSON(R"({"method":"typed bare value","params":7})"));
  EXPECT_EQ(lines[8], std::string(200000, 'z'));
  EXPECT_EQ(lines[9], R"({"method":"after the big one"})");
  EXPECT_TRUE(logs.records().empty());
}

TEST(TovelStdioClientOutbound, TracingFollowsTheEnvironmentAtCreation) {
  // The value "1" turns tracing on and "true" does not.
  for (const auto& [value, traced] : {std::pair{"1", true}, std::pair{"true", false}}) {
    SCOPED_TRACE(value);
    pelmora::testing::LogCapture logs;
    ::setenv("TOVEL_IPC_TRACE", value, 1);
    auto client = TovelStdioClient::make("traced");
    ::unsetenv("TOVEL_IPC_TRACE");
    // The variable is already unset when the client connects, so the traced message can come only
    // from a value read during creation.
    PipeBackend backend;
    connect(client, backend.stdinHandle());
    EXPECT_EQ(logs.count(platform::OSLogType::info, "[TovelStdio] Connected to stdio transport (traced)"),
              traced ? 1u : 0u);
  }
}

TEST(TovelStdioClientOutbound, SendingWhileDisconnectedWarnsAndReportsFalse) {
  pelmora::testing::LogCapture logs;
  // These calls go through the static TovelIPC functions instead of a client made here, so the
  // test first brings that connection to a known state.
  onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  const bool queued = onMain([]() -> platform::Async<bool> { co_return co_await TovelIPC::sendPriorityEvent("app:quit"); });
  EXPECT_FALSE(queued);
  EXPECT_FALSE(onMain([]() -> platform::Async<bool> { co_return co_await TovelIPC::sendRawMessageData("{}"); }));
  onMain([]() -> platform::Async<void> { co_await TovelIPC::sendEvent("app:ready"); });
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelStdio] Cannot send priority event - not connected"), 1u);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelStdio] Cannot send raw message - not connected"), 1u);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelStdio] Cannot send event - not connected"), 1u);

  // A request reports the missing connection by throwing, and adds no log record to the ones
  // counted so far.
  const auto before = logs.records().size();
  auto outcome = onMain([]() -> platform::Async<std::string> {
    try {
      co_await TovelIPC::sendRequest<bool>("tovel:session:permissionCheck", std::optional<int>(1));
    } catch (const TovelIPCError& error) {
      co_return std::string(error.what());
    }
    co_return std::string("answered");
  });
  EXPECT_EQ(outcome, "TovelIPCError.notConnected");
  EXPECT_EQ(logs.records().size(), before);
}

TEST(TovelStdioClientOutbound, DisconnectIfConnectedToComparesTheHandleObject) {
  PipeBackend first;
  PipeBackend other;
  auto client = TovelStdioClient::make("test");
  // Returns whether the client was connected to exactly this handle. It is false both before
  // connecting and for the handle of another backend, and in the latter case the connection stays
  // up.
  auto disconnectFrom = [&](std::shared_ptr<platform::FileHandle> handle) {
    return onMain([client, handle]() -> platform::Async<bool> { co_return co_await client->disconnect(handle); });
  };
  EXPECT_FALSE(disconnectFrom(first.stdinHandle()));
  connect(client, first.stdinHandle());
  EXPECT_FALSE(disconnectFrom(other.stdinHandle()));
  EXPECT_TRUE(stateOf(client).isConnected);
  EXPECT_TRUE(disconnectFrom(first.stdinHandle()));
  EXPECT_FALSE(stateOf(client).isConnected);
  EXPECT_GE(first.stdinHandle()->fileDescriptor(), 0);  // dropped, not closed
}

TEST(TovelStdioClientOutbound, PriorityQueueHoldsAtMost64KiB) {
  pelmora::testing::LogCapture logs;
  ControlledWriter writer;
  writer.hold();
  PipeBackend backend;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, backend.stdinHandle());
  // This frame occupies the writer, so the priority frames sent next stay in their queue and can
  // be counted.
  ASSERT_TRUE(sendRaw(client, "in flight"));
  runMainUntil([&] { return writer.waitingCount() == 1; });

  // {"method":"<m>"} plus the line feed is 14 bytes more than the method.
  ASSERT_TRUE(sendPriority(client, std::string(65536 - 14 - 14, 'p')));
  // The method has 65536 - 28 = 65508 characters, so its frame takes 65522 bytes and leaves room
  // for exactly one 14-byte frame with an empty method.
  EXPECT_EQ(stateOf(client).priorityBytes, 65536 - 14);
  EXPECT_TRUE(sendPriority(client, ""));  // fills the queue exactly
  EXPECT_EQ(stateOf(client).priorityBytes, 65536);
  // At 65536 bytes even the smallest frame is refused. Both refusals are logged, unlike in the
  // normal queue, which logs one per episode.
  EXPECT_FALSE(sendPriority(client, ""));
  EXPECT_FALSE(sendPriority(client, "x"));
  EXPECT_EQ(logs.count(errorType, "[TovelStdio] Priority outbound buffer full; dropping message"), 2u);
  const std::string drop = logs.records().back().text;
  EXPECT_NE(drop.find("buffered_bytes"), std::string::npos) << drop;
  EXPECT_NE(drop.find("65536"), std::string::npos) << drop;
  EXPECT_NE(drop.find("message_bytes"), std::string::npos) << drop;

  writer.releaseAll();
  runMainUntil([&] { return writer.written().size() == 3; });
  auto frames = writer.frames();
  EXPECT_EQ(frames[0], "in flight\n");
  EXPECT_EQ(frames[2], "{\"method\":\"\"}\n");
}

TEST(TovelStdioClientOutbound, NormalQueueHoldsAtMost16MiBAndLogsOncePerEpisode) {
  pelmora::testing::LogCapture logs;
  ControlledWriter writer;
  writer.hold();
  PipeBackend backend;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, backend.stdinHandle());
  const std::string dropped = "[TovelStdio] Outbound buffer full; dropping message";

  EXPECT_FALSE(sendRaw(client, std::string(16777216, 'a')));  // its frame is one byte too big
  EXPECT_EQ(logs.count(errorType, dropped), 1u);
  ASSERT_TRUE(sendRaw(client, std::string(16777215, 'b')));  // exactly the cap, stays counted while written
  runMainUntil([&] { return writer.waitingCount() == 1; });
  EXPECT_EQ(stateOf(client).normalBytes, 16777216);
  // A frame being written still counts, so the queue is full even for one character. The log count
  // stays at 1, so accepting a message after the first refusal did not begin a new episode.
  EXPECT_FALSE(sendRaw(client, "c"));
  EXPECT_FALSE(sendRaw(client, "d"));
  EXPECT_EQ(logs.count(errorType, dropped), 1u);

  writer.releaseAll();
  // Once the writer has emptied the queue the flag is reset, so the next refusal, "f", is logged
  // as the second one.
  waitForState(client, [](const State& state) { return !state.writerRunning; });
  EXPECT_FALSE(stateOf(client).didLogOutboundBackpressure);
  writer.hold();
  ASSERT_TRUE(sendRaw(client, std::string(16777215, 'e')));
  EXPECT_FALSE(sendRaw(client, "f"));
  EXPECT_EQ(logs.count(errorType, dropped), 2u);
  writer.releaseAll();
}

TEST(TovelStdioClientOutbound, PriorityFramesOvertakeWaitingNormalFrames) {
  ControlledWriter writer;
  writer.hold();
  PipeBackend backend;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, backend.stdinHandle());
  for (const char* message : {"n1", "n2", "n3"}) ASSERT_TRUE(sendRaw(client, message));
  // Waiting until n1 is in flight fixes the expected order. A write under way is not interrupted,
  // so app:quit comes second and passes n2 and n3.
  runMainUntil([&] { return writer.waitingCount() == 1; });
  ASSERT_TRUE(sendPriority(client, "app:quit"));
  writer.releaseAll();
  runMainUntil([&] { return writer.written().size() == 4; });
  EXPECT_EQ(writer.frames(),
            (std::vector<std::string>{"n1\n", "{\"method\":\"app:quit\"}\n", "n2\n", "n3\n"}));
}

TEST(TovelStdioClientOutbound, ManyAnswersAreEachWrittenOnceInTheOrderTheCallsFinished) {
  // Answers are written together as long as the pipe takes them at once; a
  // big one goes through the writer task while the small ones behind it wait.
  testing::ScopedNativeMethod sized(
      "test.sized", [](const boost::json::object* params) -> platform::Async<boost::json::value> {
        co_return boost::json::value(std::string(static_cast<std::size_t>(params->at("size").to_number<int>()), 'x'));
      });
  PipeBackend backend;
  auto client = TovelStdioClient::make("test");
  connect(client, backend.stdinHandle());
  constexpr int calls = 600;
  onMain([client]() -> platform::Async<void> {
    for (int id = 0; id < calls; ++id) {
      // Ids 149, 299, 449 and 599 get 200000 characters, more than a pipe usually holds; the
      // others get 1 to 7, for example id 8 gets 1 + 8 % 7 = 2.
      const int size = id % 150 == 149 ? 200000 : 1 + id % 7;
      const std::string line = R"({"id":)" + std::to_string(id) +
                               R"(,"method":"native:test.sized","params":{"size":)" + std::to_string(size) + "}}";
      co_await client->handleLineData(line);
    }
  });
  auto lines = backend.sink.waitForLines(calls);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(calls));
  // Line index and id must agree, which proves order as well as completeness. The numeric id comes
  // back as a string.
  for (int id = 0; id < calls; ++id) {
    SCOPED_TRACE(id);
    auto answer = parseJSON(lines[static_cast<std::size_t>(id)]);
    EXPECT_EQ(answer.at("id"), boost::json::value(std::to_string(id)));
    const auto size = static_cast<std::size_t>(id % 150 == 149 ? 200000 : 1 + id % 7);
    EXPECT_EQ(answer.at("result").at("value").as_string().size(), size);
  }
  // The reader can have the last line before the writer task has finished its bookkeeping, so the
  // counts are read once it has stopped.
  State state = waitForState(client, [](const State& state) { return !state.writerRunning; });
  EXPECT_EQ(state.normalFrames, 0u);
  EXPECT_EQ(state.normalBytes, 0);
}

TEST(TovelStdioClientOutbound, WrittenFramesAreReclaimedInBatches) {
  ControlledWriter writer;
  writer.hold();
  PipeBackend backend;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, backend.stdinHandle());
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sendRaw(client, std::to_string(i)));
  // Releases one write at a time and waits for the next to start, so that afterwards exactly 1023
  // frames are done and the 1024th is in flight.
  for (std::size_t written = 1; written <= 1023; ++written) {
    runMainUntil([&] { return writer.startedCount() == written; });
    writer.releaseOne();
  }
  runMainUntil([&] { return writer.startedCount() == 1024; });
  State state = stateOf(client);
  // Written frames stay in the queue for now and the head index moves past them: 2000 frames are
  // held, 1023 of them done.
  EXPECT_EQ(state.normalFrames, 2000u);
  EXPECT_EQ(state.normalHeadIndex, 1023u);
  writer.releaseOne();
  runMainUntil([&] { return writer.startedCount() == 1025; });
  state = stateOf(client);
  // The 1024th finished write removes the done frames together, leaving 2000 - 1024 = 976 and the
  // head back at 0.
  EXPECT_EQ(state.normalFrames, 976u);
  EXPECT_EQ(state.normalHeadIndex, 0u);
  writer.releaseAll();
  runMainUntil([&] { return writer.written().size() == 2000; });
  waitForState(client, [](const State& state) { return !state.writerRunning; });
  state = stateOf(client);
  // The last 976 frames do not fill another batch of 1024, yet an emptied queue is cleared as
  // well.
  EXPECT_EQ(state.normalFrames, 0u);
  EXPECT_EQ(state.normalHeadIndex, 0u);
  EXPECT_EQ(state.normalBytes, 0);
}

TEST(TovelStdioClientOutbound, ReconnectingDuringAWriteLeavesTheNewQueueToANewWriter) {
  ControlledWriter writer;
  writer.hold();
  PipeBackend first;
  PipeBackend second;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, first.stdinHandle());
  ASSERT_TRUE(sendRaw(client, "old 1"));
  ASSERT_TRUE(sendRaw(client, "old 2"));
  runMainUntil([&] { return writer.waitingCount() == 1; });
  // Connecting again discards "old 2", while "old 1" is already being written and cannot be
  // recalled.
  connect(client, second.stdinHandle());
  ASSERT_TRUE(sendRaw(client, "new 1"));
  ASSERT_TRUE(sendRaw(client, "new 2"));
  // Two writes wait at once: the old writer with "old 1" and a new one with "new 1".
  runMainUntil([&] { return writer.waitingCount() == 2; });
  writer.releaseAll();
  runMainUntil([&] { return writer.written().size() == 3; });
  waitForState(client, [](const State& state) { return !state.writerRunning; });
  auto written = writer.written();
  EXPECT_EQ(written[0].handle, first.stdinHandle());
  std::vector<std::string> toSecond;
  for (auto& write : written) {
    if (write.handle == second.stdinHandle()) toSecond.push_back(write.frame);
  }
  EXPECT_EQ(toSecond, (std::vector<std::string>{"new 1\n", "new 2\n"}));  // "old 2" was never written
  // The old writer finished a frame of the earlier connection; had its bytes been taken from the
  // new count, this would not be 0.
  EXPECT_EQ(stateOf(client).normalBytes, 0);
}

TEST(TovelStdioClientOutbound, AWriteFailureOfAnOldConnectionChangesNothing) {
  pelmora::testing::LogCapture logs;
  ControlledWriter writer;
  writer.hold();
  PipeBackend first;
  PipeBackend second;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, first.stdinHandle());
  ASSERT_TRUE(sendRaw(client, "old"));
  runMainUntil([&] { return writer.waitingCount() == 1; });
  connect(client, second.stdinHandle());
  // The failure has to be armed and released before "new" is sent, so that it hits the old write.
  // Such a stale failure must not close the new connection or log an error.
  writer.failNextWrite();
  writer.releaseOne();
  ASSERT_TRUE(sendRaw(client, "new"));
  writer.releaseAll();
  runMainUntil([&] { return writer.written().size() == 1; });
  EXPECT_EQ(writer.frames(), std::vector<std::string>{"new\n"});
  EXPECT_TRUE(stateOf(client).isConnected);
  EXPECT_EQ(logs.count(errorType, "[TovelStdio] Failed to send message"), 0u);
}

TEST(TovelStdioClientOutbound, AWriteFailureTearsTheConnectionDown) {
  pelmora::testing::LogCapture logs;
  BridgeCapture bridge;
  ControlledWriter writer;
  writer.hold();
  PipeBackend backend;
  auto client = TovelStdioClient::make("test", writer.writer());
  connect(client, backend.stdinHandle());

  // A request waits for its reply, and a page delivery waits behind a slow one.
  platform::testing::Gate slowPage;
  // Holds the first page delivery until the gate opens, so the second message is still waiting
  // when the connection fails.
  bridge.setBeforeDelivery([&](const std::string&) -> platform::Async<void> { co_await slowPage.wait(); });
  platform::Task<std::string> request([client]() -> platform::Async<std::string> {
    try {
      co_await client->sendData<bool>("ask", std::nullopt);
    } catch (const TovelIPCError& error) {
      co_return std::string(error.what());
    }
    co_return std::string("answered");
  });
  runMainUntil([&] { return writer.waitingCount() == 1; });
  onMain([client]() -> platform::Async<void> {
    co_await client->handleLineData(R"({"jsonrpc":"2.0","id":"p","method":"page:first"})");
    co_await client->handleLineData(R"({"jsonrpc":"2.0","id":"p","method":"page:second"})");
  });
  runMainUntil([&] { return bridge.started().size() == 1; });
  ASSERT_TRUE(sendRaw(client, "queued"));

  // The held write is the request's own frame, so this fails it; "queued" behind it must then be
  // discarded, not written.
  writer.failNextWrite();
  writer.releaseAll();
  EXPECT_EQ(platform::MainRunLoop::waitFor(request), "TovelIPCError.notConnected");
  State state = stateOf(client);
  EXPECT_FALSE(state.isConnected);
  EXPECT_EQ(state.normalFrames, 0u);
  EXPECT_EQ(state.pendingRequests, 0u);
  EXPECT_EQ(state.deliveryLanes, 0u);
  EXPECT_TRUE(state.deliveryLaneDepths.empty());
  // A failed write closes the handle, whereas disconnecting with a handle leaves it open.
  EXPECT_EQ(backend.stdinHandle()->fileDescriptor(), -1);  // closed
  EXPECT_EQ(logs.count(errorType, "[TovelStdio] Failed to send message"), 1u);
  EXPECT_FALSE(sendRaw(client, "later"));

  // A delivery that has begun is allowed to finish. The extra turns of the main actor give the
  // second one a chance to show up if it had not been withdrawn.
  slowPage.open();
  bridge.waitForDelivered(1);
  platform::testing::drainMainActor(2);  // let it settle
  EXPECT_EQ(bridge.delivered().size(), 1u);  // the second page message was withdrawn
  EXPECT_TRUE(writer.frames().empty());
}

}  // namespace
}  // namespace tovel
