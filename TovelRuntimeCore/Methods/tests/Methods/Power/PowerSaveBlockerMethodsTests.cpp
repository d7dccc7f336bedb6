/*
 * Tests the power save blockers: a table of ids and types behind the start, stop and isStarted
 * methods, which together hold at most one power assertion, that of the strongest type. Calls go
 * through a registry to the process-wide manager, which asks the installed `PowerAssertions` for
 * what it needs. The headless fixture puts a recording backend there that can be told to refuse,
 * and so checks the table, the swaps and the way back after a failure. The bus fixture uses the
 * login manager's inhibitors on a private bus, where answers can be held back, refused or never
 * come. Blockers outlive a test unless stopped, so the base fixture stops them at the end.
 */
#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerMethods.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Power/PowerAssertion.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerNativeManager.hpp"
#include "TovelTesting/FakeInhibitServices.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::HeadlessPowerAssertions;
using platform::PowerAssertions;
using platform::testing::runMainUntil;

// The manager names an assertion after the type it stands for, so the tests tell from the name
// which of the two is held.
constexpr const char* displayName = "Tovel powerSaveBlocker prevent-display-sleep";
constexpr const char* idleName = "Tovel powerSaveBlocker prevent-app-suspension";

/// Headless assertions that also note when one was asked for while another
/// was still held.
class OneAtATimeAssertions final : public platform::PowerAssertions {
 public:
  // Looks at the held assertions before passing the request on; afterwards the new one would be
  // among them and each creation would count as an overlap.
  void create(const std::string& type, std::uint32_t level, const std::string& name, Completion done) override {
    if (!records->held().empty()) ++overlaps;
    records->create(type, level, name, std::move(done));
  }
  platform::PowerAssertionStatus release(platform::PowerAssertionID id) override { return records->release(id); }

  // Open to the tests, which read the held and created assertions from it and tell it to refuse
  // creations.
  std::shared_ptr<HeadlessPowerAssertions> records = std::make_shared<HeadlessPowerAssertions>();
  int overlaps = 0;
};

