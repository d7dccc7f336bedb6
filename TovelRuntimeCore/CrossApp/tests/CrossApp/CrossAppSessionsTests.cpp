// Cross-app sessions end to end in one process: the real broker, the
// controller and an app session (both this process), requests both ways
// through the backend with the caller's identity, "debug.pingMain", and the
// managers' states when starts fail or stops overtake them.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "CrossAppTesting.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppEndpoints.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppSessions.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/RawXPCPeer.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using Json = boost::json::value;

platform::Task<void> startAppSession(boost::json::object metadata) {
  return started<void>(
      [metadata]() -> platform::Async<void> { co_await LinkBrokerSessionManager::shared().startSession(metadata); });
}
platform::Task<std::string> startSelfSession() {
  return started<std::string>([]() -> platform::Async<std::string> {
    co_return co_await LinkBrokerSessionManager::shared().startSelfSession(boost::json::object());
  });
}
platform::Task<Json> controllerRequest(boost::json::object request) {
  return started<Json>([request]() -> platform::Async<Json> {
    co_return co_await LinkBrokerSessionManager::shared().sendControllerRequest(request);
  });
}
platform::Task<Json> sessionRequest(std::string token, boost::json::object request,
                                    std::optional<std::string> expected) {
  return started<Json>([token, request, expected]() -> platform::Async<Json> {
    boost::json::object selector{{"sessionToken", token}};
    co_return co_await CrossAppControllerSessionManager::shared().sendRequest(selector, request, expected);
  });
}
platform::Task<void> startController() {
  return started<void>(
      []() -> platform::Async<void> { co_await CrossAppControllerSessionManager::shared().startSession(); });
}

platform::XPCData bytesOf(std::string_view text) { return platform::XPCData(text.begin(), text.end()); }

class CrossAppSessionsTest : public CrossAppTest {
 protected:
  ~CrossAppSessionsTest() override {
    // The ended broker connections log from their own queues: wait for those
    // lines, so that no logging overlaps the next test's log capture.
    const bool app = LinkBrokerSessionManager::shared().hasBrokerConnection();
    const bool controller = CrossAppControllerSessionManager::shared().hasBrokerConnection();
    onMainActor([]() -> platform::Async<void> {
      co_await LinkBrokerSessionManager::shared().stopSession();
      CrossAppControllerSessionManager::shared().stopSession();
    });
    auto logged = [this](const std::string& line) {
      return platform::testing::eventually([&] { return log.count(platform::OSLogType::default_, line) > 0; });
    };
    if (app) {
      EXPECT_TRUE(logged("Link broker connection invalidated"));
    }
    if (controller) {
      EXPECT_TRUE(logged("Cross-app controller broker connection invalidated"));
    }
  }

