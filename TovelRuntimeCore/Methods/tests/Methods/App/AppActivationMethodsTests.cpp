/*
 * Checks, through the native method registry, how the app methods change a headless application's
 * activation policy and its active and hidden state. The fixture installs a noting application
 * system and a fresh application for the whole process, and both tests hand it a list of steps
 * that run in order against that shared state. A step either calls a method and compares its
 * answer, or runs a closure that changes the environment or an override between two calls. Later
 * steps build on what earlier ones left behind, so moving or removing one can change the answers
 * expected after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/ApplicationSystem.hpp"
#include "Platform/Application/Workspace.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// The headless desktop, noting how each activation was asked for.
class NotingApplicationSystem final : public platform::ApplicationSystem {
 public:
  // The flag is noted before the call goes on to the headless system, so a test can check both how
  // an activation was asked for and the state it led to.
  void activate(platform::Application& application, bool ignoringOtherApps) override {
    activations.push_back(ignoringOtherApps);
    headless.activate(application, ignoringOtherApps);
  }
  void hide(platform::Application& application) override { headless.hide(application); }
  void unhide(platform::Application& application) override { headless.unhide(application); }
  void userAttentionRequestsChanged(platform::Application& application,
                                    const std::vector<platform::UserAttentionRequest>& pending) override {
    headless.userAttentionRequestsChanged(application, pending);
  }
  void showAboutPanel(platform::Application& application, const platform::AboutPanelOptions& options) override {
    headless.showAboutPanel(application, options);
  }

  // Holds the `ignoringOtherApps` of the activations, oldest first, so a test can compare the
  // whole history at once.
  std::vector<bool> activations;
  platform::HeadlessApplicationSystem headless;
};

/// A step: a method's call and its answer (a string beginning "error: " for
/// a failure), or, with `method` empty, `action` run on the main actor.
struct ActivationStep {
  std::string method;
  std::string params;
  json::value expected;
  std::function<void()> action = {};
};

/// A fresh inactive application in the regular policy and a desktop that
/// notes activations, for each test.
class AppActivationMethods : public ::testing::Test {
 protected:
  // The members' initializers have run by now, so `system` and `application` are not null here.
  // Activating nullptr then leaves no application active, which the first answers of the focus
  // test rely on.
  AppActivationMethods() {
    platform::ApplicationSystem::install(system);
    platform::Application::install(application);
    platform::testing::runOnMainActor([]() -> platform::Async<void> {
      platform::Workspace::shared().activate(nullptr);
      co_return;
    });
  }
  // The installed instances belong to the process and would outlast the test, so both are taken
  // out again.
  ~AppActivationMethods() override {
    platform::Application::install(nullptr);
    platform::ApplicationSystem::install(nullptr);
  }

  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(testing::appMethodRegistry(), method, params);
  }

  // A wrong answer is reported and the remaining steps still run, so one failure can bring others
  // after it.
  void run(const std::vector<ActivationStep>& steps) {
    for (const auto& step : steps) {
      if (step.method.empty()) {
        platform::testing::runOnMainActor([&]() -> platform::Async<void> {
          step.action();
          co_return;
        });
        continue;
      }
      EXPECT_EQ(call(step.method, step.params), step.expected) << step.method << " " << step.params;
    }
  }

  std::shared_ptr<NotingApplicationSystem> system = std::make_shared<NotingApplicationSystem>();
  std::shared_ptr<platform::HeadlessApplication> application = std::make_shared<platform::HeadlessApplication>();
  platform::testing::ScopedEnvironment environment;
};

const char* const hookRefusal =
    "error: Execution failed: app.autotestGetActivationPolicy is only available during parity autotests";

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

// The setters' answers don't show the policy in force, so the hook reads it back after the
// changes. The three refused settings after "prohibited", for instance, must leave it at
// "prohibited".
TEST_F(AppActivationMethods, PolicyFollowsTheMethodsAndTheOverrideHoldsOffRegular) {
  // Unset first, in case the surroundings have set it: the hook has to be seen refusing before the
  // second step sets the variable and the same call answers.
  environment.unset("TOVEL_AUTOTEST_PARITY_SCENARIO");
  // Declared outside the list because one step's closure fills it and a later one cancels it.
  // Between the two, asking for regular still answers true, yet the policy reads accessory.
  std::shared_ptr<pelmora::CancellableReference> override;
  run({
      {"app.autotestGetActivationPolicy", "null", hookRefusal},
      {"", "", {}, [&] { environment.set("TOVEL_AUTOTEST_PARITY_SCENARIO", ""); }},
      {"app.autotestGetActivationPolicy", "null", "regular"},
      {"app.dock.isVisible", "null", true},
      {"app.dock.hide", "null", true},
      {"app.dock.isVisible", "null", false},
      {"app.autotestGetActivationPolicy", "null", "accessory"},
      {"app.dock.show", "null", true},
      {"app.dock.isVisible", "null", true},
      {"app.setActivationPolicy", R"({"policy":"prohibited"})", true},
      {"app.autotestGetActivationPolicy", "null", "prohibited"},
      {"app.dock.isVisible", "null", false},
      {"app.setActivationPolicy", R"({"policy":"Regular"})",
       "error: Invalid parameters: Invalid activation policy: must be one of 'regular', 'accessory', or 'prohibited'"},
      {"app.setActivationPolicy", R"({"policy":5})", "error: Invalid parameters: policy is required"},
      {"app.setActivationPolicy", "null", "error: Invalid parameters: policy is required"},
      {"app.autotestGetActivationPolicy", "null", "prohibited"},
      {"app.setActivationPolicy", R"({"policy":"regular"})", true},
      {"app.autotestGetActivationPolicy", "null", "regular"},

      // An accessory override keeps regular away and lets the others through.
      {"", "", {}, [&] { override = pelmora::NSApplication::Activations::makeAccessoryPolicyOverrideToken(false); }},
      {"app.dock.show", "null", true},
      {"app.setActivationPolicy", R"({"policy":"regular"})", true},
      {"app.autotestGetActivationPolicy", "null", "accessory"},
      {"app.setActivationPolicy", R"({"policy":"prohibited"})", true},
      {"app.autotestGetActivationPolicy", "null", "prohibited"},
      {"app.dock.hide", "null", true},
      {"app.autotestGetActivationPolicy", "null", "accessory"},
      {"", "", {}, [&] { override->cancel(); }},
      {"app.dock.show", "null", true},
      {"app.autotestGetActivationPolicy", "null", "regular"},
  });
}

TEST_F(AppActivationMethods, FocusHideAndShowMoveTheApplication) {
  run({
      {"app.isActive", "null", false},
      {"app.isHidden", "null", false},
      {"app.focus", "null", true},
      {"app.isActive", "null", true},
      {"app.hide", "null", true},
      {"app.isHidden", "null", true},
      {"app.isActive", "null", false},
      // Shown again, but not made active by it.
      {"app.show", "null", true},
      {"app.isHidden", "null", false},
      {"app.isActive", "null", false},
      {"app.focus", R"({"steal":true})", true},
      {"app.focus", R"({"steal":"yes"})", true},  // not a Boolean: false
      {"app.isActive", "null", true},
      // A hidden app that is brought forward shows itself.
      {"app.hide", "null", true},
      {"app.focus", R"({"steal":false})", true},
      {"app.isHidden", "null", false},
      {"app.isActive", "null", true},
  });
  // Four calls of app.focus make four entries: no parameters gives false, a steal of true gives
  // true, the text "yes" gives false and a steal of false gives false. app.show and app.hide add
  // none.
  EXPECT_EQ(system->activations, (std::vector<bool>{false, true, false, false}));
}

}  // namespace tovel
