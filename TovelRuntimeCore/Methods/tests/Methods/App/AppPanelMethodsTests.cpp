/*
 * Calls the app's about panel, emoji palette, secure keyboard, login item and haptic methods by
 * name through a registry, and compares their JSON answers and side effects. The fixture puts
 * recording or headless objects in place of the secure input, haptics and login item services,
 * resets the panel state, and takes the objects out again at the end. Most tests are lists of
 * steps run strictly in order: a step relies on what the earlier ones left behind, and its hook
 * may arrange a failure for the step after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Events/HapticFeedback.hpp"
#include "Platform/Events/SecureEventInput.hpp"
#include "Platform/ServiceManagement/AppService.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppPanelMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::AppService;
using Performance = platform::HeadlessHapticFeedbackPerformer::Performance;
using AboutList = std::vector<std::pair<std::string, std::string>>;

/// The app's own login item: keeps its status and fails on request.
class RecordingLoginItem final : public AppService {
 public:
  Status status() const override { return status_; }
  void register_() override {
    // Throws before the status is touched, so a failed request leaves the previous status in
    // place. The login item test reads `not-registered` after such a failure and depends on this.
    if (failure) throw platform::AppServiceError(*failure, "cannot write the login item");
    status_ = Status::enabled;
  }
  void unregister() override {
    if (failure) throw platform::AppServiceError(*failure, "cannot write the login item");
    status_ = Status::notRegistered;
  }

  // While set, both `register_` and `unregister` fail with this code; it is not cleared by being
  // thrown.
  std::optional<std::error_code> failure;

 private:
  // The first login item step expects `not-registered`, which comes from this starting value.
  Status status_ = Status::notRegistered;
};

// Each test gets its own registry and its own doubles, but the installation points are reached
// through static functions shared by the process. The constructor and destructor must therefore
// stay paired, or one test's doubles would remain installed for the next.
class AppPanelMethodsTest : public ::testing::Test {
 protected:
  AppPanelMethodsTest() {
    registerAppMethods(registry_);
    platform::SecureEventInput::install(secureInput_);
    platform::HapticFeedbackManager::install(haptics_);
    AppService::installMainApp(loginItem_);
    // The about panel options are read and reset through free functions, so they are not part of
    // the fixture and would carry over between tests. The reset runs on the main actor, as does
    // the read in `storedAboutOptions`.
    platform::testing::runOnMainActor([]() -> platform::Async<void> {
      resetAppPanelStateForTesting();
      co_return;
    });
  }
  // The body runs before the members are destroyed, so the doubles still exist while they are
  // being taken out.
  ~AppPanelMethodsTest() override {
    platform::SecureEventInput::install(nullptr);
    platform::HapticFeedbackManager::install(nullptr);
    AppService::installMainApp(nullptr);
  }

  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(registry_, method, params);
  }

  /// A call, its answer (JSON, or the failure's text after "error: ") and
  /// what the test checks once it answered.
  struct Step {
    std::string method;
    std::string params;  // "null" for none
    std::string answer;
    // Runs after the answer has been compared. It may check side effects or change a double for
    // the steps that follow, and may be left empty.
    std::function<void()> then = {};
  };

  void runSteps(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.method + " " + step.params);
      // A failure's text is not JSON, so it is wrapped as a JSON string. Other answers are parsed,
      // which makes the comparison independent of spacing and of the order of object keys.
      const json::value expected =
          step.answer.starts_with("error: ") ? json::value(step.answer) : json::parse(step.answer);
      // A mismatch does not stop the list. Later steps still run on whatever state resulted, so
      // the first reported step is the one to look at.
      EXPECT_EQ(call(step.method, step.params), expected);
      // Calling an empty `std::function` would throw, hence the test before the call.
      if (step.then) step.then();
    }
  }

  // Hands back a copy made on the main actor, so the test thread can compare it freely.
  static AboutList storedAboutOptions() {
    return platform::testing::runOnMainActor([]() -> platform::Async<AboutList> { co_return appAboutPanelOptions(); });
  }

  NativeMethodRegistry registry_;
  // Held by its concrete type so that tests can read the request count and set a failure status.
  // The member initialisers run before the constructor body, which can thus install objects that
  // already exist.
  std::shared_ptr<platform::HeadlessSecureEventInput> secureInput_ =
      std::make_shared<platform::HeadlessSecureEventInput>();
  std::shared_ptr<platform::HeadlessHapticFeedbackPerformer> haptics_ =
      std::make_shared<platform::HeadlessHapticFeedbackPerformer>();
  std::shared_ptr<RecordingLoginItem> loginItem_ = std::make_shared<RecordingLoginItem>();
};

// The options are kept as an ordered list of pairs, and each set call replaces the list. Options
// that are not an object leave it empty, and the call still answers true.
TEST_F(AppPanelMethodsTest, AboutOptionsReplaceEachOtherInOrderAndTheEmojiPaletteIsAsked) {
  const auto application = platform::Application::shared();
  // The application object is shared and its counters may already have moved, so the checks
  // compare against the counts at the start.
  const int shown = application->aboutPanelShowCount();
  const int palettes = application->characterPaletteShowCount();
  runSteps({
      // Only strings count: this leaves no options, so the app's own panel shows.
      {"app.setAboutPanelOptions", R"({"options":{"version":3}})", "true",
       [] { EXPECT_EQ(storedAboutOptions(), AboutList{}); }},
      {"app.showAboutPanel", "null", "true",
       [&] {
         EXPECT_EQ(application->aboutPanelShowCount(), shown + 1);
         EXPECT_EQ(application->lastAboutPanelOptions(), platform::AboutPanelOptions{});
       }},
      {"app.setAboutPanelOptions",
       R"({"options":{"credits":"Thanks","other":"x","version":"42","copyright":"(c) Me",
                      "applicationVersion":"2.0","applicationName":"Hello","iconPath":"/i.png"}})",
       "true",
       [] {
         // The comparison depends on order: the request starts with `credits` and ends with
         // `iconPath`, but the stored list starts with the application name and ends with the
         // credits. `other` and `iconPath` are dropped.
         EXPECT_EQ(storedAboutOptions(), (AboutList{{"ApplicationName", "Hello"},
                                                    {"ApplicationVersion", "2.0"},
                                                    {"Copyright", "(c) Me"},
                                                    {"Version", "42"},
                                                    {"Credits", "Thanks"}}));
       }},
      // Replaced as a whole, not merged.
      {"app.setAboutPanelOptions", R"({"options":{"credits":"Only this"}})", "true"},
      {"app.showAboutPanel", "{}", "true",
       [&] {
         // Two set calls lie between the first show and this one, yet the count rises by just one,
         // so setting options does not open the panel.
         EXPECT_EQ(application->aboutPanelShowCount(), shown + 2);
         EXPECT_EQ(application->lastAboutPanelOptions(), (platform::AboutPanelOptions{{"Credits", "Only this"}}));
       }},
      {"app.setAboutPanelOptions", R"({"options":"Hello"})", "true",
       [] { EXPECT_EQ(storedAboutOptions(), AboutList{}); }},
      {"app.setAboutPanelOptions", "null", "true"},
      {"app.showEmojiPanel", R"({"x":1})", "true",
       [&] { EXPECT_EQ(application->characterPaletteShowCount(), palettes + 1); }},
  });
}

// A request reaches the system only when the wanted state differs from the current one, and the
// remembered state changes only when that request succeeds. The flag must be a JSON boolean; 1 and
// `"true"` are refused as if it were missing.
TEST_F(AppPanelMethodsTest, SecureKeyboardEntrySwitchesOnlyOnChangeAndKeepsItsStateOnFailure) {
  runSteps({
      {"app.isSecureKeyboardEntryEnabled", "null", "false"},
      {"app.setSecureKeyboardEntryEnabled", "null", "error: Invalid parameters: enabled is required"},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":"true"})", "error: Invalid parameters: enabled is required"},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":1})", "error: Invalid parameters: enabled is required"},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":false})", "true",
       [&] { EXPECT_EQ(secureInput_->requests(), 0); }},  // already off
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":true})", "true"},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":true})", "true",
       [&] {
         // Two calls asked for the enabled state, but the second found it already on and made no
         // request.
         EXPECT_EQ(secureInput_->requests(), 1);
         EXPECT_TRUE(secureInput_->isEnabled());
         // Makes the coming disable fail with this status. The error text must carry the number,
         // and the query after it must still answer true.
         secureInput_->setFailureStatus(-25293);
       }},
      {"app.isSecureKeyboardEntryEnabled", "null", "true"},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":false})",
       "error: Execution failed: Failed to disable secure keyboard entry: -25293"},
      {"app.isSecureKeyboardEntryEnabled", "null", "true", [&] { secureInput_->setFailureStatus(0); }},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":false})", "true",
       [&] { secureInput_->setFailureStatus(12); }},
      {"app.isSecureKeyboardEntryEnabled", "null", "false"},
      {"app.setSecureKeyboardEntryEnabled", R"({"enabled":true})",
       "error: Execution failed: Failed to enable secure keyboard entry: 12"},
      {"app.isSecureKeyboardEntryEnabled", "null", "false",
       [&] { EXPECT_FALSE(secureInput_->isEnabled()); }},
  });
}

TEST_F(AppPanelMethodsTest, LoginItemsAreTheAppsOwnAndTheOtherKindsAreNotFound) {
  // Builds the complete expected answer, in which just `openAtLogin` and `status` vary. For
  // example, `settings(true, "enabled")` is the answer after a successful registration, with the
  // other flags still false.
  const auto settings = [](bool openAtLogin, const std::string& status) {
    return R"({"openAtLogin":)" + std::string(openAtLogin ? "true" : "false") +
           R"(,"openAsHidden":false,"wasOpenedAtLogin":false,"wasOpenedAsHidden":false,"restoreState":false,)"
           R"("status":")" + status + R"(","executableWillLaunchAtLogin":false})";
  };
  // `"yes"` is not a boolean, so `openAtLogin` counts as false and the call unregisters. Type
  // names match exactly: `MainAppService` with a capital M is unknown, so setting answers false
  // and changes nothing. An unknown type reads as `not-registered`, while a known kind other than
  // the app itself reads as `not-found`. The failure set near the end hits the next registration,
  // and the last query shows that the status stayed as it was.
  runSteps({
      {"app.getLoginItemSettings", "null", settings(false, "not-registered")},
      {"app.setLoginItemSettings", R"({"openAtLogin":true})", "true"},
      {"app.getLoginItemSettings", R"({"type":"mainAppService"})", settings(true, "enabled")},
      // A type that is no string means the app itself.
      {"app.getLoginItemSettings", R"({"type":5})", settings(true, "enabled")},
      // No params: openAtLogin is false, so the app stops starting at login.
      {"app.setLoginItemSettings", "null", "true"},
      {"app.getLoginItemSettings", "{}", settings(false, "not-registered")},
      {"app.setLoginItemSettings", R"({"openAtLogin":"yes","type":7})", "true"},
      {"app.getLoginItemSettings", R"({"type":"agentService"})", settings(false, "not-found")},
      {"app.getLoginItemSettings", R"({"type":"daemonService","serviceName":"d.plist"})",
       settings(false, "not-found")},
      {"app.getLoginItemSettings", R"({"type":"loginItemService","serviceName":"com.example.helper"})",
       settings(false, "not-found")},
      {"app.setLoginItemSettings", R"({"openAtLogin":true,"type":"agentService","serviceName":"a.plist"})",
       "error: Execution failed: Failed to set login item: no launch agent \"a.plist\" can start at login on "
       "this desktop: No such file or directory"},
      {"app.setLoginItemSettings", R"({"type":"loginItemService","serviceName":"com.example.helper"})",
       "error: Execution failed: Failed to set login item: no login item \"com.example.helper\" is registered on "
       "this desktop: No such file or directory"},
      // An unknown type names no service.
      {"app.setLoginItemSettings", R"({"openAtLogin":true,"type":"MainAppService"})", "false"},
      {"app.getLoginItemSettings", R"({"type":"other"})", settings(false, "not-registered"),
       [&] { loginItem_->failure = std::make_error_code(std::errc::permission_denied); }},
      {"app.setLoginItemSettings", R"({"openAtLogin":true})",
       "error: Execution failed: Failed to set login item: cannot write the login item: Permission denied"},
      {"app.getLoginItemSettings", "null", settings(false, "not-registered")},
  });
}

// A pattern that is absent or not a string falls back to generic, but a string must match one of
// the three names exactly, including case.
TEST_F(AppPanelMethodsTest, HapticsPlayTheNamedPatternNow) {
  runSteps({
      {"app.performHapticFeedback", "null", "true"},
      {"app.performHapticFeedback", R"({"pattern":"alignment"})", "true"},
      {"app.performHapticFeedback", R"({"pattern":"level-change"})", "true"},
      {"app.performHapticFeedback", R"({"pattern":3})", "true"},
      {"app.performHapticFeedback", R"({"pattern":"levelChange"})",
       "error: Invalid parameters: pattern must be alignment, generic, or level-change"},
      {"app.performHapticFeedback", R"({"pattern":"Generic"})",
       "error: Invalid parameters: pattern must be alignment, generic, or level-change"},
  });
  using platform::HapticFeedbackPattern;
  constexpr auto now = platform::HapticFeedbackPerformanceTime::now;
  // Six calls leave four performances: the two refused names played nothing. The first and last
  // entries are the generic fallback, from the call without parameters and the one with the number
  // 3.
  EXPECT_EQ(haptics_->performances(), (std::vector<Performance>{{HapticFeedbackPattern::generic, now},
                                                                {HapticFeedbackPattern::alignment, now},
                                                                {HapticFeedbackPattern::levelChange, now},
                                                                {HapticFeedbackPattern::generic, now}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
