#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "Backend/RecordingStdioClientSink.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::ControlledWriter;
using testing::PipeBackend;
using testing::RecordingStdioClientSink;
using testing::onMain;
using testing::parseJSON;
using testing::runMainUntil;
using Call = RecordingStdioClientSink::Call;

/// A connected client whose sink is the test's own; no room above the
/// backend takes part.
class TovelStdioClientSinkTest : public ::testing::Test {
 protected:
  TovelStdioClientSinkTest() {
    auto target = client;
    auto handle = backend.stdinHandle();
    onMain([target, handle]() -> platform::Async<void> { co_await target->connect(handle); });
  }
  ~TovelStdioClientSinkTest() override {
    // Nothing of this test reaches for the sink once it is put back.
    testing::waitForState(client, [](const TovelStdioClient::State& state) { return state.deliveryLanes == 0; });
    auto target = client;
    onMain([target]() -> platform::Async<void> { co_await target->disconnect(); });
  }

  /// Hands the lines to the client one right after the other, as when they
  /// are read in one go; whether each was a message.
  std::vector<bool> feed(std::vector<std::string> lines) {
    auto target = client;
    return onMain([target, lines]() -> platform::Async<std::vector<bool>> {
      std::vector<bool> taken;
      for (const std::string& line : lines) {
        const bool handled = co_await target->handleLineData(line);
        taken.push_back(handled);
      }
      co_return taken;
    });
  }

  /// The message written under `id`, once it has been.
  boost::json::object answerTo(const std::string& id) {
    boost::json::object found;
    runMainUntil([&] {
      for (const auto& frame : writer.frames()) {
        auto message = parseJSON(frame).as_object();
        if (const auto* written = message.if_contains("id"); written && *written == id.c_str()) {
          found = std::move(message);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  pelmora::testing::LogCapture logs;
  RecordingStdioClientSink sink;
  ControlledWriter writer;
  PipeBackend backend;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("sink-test", writer.writer());
};

TEST_F(TovelStdioClientSinkTest, PageLinesAndNativeCallsReachTheSinkOnceEachInTheirOrder) {
  sink.setWorkerMethods({"test.worker"});
  // A request the backend answers in the middle of the lines: its reply is
  // the request's, not the pages'.
  auto target = client;
  platform::Task<bool> request([target]() -> platform::Async<bool> {
    co_return co_await target->sendData<bool>("ask", std::nullopt);
  });
  runMainUntil([&] { return writer.frames().size() == 1; });
  const std::string requestId(parseJSON(writer.frames()[0]).at("id").as_string());

  const std::string pageA1 = R"({"jsonrpc":"2.0","method":"page:a","params":{"n":1}})";
  const std::string pageB = R"({"jsonrpc":"2.0","id":"b","method":"page:b"})";
  const std::string pageA2 = R"({"jsonrpc":"2.0","method":"page:a","params":{"n":2}})";
  const std::string unclaimedReply = R"({"jsonrpc":"2.0","id":"nobody","result":1})";
  const std::vector<bool> taken = feed({
      pageA1,
      R"({"id":"1","method":"native:test.first","params":{"n":1}})",
      "plain log output",
      pageB,
      R"({"id":"2","method":"native:test.second","params":[1,2]})",
      R"({"id":"3","method":"native:test.worker","params":{"k":"v"}})",
      R"({"jsonrpc":"2.0","id":")" + requestId + R"(","result":true})",
      pageA2,
      R"({"id":4,"method":"native:test.third"})",
      unclaimedReply,
  });
  EXPECT_EQ(taken, (std::vector<bool>{true, true, false, true, true, true, true, true, true, true}));
  EXPECT_TRUE(platform::MainRunLoop::waitFor(request));

  for (const char* id : {"1", "2", "3", "4"}) EXPECT_TRUE(answerTo(id).contains("result")) << id;
  // A line of each lane in the order of the lines; one lane never waits for
  // another, so only the order within a lane and the counts are fixed.
  const std::vector<std::string> pages = sink.waitForPageMessages(4);
  EXPECT_EQ(pages.size(), 4u);
  std::vector<std::string> laneA;
  for (const auto& page : pages) {
    if (page.find("page:a") != std::string::npos) laneA.push_back(page);
  }
  EXPECT_EQ(laneA, (std::vector<std::string>{pageA1, pageA2}));
  EXPECT_EQ(std::count(pages.begin(), pages.end(), pageB), 1);
  EXPECT_EQ(std::count(pages.begin(), pages.end(), unclaimedReply), 1);
  // Names without their prefix; an object is the parameters, anything else
  // means none. Worker methods never reach the main-actor entry.
  EXPECT_EQ(sink.nativeCalls(), (std::vector<Call>{{"test.first", R"({"n":1})"},
                                                    {"test.second", std::nullopt},
                                                    {"test.third", std::nullopt}}));
  EXPECT_EQ(sink.workerCalls(), (std::vector<Call>{{"test.worker", R"({"k":"v"})"}}));
  EXPECT_EQ(writer.frames().size(), 5u);  // the request and four answers
}

TEST_F(TovelStdioClientSinkTest, AWorkerCallGetsItsParametersAsTextAndItsAnswerTextBecomesTheResult) {
  sink.setWorkerMethods({"test.worker"});
  std::string answerText;
  sink.setWorkerAnswer([&](std::string, std::optional<std::string>) -> platform::Async<std::string> {
    co_return answerText;
  });
  struct Case {
    const char* params;                     // the call's "params" member, or none
    std::optional<std::string> paramsData;  // what the worker receives
    const char* answer;                     // the worker's answer text
    const char* result;                     // the answer's "result", or null for an error answer
  };
  const Case cases[] = {
      {R"({"a":[1]})", R"({"a":[1]})", R"({"ok":true})", R"({"ok":true})"},
      {"[1,2]", "[1,2]", "[3]", "[3]"},
      {"\"text\"", std::nullopt, R"({"ok":1})", R"({"ok":1})"},
      {nullptr, std::nullopt, R"({"ok":2})", R"({"ok":2})"},
      {"null", std::nullopt, "{broken", nullptr},
      {nullptr, std::nullopt, "7", nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string id = "w" + std::to_string(index++);
    SCOPED_TRACE(id);
    answerText = c.answer;
    std::string line = R"({"id":")" + id + R"(","method":"native:test.worker")";
    if (c.params) line += std::string(R"(,"params":)") + c.params;
    line += "}";
    EXPECT_EQ(feed({line}), std::vector<bool>{true});
    const boost::json::object answer = answerTo(id);
    ASSERT_FALSE(sink.workerCalls().empty());
    EXPECT_EQ(sink.workerCalls().back(), (Call{"test.worker", c.paramsData}));
    if (c.result) {
      EXPECT_EQ(answer.at("result"), parseJSON(c.result));
    } else {
      // Text that is no JSON object or array fails the call.
      ASSERT_TRUE(answer.contains("error")) << boost::json::serialize(answer);
      EXPECT_EQ(answer.at("error").at("code"), 500);
    }
  }
  EXPECT_EQ(sink.workerCalls().size(), std::size(cases));
  EXPECT_TRUE(sink.nativeCalls().empty());
  EXPECT_EQ(logs.count(platform::OSLogType::error, "[BackendNativeBridge] test.worker failed safe-storage request"),
            2u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
