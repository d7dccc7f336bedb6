/*
 * Feeds lines to a TovelStdioClient as if a backend had printed them and checks what becomes of
 * each. Page messages go through delivery lanes to the captured bridge, native calls run
 * registered methods and their answers go to the controlled writer, and other lines are refused.
 * Gates hold chosen deliveries or methods suspended, so that the tests can look at order,
 * disconnects and replaced backends in between. The client is used on the main actor, and the
 * tests turn the main loop until the expected state shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageBackendRouter.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "SafeStorage/SafeStorageTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::BridgeCapture;
using testing::ControlledWriter;
using testing::PipeBackend;
using testing::ScopedNativeMethod;
using testing::onMain;
using testing::parseJSON;
using testing::runMainUntil;

constexpr auto infoType = platform::OSLogType::info;
constexpr auto errorType = platform::OSLogType::error;

// Connects a client to a pipe instead of a process. Tests create the client themselves, because
// tracing has to be chosen before it is made.
class TovelStdioClientInbound : public ::testing::Test {
 protected:
  std::shared_ptr<TovelStdioClient> makeClient(bool trace) {
    // The variable is set just for the making of the client and removed right after. The client
    // keeps tracing from then on, as the trace lines counted in the tests show.
    if (trace) ::setenv("TOVEL_IPC_TRACE", "1", 1);
    auto client = TovelStdioClient::make("test", writer.writer());
    ::unsetenv("TOVEL_IPC_TRACE");
    onMain([client, this]() -> platform::Async<void> { co_await client->connect(backend.stdinHandle()); });
    return client;
  }

  // Returns whether the client took the line as a message. True says nothing about the outcome:
  // the answer or delivery may still be pending, so callers wait for it separately.
  bool feed(std::string line) {
    auto target = client;
    return onMain([target, line]() -> platform::Async<bool> { co_return co_await target->handleLineData(line); });
  }

  /// The answer written for the native call `id`.
  boost::json::object answerTo(const std::string& id) {
    boost::json::object found;
    // Searches the frames from the first one written, so an id reused within a test would find the
    // older answer. Ids are compared as strings because answers carry them so, even when the
    // call's id was a number. A frame without an id would throw here.
    runMainUntil([&] {
      for (const auto& frame : writer.frames()) {
        auto message = parseJSON(frame).as_object();
        if (message.at("id") == id.c_str()) {
          found = message;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  TovelStdioClient::State state() {
    auto target = client;
    return onMain([target]() -> platform::Async<TovelStdioClient::State> { co_return co_await target->state(); });
  }

  pelmora::testing::LogCapture logs;
  BridgeCapture bridge;
  ControlledWriter writer;
  PipeBackend backend;
  // Declared last and so destroyed first: the fixture lets go of the client while the writer,
  // pipe, bridge and log capture it works with still exist.
  std::shared_ptr<TovelStdioClient> client;
};

// Delivery lanes.

TEST_F(TovelStdioClientInbound, PageTrafficIsDeliveredInOrderPerKeyWithoutWaitingForOtherKeys) {
  client = makeClient(/*trace=*/true);
  platform::testing::Gate slow;
  // Runs at the start of a delivery, before it counts as delivered. Matching is by text anywhere
  // in the message, so one gate can hold several messages.
  bridge.setBeforeDelivery([&](const std::string& message) -> platform::Async<void> {
    if (message.find("slow") != std::string::npos) co_await slow.wait();
  });
  const std::string slowMessage = R"({"jsonrpc":"2.0","id":"a","method":"slow"})";
  const std::string behindIt = R"({"jsonrpc":"2.0","id":"a","method":"second"})";
  const std::string otherKey = R"({"jsonrpc":"2.0","method":"page:update"})";
  EXPECT_TRUE(feed(slowMessage));
  EXPECT_TRUE(feed(behindIt));
  EXPECT_TRUE(feed(otherKey));
  // The message fed last is delivered first, since its key differs from the one that is held up.
  EXPECT_EQ(bridge.waitForDelivered(1), std::vector<std::string>{otherKey});
  EXPECT_EQ(bridge.started().size(), 2u);  // "second" waits for "slow"
  // Logged once, for "second", which is the one message that found its lane occupied.
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Bridge delivery lane backlog"), 1u);
  // The depth counts the delivery in progress as well as the one waiting: "slow" and "second" make
  // 2.
  EXPECT_EQ(state().deliveryLaneDepths.at("id:a"), 2);

  slow.open();
  // Opening the gate finishes "slow", and just then "second" may begin, so the lane's own order
  // holds.
  EXPECT_EQ(bridge.waitForDelivered(3), (std::vector<std::string>{otherKey, slowMessage, behindIt}));
  // Both retirements have run: the lane and its depth are gone.
  testing::waitForState(client, [](const TovelStdioClient::State& state) {
    // A message counts as delivered before its lane is cleaned up, so the state is awaited rather
    // than read once.
    return state.deliveryLanes == 0 && state.deliveryLaneDepths.empty();
  });
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Bridge delivery started"), 3u);
}

