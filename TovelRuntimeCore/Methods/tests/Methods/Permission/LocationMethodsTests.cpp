/*
 * Drives location.getCurrentPosition through a NativeMethodRegistry, with a headless provider
 * standing for the system's location service and a manual clock for time. A test sets the
 * authorization status, the last known position and a script of fix answers, then compares the
 * answer or error text, the fixes asked for and the captured log. Calls run as tasks on the main
 * actor: a test either waits for the whole answer or starts the call, moves the clock or answers
 * the provider, and then waits. The installed provider is shared state, so the fixture installs it
 * before a test and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Permission/LocationMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CLError;
using platform::Location;
using Answer = platform::HeadlessPermissionProvider::LocationAnswer;
using Service = platform::HeadlessPermissionProvider::Service;

// The status that counts as granted here. Among the others used below, 0 leads to a prompt, 1 and
// 2 are refused, and 99 is refused as unknown.
constexpr std::int64_t whenInUse = 4;
// One text for several causes: a restricted, denied or unknown status, a refused prompt, and a fix
// that fails with CLError::denied. Only the log tells the statuses apart.
const std::string deniedText = "error: Location access denied. Enable it in System Settings.";
const std::string unavailableText = "error: Unable to determine current location.";
// The same limit that the log gives as "timeoutSeconds: 30" and that the clock tests reach by
// advancing 30 seconds in all.
const std::string timedOutText = "error: Location request timed out after 30000ms.";

/// A store app that declares "location", a headless provider with services
/// on and access granted (unless the test says otherwise), and a manual
/// clock for the positions' ages and the time limit.
class LocationTest : public ::testing::Test {
 protected:
  // The members exist before this body runs, so the manifest can go straight into bundle_. With
  // these defaults a plain call passes the capability, service and status checks and gets as far
  // as the position itself.
  LocationTest() {
    environment_.setDesktopFolders(folder_.path());
    declare(R"({"location": {}})");
    registerLocationMethods(registry);
    provider->setLocationServicesEnabled(true);
    provider->setStatus(Service::location, whenInUse);
    platform::PermissionProvider::install(provider);
  }
  // Uninstalls the provider so that the next test does not start with this one's. Members are
  // destroyed after this body, so `provider` is still alive here.
  ~LocationTest() override { platform::PermissionProvider::install(nullptr); }

  // Replaces the whole manifest, so a capability declared earlier no longer counts. The argument
  // is pasted in as it is and must be the text of a JSON object: {"camera": {}} gives {"tovel":
  // {"capabilities": {"camera": {}}}}.
  void declare(const std::string& capabilities) {
    testing::writeFile(bundle_.resources() / "tovel-runtime" / "package.json",
                       R"({"tovel": {"capabilities": )" + capabilities + "}}");
  }

  /// Starts a call on the main actor; its answer is the result or "error: "
  /// and the text the caller receives.
  platform::Task<json::value> start(std::string params = "null") {
    // `params` is moved into the lambda because start returns before the call has finished. The
    // fixture is captured by pointer and has to outlive the task.
    return platform::Task<json::value>(
        [this, params = std::move(params)]() -> platform::Async<json::value> {
          // `parsed` lives in the coroutine's frame, which keeps `object` valid across the
          // co_await below. JSON that is not an object, such as null, is passed on as nullptr.
          const json::value parsed = json::parse(params);
          const json::object* object = parsed.is_object() ? &parsed.as_object() : nullptr;
          std::string failure;
          try {
            auto running = registry.execute("location.getCurrentPosition", object, nullptr);
            json::value result = co_await std::move(running);
            co_return result;
          } catch (const std::exception& error) {
            // Keeps the full what() text, so the tests also pin prefixes such as "Execution
            // failed: ".
            failure = std::string("error: ") + error.what();
          }
          co_return json::value(failure);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
  // Blocks until the answer is there, so it fits calls that can finish by themselves. A call that
  // needs a prompt answered, a fix delivered by hand or the clock moved has to go through start,
  // or nothing would get the chance to do so.
  json::value call(std::string params = "null") { return platform::MainRunLoop::waitFor(start(std::move(params))); }

  /// A position `age` seconds old by the manual clock.
  Location position(double latitude, double age, double horizontalAccuracy) const {
    // The latitude serves as a tag that shows which position an answer came from. The timestamp is
    // fixed here: a position made with age 0 is 30 s old once the clock has advanced by 30 s.
    Location location;
    location.latitude = latitude;
    location.longitude = -latitude;
    location.horizontalAccuracy = horizontalAccuracy;
    location.timestamp = clock_.date().addingTimeInterval(-age);
    return location;
  }
  // For a failed call the answer is a string, and as_object throws on it, which fails the test
  // instead of comparing a meaningless number.
  static double latitudeOf(const json::value& answer) {
    return answer.as_object().at("coords").as_object().at("latitude").to_number<double>();
  }
  /// Waits until the request for the `count`th fix is made and its limit runs.
  void waitForFixRequest(std::size_t count) {
    // Both conditions matter. Advancing the clock before the limit's sleeper is registered would
    // not count towards that limit, and exactly one sleeper means that an earlier attempt's limit
    // is gone. `count` is the provider's total, so the second request of a test is 2.
    platform::testing::runMainUntil(
        [&] { return provider->locationFixRequests().size() == count && clock_.pendingSleeperCount() == 1; });
  }

  // Has to stay ahead of bundle_, which is built inside this folder and is destroyed before it.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  testing::ScopedMainBundle bundle_{folder_.path() / "store", "app.tovel.macos.store.sample"};
  platform::ManualClock clock_;
  NativeMethodRegistry registry;
  // Shared with PermissionProvider::install, so a test can go on scripting the object the methods
  // use. A test that puts another provider here must install that one too.
  std::shared_ptr<platform::HeadlessPermissionProvider> provider =
      std::make_shared<platform::HeadlessPermissionProvider>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Status 0 would bring up a prompt. That no prompt is counted therefore shows that the capability
// is checked before the authorization.
TEST_F(LocationTest, WithoutTheCapabilityNothingOfLocationIsTouched) {
  declare(R"({"camera": {}})");
  provider->setStatus(Service::location, 0);
  EXPECT_EQ(call(), json::value("error: Execution failed: [TOVEL_CAPABILITY_NOT_DECLARED] Capability \"location\" "
                                "must be declared in tovel.capabilities in " +
                                (bundle_.resources() / "tovel-runtime" / "package.json").string() + "."));
  EXPECT_EQ(provider->requests(Service::location), 0);
  EXPECT_TRUE(provider->locationFixRequests().empty());
}

TEST_F(LocationTest, ServicesOffAndRefusedStatusesFailBeforeAnyFixIsAskedFor) {
  struct Case {
    bool services;
    std::int64_t status;
    std::string expected;
    std::string log;
  };
  // The first row has a status that would be accepted, so its failure can come only from the
  // switched-off services. The other rows have services on and fail by status.
  const std::vector<Case> cases = {
      {false, whenInUse, "error: Location services are disabled on this Mac.",
       "Native location request blocked because location services are disabled"},
      {true, 1, deniedText, "Native location request denied by authorization status\n\tstatus: restricted"},
      {true, 2, deniedText, "Native location request denied by authorization status\n\tstatus: denied"},
      {true, 99, deniedText, "Native location request denied due to unknown authorization status"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.expected + " " + std::to_string(each.status));
    provider->setLocationServicesEnabled(each.services);
    provider->setStatus(Service::location, each.status);
    EXPECT_EQ(call(), json::value(each.expected));
    // The log is not cleared between rows, so a count of 1 also shows that no earlier row wrote
    // this text.
    EXPECT_EQ(logs_.count(platform::OSLogType::default_, each.log), 1u);
  }
  EXPECT_EQ(provider->requests(Service::location), 0);
  EXPECT_TRUE(provider->locationFixRequests().empty());
}

TEST_F(LocationTest, AFirstTimeUserIsAskedOnceAndTheAnswerDecides) {
  provider->setStatus(Service::location, 0);
  auto refused = start();
  // The call stays suspended until the prompt is answered. Waiting for the count first makes sure
  // there is a prompt to answer.
  platform::testing::runMainUntil([&] { return provider->requests(Service::location) == 1; });
  ASSERT_TRUE(provider->answerLocationRequest(2));
  EXPECT_EQ(platform::MainRunLoop::waitFor(refused), json::value(deniedText));
  EXPECT_EQ(logs_.count(platform::OSLogType::default_, "Native location authorization was not granted"), 1u);
  EXPECT_TRUE(provider->locationFixRequests().empty());

  // Undecided again, so the second call prompts too. Its fix is scripted before the prompt is
  // answered, because the call goes on to ask for one as soon as access is granted.
  provider->setStatus(Service::location, 0);
  provider->scriptLocationAnswer(Answer::fix(position(12, 0, 5)));
  auto granted = start();
  platform::testing::runMainUntil([&] { return provider->requests(Service::location) == 2; });
  ASSERT_TRUE(provider->answerLocationRequest(whenInUse));
  EXPECT_EQ(latitudeOf(platform::MainRunLoop::waitFor(granted)), 12);
  EXPECT_EQ(provider->requests(Service::location), 2);  // one prompt per call still undecided
}

TEST_F(LocationTest, TheLastKnownPositionAnswersOnlyWhenTheMaximumAgeAndAccuracyAllowIt) {
  struct Case {
    std::string params;
    std::optional<double> age;  // of the last known position; none: there is none
    double accuracy;
    bool cached;
    double desiredAccuracy;  // of the fix asked for when not cached
  };
  // The rows sit on the limits. With maximumAge 10000 an age of 10 s passes and 10.5 s does not;
  // an accuracy of 1000 m passes, 1000.5 m and the invalid -1 do not. High accuracy accepts 100 m
  // but not 500 m. A maximumAge that is negative, a string or null rejects even a position 1 s
  // old, and an enableHighAccuracy of 1 or "true" counts as false, so 500 m still passes.
  const std::vector<Case> cases = {
      {"null", 10, 50, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": 60000})", 10, 50, true, 0},
      {R"({"maximumAge": 60000})", std::nullopt, 0, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": 60000})", 10, 1000, true, 0},
      {R"({"maximumAge": 60000})", 10, 1000.5, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": 60000})", 10, -1, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": 10000})", 10, 50, true, 0},
      {R"({"maximumAge": 10000})", 10.5, 50, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": 60000, "enableHighAccuracy": true})", 10, 100, true, 0},
      {R"({"maximumAge": 60000, "enableHighAccuracy": true})", 10, 500, false, platform::kCLLocationAccuracyBest},
      {R"({"maximumAge": -5})", 1, 50, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": "60000"})", 1, 50, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": null})", 1, 50, false, platform::kCLLocationAccuracyKilometer},
      {R"({"maximumAge": 60000, "enableHighAccuracy": 1})", 10, 500, true, 0},
      {R"({"maximumAge": 60000, "enableHighAccuracy": "true"})", 10, 500, true, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.params + " age " + (each.age ? std::to_string(*each.age) : "none") + " accuracy " +
                 std::to_string(each.accuracy));
    // A new provider for each row: a cached row leaves its scripted fix unused, and the list of
    // fix requests has to start empty.
    provider = std::make_shared<platform::HeadlessPermissionProvider>();
    provider->setLocationServicesEnabled(true);
    provider->setStatus(Service::location, whenInUse);
    platform::PermissionProvider::install(provider);
    // Latitude 1 marks the last known position and 2 the fresh fix, so the answer shows its
    // source.
    if (each.age) provider->setLastKnownLocation(position(1, *each.age, each.accuracy));
    provider->scriptLocationAnswer(Answer::fix(position(2, 0, 5)));

    const json::value answer = call(each.params);
    EXPECT_EQ(latitudeOf(answer), each.cached ? 1 : 2);
    // Comparing the whole list checks the number of requests as well as the accuracy: none for a
    // cached answer, exactly one otherwise.
    const std::vector<double> expected =
        each.cached ? std::vector<double>{} : std::vector<double>{each.desiredAccuracy};
    EXPECT_EQ(provider->locationFixRequests(), expected);
  }
}

TEST_F(LocationTest, ThePositionHasEveryKeyWithUnknownValuesAsNull) {
  struct Case {
    Location location;
    std::string expected;
  };
  Location full;
  full.latitude = 52.5;
  full.longitude = 13.25;
  full.altitude = 34;
  full.horizontalAccuracy = 12.5;
  full.verticalAccuracy = 3;
  full.speed = 1.5;
  full.course = 270;
  // In milliseconds this is 1700000000123.9; the expected 1700000000123 shows that the fraction is
  // cut off, not rounded.
  full.timestamp = platform::Date::fromTimeIntervalSince1970(1700000000.1239);
  Location standing = full;  // no heading without motion
  standing.speed = 0;
  // The altitude is still 34 in this copy, so its null comes from the negative vertical accuracy
  // alone.
  Location flat = full;  // no altitude, no speed, no course; an invalid accuracy reads 0
  flat.verticalAccuracy = -1;
  flat.horizontalAccuracy = -1;
  flat.speed = -1;
  flat.course = -1;
  Location moving = full;
  moving.course = -1;
  const std::vector<Case> cases = {
      {full, R"({"coords": {"latitude": 52.5, "longitude": 13.25, "accuracy": 12.5, "altitude": 34.0,
                            "altitudeAccuracy": 3.0, "heading": 270.0, "speed": 1.5}, "timestamp": 1700000000123})"},
      {standing, R"({"coords": {"latitude": 52.5, "longitude": 13.25, "accuracy": 12.5, "altitude": 34.0,
                                "altitudeAccuracy": 3.0, "heading": null, "speed": 0.0}, "timestamp": 1700000000123})"},
      {flat, R"({"coords": {"latitude": 52.5, "longitude": 13.25, "accuracy": 0.0, "altitude": null,
                            "altitudeAccuracy": null, "heading": null, "speed": null}, "timestamp": 1700000000123})"},
      {moving, R"({"coords": {"latitude": 52.5, "longitude": 13.25, "accuracy": 12.5, "altitude": 34.0,
                              "altitudeAccuracy": 3.0, "heading": null, "speed": 1.5}, "timestamp": 1700000000123})"},
  };
  for (const auto& each : cases) {
    // A fresh fix is taken whatever its accuracy.
    provider->scriptLocationAnswer(Answer::fix(each.location));
    const json::value answer = call();
    EXPECT_EQ(answer, json::parse(each.expected)) << json::serialize(answer);
    // Boost.JSON treats a signed and an unsigned integer of the same value as equal, so the
    // comparison above would not notice a change of kind.
    EXPECT_TRUE(answer.as_object().at("timestamp").is_int64());
  }
}

TEST_F(LocationTest, FailedFixesAreRetriedTwiceAndOtherFailuresEndTheRequest) {
  const auto unknown = [] { return Answer::failure(platform::locationError(CLError::locationUnknown, "unknown")); };
  struct Case {
    std::vector<Answer> script;
    std::string expected;  // "fix" for the scripted position
    std::size_t requests;
  };
  // Only locationUnknown is tried again, at most twice: 1 attempt and 2 retries make 3 requests,
  // so the fix scripted fourth in the second row is not reached. Other errors, and an answer
  // without positions, end the call after 1 request.
  const std::vector<Case> cases = {
      {{unknown(), unknown(), Answer::fix(position(7, 0, 5))}, "fix", 3},
      {{unknown(), unknown(), unknown(), Answer::fix(position(7, 0, 5))}, unavailableText, 3},
      {{Answer::failure(platform::locationError(CLError::denied, "denied"))}, deniedText, 1},
      {{Answer::failure(platform::locationError(CLError::network, "The network is down."))},
       "error: Location error: The network is down.", 1},
      {{Answer::failure(platform::Error::posix(5))}, "error: Location error: " + platform::Error::posix(5).localizedDescription(),
       1},
      {{Answer::positions({})}, unavailableText, 1},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.expected);
    // Without a new provider the fix left over from the second row would answer the third.
    provider = std::make_shared<platform::HeadlessPermissionProvider>();
    provider->setLocationServicesEnabled(true);
    provider->setStatus(Service::location, whenInUse);
    platform::PermissionProvider::install(provider);
    for (const auto& answer : each.script) provider->scriptLocationAnswer(answer);
    const json::value answer = call();
    if (each.expected == "fix") {
      EXPECT_EQ(latitudeOf(answer), 7);
    } else {
      EXPECT_EQ(answer, json::value(each.expected));
    }
    EXPECT_EQ(provider->locationFixRequests().size(), each.requests);
  }
  // Two lines in all, since only the first two rows get as far as a second retry.
  EXPECT_EQ(logs_.count(platform::OSLogType::debug, "Retrying native location request after locationUnknown\n\tretryCount: 2"),
            2u);
}

TEST_F(LocationTest, APositionTheSystemLearnsWhileWaitingAnswersAFailedFixOrAnExpiredLimit) {
  // The system cannot find a position, but meanwhile learnt one recent enough.
  auto failed = start(R"({"maximumAge": 60000})");
  // The position must arrive after the request is made; set earlier, it would answer the call
  // without a fix.
  waitForFixRequest(1);
  provider->setLastKnownLocation(position(3, 0, 40));
  ASSERT_TRUE(provider->answerWaitingLocationRequests(
      Answer::failure(platform::locationError(CLError::locationUnknown, "unknown"))));
  EXPECT_EQ(latitudeOf(platform::MainRunLoop::waitFor(failed)), 3);
  // Still one request: the last known position is looked at again before a retry is spent, even
  // though locationUnknown could be retried.
  EXPECT_EQ(provider->locationFixRequests().size(), 1u);

  // No answer within the limit: the position learnt meanwhile, judged by the
  // request's own options (high accuracy: 100 m at most).
  provider->setLastKnownLocation(std::nullopt);
  // Position 3 had to be cleared first: at 0 s old and 40 m it would meet these options and answer
  // at once.
  auto expired = start(R"({"maximumAge": 60000, "enableHighAccuracy": true})");
  waitForFixRequest(2);
  provider->setLastKnownLocation(position(4, 0, 90));
  // Ends the limit and also ages position 4 to 30 s, still within the 60 s allowed; its 90 m is
  // within the 100 m.
  clock_.advance(std::chrono::seconds(30));
  EXPECT_EQ(latitudeOf(platform::MainRunLoop::waitFor(expired)), 4);
  EXPECT_EQ(logs_.count(platform::OSLogType::default_,
                        "Native location request timed out; returning recent cached Core Location value"),
            1u);
}

TEST_F(LocationTest, EachAttemptHasItsOwnThirtySecondLimitAndLateAnswersAreIgnored) {
  auto request = start();
  waitForFixRequest(1);
  // The first attempt fails at 20 s. The steps below reach 49 s and then 50 s from the start,
  // which is 29 s and 30 s into the retry.
  clock_.advance(std::chrono::seconds(20));
  ASSERT_TRUE(provider->answerWaitingLocationRequests(
      Answer::failure(platform::locationError(CLError::locationUnknown, "unknown"))));
  waitForFixRequest(2);

  // The first attempt's limit would end now; the retry's runs 30 s from its start.
  clock_.advance(std::chrono::seconds(29));
  // Gives a limit that had wrongly expired the chance to finish the task, so that the check below
  // means something.
  platform::testing::drainMainActor(2);
  EXPECT_FALSE(request.state()->isFinished());
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(platform::MainRunLoop::waitFor(request), json::value(timedOutText));
  EXPECT_EQ(logs_.count(platform::OSLogType::default_,
                        "Native location request timed out without delegate callback\n\ttimeoutSeconds: 30"),
            1u);
  // The request was stopped: a fix coming now reaches nobody.
  EXPECT_FALSE(provider->answerWaitingLocationRequests(Answer::fix(position(5, 0, 5))));
}

TEST_F(LocationTest, ARequestLogsEachStep) {
  provider->setLastKnownLocation(position(1, 2.5, 50));
  // The fraction of 60000.9 is dropped, as the log shows. The clock stands still, so the age is
  // exactly 2.5 s.
  EXPECT_EQ(latitudeOf(call(R"({"maximumAge": 60000.9})")), 1);
  provider->scriptLocationAnswer(Answer::fix(position(2, 0.5, 8)));
  // Without a maximumAge the limit is 0, so the last known position, still set, is passed over for
  // a fresh fix.
  EXPECT_EQ(latitudeOf(call(R"({"enableHighAccuracy": true})")), 2);
  // The exact list also rules out extra lines: the cached call logs no requestLocation(), and the
  // second call logs no use of a cached value.
  EXPECT_EQ(logs_.texts(),
            (std::vector<std::string>{
                "Native location request started\n\tenableHighAccuracy: false\n\tmaximumAgeMilliseconds: 60000",
                "Native location authorization status\n\tstatus: granted",
                "Native location request using recent cached Core Location value\n\tageSeconds: 2.5\n\t"
                "horizontalAccuracy: 50",
                "Native location request started\n\tenableHighAccuracy: true\n\tmaximumAgeMilliseconds: 0",
                "Native location authorization status\n\tstatus: granted",
                "Native location requestLocation() invoked\n\tdesiredAccuracy: -1\n\ttimeoutSeconds: 30",
                "Native location update received\n\thorizontalAccuracy: 8\n\tageSeconds: 0.5",
            }));
}

}  // namespace tovel
