/*
 * Checks how an application shares work with the installed system. The application keeps the
 * hidden state and the attention requests and posts the notices, while the system is told of
 * changes and decides when activation happens. The recording system and the fixture's observers
 * write into one log, so the order of calls and notices can be compared exactly. Later tests use
 * the headless system and follow the key window as it leaves and returns with activation. The
 * fixture resets the installed system, the application and the workspace after a test.
 */
#include "Platform/Application/ApplicationSystem.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Application/Application.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

/// A desktop that writes down what it is told and activates only when the
/// test says so.
class RecordingSystem : public ApplicationSystem {
 public:
  // The log belongs to the fixture. TearDown uninstalls the system while that member still exists,
  // so the reference stays valid.
  explicit RecordingSystem(Log& log) : log_(log) {}
  void activate(Application&, bool ignoringOtherApps) override {
    log_.push_back(ignoringOtherApps ? "activate ignoring" : "activate");
  }
  void hide(Application& application) override {
    // The state is read at the moment of the call. "hidden=true" here and "hidden=false" in
    // unhide() show that the application changes its own state before it tells the system.
    log_.push_back(std::string("hide hidden=") + (application.isHidden() ? "true" : "false"));
  }
  void unhide(Application& application) override {
    log_.push_back(std::string("unhide hidden=") + (application.isHidden() ? "true" : "false"));
  }
  // Gets the whole list of open requests, not just the change, so an empty list is logged as a
  // bare "attention".
  void userAttentionRequestsChanged(Application&, const std::vector<UserAttentionRequest>& pending) override {
    std::string entry = "attention";
    for (const auto& request : pending) entry += " " + std::to_string(request.number);
    log_.push_back(entry);
  }
  void showAboutPanel(Application&, const AboutPanelOptions& options) override {
    std::string entry = "about";
    for (const auto& [key, value] : options) entry += " " + key + "=" + value;
    log_.push_back(entry);
  }
  void showCharacterPalette(Application&) override { log_.push_back("character palette"); }

 private:
  Log& log_;
};

class ApplicationSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Workspace::shared().activate(nullptr);
    Application::install(application);
    for (auto name : {NSApplicationDidHideNotification, NSApplicationDidUnhideNotification}) {
      // The empty object filter accepts any sender. The handler captures `this`, so the tokens
      // must be removed before the fixture is destroyed.
      tokens.push_back(NotificationCenter::defaultCenter()->addObserver(
          NotificationName(name), {}, [this, name](const Notification&) { log.emplace_back(name); }));
    }
  }
  void TearDown() override {
    // Done first, so that nothing posted by the steps below ends up in the log.
    for (const auto& token : tokens) NotificationCenter::defaultCenter()->removeObserver(token);
    ApplicationSystem::install(nullptr);
    Application::install(nullptr);
    Workspace::shared().activate(nullptr);
  }

  Log log;
  std::vector<NotificationObserverToken> tokens;
  std::shared_ptr<Application> application = std::make_shared<Application>();
};

TEST_F(ApplicationSystemTest, ActivationHidingAttentionAndTheAboutPanelGoThroughTheInstalledSystem) {
  ApplicationSystem::install(std::make_shared<RecordingSystem>(log));

  application->activateIgnoringOtherApps(true);
  EXPECT_FALSE(application->isActive()) << "the system decides when the program becomes active";
  // With numbers 1 and 2, the calls from here log "attention 1", "attention 1 2" and, after the
  // first is cancelled, "attention 2".
  const auto first = application->requestUserAttention(RequestUserAttentionType::criticalRequest);
  const auto second = application->requestUserAttention(RequestUserAttentionType::informationalRequest);
  application->cancelUserAttentionRequest(first);
  application->cancelUserAttentionRequest(first);  // ended already: nothing to tell
  application->orderFrontStandardAboutPanelWithOptions({{"Version", "7"}});
  application->orderFrontCharacterPalette();
  application->hide();
  application->hide();  // hidden already
  // Unhiding also asks for activation, without ignoring other programs, which gives the plain
  // "activate" at the end of the log.
  application->unhide();
  EXPECT_EQ(log, (Log{"activate ignoring", "attention " + std::to_string(first),
                      "attention " + std::to_string(first) + " " + std::to_string(second),
                      "attention " + std::to_string(second), "about Version=7", "character palette", "hide hidden=true",
                      "NSApplicationDidHideNotification", "unhide hidden=false", "NSApplicationDidUnhideNotification",
                      "activate"}));
  EXPECT_EQ(application->aboutPanelShowCount(), 1);
  EXPECT_EQ(application->characterPaletteShowCount(), 1);

  // The system reports the activation: the program shows itself and its
  // requests end.
  log.clear();
  application->hide();
  // Plays the part of the desktop by reporting the activation through the workspace. The second
  // request was still open, so ending it logs "attention" with no number.
  Workspace::shared().activate(RunningApplication::current());
  EXPECT_TRUE(application->isActive());
  EXPECT_EQ(log, (Log{"hide hidden=true", "NSApplicationDidHideNotification", "unhide hidden=false",
                      "NSApplicationDidUnhideNotification", "attention"}));
  EXPECT_TRUE(application->pendingUserAttentionRequests().empty());
}