TEST_F(TovelStdioClientInbound, DisconnectWithdrawsDeliveriesThatHaveNotBegun) {
  client = makeClient(/*trace=*/false);
  platform::testing::Gate slow;
  bridge.setBeforeDelivery([&](const std::string& message) -> platform::Async<void> {
    if (message.find("slow") != std::string::npos) co_await slow.wait();
  });
  EXPECT_TRUE(feed(R"({"jsonrpc":"2.0","id":"a","method":"slow"})"));
  EXPECT_TRUE(feed(R"({"jsonrpc":"2.0","id":"a","method":"withdrawn"})"));
  // "slow" must have begun before the disconnect. Were it still queued it would be withdrawn too,
  // and the two deliveries awaited at the end would never be reached.
  runMainUntil([&] { return bridge.started().size() == 1; });
  EXPECT_EQ(logs.count(infoType, "[IPCTrace]"), 0u);
  auto target = client;
  onMain([target]() -> platform::Async<void> { co_await target->disconnect(); });
  // The lanes are forgotten at once, although "slow" is still suspended at the gate.
  EXPECT_EQ(state().deliveryLanes, 0u);
  EXPECT_TRUE(state().deliveryLaneDepths.empty());

  // A lane of the same key after the reconnect keeps its own depth when the
  // withdrawn deliveries retire.
  onMain([target, this]() -> platform::Async<void> { co_await target->connect(backend.stdinHandle()); });
  // Uses the same key, "id:a", while the old delivery is still running. Its text contains "slow",
  // so the gate covers it as well.
  EXPECT_TRUE(feed(R"({"jsonrpc":"2.0","id":"a","method":"slow again"})"));
  slow.open();
  // The two are "slow", which had begun before the disconnect and is allowed to finish, and "slow
  // again" from the new connection.
  runMainUntil([&] { return bridge.delivered().size() == 2; });
  // Both retirements have run: the lane and its depth are gone.
  testing::waitForState(client, [](const TovelStdioClient::State& state) {
    return state.deliveryLanes == 0 && state.deliveryLaneDepths.empty();
  });
  for (const auto& message : bridge.delivered()) EXPECT_EQ(message.find("withdrawn"), std::string::npos);
}

// Recognition.