/// A call started as a main-actor task of its own; its answer (or "error: "
/// and the failure's text) once it is over.
class StartedCall {
 public:
  // The parameters are parsed here, before the task exists, so malformed JSON fails in the test
  // itself. The registry is captured by reference and has to outlive the call.
  StartedCall(NativeMethodRegistry& registry, std::string method, std::string params)
      : answer_(std::make_shared<std::optional<json::value>>()) {
    // A local copy for the closure to capture: the task shares ownership of the answer and needs
    // no pointer to this object.
    auto answer = answer_;
    task_ = platform::Task<void>(
        [&registry, method = std::move(method), params = json::parse(params), answer]() -> platform::Async<void> {
          // Points into the closure's own `params`. JSON that isn't an object, such as null, is
          // passed on as no parameters.
          const json::object* object = params.is_object() ? &params.as_object() : nullptr;
          try {
            // Both the call and the wait for its result are inside the `try`, so a failure thrown
            // at once and one that comes later give the same "error: " text.
            auto running = registry.execute(method, object, nullptr);
            json::value result = co_await std::move(running);
            *answer = std::move(result);
          } catch (const NativeMethodError& error) {
            *answer = json::value("error: " + error.localizedDescription());
          }
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  // Empty while the call is still running, which lets a test check that an answer is being held
  // back.
  const std::optional<json::value>& answer() const { return *answer_; }

 private:
  std::shared_ptr<std::optional<json::value>> answer_;
  std::optional<platform::Task<void>> task_;
};

// The manager is one for the whole process, so what a test starts would be seen by the next; the
// destructor returns to an empty table and a fresh backend.
class PowerSaveBlockerTest : public ::testing::Test {
 protected:
  PowerSaveBlockerTest() { registerPowerSaveBlockerMethods(registry); }
  ~PowerSaveBlockerTest() override {
    // The blockers a test left started go, with their assertion, before the
    // backend that holds it.
    const auto left = PowerSaveBlockerNativeManager::shared().blockerTypes();
    // Works on a copy of the table, since each stop removes an entry from the manager's own. The
    // members of a derived fixture are already destroyed here, so this uses nothing but the
    // registry and the installed backend.
    for (const auto& [id, type] : left) call("powerSaveBlocker.stop", json::serialize(json::object{{"id", id}}));
    // Takes the place of the test's backend, so that later code doesn't reach for a private bus
    // that has gone.
    PowerAssertions::install(std::make_shared<HeadlessPowerAssertions>());
  }

  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(registry, method, params);
  }

  NativeMethodRegistry registry;
};

class HeadlessPowerSaveBlockerTest : public PowerSaveBlockerTest {
 protected:
  // `backend` has its initial value before this body runs, and no blocker is started yet, so no
  // assertion is left behind in the backend being replaced.
  HeadlessPowerSaveBlockerTest() { PowerAssertions::install(backend); }

  /// The names of the assertions held now.
  std::vector<std::string> held() const {
    std::vector<std::string> names;
    // Also checks, at each look, that an assertion has the one level in use and that its type fits
    // its name: the display name goes with "NoDisplaySleepAssertion", the other with
    // "NoIdleSleepAssertion".
    for (const auto& assertion : backend->records->held()) {
      EXPECT_EQ(assertion.level, 255u);
      EXPECT_EQ(assertion.type, assertion.name == displayName ? "NoDisplaySleepAssertion" : "NoIdleSleepAssertion");
      names.push_back(assertion.name);
    }
    return names;
  }
  // Counts the assertions made so far, released ones included. A swap raises it by one, and a step
  // that reuses the held assertion leaves it alone, which `held` can't show.
  std::size_t created() const { return backend->records->created().size(); }

  std::shared_ptr<OneAtATimeAssertions> backend = std::make_shared<OneAtATimeAssertions>();
};

/// The login manager's assertions on a private system bus (no session bus).
class BusPowerSaveBlockerTest : public PowerSaveBlockerTest {
 protected:
  // The environment has to point at the private bus before the backend is made and used. The
  // session bus gets an address where nobody answers, so no service of the desktop can take part.
  BusPowerSaveBlockerTest() {
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.deadAddress());
    // Long enough that a slow machine doesn't turn a start that should succeed into a timeout; the
    // test of failures installs a much shorter one.
    installBackend(std::chrono::seconds(20));
  }

  void installBackend(std::chrono::microseconds callTimeout) {
    // The first argument is the name the login manager is given as the holder, which the swap test
    // checks as `who`.
    PowerAssertions::install(platform::makeLoginManagerPowerAssertions({"blocker-tests", callTimeout}));
  }

  // Declared before the environment, so it is destroyed after it: the variables are put back while
  // the bus they name still runs.
  platform::testing::PrivateSystemBus bus;
  platform::testing::ScopedEnvironment environment;
};

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

using namespace tovel;
using namespace tovel::TOVEL_UNITY_ID;

// One table of blockers runs through all the steps, so a row's expectations build on the rows
// before it. Display sleep is the stronger type: while one such blocker exists its assertion
// stands for all.
TEST_F(HeadlessPowerSaveBlockerTest, BlockersShareOneAssertionOfTheStrongestTypeSwappedOnlyWhenThatTypeChanges) {
  struct Step {
    std::string method;
    std::string params;
    std::string expected;
    std::vector<std::string> held;
    // The total since the test began, not the number this step adds.
    std::size_t created;
  };
  // The totals in order: the first start makes 1 and the stronger type 2. Stopping the last
  // display blocker goes back to idle with 3. Retyping blocker 1 up and down again makes 4 and 5,
  // and starting it once more with the type it has stays at 5. Stopping the last blocker releases
  // without making a new one.
  const std::vector<Step> steps = {
      {"start", R"({"id": 1, "type": "prevent-app-suspension"})", R"({"success": true})", {idleName}, 1},
      {"start", R"({"id": 2, "type": "prevent-display-sleep"})", R"({"success": true})", {displayName}, 2},
      {"isStarted", R"({"id": 1})", R"({"started": true})", {displayName}, 2},
      {"isStarted", R"({"id": 2})", R"({"started": true})", {displayName}, 2},
      // A blocker of the type held takes nothing new, and neither does
      // stopping one while another of that type remains.
      {"start", R"({"id": 3, "type": "prevent-display-sleep"})", R"({"success": true})", {displayName}, 2},
      {"stop", R"({"id": 2})", R"({"stopped": true})", {displayName}, 2},
      {"stop", R"({"id": 3})", R"({"stopped": true})", {idleName}, 3},
      // Starting a started id again retypes it.
      {"start", R"({"id": 1, "type": "prevent-display-sleep"})", R"({"success": true})", {displayName}, 4},
      {"start", R"({"id": 1, "type": "prevent-app-suspension"})", R"({"success": true})", {idleName}, 5},
      {"start", R"({"id": 1, "type": "prevent-app-suspension"})", R"({"success": true})", {idleName}, 5},
      {"stop", R"({"id": 1})", R"({"stopped": true})", {}, 5},
      {"stop", R"({"id": 1})", R"({"stopped": false})", {}, 5},
      {"stop", R"({"id": 99})", R"({"stopped": false})", {}, 5},
      {"isStarted", R"({"id": 1})", R"({"started": false})", {}, 5},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.method + " " + step.params);
    EXPECT_EQ(call("powerSaveBlocker." + step.method, step.params), json::parse(step.expected));
    EXPECT_EQ(held(), step.held);
    EXPECT_EQ(created(), step.created);
  }
  // The old assertion must be released before the new one is requested, so a swap never finds two
  // held.
  EXPECT_EQ(backend->overlaps, 0) << "an assertion was asked for while the old one was held";
}

