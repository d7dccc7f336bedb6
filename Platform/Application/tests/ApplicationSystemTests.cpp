#include "Platform/Application/ApplicationSystem.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

/// A desktop that writes down what it is told and activates only when the
/// test says so.
class RecordingSystem : public ApplicationSystem {
 public:
  explicit RecordingSystem(Log& log) : log_(log) {}
  void activate(Application&, bool ignoringOtherApps) override {
    log_.push_back(ignoringOtherApps ? "activate ignoring" : "activate");
  }
  void hide(Application& application) override {
    log_.push_back(std::string("hide hidden=") + (application.isHidden() ? "true" : "false"));
  }
  void unhide(Application& application) override {
    log_.push_back(std::string("unhide hidden=") + (application.isHidden() ? "true" : "false"));
  }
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

 private:
  Log& log_;
};

class ApplicationSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Workspace::shared().activate(nullptr);
    Application::install(application);
    for (auto name : {NSApplicationDidHideNotification, NSApplicationDidUnhideNotification}) {
      tokens.push_back(NotificationCenter::defaultCenter()->addObserver(
          NotificationName(name), {}, [this, name](const Notification&) { log.emplace_back(name); }));
    }
  }
  void TearDown() override {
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
  const auto first = application->requestUserAttention(RequestUserAttentionType::criticalRequest);
  const auto second = application->requestUserAttention(RequestUserAttentionType::informationalRequest);
  application->cancelUserAttentionRequest(first);
  application->cancelUserAttentionRequest(first);  // ended already: nothing to tell
  application->orderFrontStandardAboutPanelWithOptions({{"Version", "7"}});
  application->hide();
  application->hide();  // hidden already
  application->unhide();
  EXPECT_EQ(log, (Log{"activate ignoring", "attention " + std::to_string(first),
                      "attention " + std::to_string(first) + " " + std::to_string(second),
                      "attention " + std::to_string(second), "about Version=7", "hide hidden=true",
                      "NSApplicationDidHideNotification", "unhide hidden=false", "NSApplicationDidUnhideNotification",
                      "activate"}));
  EXPECT_EQ(application->aboutPanelShowCount(), 1);

  // The system reports the activation: the program shows itself and its
  // requests end.
  log.clear();
  application->hide();
  Workspace::shared().activate(RunningApplication::current());
  EXPECT_TRUE(application->isActive());
  EXPECT_EQ(log, (Log{"hide hidden=true", "NSApplicationDidHideNotification", "unhide hidden=false",
                      "NSApplicationDidUnhideNotification", "attention"}));
  EXPECT_TRUE(application->pendingUserAttentionRequests().empty());
}

TEST_F(ApplicationSystemTest, TheHeadlessSystemActivatesAtOnceAndAHiddenProgramIsInactive) {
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

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