TEST_F(TovelStdioClientInbound, LinesThatAreNoMessagesAreLeftToTheBackendLog) {
  client = makeClient(/*trace=*/false);
  // The last two are valid JSON objects but have neither a jsonrpc nor a method member, so they
  // are treated like plain output.
  for (const char* line : {"plain text", "[1,2]", "42", "null", R"({"id":"x","result":1})", R"({"level":"info"})"}) {
    EXPECT_FALSE(feed(line)) << line;
  }
  EXPECT_EQ(logs.count(errorType, "Dropping jsonrpc-shaped line"), 0u);
  // Cut off inside a string, so parsing fails, but the start still looks like a message. That is
  // worth an error in the log, unlike the lines above, which are passed over without one.
  const std::string broken = R"({"jsonrpc":"2.0","id":"a","result":{"cut)";
  EXPECT_FALSE(feed(broken));
  EXPECT_EQ(logs.count(errorType, "[TovelStdio] Dropping jsonrpc-shaped line that failed JSON parsing"), 1u);
  // The log entry gives the length of the dropped line.
  EXPECT_NE(logs.records().back().text.find(std::to_string(broken.size())), std::string::npos);

  auto target = client;
  onMain([target]() -> platform::Async<void> { co_await target->disconnect(); });
  // Once disconnected, even well-formed page messages and native calls are refused, and no
  // delivery begins.
  EXPECT_FALSE(feed(R"({"jsonrpc":"2.0","method":"page:update"})"));
  EXPECT_FALSE(feed(R"({"id":1,"method":"native:app.ping"})"));
  EXPECT_TRUE(bridge.started().empty());
}

// Native calls.