// Parameters are checked before the table or the backend is touched. An id may be written as an
// integer or as a floating-point number, provided that its value is whole and fits in a signed
// 64-bit integer.
TEST_F(HeadlessPowerSaveBlockerTest, IdsAreWholeNumbersWithin64BitsAndBadParametersTouchNothing) {
  const std::string both = "error: Invalid parameters: id and type are required";
  const std::string id = "error: Invalid parameters: id is required";
  // 9223372036854775808 is one above the largest signed 64-bit value, and 9.2233720368547758e18 is
  // the same number as a double, so both are refused. A wrong id and a missing type share one
  // message, while an unknown type has its own; the type's name is matched with its case.
  tovel::testing::runNativeMethodSteps(
      registry,
      {
          {"powerSaveBlocker.start", "null", both},
          {"powerSaveBlocker.start", "{}", both},
          {"powerSaveBlocker.start", R"({"id": "1", "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": 1.5, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": 9223372036854775808, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": 9.2233720368547758e18, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": 1e19, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": -1e19, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": true, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": null, "type": "prevent-display-sleep"})", both},
          {"powerSaveBlocker.start", R"({"id": 1})", both},
          {"powerSaveBlocker.start", R"({"id": 1, "type": 1})", both},
          {"powerSaveBlocker.start", R"({"id": 1, "type": "other"})",
           "error: Invalid parameters: type must be prevent-app-suspension or prevent-display-sleep"},
          {"powerSaveBlocker.start", R"({"id": 1, "type": "Prevent-Display-Sleep"})",
           "error: Invalid parameters: type must be prevent-app-suspension or prevent-display-sleep"},
          {"powerSaveBlocker.stop", "null", id},
          {"powerSaveBlocker.stop", "{}", id},
          {"powerSaveBlocker.stop", R"({"id": 2.5})", id},
          {"powerSaveBlocker.isStarted", "{}", id},
          {"powerSaveBlocker.isStarted", R"({"id": [1]})", id},
      });
  // None of the refused calls got as far as asking for an assertion.
  EXPECT_EQ(created(), 0u);

  // The ends of the range are ids like any other, told apart exactly.
  tovel::testing::runNativeMethodSteps(
      registry, {
                    {"powerSaveBlocker.start", R"({"id": 9223372036854775807, "type": "prevent-app-suspension"})",
                     R"({"success": true})"},
                    {"powerSaveBlocker.start", R"({"id": -9223372036854775808, "type": "prevent-display-sleep"})",
                     R"({"success": true})"},
                    {"powerSaveBlocker.isStarted", R"({"id": 9223372036854775806})", R"({"started": false})"},
                    {"powerSaveBlocker.isStarted", R"({"id": -9.2233720368547758e18})", R"({"started": true})"},
                    {"powerSaveBlocker.isStarted", R"({"id": 3.0})", R"({"started": false})"},
                    {"powerSaveBlocker.stop", R"({"id": -9223372036854775808})", R"({"stopped": true})"},
                    {"powerSaveBlocker.stop", R"({"id": 9223372036854775807})", R"({"stopped": true})"},
                });
  // Both extreme ids could be stopped. Before that, ...806 was not taken for the started ...807,
  // which a detour through a double would have merged; -9.2233720368547758e18 is exactly the
  // lowest id and did match, and 3.0 was accepted as the whole number 3.
  EXPECT_TRUE(held().empty());
}