  /// A bootstrap token for {"appId": "hello"}.
  std::string bootstrap() {
    auto task = started<Json>([]() -> platform::Async<Json> {
      boost::json::object selector{{"appId", "hello"}};
      co_return co_await CrossAppControllerSessionManager::shared().createBootstrap(selector);
    });
    const Json reply = boost::json::parse(outcome(task));
    EXPECT_TRUE(std::regex_match(std::string(reply.at("expiresAt").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    return std::string(reply.at("sessionToken").as_string());
  }
};

TEST_F(CrossAppSessionsTest, TheControllerAndAnAppReachEachOtherThroughTheBackends) {
  startBroker();
  connectBackend();
  EXPECT_EQ(outcome(startController()), "ok");
  const std::string token = bootstrap();
  ASSERT_EQ(token.size(), 43u);

  // The app's own identifier replaces the one the caller gave.
  boost::json::object metadata{{"sessionToken", token},
                               {"appId", "hello"},
                               {"bundleIdentifier", "com.spoofed"},
                               {"list", boost::json::array{1, nullptr, "x"}}};
  EXPECT_EQ(outcome(startAppSession(metadata)), "ok");
  metadata["bundleIdentifier"] = kCrossAppMainIdentity;
  EXPECT_EQ(LinkBrokerSessionManager::shared().sessionMetadata(), metadata);
  EXPECT_EQ(CrossAppLocalSessionManager::shared().sessionMetadata, metadata);

  // The controller asks the app: the app's backend answers, with the session.
  auto toApp = sessionRequest(token, {{"method", "greet"}}, std::string(kCrossAppMainIdentity));
  const boost::json::object forwarded = nextBackendRequest();
  EXPECT_EQ(forwarded.at("method"), "tovel:crossApp:handleRequest");
  const auto& params = forwarded.at("params").as_object();
  EXPECT_EQ(boost::json::parse(params.at("requestJSON").as_string()), Json({{"method", "greet"}}));
  EXPECT_EQ(boost::json::parse(params.at("sessionJSON").as_string()), Json(metadata));
  answer(forwarded, R"({"hello":true})");
  EXPECT_EQ(outcome(toApp), R"({"hello":true})");

  // The app asks the controller: the caller's identity goes along.
  auto toController = controllerRequest({{"method", "sum"}, {"values", boost::json::array{1, 2}}});
  const boost::json::object received = nextBackendRequest();
  EXPECT_EQ(received.at("method"), "tovel:crossApp:handleControllerRequest");
  const auto& controllerParams = received.at("params").as_object();
  EXPECT_EQ(boost::json::parse(controllerParams.at("requestJSON").as_string()),
            Json({{"method", "sum"}, {"values", boost::json::array{1, 2}}}));
  EXPECT_EQ(boost::json::parse(controllerParams.at("callerJSON").as_string()),
            Json({{"bundleIdentifier", kCrossAppMainIdentity}, {"executablePath", selfExecutable().string()}}));
  answer(received, "[1,2,3]");
  EXPECT_EQ(outcome(toController), "[1,2,3]");

  // "debug.pingMain" is the controller's own answer.
  const std::size_t linesBefore = backendLines();
  const Json pong = boost::json::parse(outcome(controllerRequest({{"method", "debug.pingMain"}})));
  const auto& members = pong.as_object();
  EXPECT_EQ(members.size(), 5u);
  EXPECT_EQ(members.at("bundleIdentifier"), kCrossAppMainIdentity);
  EXPECT_EQ(members.at("method"), "debug.pingMain");
  EXPECT_EQ(members.at("pid"), ::getpid());
  EXPECT_EQ(members.at("pong"), true);
  EXPECT_TRUE(std::regex_match(std::string(members.at("receivedAt").as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(backendLines(), linesBefore);

  // A bare scalar from the backend is no answer: the reader's error comes back.
  auto scalar = sessionRequest(token, {{"method", "n"}}, std::string());
  answer(nextBackendRequest(), "42");
  const std::string failure = outcome(scalar);
  EXPECT_EQ(failure.rfind("error: Execution failed: ", 0), 0u) << failure;
  EXPECT_EQ(failure.find("42"), std::string::npos);

  // A recipient other than the session's own identity is refused by the broker.
  EXPECT_EQ(outcome(sessionRequest(token, {{"method", "greet"}}, std::string("com.other"))),
            "error: Execution failed: Cross-app session identity app.tovel.macos.main does not match expected "
            "recipient com.other");
}

TEST_F(CrossAppSessionsTest, EndpointsRefuseRequestsThatAreNoJSONOrNoObjectWithoutTheBackend) {
  connectBackend();
  const CrossAppCallerIdentity caller{"app.tovel.macos.hello", "/bin/true"};
  struct Case {
    bool controller;
    std::string request;
    std::string failure;  // empty: the JSON reader's text
  };
  const std::vector<Case> cases = {
      {true, "[1,2]", "Execution failed: Cross-app controller request was not a JSON object"},
      {true, "not json", ""},
      {true, "\"text\"", ""},
      {false, "not json", ""},
      {false, "7", ""},
  };
  for (const auto& entry : cases) {
    const std::string failure = crossAppFailure([&] {
      onMainActor([&]() -> platform::Async<void> {
        if (entry.controller) {
          (void)co_await handleControllerRequest(bytesOf(entry.request), caller);
        } else {
          (void)co_await handleSessionRequest(bytesOf(entry.request), boost::json::object());
        }
      });
    });
    if (entry.failure.empty()) {
      EXPECT_NE(failure, "<no failure>") << entry.request;
      EXPECT_EQ(failure.find("Execution failed"), std::string::npos) << failure;
    } else {
      EXPECT_EQ(failure, entry.failure);
    }
  }
  platform::testing::drainMainActor(3);
  EXPECT_EQ(backendLines(), 0u);
}

TEST_F(CrossAppSessionsTest, FailedStartsKeepWhatTheStatesSay) {
  // No broker: the connection's error, the new metadata kept, no listener.
  EXPECT_NE(outcome(startAppSession({{"sessionToken", "t"}})).find("error: "), std::string::npos);
  EXPECT_EQ(LinkBrokerSessionManager::shared().sessionMetadata().at("sessionToken"), "t");
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasListener());
  EXPECT_EQ(outcome(controllerRequest({})), "error: Execution failed: No active cross-app session is registered");

  startBroker();
  EXPECT_EQ(outcome(startAppSession({{"sessionToken", "unknown"}, {"appId", "hello"}})),
            "error: Execution failed: Cross-app bootstrap has expired or was not found");

  const std::string token = outcome(startSelfSession());
  ASSERT_EQ(token.size(), 43u) << token;
  EXPECT_EQ(LinkBrokerSessionManager::shared().sessionMetadata().at("sessionToken"), Json(token));
  EXPECT_EQ(CrossAppLocalSessionManager::shared().sessionMetadata.at("sessionToken"), Json(token));
  EXPECT_TRUE(LinkBrokerSessionManager::shared().hasListener());
  // Registered, but no controller yet.
  EXPECT_EQ(outcome(controllerRequest({{"method", "x"}})),
            "error: Execution failed: No controller endpoint is currently registered");
  // A request the JSON writer refuses never leaves.
  EXPECT_EQ(outcome(controllerRequest({{"bad", std::numeric_limits<double>::infinity()}})),
            "error: Invalid parameters: Cross-app controller request is not valid JSON");

  // A self session the broker refuses leaves the metadata as it was; the
  // old connection, ended by the attempt, fails later requests.
  nameSelf("app.tovel.macos.hello");
  EXPECT_EQ(outcome(startSelfSession()),
            "error: Execution failed: Cross-app self session registrant app.tovel.macos.hello does not match "
            "claimed bundle identifier app.tovel.macos.main");
  EXPECT_EQ(LinkBrokerSessionManager::shared().sessionMetadata().at("sessionToken"), Json(token));
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasListener());
  const std::string afterFailure = outcome(controllerRequest({{"method", "x"}}));
  EXPECT_NE(afterFailure.find("cancelled"), std::string::npos) << afterFailure;

  onMainActor([]() -> platform::Async<void> { co_await LinkBrokerSessionManager::shared().stopSession(); });
  EXPECT_TRUE(LinkBrokerSessionManager::shared().sessionMetadata().empty());
  EXPECT_TRUE(CrossAppLocalSessionManager::shared().sessionMetadata.empty());
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasBrokerConnection());
  EXPECT_EQ(outcome(controllerRequest({})), "error: Execution failed: No active cross-app session is registered");

  // Only the main application may act as the controller.
  EXPECT_EQ(outcome(startController()),
            "error: Execution failed: Link broker rejected untrusted controller app.tovel.macos.hello");
  EXPECT_FALSE(CrossAppControllerSessionManager::shared().hasListener());

  // Every broker connection made here has ended and logged it, from its own queue.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return log.count(platform::OSLogType::default_, "Link broker connection invalidated") == 4; }));
  EXPECT_TRUE(platform::testing::eventually([&] {
    return log.count(platform::OSLogType::default_, "Cross-app controller broker connection invalidated") == 1;
  }));
}

/// A socket this process listens on, bare (it answers nothing), at `path`;
/// -1 (and a failure) when it cannot be made.
int bareListener(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.native().size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "cannot listen at " << path;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Runs `task`, a start that connects to the broker, while this process
/// listens bare at the broker's name (`impostor`) and challenges the client:
/// the client must have written nothing but the constant preamble, not even
/// the answer to the challenge, when it went. The start's outcome.
template <class T>
std::string outcomeUnheard(int impostor, const platform::Task<T>& task) {
  auto heard = platform::testing::challengeOneClient(impostor);
  std::string result = outcome(task);
  EXPECT_EQ(heard.get(), platform::testing::preambleAlone()) << "the listener heard the client";
  return result;
}

TEST_F(CrossAppSessionsTest, AListenerAtTheBrokersNameThatDoesNotRunTheInstalledBrokerHearsNothing) {
  // While the broker does not run, another process of this user listens at
  // its name: this one, whose program is not the broker's installed copy.
  const std::filesystem::path installed = LinkBrokerLauncher::installedExecutable();
  std::filesystem::remove(installed);
  platform::testing::writeFileText(installed, "the installed broker");
  const int impostor = bareListener(platform::xpc::machServiceSocket(brokerServiceName()));
  ASSERT_GE(impostor, 0);

  const std::string refusal = "error: The listener of the XPC service \"" + brokerServiceName() +
                              "\" is not that service: it does not run " + installed.string();
  EXPECT_EQ(outcomeUnheard(impostor, startAppSession({{"sessionToken", "a-bootstrap-token"}, {"appId", "hello"}})),
            refusal);
  EXPECT_EQ(outcomeUnheard(impostor, startSelfSession()), refusal);
  EXPECT_EQ(outcomeUnheard(impostor, startController()), refusal);
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasListener());
  EXPECT_FALSE(CrossAppControllerSessionManager::shared().hasListener());
  ::close(impostor);
}

/// A broker that holds every call without answering, or answers as told.
class SilentBroker {
 public:
  explicit SilentBroker(std::optional<platform::XPCRemoteReply> answer = std::nullopt)
      : listener_(brokerServiceName(), [this, answer](platform::XPCListener::IncomingSessionRequest& request) {
          request.accept(
              [this, answer](const platform::XPCReceivedMessage& message) -> std::optional<platform::XPCDictionary> {
                if (answer) return platform::encodeRemoteReply(*answer);
                std::lock_guard lock(mutex_);
                held_.push_back(message);
                return std::nullopt;
              });
        }) {}
  ~SilentBroker() { listener_.cancel(); }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::XPCReceivedMessage> held_;
  platform::XPCListener listener_;
};

TEST_F(CrossAppSessionsTest, AStopVoidsAStartStillWaitingForTheBroker) {
  SilentBroker broker;
  auto start = startAppSession({{"sessionToken", "t"}});
  platform::testing::runMainUntil([&] { return broker.held() == 1; });
  onMainActor([]() -> platform::Async<void> { co_await LinkBrokerSessionManager::shared().stopSession(); });
  EXPECT_NE(outcome(start).find("cancelled"), std::string::npos);
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasListener());
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasBrokerConnection());
  EXPECT_TRUE(LinkBrokerSessionManager::shared().sessionMetadata().empty());

  // A second start voids the first; only the second may stay.
  auto first = startController();
  platform::testing::runMainUntil([&] { return broker.held() == 2; });
  auto second = startController();
  EXPECT_NE(outcome(first).find("cancelled"), std::string::npos);
  platform::testing::runMainUntil([&] { return broker.held() == 3; });
  CrossAppControllerSessionManager::shared().stopSession();
  EXPECT_NE(outcome(second).find("cancelled"), std::string::npos);
  EXPECT_FALSE(CrossAppControllerSessionManager::shared().hasListener());

  // The voided starts' connections have ended and logged it, from their own queues.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return log.count(platform::OSLogType::default_, "Link broker connection invalidated") == 1; }));
  EXPECT_TRUE(platform::testing::eventually([&] {
    return log.count(platform::OSLogType::default_, "Cross-app controller broker connection invalidated") == 2;
  }));
}

TEST_F(CrossAppSessionsTest, CancellingAStartStillWaitingForTheBrokerEndsItWithTheCancellationError) {
  SilentBroker broker;
  auto start = startAppSession({{"sessionToken", "t"}});
  platform::testing::runMainUntil([&] { return broker.held() == 1; });
  start.cancel();
  platform::testing::runMainUntil([&] { return start.state()->isFinished(); });
  EXPECT_EQ(outcome(start), "error: CancellationError()");
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasListener());
  EXPECT_FALSE(LinkBrokerSessionManager::shared().hasBrokerConnection());