TEST_F(TovelStdioClientInbound, NativeCallsAreAnsweredWithTheirResultUnderTheCallsId) {
  client = makeClient(/*trace=*/true);
  std::vector<std::string> seenParams;
  // Records what the method was given, with "none" for a null pointer, and returns the "return"
  // parameter so that each case picks its own result.
  ScopedNativeMethod echo("test.echo", [&](const boost::json::object* params) -> platform::Async<boost::json::value> {
    seenParams.push_back(params ? boost::json::serialize(*params) : "none");
    if (params && params->contains("return")) co_return params->at("return");
    co_return boost::json::value();
  });
  struct Case {
    const char* call;
    const char* answerId;
    const char* result;
    const char* params;
  };
  // Ids are answered as strings: 42 becomes "42" and true becomes "1". Objects and arrays are
  // returned as they are, while text, numbers and null are wrapped under "value". Params that are
  // not an object, such as "text", 5 or [1,2], reach the method as a null pointer and do not fail
  // the call.
  const Case cases[] = {
      {R"({"id":"s","method":"native:test.echo","params":{"return":{"a":1}}})", "s", R"({"a":1})",
       R"({"return":{"a":1}})"},
      {R"({"id":42,"method":"native:test.echo","params":{"return":"text"}})", "42", R"({"value":"text"})",
       R"({"return":"text"})"},
      {R"({"id":true,"method":"native:test.echo","params":{"return":3}})", "1", R"({"value":3})",
       R"({"return":3})"},
      {R"({"id":"list","method":"native:test.echo","params":{"return":[1]}})", "list", "[1]", R"({"return":[1]})"},
      {R"({"id":"none","jsonrpc":"2.0","method":"native:test.echo"})", "none", R"({"value":null})", "none"},
      {R"({"id":"str","method":"native:test.echo","params":"text"})", "str", R"({"value":null})", "none"},
      {R"({"id":"num","method":"native:test.echo","params":5})", "num", R"({"value":null})", "none"},
      {R"({"id":"nul","method":"native:test.echo","params":null})", "nul", R"({"value":null})", "none"},
      {R"({"id":"arr","method":"native:test.echo","params":[1,2]})", "arr", R"({"value":null})", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    seenParams.clear();
    EXPECT_TRUE(feed(c.call));
    auto answer = answerTo(c.answerId);
    EXPECT_EQ(answer.at("result"), parseJSON(c.result));
    // Holds for the case whose call has a jsonrpc member too: the answer does not take it over.
    EXPECT_FALSE(answer.contains("jsonrpc"));
    ASSERT_EQ(seenParams.size(), 1u);
    // "none" is not JSON, so on both sides it is replaced by null before parsing.
    EXPECT_EQ(parseJSON(seenParams[0] == "none" ? "null" : seenParams[0]),
              parseJSON(std::string(c.params) == "none" ? "null" : c.params));
  }
  EXPECT_EQ(logs.count(infoType, "[TovelStdio] Backend calling native method: test.echo"), 9u);
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Stdio message received"), 9u);
  // Of the nine results, {"a":1} and [1] need no wrapping, which leaves seven.
  EXPECT_EQ(logs.count(infoType, "[TovelStdio] Wrapped non-dict result in dict"), 7u);
  EXPECT_EQ(logs.count(errorType, ""), 0u);
}

TEST_F(TovelStdioClientInbound, CallsThatArriveTogetherStartInOrderAndASuspendedOneHoldsNoneBack) {
  client = makeClient(/*trace=*/false);
  platform::testing::Gate finish;
  std::vector<std::string> started;
  ScopedNativeMethod slow("test.slow", [&](const boost::json::object*) -> platform::Async<boost::json::value> {
    // Recorded before the method suspends, so the list shows the order in which calls start, not
    // the order in which they finish.
    started.push_back("slow");
    co_await finish.wait();
    co_return "late";
  });
  ScopedNativeMethod quick("test.quick", [&](const boost::json::object* params) -> platform::Async<boost::json::value> {
    started.push_back("quick " + std::to_string(params->at("n").as_int64()));
    co_return params->at("n");
  });
  // Lines handled one right after the other, as when read in one go.
  auto target = client;
  // Handles the four lines within one coroutine, without returning to the test in between.
  // Separate calls of feed would let the main loop turn after each line.
  onMain([target]() -> platform::Async<void> {
    for (const char* line : {R"({"id":"a","method":"native:test.quick","params":{"n":1}})",
                             R"({"id":"b","method":"native:test.slow"})",
                             R"({"id":"c","method":"native:test.quick","params":{"n":3}})",
                             R"({"id":"d","method":"native:test.missing"})"}) {
      const bool handled = co_await target->handleLineData(line);
      EXPECT_TRUE(handled);
    }
  });
  EXPECT_EQ(answerTo("c").at("result"), parseJSON(R"({"value":3})"));
  EXPECT_EQ(answerTo("d").at("error").at("message"), "Unknown native method: test.missing");
  // "d" leaves no trace here because no method of that name exists; its answer is the error
  // checked above.
  EXPECT_EQ(started, (std::vector<std::string>{"quick 1", "slow", "quick 3"}));
  // Makes sure that "b" is suspended at the gate, so the three frames counted next are the answers
  // to "a", "c" and "d".
  runMainUntil([&] { return finish.waiting() == 1; });
  EXPECT_EQ(writer.frames().size(), 3u);

  finish.open();
  EXPECT_EQ(answerTo("b").at("result"), parseJSON(R"({"value":"late"})"));
  std::vector<std::string> order;
  for (const auto& frame : writer.frames()) order.push_back(std::string(parseJSON(frame).at("id").as_string()));
  // Answers are written as calls finish: "b" was second to start but is last to be answered.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "d", "b"}));
}

TEST_F(TovelStdioClientInbound, TakenLinesStartTheirCallsAndLanesInTheirOrderOnceToldRightThere) {
  client = makeClient(/*trace=*/false);
  std::vector<std::string> started;
  ScopedNativeMethod quick("test.quick", [&](const boost::json::object* params) -> platform::Async<boost::json::value> {
    started.push_back("call " + std::to_string(params->at("n").as_int64()));
    co_return true;
  });
  bridge.setBeforeDelivery([&](const std::string& message) -> platform::Async<void> {
    started.push_back(message.find("page:a") != std::string::npos ? "lane a" : "lane b");
    co_return;
  });
  // As the output reader takes the lines read in one go, then starts what
  // they asked for before the main loop turns again.
  auto target = client;
  // The handle the client was connected with, passed along with each taken line.
  auto handle = backend.stdinHandle();
  const auto [beforeStart, afterStart] =
      onMain([&, target, handle]() -> platform::Async<std::pair<std::size_t, std::size_t>> {
        for (const char* text : {R"({"id":"1","method":"native:test.quick","params":{"n":1}})",
                                 R"({"jsonrpc":"2.0","method":"page:a"})",
                                 R"({"id":"2","method":"native:test.quick","params":{"n":2}})",
                                 R"({"jsonrpc":"2.0","method":"page:b"})"}) {
          std::string line = text;
          EXPECT_TRUE(target->takeLine(line, handle));
        }
        // Taking lines starts nothing by itself, so this must be 0. Nothing is awaited between
        // here and the second count, so whatever is added was started inside startTakenWork and
        // not by a later turn of the main loop.
        const std::size_t before = started.size();
        target->startTakenWork();
        co_return std::make_pair(before, started.size());
      });
  EXPECT_EQ(beforeStart, 0u);
  EXPECT_EQ(afterStart, 4u);
  // Calls and page lanes share one order, that of the lines: neither kind is started ahead of the
  // other.
  EXPECT_EQ(started, (std::vector<std::string>{"call 1", "lane a", "call 2", "lane b"}));
  EXPECT_EQ(answerTo("1").at("result"), parseJSON(R"({"value":true})"));
  EXPECT_EQ(answerTo("2").at("result"), parseJSON(R"({"value":true})"));
  EXPECT_EQ(bridge.waitForDelivered(2).size(), 2u);
}

TEST_F(TovelStdioClientInbound, FailedNativeCallsAreAnsweredWithAnErrorObject) {
  client = makeClient(/*trace=*/false);
  ScopedNativeMethod osFailure("test.osFailure", [](const boost::json::object*) -> platform::Async<boost::json::value> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the lambda would be an ordinary function that throws when called, before there is
    // anything to await.
    throw pelmora::OSError(-25300, "The item could not be found");
    co_return true;
  });
  ScopedNativeMethod wrapped("test.wrapped", [](const boost::json::object*) -> platform::Async<boost::json::value> {
    platform::UserInfo info;
    // The answer must report this underlying error, -128 in NSOSStatusErrorDomain, and not the
    // outer error with its code 9.
    info.set(std::string(platform::NSUnderlyingErrorKey), platform::Error("NSOSStatusErrorDomain", -128));
    throw platform::Error("Outer", 9, info);
    co_return true;
  });
  ScopedNativeMethod invalid("test.invalid", [](const boost::json::object*) -> platform::Async<boost::json::value> {
    throw NativeMethodError::invalidParams("width is required");
    co_return true;
  });
  // The code here is the native one; the answer's own code is 500 in each case. A null message
  // means that the text is not compared.
  struct Case {
    const char* name;
    const char* message;
    const char* domain;
    std::int64_t code;
  };
  const Case cases[] = {
      {"test.missing", "Unknown native method: test.missing", "TovelRuntimeCore.NativeMethodError", 0},
      {"test.invalid", "Invalid parameters: width is required", "TovelRuntimeCore.NativeMethodError", 1},
      {"test.osFailure", nullptr, "NSOSStatusErrorDomain", -25300},
      {"test.wrapped", nullptr, "NSOSStatusErrorDomain", -128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The method name doubles as the call's id, so each case finds its own answer among the frames
    // written so far.
    EXPECT_TRUE(feed(R"({"id":")" + std::string(c.name) + R"(","method":"native:)" + c.name + R"("})"));
    auto error = answerTo(c.name).at("error").as_object();
    if (c.message) {
      EXPECT_EQ(error.at("message"), c.message);
    }
    EXPECT_EQ(error.at("code"), 500);
    EXPECT_EQ(error.at("nativeErrorDomain"), c.domain);
    EXPECT_EQ(error.at("nativeErrorCode"), c.code);
    EXPECT_EQ(logs.count(errorType, std::string("[BackendNativeBridge] ") + c.name + " failed native request"), 1u);
  }
  // Looks at the newest record, which belongs to the last case.
  EXPECT_NE(logs.records().back().text.find("queued_ms"), std::string::npos) << logs.records().back().text;
}

TEST_F(TovelStdioClientInbound, SafeStorageCallsRunOnTheirWorkerAndTakeArrays) {
  client = makeClient(/*trace=*/false);
  platform::testing::TemporaryDirectory folder;
  auto keychain = std::make_shared<testing::MemoryKeychain>();
  // Puts an empty in-memory keychain and an app in a temporary folder in place until the test
  // ends, so no real keychain is touched and no key exists at first.
  SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(testing::appAt(folder.path()), keychain));

  // An array is no parameter object: the router answers as for none.
  EXPECT_TRUE(feed(R"({"id":"backend","method":"native:safeStorage.getSelectedStorageBackend","params":["x"]})"));
  EXPECT_EQ(answerTo("backend").at("result"), parseJSON(R"({"backend":"file"})"));

  // No key yet: decrypting fails with the safe-storage error and is logged
  // with its lane.
  EXPECT_TRUE(feed(R"({"id":"dec","method":"native:safeStorage.decryptString","params":{"data":"AAAA"}})"));
  auto error = answerTo("dec").at("error").as_object();
  // The data is never judged, since the lookup of the key already fails.
  EXPECT_EQ(error.at("message"), "SafeStorage encryption key was not found");
  EXPECT_EQ(error.at("nativeErrorDomain"), "Tovel.SafeStorage");
  EXPECT_EQ(error.at("nativeErrorCode"), 3);
  EXPECT_EQ(error.at("code"), 500);
  EXPECT_EQ(logs.count(errorType, "failed safe-storage request"), 1u);
  const std::string logged = logs.records().back().text;
  // Just the field names are looked for, as the times differ from run to run.
  for (const char* key : {"safe_storage_worker", "request_id", "queued_ms", "total_ms"}) {
    EXPECT_NE(logged.find(key), std::string::npos) << key << " in " << logged;
  }
  // The router goes by exact names: the safeStorage prefix alone is not enough, and a different
  // case does not match.
  EXPECT_TRUE(SafeStorageBackendRouter::handles("safeStorage.getSelectedStorageBackend"));
  EXPECT_FALSE(SafeStorageBackendRouter::handles("safeStorage.clear"));
  EXPECT_FALSE(SafeStorageBackendRouter::handles("safeStorage.EncryptString"));
}