// A start that fails leaves the table as it was, but the old assertion was released before the new
// one was requested, so the manager has to ask for the old type again. That second request can
// fail as well.
TEST_F(HeadlessPowerSaveBlockerTest, AStartThatCannotTakeItsAssertionIsUndoneAndTheRestoredTableTakesItsOwnAgain) {
  struct Case {
    std::string name;
    std::string start;  // after blocker 1 ("prevent-app-suspension") started
    // How many creations in a row are refused: 1 hits the new assertion, 2 also hits the attempt
    // to take the old one back.
    int failures;
    std::string error;
    std::vector<std::string> heldAfter;
    std::string blocker1Type;
  };
  const std::vector<Case> cases = {
      // The idle assertion goes first, the display one is refused, the
      // idle one is taken again.
      {"stronger new blocker", R"({"id": 2, "type": "prevent-display-sleep"})", 1,
       "error: Execution failed: Failed to create power assertion: -5", {idleName}, "prevent-app-suspension"},
      {"retyped blocker", R"({"id": 1, "type": "prevent-display-sleep"})", 1,
       "error: Execution failed: Failed to create power assertion: -5", {idleName}, "prevent-app-suspension"},
      // The second attempt fails too: nothing is held, the first error is the answer.
      {"both attempts refused", R"({"id": 2, "type": "prevent-display-sleep"})", 2,
       "error: Execution failed: Failed to create power assertion: -5", {}, "prevent-app-suspension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(call("powerSaveBlocker.start", R"({"id": 1, "type": "prevent-app-suspension"})"),
              json::parse(R"({"success": true})"));
    // Set after blocker 1 has its assertion, so the refusals fall on the start under test.
    backend->records->failCreations(-5, c.failures);
    // The caller gets the failure of its own start, also when taking the old assertion back has
    // worked.
    EXPECT_EQ(call("powerSaveBlocker.start", c.start), json::value(c.error));
    EXPECT_EQ(held(), c.heldAfter);
    // Blocker 1 is listed with its old type in each case, even where a retype was tried or nothing
    // is held any more.
    EXPECT_EQ(PowerSaveBlockerNativeManager::shared().blockerTypes(),
              (std::map<std::int64_t, std::string>{{1, c.blocker1Type}}));
    EXPECT_EQ(call("powerSaveBlocker.isStarted", R"({"id": 2})"), json::parse(R"({"started": false})"));
    // A later change takes the assertion again.
    EXPECT_EQ(call("powerSaveBlocker.start", R"({"id": 3, "type": "prevent-app-suspension"})"),
              json::parse(R"({"success": true})"));
    // After two refusals nothing was held, so this start had to take a new assertion although the
    // strongest type had not changed; in the other cases the idle one was there already.
    EXPECT_EQ(held(), std::vector<std::string>{idleName});
    // Empties the table, as the next case begins by starting blocker 1 again.
    call("powerSaveBlocker.stop", R"({"id": 1})");
    call("powerSaveBlocker.stop", R"({"id": 3})");
    EXPECT_TRUE(held().empty());
  }
  // Holds for the way back too: the old type is requested again while nothing is held.
  EXPECT_EQ(backend->overlaps, 0);
}

// Unlike a start, a stop is not undone when the swap fails: the blocker is gone, the caller hears
// "stopped", and the failure is found in the log alone.
TEST_F(HeadlessPowerSaveBlockerTest, AStopThatCannotTakeTheRemainingAssertionStillStopsAndLogsTheFailure) {
  pelmora::testing::LogCapture logs;
  call("powerSaveBlocker.start", R"({"id": 1, "type": "prevent-app-suspension"})");
  call("powerSaveBlocker.start", R"({"id": 2, "type": "prevent-display-sleep"})");
  // The refusal falls on the idle assertion that blocker 1 needs once the display blocker is
  // stopped.
  backend->records->failCreations(-16);
  EXPECT_EQ(call("powerSaveBlocker.stop", R"({"id": 2})"), json::parse(R"({"stopped": true})"));
  EXPECT_EQ(logs.count(platform::OSLogType::error, "Failed to update power save assertion after stopping blocker"), 1u);
  EXPECT_TRUE(held().empty());
  // The manager itself also knows that it holds nothing, which is what makes the later start ask
  // again.
  EXPECT_FALSE(PowerSaveBlockerNativeManager::shared().activeAssertion());
  // The table answers alone: blocker 1 is still started without an assertion.
  EXPECT_EQ(call("powerSaveBlocker.isStarted", R"({"id": 1})"), json::parse(R"({"started": true})"));
  EXPECT_EQ(call("powerSaveBlocker.isStarted", R"({"id": 2})"), json::parse(R"({"started": false})"));
  EXPECT_EQ(call("powerSaveBlocker.start", R"({"id": 4, "type": "prevent-app-suspension"})"),
            json::parse(R"({"success": true})"));
  // The strongest type is the same as before this start, yet an assertion is taken, because none
  // was held.
  EXPECT_EQ(held(), std::vector<std::string>{idleName});
}

