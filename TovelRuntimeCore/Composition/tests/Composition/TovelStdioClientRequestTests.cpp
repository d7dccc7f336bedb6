/*
 * Checks how a request and its reply find each other and in which ways a request can end. A test
 * starts a request as a background task, takes the written frame from the controlled writer to
 * learn its id, and feeds a handwritten reply line with that id back into the client. The task's
 * outcome is then compared as text. The fixture connects before each test, and its writer lets
 * frames through unless a test holds it. A reply that matches no waiting request goes on to the
 * pages.
 */
#include <gtest/gtest.h>

#include <map>

#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::BridgeCapture;
using testing::ControlledWriter;
using testing::PipeBackend;
using testing::onMain;
using testing::parseJSON;
using testing::runMainUntil;

/// How a request ended: "result:<json>", "TovelIPCError.<case>" (with
/// ":<message>:<code>" for server errors), "decoding error" or "cancelled".
using Outcome = std::string;

// Runs the request in its own task, since the test has to feed the reply while the request is
// waiting. Different exception types become distinct texts, so a reply that cannot be decoded is
// told apart from one the client rejects as invalid.
template <class Result>
platform::Task<Outcome> startRequest(std::shared_ptr<TovelStdioClient> client,
                                     std::optional<std::string> paramsData = std::nullopt) {
  return platform::Task<Outcome>([client, paramsData]() -> platform::Async<Outcome> {
    try {
      Result result = co_await client->template sendData<Result>("ask", paramsData);
      co_return "result:" + std::string(platform::JSONEncoder().encode(result).asStringView());
    } catch (const TovelIPCError& error) {
      if (error.kind() == TovelIPCError::Kind::serverError) {
        co_return std::string(error.what()) + ":" + error.message() + ":" + std::to_string(error.code());
      }
      co_return std::string(error.what());
    } catch (const platform::DecodingError&) {
      co_return Outcome("decoding error");
    } catch (const platform::CancellationError&) {
      co_return Outcome("cancelled");
    }
  });
}

/// The id of the request written as `frame`.
std::string idOf(const std::string& frame) { return std::string(parseJSON(frame).at("id").as_string()); }

// Gives back the client's verdict on the line: true when it was taken as a message, false when it
// counts as log output.
bool feed(const std::shared_ptr<TovelStdioClient>& client, std::string line) {
  return onMain([client, line]() -> platform::Async<bool> { co_return co_await client->handleLineData(line); });
}

class TovelStdioClientRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    onMain([this]() -> platform::Async<void> { co_await client->connect(backend.stdinHandle()); });
  }

  /// The next request written, once it has been.
  std::string nextRequestFrame() {
    // Each call moves on by one frame, so the first returns frame 0 and the second frame 1. Call
    // it once per written request, even where the id is not needed, or later calls return an older
    // request's frame.
    const std::size_t index = seen++;
    runMainUntil([&] { return writer.written().size() > index; });
    return writer.frames()[index];
  }

  pelmora::testing::LogCapture logs;
  ControlledWriter writer;
  PipeBackend backend;
  // Built from `writer`, so it has to be declared after it: members are initialised in the order
  // of declaration.
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("test", writer.writer());
  std::size_t seen = 0;
};

TEST_F(TovelStdioClientRequests, RepliesAreInterpretedByTheRulesOfTheProtocol) {
  struct Case {
    const char* name;
    const char* replyMembers;
    Outcome outcome;
  };
  // A null result or error counts as absent, so both null cases end as invalidResponse; an error
  // object without a code fails to decode.
  const Case cases[] = {
      {"result", R"("result":{"allow":1})", R"(result:{"allow":1})"},
      {"error wins over result", R"("result":{"allow":1},"error":{"message":"no","code":7})",
       "TovelIPCError.serverError:no:7"},
      {"null result", R"("result":null)", "TovelIPCError.invalidResponse"},
      {"null result, null error", R"("result":null,"error":null)", "TovelIPCError.invalidResponse"},
      {"error without code", R"("error":{"message":"no"})", "decoding error"},
      {"result of the wrong shape", R"("result":"text")", "decoding error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = startRequest<std::map<std::string, int>>(client);
    const std::string id = idOf(nextRequestFrame());
    // The members are spliced in behind the id, giving for example
    // {"jsonrpc":"2.0","id":"<id>","result":null}. The line is accepted as a message even when the
    // request then fails.
    EXPECT_TRUE(feed(client, R"({"jsonrpc":"2.0","id":")" + id + "\"," + c.replyMembers + "}"));
    EXPECT_EQ(platform::MainRunLoop::waitFor(request), c.outcome);
  }
}

TEST_F(TovelStdioClientRequests, AReplyWithoutJsonrpcIsLogOutput) {
  auto request = startRequest<bool>(client);
  const std::string id = idOf(nextRequestFrame());
  // The matching id alone is not enough. The line is refused and the request keeps waiting, so the
  // complete reply after it can still answer it.
  EXPECT_FALSE(feed(client, R"({"id":")" + id + R"(","result":true})"));
  EXPECT_TRUE(feed(client, R"({"jsonrpc":"2.0","id":")" + id + R"(","result":true})"));
  EXPECT_EQ(platform::MainRunLoop::waitFor(request), "result:true");
}