  auto controller = startController();
  platform::testing::runMainUntil([&] { return broker.held() == 2; });
  controller.cancel();
  platform::testing::runMainUntil([&] { return controller.state()->isFinished(); });
  EXPECT_EQ(outcome(controller), "error: CancellationError()");
  EXPECT_FALSE(CrossAppControllerSessionManager::shared().hasListener());
  EXPECT_FALSE(CrossAppControllerSessionManager::shared().hasBrokerConnection());

  // The cancelled starts' connections have ended and logged it, from their own queues.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return log.count(platform::OSLogType::default_, "Link broker connection invalidated") == 1; }));
  EXPECT_TRUE(platform::testing::eventually([&] {
    return log.count(platform::OSLogType::default_, "Cross-app controller broker connection invalidated") == 1;
  }));
}

TEST_F(CrossAppSessionsTest, RepliesWithoutTheExpectedValueAreRefusedWithTheirTexts) {
  SilentBroker broker(platform::XPCRemoteReply{platform::XPCObject(false), std::nullopt});
  EXPECT_EQ(outcome(startController()), "error: Execution failed: Cross-app controller registration was rejected");
  EXPECT_EQ(outcome(startSelfSession()), "error: Execution failed: Cross-app self session token was empty");
  auto bootstrapCall = started<Json>([]() -> platform::Async<Json> {
    co_return co_await CrossAppControllerSessionManager::shared().createBootstrap(boost::json::object());
  });
  EXPECT_EQ(outcome(bootstrapCall), "error: Execution failed: Cross-app bootstrap response was empty");
  EXPECT_EQ(outcome(sessionRequest("t", {}, std::nullopt)), "error: Execution failed: Link broker endpoint was empty");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