// With the login manager both types become an "idle" inhibitor in "block" mode, and the reason
// text is what tells them apart. A swap therefore shows as a further request and the release of
// the lock before it.
TEST_F(BusPowerSaveBlockerTest, BlockersTakeSwapAndReleaseTheLoginManagersIdleInhibitor) {
  platform::testing::RecordingLoginManager logind(bus.address());
  // Checks the fixed parts of each request along the way and returns the reasons in the order they
  // were asked for; `released` below takes an index into the same order.
  const auto whys = [&] {
    std::vector<std::string> result;
    for (const auto& inhibit : logind.calls()) {
      EXPECT_EQ(inhibit.what, "idle");
      EXPECT_EQ(inhibit.who, "blocker-tests");
      EXPECT_EQ(inhibit.mode, "block");
      result.push_back(inhibit.why);
    }
    return result;
  };
  EXPECT_EQ(call("powerSaveBlocker.start", R"({"id": 1, "type": "prevent-app-suspension"})"),
            json::parse(R"({"success": true})"));
  EXPECT_EQ(whys(), std::vector<std::string>{idleName});
  EXPECT_FALSE(logind.released(0));

  // The swap takes the display's lock and lets the idle one go.
  EXPECT_EQ(call("powerSaveBlocker.start", R"({"id": 2, "type": "prevent-display-sleep"})"),
            json::parse(R"({"success": true})"));
  EXPECT_EQ(whys(), (std::vector<std::string>{idleName, displayName}));
  // The login manager notices a release a little after the call has answered, so the test waits
  // for it instead of checking at once.
  runMainUntil([&] { return logind.released(0); });
  EXPECT_FALSE(logind.released(1));

  EXPECT_EQ(call("powerSaveBlocker.stop", R"({"id": 2})"), json::parse(R"({"stopped": true})"));
  // Stopping the display blocker leaves blocker 1, so the idle reason is requested a second time,
  // as call 2.
  EXPECT_EQ(whys(), (std::vector<std::string>{idleName, displayName, idleName}));
  runMainUntil([&] { return logind.released(1); });
  EXPECT_EQ(call("powerSaveBlocker.stop", R"({"id": 1})"), json::parse(R"({"stopped": true})"));
  runMainUntil([&] { return logind.released(2); });
  // The last stop released its lock without asking for another.
  EXPECT_EQ(logind.calls().size(), 3u);
}

