// End to end with a real node backend (fixtures/backend.js).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::BridgeCapture;
using testing::NodeBackend;
using testing::ScopedNativeMethod;
using testing::onMain;
using testing::parseJSON;
using testing::runMainUntil;

// Fixture that runs a client against a real child process. A test declares its NodeBackend over
// `client`, steers the script with `command`, and reads what came of it from `bridge`, `logs` or
// the text that `request` yields.
class TovelStdioClientNode : public ::testing::Test {
 protected:
  void command(std::string method, std::string params) {
    auto target = client;
    onMain([target, method, params]() -> platform::Async<void> { co_await target->sendEventData(method, params); });
  }

  boost::json::object nativeAnswer(const std::string& id) { return testing::backendNativeAnswer(bridge, id); }

  // Starts a request and folds its ending into one string, so success, IPC errors and cancellation
  // can be compared the same way. It returns the running task, which lets a test send further
  // commands before waiting. A successful reply is decoded to Result and encoded again, so {"x":1}
  // also shows that the value survived as a map of ints.
  template <class Result>
  platform::Task<std::string> request(std::string method, std::optional<std::string> params = std::nullopt) {
    auto target = client;
    return platform::Task<std::string>([target, method, params]() -> platform::Async<std::string> {
      try {
        Result result = co_await target->template sendData<Result>(method, params);
        co_return std::string(platform::JSONEncoder().encode(result).asStringView());
      } catch (const TovelIPCError& error) {
        // Server errors append message and code, as in "TovelIPCError.serverError:backend
        // refused:42"; other kinds give just their what() text.
        co_return std::string(error.what()) + (error.kind() == TovelIPCError::Kind::serverError
                                                   ? ":" + error.message() + ":" + std::to_string(error.code())
                                                   : "");
      } catch (const platform::CancellationError&) {
        co_return std::string("cancelled");
      }
    });
  }

  pelmora::testing::LogCapture logs;
  BridgeCapture bridge;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("node-test");
};

