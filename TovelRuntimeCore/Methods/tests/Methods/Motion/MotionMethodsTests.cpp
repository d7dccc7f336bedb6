/*
 * Checks the motion methods by calling them through a registry and reading the events they cause
 * on the backend connection. A replaceable headphone source plays the device: tests connect it,
 * deliver samples or make it fail on the main actor, and the shared manager turns that into
 * status, data and error notifications. Answers come back from the call, while events arrive as
 * JSON lines on a pipe, so tests wait for a number of lines and drain the main actor to show that
 * no more follow. The last test uses a node backend in place of the pipe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Methods/Motion/NativeHeadphoneMotionManager.hpp"
#include "Platform/Motion/HeadphoneMotion.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Motion/MotionMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../EarlierEventsSent.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::DeviceMotion;
using platform::MotionAuthorizationStatus;

// Both bounds are allowed: 16 and 1000 are accepted, 15 and 1001 get this text.
const std::string intervalError =
    "error: Invalid parameters: updateIntervalMs must be an integer between 16 and 1000";

/// A store app that declares "motion" (unless the test says otherwise), a
/// fresh motion source and manager, and the backend connection on a pipe
/// whose lines the test reads.
class MotionTest : public ::testing::Test {
 protected:
  MotionTest() {
    environment_.setDesktopFolders(folder_.path());
    declare(R"({"motion": {}})");
    registerMotionMethods(registry);
    // The source is in place before the shared manager is dropped, so the manager made next finds
    // this test's source.
    platform::HeadphoneMotionSource::install(source);
    onMain([] { NativeHeadphoneMotionManager::resetSharedForTesting(); });
  }
  ~MotionTest() override {
    // The manager goes before its source is uninstalled, and the connection is closed last.
    onMain([] { NativeHeadphoneMotionManager::resetSharedForTesting(); });
    platform::HeadphoneMotionSource::install(nullptr);
    if (connected_) {
      testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
    }
  }

  // Rewrites the whole package.json, so a second call replaces the earlier capabilities; a test
  // can withdraw "motion" this way.
  void declare(const std::string& capabilities) {
    testing::writeFile(bundle_.resources() / "tovel-runtime" / "package.json",
                       R"({"tovel": {"capabilities": )" + capabilities + "}}");
  }
  void connectBackend() {
    // Set before connecting, so the destructor disconnects even if the connection attempt throws.
    connected_ = true;
    testing::onMain(
        [handle = backend.stdinHandle()]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
  }
  // Wraps a plain function in a coroutine that never suspends midway, so the work runs in one
  // piece on the main actor.
  static void onMain(std::function<void()> work) {
    platform::testing::runOnMainActor([work = std::move(work)]() -> platform::Async<void> {
      work();
      co_return;
    });
  }
  json::value call(const std::string& method, std::string_view params = "null") {
    return testing::callNativeMethodJSON(registry, method, params);
  }
  /// The events sent so far, once there are `count` of them.
  std::vector<json::value> events(std::size_t count) {
    std::vector<json::value> parsed;
    // Lines are read from the first one on, so the count includes events a test has already looked
    // at.
    for (const auto& line : backend.sink.waitForLines(count)) parsed.push_back(json::parse(line));
    return parsed;
  }
  // The default heading of -1 means there is none, and the event then has no "heading" key. Zero
  // is a real heading and is kept.
  static DeviceMotion sample(double timestamp, double heading = -1) {
    DeviceMotion motion;
    motion.timestamp = timestamp;
    motion.heading = heading;
    return motion;
  }
  // Builds the expected status as a JSON value; such values compare by content, so the order of
  // the keys does not matter.
  static json::value status(std::string_view authorization, std::string_view connection, bool available, bool active) {
    return json::object{{"authorizationStatus", authorization},
                        {"connectionState", connection},
                        {"isAvailable", available},
                        {"isActive", active}};
  }
  static json::value statusEvent(const json::value& status) {
    return json::object{{"method", "notify:motion:status-changed"}, {"params", status}};
  }

  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents_;
  // Declared ahead of bundle_, whose initialiser uses this folder's path; members are built in the
  // order they are declared.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  testing::ScopedMainBundle bundle_{folder_.path() / "store", "app.tovel.macos.store.sample"};
  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadphoneMotionSource> source = std::make_shared<platform::HeadphoneMotionSource>();
  testing::PipeBackend backend;
  bool connected_ = false;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(MotionTest, WithoutTheCapabilityEveryMethodFailsAndNothingIsMadeOrSent) {
  connectBackend();
  // Replaces the fixture's declaration, so "motion" is no longer among the capabilities.
  declare(R"({"camera": {}})");
  const std::string expected = "error: Execution failed: [TOVEL_CAPABILITY_NOT_DECLARED] Capability \"motion\" must "
                               "be declared in tovel.capabilities in " +
                               (bundle_.resources() / "tovel-runtime" / "package.json").string() + ".";
  for (const char* method : {"motion.status", "motion.start", "motion.stop"}) {
    // An interval of 1 is out of range too, so for motion.start the answer shows that the
    // capability is checked before the parameters.
    EXPECT_EQ(call(method, R"({"updateIntervalMs": 1})"), json::value(expected)) << method;
  }
  EXPECT_FALSE(NativeHeadphoneMotionManager::sharedExistsForTesting());
  EXPECT_EQ(source->managerCount(), 0u);
  // Gives tasks still queued on the main actor a few turns, so that an event sent late would be
  // seen.
  platform::testing::drainMainActor(4);
  EXPECT_TRUE(backend.sink.lines().empty());
}

TEST_F(MotionTest, TheIntervalIsAWholeNumberFrom16To1000AndFiftyWhenLeftOut) {
  struct Case {
    std::string params;
    std::optional<double> interval;  // absent: refused
  };
  // 50.0 counts as a whole number, 33.5 does not. A key that is present but null is refused, while
  // a missing key or missing parameters give 50.
  const std::vector<Case> cases{
      {"null", 50},
      {"{}", 50},
      {R"({"other": 5})", 50},
      {R"({"updateIntervalMs": 16})", 16},
      {R"({"updateIntervalMs": 1000})", 1000},
      {R"({"updateIntervalMs": 50.0})", 50},
      {R"({"updateIntervalMs": 15})", std::nullopt},
      {R"({"updateIntervalMs": 1001})", std::nullopt},
      {R"({"updateIntervalMs": 33.5})", std::nullopt},
      {R"({"updateIntervalMs": -20})", std::nullopt},
      {R"({"updateIntervalMs": 1e300})", std::nullopt},
      {R"({"updateIntervalMs": "50"})", std::nullopt},
      {R"({"updateIntervalMs": true})", std::nullopt},
      {R"({"updateIntervalMs": null})", std::nullopt},
  };
  // Linux has no headphone motion: unavailable, never active.
  const json::value idle = status("not-determined", "unknown", false, false);
  for (const auto& c : cases) {
    // 77 is a value that none of the cases sets, so finding it afterwards proves that a refused
    // call left the interval alone.
    onMain([] { NativeHeadphoneMotionManager::shared()->updateIntervalMilliseconds = 77; });
    const json::value answer = call("motion.start", c.params);
    EXPECT_EQ(answer, c.interval ? idle : json::value(intervalError)) << c.params;
    onMain([&] {
      EXPECT_EQ(NativeHeadphoneMotionManager::shared()->updateIntervalMilliseconds, c.interval.value_or(77))
          << c.params;
    });
  }
}

TEST_F(MotionTest, EventsFollowInProductionOrderWithSamplesThinnedOnTheirOwnTimeStamps) {
  connectBackend();
  source->setAvailable(true);
  source->setAuthorizationStatus(MotionAuthorizationStatus::authorized);

  // Active as soon as it is started, but the connection stays "unknown" until the source reports
  // something.
  const json::value started = status("authorized", "unknown", true, true);
  EXPECT_EQ(call("motion.start", R"({"updateIntervalMs": 100})"), started);
  // The same status again is no event; "motion.status" never sends one.
  EXPECT_EQ(call("motion.start", R"({"updateIntervalMs": 100})"), started);
  EXPECT_EQ(call("motion.status"), started);

  // Lower bound for the wall-clock "timestamp" of the data events, which is separate from the
  // sample's own time.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // One step a turn of the main loop: each delivery is handled in a task of
  // its own, queued before the next step.
  const std::vector<std::function<void()>> steps{
      [&] { source->connect(); },
      [&] { source->deliver(sample(0.00)); },
      [&] { source->deliver(sample(0.05)); },
      [&] { source->deliver(sample(0.10)); },
      [&] { source->deliver(sample(0.19)); },
      // Gone and back: the first sample passes whatever its time stamp.
      [&] { source->disconnect(); },
      [&] { source->connect(); },
      [&] { source->deliver(sample(0.15, 90.5)); },
      [&] { source->deliverNothing(); },
      [&] { source->fail(platform::motionError(109, "The sensor stopped")); },
  };
  // Each step gets its own turn, so the deliveries are handled in the order in which they are
  // listed.
  for (const auto& step : steps) onMain(step);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("motion.stop"), json::parse(R"({"success": true})"));

  std::vector<json::value> sent = events(10);
  ASSERT_EQ(sent.size(), 10u);
  std::vector<double> sourceTimestamps;
  for (auto& event : sent) {
    if (event.at("method") != "notify:motion:data") continue;
    auto& params = event.at("params").as_object();
    const auto timestamp = params.at("timestamp").as_int64();
    EXPECT_GE(timestamp, before);
    // The extra second allows for a sample being handled a little after the closing time was
    // taken.
    EXPECT_LE(timestamp, after + 1000);
    sourceTimestamps.push_back(params.at("sourceTimestamp").to_number<double>());
    // Both time fields are checked by now and are removed, so the remaining record can be compared
    // exactly.
    params.erase("timestamp");
    params.erase("sourceTimestamp");
  }
  // At 100 ms, 0.00 passes, 0.05 is dropped as 50 ms later, 0.10 passes, and 0.19 is dropped as
  // only 90 ms after that. Reconnecting starts the thinning afresh, so 0.15 passes although it is
  // just 50 ms after 0.10.
  EXPECT_EQ(sourceTimestamps, (std::vector<double>{0.00, 0.10, 0.15}));
  const std::string record =
      R"("attitude": {"roll": 0, "pitch": 0, "yaw": 0, "quaternion": {"x": 0, "y": 0, "z": 0, "w": 1}},
         "rotationRate": {"x": 0, "y": 0, "z": 0}, "gravity": {"x": 0, "y": 0, "z": 0},
         "userAcceleration": {"x": 0, "y": 0, "z": 0})";
  const json::value data = json::parse(R"({"method": "notify:motion:data", "params": {)" + record + "}}");
  const json::value withHeading =
      json::parse(R"({"method": "notify:motion:data", "params": {)" + record + R"(, "heading": 90.5}})");
  // Disconnecting makes the status inactive and reconnecting makes it active again. The failure
  // ends activity but leaves the connection "connected"; the stop then resets it to "unknown". The
  // empty delivery adds no event.
  EXPECT_EQ(sent, (std::vector<json::value>{
                      statusEvent(started),
                      statusEvent(status("authorized", "connected", true, true)),
                      data,
                      data,
                      statusEvent(status("authorized", "disconnected", true, false)),
                      statusEvent(status("authorized", "connected", true, true)),
                      withHeading,
                      json::parse(R"({"method": "notify:motion:error",
                                      "params": {"code": "native-error", "message": "The sensor stopped"}})"),
                      statusEvent(status("authorized", "connected", true, false)),
                      statusEvent(status("authorized", "unknown", true, false)),
                  }));
  // Waiting for ten lines does not rule out an eleventh, so the main actor is drained and the
  // lines counted again.
  platform::testing::drainMainActor(4);
  EXPECT_EQ(backend.sink.lines().size(), 10u);
}

TEST_F(MotionTest, ADeliveryErrorIsNamedByConsentThenAvailability) {
  connectBackend();
  struct Case {
    MotionAuthorizationStatus authorization;
    bool availableAtFailure;
    std::string code;
  };
  // The second case is both restricted and unavailable, and still reads "permission-denied":
  // consent is looked at first. With neither reason present the code is "native-error".
  const std::vector<Case> cases{
      {MotionAuthorizationStatus::denied, true, "permission-denied"},
      {MotionAuthorizationStatus::restricted, false, "permission-denied"},
      {MotionAuthorizationStatus::authorized, false, "motion-unavailable"},
      {MotionAuthorizationStatus::notDetermined, true, "native-error"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    source->setAuthorizationStatus(c.authorization);
    // Available at the start in each case; the case's own value is set right before the failure,
    // in the same turn.
    source->setAvailable(true);
    call("motion.start");
    onMain([&] {
      source->setAvailable(c.availableAtFailure);
      source->fail(platform::motionError(102, "No access"));
    });
    call("motion.stop");
    // From the start: maybe a status, then the error, its status, the stop's.
    const auto sent = events(seen + 3);
    std::vector<json::value> errors;
    for (std::size_t index = seen; index < sent.size(); ++index) {
      if (sent[index].at("method") == "notify:motion:error") errors.push_back(sent[index].at("params"));
    }
    EXPECT_EQ(errors, (std::vector<json::value>{json::object{{"code", c.code}, {"message", "No access"}}})) << c.code;
    // Lets the rest of this case's events arrive first, so that seen marks the true start of the
    // next case.
    platform::testing::drainMainActor(4);
    seen = backend.sink.lines().size();
  }
}

TEST_F(MotionTest, AStopAsTheFirstCallStillReportsTheIdleStatusBeforeItAnswers) {
  connectBackend();
  EXPECT_EQ(call("motion.stop"), json::parse(R"({"success": true})"));
  // Nothing was reported before, so even an idle status is new and is sent once.
  EXPECT_EQ(events(1), (std::vector<json::value>{statusEvent(status("not-determined", "unknown", false, false))}));
  EXPECT_EQ(call("motion.stop"), json::parse(R"({"success": true})"));
  platform::testing::drainMainActor(4);
  // The second stop finds the status unchanged and adds no line.
  EXPECT_EQ(backend.sink.lines().size(), 1u);
}

TEST_F(MotionTest, AStatusAndASampleReachARealNodeBackend) {
  // Set by hand because the node backend makes the connection here, not connectBackend; the
  // destructor still has to disconnect.
  connected_ = true;
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  source->setAvailable(true);
  source->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
  call("motion.start");
  // The source is never told to connect: the sample alone moves the status to "connected", and
  // that event precedes the data.
  onMain([&] { source->deliver(sample(3.25, 0)); });
  platform::testing::runMainUntil([&] { return node.logLines().size() >= 3; });
  const auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 3u);
  // Compared as text, so this also fixes the order of the keys the backend receives.
  EXPECT_EQ(lines[0], R"(notify:motion:status-changed {"authorizationStatus":"authorized","connectionState":"unknown",)"
                      R"("isAvailable":true,"isActive":true})");
  EXPECT_EQ(lines[1], R"(notify:motion:status-changed {"authorizationStatus":"authorized","connectionState":)"
                      R"("connected","isAvailable":true,"isActive":true})");
  ASSERT_TRUE(lines[2].starts_with("notify:motion:data ")) << lines[2];
  // The line is the event's name, a space and then the JSON, so the prefix is cut off before
  // parsing.
  const json::value data = json::parse(lines[2].substr(std::string_view("notify:motion:data ").size()));
  EXPECT_EQ(data.at("sourceTimestamp").to_number<double>(), 3.25);
  // A heading of 0 must still be sent.
  EXPECT_EQ(data.at("heading").to_number<double>(), 0.0);
}

}  // namespace tovel
