/*
 * Tests the methods that ask whether a Touch ID prompt is possible and that show one, against a
 * headless authenticator that records prompts and is answered by the test. Calls that finish by
 * themselves go through the fixture's plain call helper. A prompt that needs an answer is started
 * as a task on the main actor, answered through the authenticator and only then awaited.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/LocalAuthentication/LocalAuthentication.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Permission/TouchIDMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::LAError;

const std::string canPrompt = "systemPreferences.canPromptTouchID";
const std::string prompt = "systemPreferences.promptTouchID";

/// A scriptable authenticator, unavailable until the test says otherwise.
class TouchIDTest : public ::testing::Test {
 protected:
  TouchIDTest() {
    registerSystemPreferencesTouchIDMethods(registry);
    platform::LocalAuthenticator::install(authenticator);
  }
  // Takes the authenticator out again, so code that runs after this test does not reach its
  // scripted state.
  ~TouchIDTest() override { platform::LocalAuthenticator::install(nullptr); }

  // Waits for the method's answer, so it suits a prompt only when that fails before being shown;
  // one that waits for the user needs startPrompt.
  json::value call(const std::string& method, std::string_view params = "null") {
    return testing::callNativeMethodJSON(registry, method, params);
  }
  /// Starts a prompt on the main actor and waits until it is shown.
  platform::Task<json::value> startPrompt(std::string reason) {
    // Counted before the task exists, so the wait below looks for exactly one more prompt.
    // Availability must be set first, since an unavailable sensor shows none and that count is not
    // reached.
    const std::size_t shown = authenticator->prompts().size();
    platform::Task<json::value> task(
        [this, reason = std::move(reason)]() -> platform::Async<json::value> {
          // A local of the coroutine, so the pointer given to execute stays valid while the prompt
          // is awaited.
          const json::object params{{"reason", reason}};
          std::string failure;
          // Covers both the call and the await, and turns a method error into the same "error: "
          // text that the call helper gives, so tests compare both alike.
          try {
            auto running = registry.execute(prompt, &params, nullptr);
            json::value result = co_await std::move(running);
            co_return result;
          } catch (const NativeMethodError& error) {
            failure = "error: " + error.localizedDescription();
          }
          co_return json::value(failure);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    platform::testing::runMainUntil([&] { return authenticator->prompts().size() == shown + 1; });
    return task;
  }

  NativeMethodRegistry registry;
  // The test and the installed authenticator are one shared object, so what is scripted here is
  // what the methods meet.
  std::shared_ptr<platform::HeadlessLocalAuthenticator> authenticator =
      std::make_shared<platform::HeadlessLocalAuthenticator>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(TouchIDTest, WithoutTheSensorNothingIsShownAndThePromptFails) {
  EXPECT_EQ(call(canPrompt), json::value(false));
  EXPECT_EQ(call(prompt, R"({"reason": "unlock"})"),
            json::value("error: Execution failed: Touch ID is not available on this Mac"));
  // With an error set, its own message replaces the general text about Touch ID not being
  // available.
  authenticator->setAvailability(
      false, platform::localAuthenticationError(LAError::biometryNotEnrolled, "No fingerprints are enrolled."));
  EXPECT_EQ(call(canPrompt), json::value(false));
  EXPECT_EQ(call(prompt, R"({"reason": "unlock"})"),
            json::value("error: Execution failed: No fingerprints are enrolled."));
  EXPECT_TRUE(authenticator->prompts().empty());
}

TEST_F(TouchIDTest, AReasonThatIsNoStringFailsBeforeAnyPrompt) {
  // The sensor is made available so that the failures below can come only from the reason.
  authenticator->setAvailability(true);
  for (const char* params : {"null", "{}", R"({"reason": 7})", R"({"reason": null})", R"({"reason": ["a"]})"}) {
    EXPECT_EQ(call(prompt, params), json::value("error: Invalid parameters: reason is required")) << params;
  }
  EXPECT_TRUE(authenticator->prompts().empty());
}

TEST_F(TouchIDTest, EachPromptIsShownAndAnsweredOnItsOwnWhileOtherCallsGoOn) {
  authenticator->setAvailability(true);
  EXPECT_EQ(call(canPrompt), json::value(true));

  auto passed = startPrompt("Unlock your notes");
  // The main actor is free while the user answers.
  EXPECT_EQ(call(canPrompt), json::value(true));
  ASSERT_TRUE(authenticator->succeed());
  EXPECT_EQ(platform::MainRunLoop::waitFor(passed), json::value(true));

  // A passed check is not reused: each call shows its own prompt.
  struct Case {
    // Answers the open prompt and tells whether that worked; it runs only after startPrompt has
    // seen the prompt appear.
    std::function<bool()> answer;
    // Either "true" or the error text without its "error: " prefix, which the comparison adds.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[&] { return authenticator->succeed(); }, "true"},
      {[&] { return authenticator->cancel(); }, "Execution failed: Authentication was cancelled by the user."},
      {[&] { return authenticator->fail(std::nullopt); }, "Execution failed: Touch ID authentication failed"},
      {[&] {
         return authenticator->fail(
             platform::localAuthenticationError(LAError::authenticationFailed, "Application retry limit exceeded."));
       },
       "Execution failed: Application retry limit exceeded."},
  };
  for (const auto& each : cases) {
    auto task = startPrompt("Again");
    ASSERT_TRUE(each.answer());
    const json::value answer = platform::MainRunLoop::waitFor(task);
    EXPECT_EQ(answer, each.expected == "true" ? json::value(true) : json::value("error: " + each.expected));
  }
  // The list keeps answered prompts in the order shown: one from the first check and four from the
  // cases. Only the count of open prompts falls back to zero.
  EXPECT_EQ(authenticator->prompts(),
            (std::vector<std::string>{"Unlock your notes", "Again", "Again", "Again", "Again"}));
  EXPECT_EQ(authenticator->openPrompts(), 0u);
}

}  // namespace tovel