TEST_F(TovelStdioClientInbound, AnAnswerForAReplacedBackendIsDroppedNotWrittenToTheNewOne) {
  client = makeClient(/*trace=*/false);
  platform::testing::Gate finish;
  ScopedNativeMethod slow("test.slow", [&](const boost::json::object*) -> platform::Async<boost::json::value> {
    co_await finish.wait();
    co_return true;
  });
  EXPECT_TRUE(feed(R"({"id":7,"method":"native:test.slow"})"));
  // The call must be under way before the backend is replaced, so that its answer belongs to the
  // old connection.
  runMainUntil([&] { return finish.waiting() == 1; });

  PipeBackend replacement;
  auto target = client;
  auto handle = replacement.stdinHandle();
  // Connects to the new pipe without a disconnect first, which is enough to make the answer to
  // call 7 stale.
  onMain([target, handle]() -> platform::Async<void> { co_await target->connect(handle); });
  finish.open();
  // Nothing is written for the dropped answer, so the log entry is the one sign that the client
  // has dealt with it. Checking the writer earlier would prove nothing.
  runMainUntil([&] { return logs.count(platform::OSLogType::default_, "Dropping native call answer") == 1; });
  EXPECT_TRUE(writer.written().empty());

  // A call of the new backend is answered as usual.
  EXPECT_TRUE(feed(R"({"id":8,"method":"native:test.slow"})"));
  EXPECT_EQ(answerTo("8").at("result"), parseJSON(R"({"value":true})"));
  EXPECT_EQ(writer.written().size(), 1u);
  // The one frame written went to the new backend's handle.
  EXPECT_EQ(writer.written()[0].handle, handle);
}

}  // namespace
}  // namespace tovel