TEST_F(ApplicationSystemTest, TheHeadlessSystemActivatesAtOnceAndAHiddenProgramIsInactive) {
  // With no system installed, the headless behaviour applies and activation takes effect within
  // the call.
  ApplicationSystem::install(nullptr);
  application->activateIgnoringOtherApps(false);
  EXPECT_TRUE(application->isActive());
  application->hide();
  EXPECT_FALSE(application->isActive());
  EXPECT_TRUE(application->isHidden());
  application->unhide();
  EXPECT_TRUE(application->isActive());
  EXPECT_FALSE(application->isHidden());
  EXPECT_EQ(log, (Log{"NSApplicationDidHideNotification", "NSApplicationDidUnhideNotification"}));
}

/// Observes `name` on the default centre for its own lifetime.
class Observation {
 public:
  Observation(std::string_view name, std::function<void()> handler)
      : token_(NotificationCenter::defaultCenter()->addObserver(
            NotificationName(name), {}, [handler = std::move(handler)](const Notification&) { handler(); })) {}
  ~Observation() { NotificationCenter::defaultCenter()->removeObserver(token_); }
  // A copy would remove the same token a second time, and would end the observation while the
  // other object still relied on it.
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

 private:
  NotificationObserverToken token_;
};

TEST_F(ApplicationSystemTest, TheKeyWindowResignsWhileTheProgramIsInactiveAndComesBackWithIt) {
  auto window = std::make_shared<Window>(CGRect(0, 0, 300, 200), WindowStyleMask::titled);
  auto other = std::make_shared<Window>(CGRect(0, 0, 300, 200), WindowStyleMask::titled);
  application->activateIgnoringOtherApps(true);
  window->makeKeyAndOrderFront();
  other->orderFront();
  ASSERT_TRUE(window->isKeyWindow());

  // Declared before the observations that refer to it, so it is destroyed after they have stopped
  // listening.
  Log changes;
  const Observation became(NSWindowDidBecomeKeyNotification, [&] { changes.emplace_back("key"); });
  const Observation resigned(NSWindowDidResignKeyNotification, [&] { changes.emplace_back("resigned"); });
  // What listeners to the activation notices see.
  const Observation inactive(NSApplicationDidResignActiveNotification, [&] {
    changes.push_back(std::string("inactive, key ") + (window->isKeyWindow() ? "kept" : "gone"));
  });
  const Observation active(NSApplicationDidBecomeActiveNotification, [&] {
    changes.push_back(std::string("active, key ") + (window->isKeyWindow() ? "back" : "missing"));
  });

  const auto otherApp = std::make_shared<RunningApplication>("com.example.other", 4243);
  // Another program becomes active, so this one loses activation without being hidden.
  Workspace::shared().activate(otherApp);
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_EQ(application->keyWindow(), nullptr);
  application->activateIgnoringOtherApps(true);
  EXPECT_TRUE(window->isKeyWindow());
  // Hiding deactivates too; unhiding brings the key window back.
  application->hide();
  EXPECT_EQ(application->keyWindow(), nullptr);
  application->unhide();
  EXPECT_TRUE(window->isKeyWindow());
  // Two rounds of four entries, one for the switch of programs and one for hiding. The key window
  // changes before the activation notice goes out, so listeners already see the new state.
  EXPECT_EQ(changes, (Log{"resigned", "inactive, key gone", "key", "active, key back", "resigned",
                          "inactive, key gone", "key", "active, key back"}));

  // A window ordered out, or another made key, while inactive stays as it is.
  Workspace::shared().activate(otherApp);
  // Ordering the window out while the program is inactive gives up its claim to return as key, so
  // activation leaves no key window.
  window->orderOut();
  application->activateIgnoringOtherApps(true);
  EXPECT_EQ(application->keyWindow(), nullptr);
  window->makeKeyAndOrderFront();
  Workspace::shared().activate(otherApp);
  // Chosen while the program is inactive, this window takes the place of the one that was key
  // before.
  other->makeKeyWindow();
  application->activateIgnoringOtherApps(true);
  EXPECT_TRUE(other->isKeyWindow());

  // A window that hides with the deactivation is key again once it shows.
  window->setHidesOnDeactivate(true);
  // Unlike orderOut() above, hiding through deactivation keeps the window's claim: activation
  // shows it again and makes it key.
  window->makeKeyAndOrderFront();
  Workspace::shared().activate(otherApp);
  EXPECT_FALSE(window->isVisible());
  application->activateIgnoringOtherApps(true);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isKeyWindow());
  window->close();
  other->close();
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