// Calls take their turn: isStarted, asked while a start is waiting for the login manager, answers
// after that start has succeeded or been undone, and so never reports a state that is later taken
// back.
TEST_F(BusPowerSaveBlockerTest, IsStartedWaitsForAPendingStartAndNeverSeesOneThatIsRolledBack) {
  std::optional<platform::testing::RecordingLoginManager> logind(std::in_place, bus.address());
  logind->holdAnswers();
  StartedCall start(registry, "powerSaveBlocker.start", R"({"id": 5, "type": "prevent-app-suspension"})");
  // Created after the start, so it is the second in line for the manager.
  StartedCall started(registry, "powerSaveBlocker.isStarted", R"({"id": 5})");
  runMainUntil([&] { return logind->calls().size() == 1; });
  // The request is already out at this point. The extra turns give isStarted the chance to answer
  // too early, which the next checks would catch.
  platform::testing::drainMainActor(3);
  EXPECT_FALSE(start.answer());
  EXPECT_FALSE(started.answer());
  logind->answerHeld();
  runMainUntil([&] { return started.answer().has_value(); });
  // No wait of its own: once isStarted has answered, the start before it must be over.
  EXPECT_EQ(start.answer(), json::parse(R"({"success": true})"));
  EXPECT_EQ(started.answer(), json::parse(R"({"started": true})"));
  EXPECT_EQ(call("powerSaveBlocker.stop", R"({"id": 5})"), json::parse(R"({"stopped": true})"));
  runMainUntil([&] { return logind->released(0); });

  // The login manager leaves the bus while the next start waits for it.
  logind->holdAnswers();
  StartedCall failing(registry, "powerSaveBlocker.start", R"({"id": 6, "type": "prevent-display-sleep"})");
  StartedCall asked(registry, "powerSaveBlocker.isStarted", R"({"id": 6})");
  // The first half of the test made one request, so the second request is the one now pending.
  runMainUntil([&] { return logind->calls().size() == 2; });
  platform::testing::drainMainActor(3);
  EXPECT_FALSE(asked.answer());
  // Takes the service off the bus with the answer still owed, which makes the pending start fail.
  logind.reset();
  runMainUntil([&] { return asked.answer().has_value(); });
  ASSERT_TRUE(failing.answer() && failing.answer()->is_string());
  // The status depends on how the loss is noticed, so any negative number will do.
  EXPECT_TRUE(failing.answer()->as_string().starts_with("error: Execution failed: Failed to create power assertion: -"))
      << *failing.answer();
  // The undo was complete before this question was answered: id 6 is not in the table, not even
  // for a moment that a caller could see.
  EXPECT_EQ(asked.answer(), json::parse(R"({"started": false})"));
  EXPECT_TRUE(PowerSaveBlockerNativeManager::shared().blockerTypes().empty());
}

// Runs one start against a series of login managers that don't deliver. Each failure must reach
// the caller as a negative status, and the blocker must not stay in the table.
TEST_F(BusPowerSaveBlockerTest, ALoginManagerThatIsSlowRefusesVanishesOrIsAbsentFailsTheStartWithItsStatus) {
  using platform::testing::MisbehavingLoginManager;
  struct Case {
    std::string name;
    // Returns the fake as an untyped owner, since the cases use different classes and the loop
    // merely has to keep it alive; null means that no service is running.
    std::function<std::shared_ptr<void>()> serve;  // the fake login manager, if any
    std::string status;                            // empty: any negative status
  };
  const std::string address = bus.address();
  // "no bus" comes last because it changes the bus address for the rest of the test, and the other
  // cases need the private bus.
  const std::vector<Case> cases = {
      {"refuses",
       [&] { return std::make_shared<MisbehavingLoginManager>(address, MisbehavingLoginManager::Behaviour::refuse); },
       "-13"},
      {"vanishes",
       [&] { return std::make_shared<MisbehavingLoginManager>(address, MisbehavingLoginManager::Behaviour::vanish); },
       ""},
      {"slow",
       [&] {
         auto logind = std::make_shared<platform::testing::RecordingLoginManager>(address);
         // The answer is never given, so this case ends when the call timeout runs out.
         logind->holdAnswers();
         return logind;
       },
       "-110"},
      {"absent", [] { return std::shared_ptr<void>(); }, ""},
      {"no bus",
       [&] {
         environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.deadAddress());
         return std::shared_ptr<void>();
       },
       ""},
  };
  // Replaces the fixture's 20 seconds with 300 milliseconds, so that the slow case fails quickly.
  installBackend(std::chrono::milliseconds(300));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives until the end of the round, so the fake has left the bus before the next case puts its
    // own there.
    const auto logind = c.serve();
    const json::value answer = call("powerSaveBlocker.start", R"({"id": 8, "type": "prevent-app-suspension"})");
    ASSERT_TRUE(answer.is_string()) << answer;
    const std::string prefix = "error: Execution failed: Failed to create power assertion: ";
    // An empty status stands for the cases whose exact number isn't fixed; the "-" after the
    // prefix still requires a negative one.
    if (c.status.empty()) {
      EXPECT_TRUE(answer.as_string().starts_with(prefix + "-")) << answer;
    } else {
      EXPECT_EQ(answer, json::value(prefix + c.status));
    }
    // The failed start was undone, which is also why the next case can use id 8 again.
    EXPECT_EQ(call("powerSaveBlocker.isStarted", R"({"id": 8})"), json::parse(R"({"started": false})"));
  }
}