TEST_F(TovelStdioClientRequests, RequestsCarryAFreshIdAndOnlyContainerParams) {
  struct Case {
    std::optional<std::string> paramsData;
    const char* params;  // null: no "params" member
  };
  const Case cases[] = {
      {std::nullopt, nullptr}, {std::string(R"({"a":1})"), R"({"a":1})"}, {std::string("[true]"), "[true]"},
      {std::string(R"("bare")"), nullptr}, {std::string("12"), nullptr}, {std::string("{broken"), nullptr},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto request = startRequest<bool>(client, c.paramsData);
    auto message = parseJSON(nextRequestFrame()).as_object();
    EXPECT_EQ(message.at("method"), "ask");
    // Requests go out without a jsonrpc member, although their replies must carry one.
    EXPECT_FALSE(message.contains("jsonrpc"));
    if (c.params) {
      EXPECT_EQ(message.at("params"), parseJSON(c.params));
    } else {
      EXPECT_FALSE(message.contains("params")) << boost::json::serialize(message);
    }
    ids.push_back(std::string(message.at("id").as_string()));
    feed(client, R"({"jsonrpc":"2.0","id":")" + ids.back() + R"(","result":true})");
    platform::MainRunLoop::waitFor(request);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0].size(), 36u);

  // The typed form: params as the encoder writes them, left out when absent.
  auto typed = platform::Task<bool>([this]() -> platform::Async<bool> {
    std::optional<std::map<std::string, int>> params;
    params.emplace();
    (*params)["n"] = 1;
    co_return co_await client->send<bool>("typed", std::move(params));
  });
  auto message = parseJSON(nextRequestFrame()).as_object();
  EXPECT_EQ(message.at("params"), parseJSON(R"({"n":1})"));
  feed(client, R"({"jsonrpc":"2.0","id":")" + std::string(message.at("id").as_string()) + R"(","result":true})");
  EXPECT_TRUE(platform::MainRunLoop::waitFor(typed));
  auto bare = platform::Task<bool>([this]() -> platform::Async<bool> { co_return co_await client->send<bool>("bare"); });
  message = parseJSON(nextRequestFrame()).as_object();
  EXPECT_FALSE(message.contains("params"));
  feed(client, R"({"jsonrpc":"2.0","id":")" + std::string(message.at("id").as_string()) + R"(","result":false})");
  EXPECT_FALSE(platform::MainRunLoop::waitFor(bare));
}

TEST_F(TovelStdioClientRequests, WithoutAReplyARequestTimesOutAfter30Seconds) {
  BridgeCapture bridge;
  platform::ManualClock clock;
  auto late = startRequest<bool>(client);
  const std::string lateId = idOf(nextRequestFrame());
  // The timeout must be sleeping on the manual clock before time moves; otherwise its 30 seconds
  // would start after the jump.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(std::chrono::seconds(29));
  auto answered = startRequest<bool>(client);
  const std::string answeredId = idOf(nextRequestFrame());
  feed(client, R"({"jsonrpc":"2.0","id":")" + answeredId + R"(","result":true})");
  EXPECT_EQ(platform::MainRunLoop::waitFor(answered), "result:true");

  // This brings the clock to 30 s, the limit of the first request. The second was sent at 29 s and
  // would run out at 59 s.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(platform::MainRunLoop::waitFor(late), "TovelIPCError.timeout");
  // The late reply finds no request and goes to the pages.
  const std::string lateReply = R"({"jsonrpc":"2.0","id":")" + lateId + R"(","result":true})";
  EXPECT_TRUE(feed(client, lateReply));
  EXPECT_EQ(bridge.waitForDelivered(1), std::vector<std::string>{lateReply});

  // The answered request's time-out runs out without effect.
  clock.advance(std::chrono::seconds(30));
  // The clock now stands at 60 s, past the 59 s of the second request.
  runMainUntil([&] { return clock.pendingSleeperCount() == 0; });
  EXPECT_EQ(onMain([this]() -> platform::Async<std::size_t> { co_return (co_await client->state()).pendingRequests; }),
            0u);
}

TEST_F(TovelStdioClientRequests, RequestsFailWhenDisconnectedOrRefused) {
  auto first = startRequest<bool>(client);
  auto second = startRequest<bool>(client);
  // Both frames are awaited so that the two requests are certainly pending when the connection is
  // dropped.
  nextRequestFrame();
  nextRequestFrame();
  onMain([this]() -> platform::Async<void> { co_await client->disconnect(); });
  EXPECT_EQ(platform::MainRunLoop::waitFor(first), "cancelled");
  EXPECT_EQ(platform::MainRunLoop::waitFor(second), "cancelled");

  EXPECT_EQ(platform::MainRunLoop::waitFor(startRequest<bool>(client)), "TovelIPCError.notConnected");
  // Still the two frames from before: the refused request wrote nothing.
  EXPECT_EQ(writer.written().size(), 2u);

  onMain([this]() -> platform::Async<void> { co_await client->connect(backend.stdinHandle()); });
  writer.hold();
  const bool filled = onMain([this]() -> platform::Async<bool> {
    // 16777215 characters and the line feed fill the 16 MiB queue exactly, so the next request
    // finds no room. It must fail at once and leave no pending entry behind.
    co_return co_await client->sendRawMessageData(std::string(16777215, 'x'));
  });
  ASSERT_TRUE(filled);
  EXPECT_EQ(platform::MainRunLoop::waitFor(startRequest<bool>(client)), "TovelIPCError.outboundBufferFull");
  EXPECT_EQ(onMain([this]() -> platform::Async<std::size_t> { co_return (co_await client->state()).pendingRequests; }),
            0u);
  writer.releaseAll();
}

}  // namespace
}  // namespace tovel