TEST_F(TovelStdioClientNode, RequestsNativeCallsAndPageTrafficCrossARealBackend) {
  NodeBackend backend(client);
  ScopedNativeMethod sum("test.sum", [](const boost::json::object* params) -> platform::Async<boost::json::value> {
    if (params == nullptr) throw NativeMethodError::invalidParams("a and b are required");
    co_return params->at("a").to_number<double>() + params->at("b").to_number<double>();
  });

  auto echoed = request<std::map<std::string, int>>("echo", std::string(R"({"x":1})"));
  EXPECT_EQ(platform::MainRunLoop::waitFor(echoed), R"({"x":1})");
  auto refused = request<bool>("fail");
  EXPECT_EQ(platform::MainRunLoop::waitFor(refused), "TovelIPCError.serverError:backend refused:42");

  command("cmd:nativeCall", R"({"id":"s","name":"test.sum","params":{"a":1,"b":2}})");
  // Ids need not be strings: 42 is answered under "42" and true under "1", which is how the
  // lookups below find them.
  command("cmd:nativeCall", R"({"id":42,"name":"test.sum","params":{"a":2,"b":2}})");
  command("cmd:nativeCall", R"({"id":true,"name":"test.sum","params":{"a":0.5,"b":1}})");
  // Without params the method gets a null pointer and throws, and the answer carries that text
  // behind "Invalid parameters: ".
  command("cmd:nativeCall", R"({"id":"bad","name":"test.sum"})");
  command("cmd:nativeCall", R"({"id":"missing","name":"test.nope","jsonrpc":true})");
  EXPECT_EQ(nativeAnswer("s").at("result"), parseJSON(R"({"value":3})"));
  EXPECT_EQ(nativeAnswer("42").at("result"), parseJSON(R"({"value":4})"));
  EXPECT_EQ(nativeAnswer("1").at("result"), parseJSON(R"({"value":1.5})"));
  EXPECT_EQ(nativeAnswer("bad").at("error").at("message"), "Invalid parameters: a and b are required");
  auto missing = nativeAnswer("missing").at("error").as_object();
  EXPECT_EQ(missing.at("message"), "Unknown native method: test.nope");
  EXPECT_EQ(missing.at("code"), 500);
  EXPECT_EQ(missing.at("nativeErrorCode"), 0);

  command("cmd:page", R"({"message":{"jsonrpc":"2.0","method":"page:hello","params":{"n":1}}})");
  command("cmd:print", R"({"text":"plain log line"})");
  // This text is a JSON-RPC message cut off midway. It cannot be parsed, so it is kept as a log
  // line and adds one error record; [1,2,3] below is valid JSON but no message, and is kept
  // without that error.
  command("cmd:print", R"({"text":"{\"jsonrpc\":\"2.0\",\"id\":\"cut"})");
  command("cmd:print", R"({"text":"[1,2,3]"})");
  runMainUntil([&] { return backend.logLines().size() == 3; });
  EXPECT_EQ(backend.logLines(),
            (std::vector<std::string>{"plain log line", R"({"jsonrpc":"2.0","id":"cut)", "[1,2,3]"}));
  EXPECT_EQ(logs.count(platform::OSLogType::error, "Dropping jsonrpc-shaped line"), 1u);
  // Page traffic reaches the bridge on its own delivery lane: it may arrive
  // after the log lines the backend printed later.
  runMainUntil([&] {
    for (const auto& message : bridge.delivered()) {
      if (message.find("page:hello") != std::string::npos) return true;
    }
    return false;
  });
}

TEST_F(TovelStdioClientNode, AFloodOfOutputIsReadWhileTheConnectionKeepsWorking) {
  NodeBackend backend(client);
  // 20000 lines of size 300 come to roughly 6 MB, far beyond what a pipe buffers, so the backend
  // can get through only if the client keeps reading.
  command("cmd:flood", R"({"lines":20000,"size":300})");
  runMainUntil([&] {
    for (const auto& message : bridge.delivered()) {
      if (message.find("test:flooded") != std::string::npos) return true;
    }
    return false;
  });
  // Checked without another wait: by the time the page message is delivered, the whole flood must
  // already have been handled as log lines.
  EXPECT_EQ(backend.logLines().size(), 20000u);
  auto echoed = request<std::map<std::string, int>>("echo", std::string(R"({"after":1})"));
  EXPECT_EQ(platform::MainRunLoop::waitFor(echoed), R"({"after":1})");
}

TEST_F(TovelStdioClientNode, ABackendThatExitsFailsItsWaitingRequestWhenDisconnected) {
  NodeBackend backend(client);
  auto waiting = request<bool>("ignore");
  command("cmd:exit", R"({"code":3})");
  runMainUntil([&] { return backend.outputEnded() && backend.exitStatus().has_value(); });
  EXPECT_EQ(backend.exitStatus(), 3);
  auto target = client;
  auto handle = backend.stdinHandle();
  // The true result shows that the exit of the process did not by itself end the connection: the
  // client still held this handle. Disconnecting is what ends the waiting request, as a
  // cancellation.
  EXPECT_TRUE(onMain([target, handle]() -> platform::Async<bool> { co_return co_await target->disconnect(handle); }));
  EXPECT_EQ(platform::MainRunLoop::waitFor(waiting), "cancelled");
}

TEST_F(TovelStdioClientNode, WritingToACrashedBackendTearsTheConnectionDown) {
  NodeBackend backend(client);
  auto waiting = request<bool>("ignore");
  command("cmd:crash", "{}");
  // Once the process is gone nobody reads the pipe, so the next write must fail. Sent earlier, the
  // event could still fit into the pipe's buffer and be taken as written.
  runMainUntil([&] { return backend.outputEnded() && backend.exitStatus().has_value(); });
  command("app:after-crash", "{}");
  // A failed write ends the waiting request with notConnected, where a requested disconnect ends
  // it with a cancellation.
  EXPECT_EQ(platform::MainRunLoop::waitFor(waiting), "TovelIPCError.notConnected");
  EXPECT_EQ(logs.count(platform::OSLogType::error, "[TovelStdio] Failed to send message"), 1u);
  EXPECT_FALSE(testing::stateOf(client).isConnected);
}

}  // namespace
}  // namespace tovel
