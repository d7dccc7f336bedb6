/*
 * Checks activation on two levels: the workspace, which moves it between running programs, and the
 * headless application, which can grant a request at once, later or not at all. ActivationLog
 * gathers the notices of both levels in the order they arrive. The workspace is shared by the
 * process, so the activation tests clear it before they begin. The remaining tests cover policy
 * changes, the installed application and the about panel.
 */
#include "Platform/Application/Application.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace TOVEL_UNITY_ID {

/// Records the activation notifications of the workspace and of the app.
class ActivationLog {
 public:
  // Workspace notices go through the workspace's own centre and application notices through the
  // default one, so two token lists are kept and each is removed from its own centre. The handlers
  // capture `this`, so the log must stay where it was made.
  ActivationLog() {
    for (auto name : {NSWorkspaceDidActivateApplicationNotification, NSWorkspaceDidDeactivateApplicationNotification}) {
      tokens_.push_back(Workspace::shared().notificationCenter()->addObserver(
          NotificationName(name), {}, [this, name](const Notification& notification) {
            const auto* application =
                notification.userInfo->get<std::shared_ptr<RunningApplication>>(NSWorkspaceApplicationKey);
            // A program without a bundle identifier is logged as "?".
            entries.push_back(std::string(name) + " " + (*application)->bundleIdentifier().value_or("?"));
          }));
    }
    for (auto name : {NSApplicationDidBecomeActiveNotification, NSApplicationDidResignActiveNotification}) {
      appTokens_.push_back(NotificationCenter::defaultCenter()->addObserver(
          NotificationName(name), {}, [this, name](const Notification&) { entries.push_back(std::string(name)); }));
    }
  }
  ~ActivationLog() {
    for (const auto& token : tokens_) Workspace::shared().notificationCenter()->removeObserver(token);
    for (const auto& token : appTokens_) NotificationCenter::defaultCenter()->removeObserver(token);
  }
  std::vector<std::string> entries;

 private:
  std::vector<NotificationObserverToken> tokens_;
  std::vector<NotificationObserverToken> appTokens_;
};

TEST(WorkspaceTest, ActivationMovesBetweenApplicationsWithNotifications) {
  auto settings = std::make_shared<RunningApplication>("com.example.settings", 4242);
  // Done before the log exists, so the deactivation of a program left over from another test is
  // not recorded.
  Workspace::shared().activate(nullptr);
  ActivationLog log;
  Workspace::shared().activate(settings);
  Workspace::shared().activate(settings);  // already active: nothing
  EXPECT_TRUE(settings->isActive());
  // Null leaves no program active, so a deactivation is posted with no activation after it.
  Workspace::shared().activate(nullptr);
  EXPECT_FALSE(settings->isActive());
  // The settings program is not this one, so no NSApplication notices appear among the entries.
  EXPECT_EQ(log.entries, (std::vector<std::string>{
                             "NSWorkspaceDidActivateApplicationNotification com.example.settings",
                             "NSWorkspaceDidDeactivateApplicationNotification com.example.settings",
                         }));
}

TEST(HeadlessApplicationTest, ActivationImmediateDeferredOrRefused) {
  Workspace::shared().activate(nullptr);
  HeadlessApplication application(ActivationPolicy::accessory);
  ActivationLog log;
  application.activateIgnoringOtherApps(true);
  EXPECT_TRUE(application.isActive());
  // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back(), "NSApplicationDidBecomeActiveNotification");

  Workspace::shared().activate(nullptr);
  EXPECT_EQ(log.entries.back(), "NSApplicationDidResignActiveNotification");
  // The request is only remembered. completePendingActivation() carries it out and returns true,
  // and a second call finds nothing waiting and returns false.
  application.setActivation(HeadlessApplication::Activation::deferred);
  application.activateIgnoringOtherApps(true);
  EXPECT_FALSE(application.isActive());
  EXPECT_TRUE(application.completePendingActivation());
  EXPECT_TRUE(application.isActive());
  EXPECT_FALSE(application.completePendingActivation());

  Workspace::shared().activate(nullptr);
  application.setActivation(HeadlessApplication::Activation::refused);
  application.activateIgnoringOtherApps(true);
  EXPECT_FALSE(application.isActive());
  // The granted, the deferred and the refused request all count.
  EXPECT_EQ(application.activationRequests(), 3);
}

TEST(HeadlessApplicationTest, PolicyChangesAndTheInstalledApplication) {
  HeadlessApplication application(ActivationPolicy::accessory);
  EXPECT_TRUE(application.setActivationPolicy(ActivationPolicy::regular));
  EXPECT_EQ(application.activationPolicy(), ActivationPolicy::regular);
  // From here a change is refused: the call returns false and the policy stays regular, yet the
  // attempt is still counted, giving 2.
  application.setPolicyChangesSucceed(false);
  EXPECT_FALSE(application.setActivationPolicy(ActivationPolicy::prohibited));
  EXPECT_EQ(application.activationPolicy(), ActivationPolicy::regular);
  EXPECT_EQ(application.policyChanges(), 2);

  auto installed = std::make_shared<HeadlessApplication>();
  Application::install(installed);
  EXPECT_EQ(Application::shared(), installed);
  Application::install(nullptr);
  // `installed` is still held here, so the application made for the empty slot cannot reuse its
  // address and the comparison is sound.
  EXPECT_NE(Application::shared(), installed);
}

TEST(HeadlessApplicationTest, TheAboutPanelActionShowsTheStandardPanelAndKeepsItsOptions) {
  auto application = std::make_shared<HeadlessApplication>();
  EXPECT_EQ(application->aboutPanelShowCount(), 0);
  // No options are held until the panel is first shown. After that, a panel shown without options
  // leaves an empty set, which is not the same as none.
  EXPECT_FALSE(application->lastAboutPanelOptions());

  // Reaches the panel by the name of its action, the way a menu item would.
  ASSERT_TRUE(application->tryToPerform("orderFrontStandardAboutPanel:", {}));
  EXPECT_EQ(application->aboutPanelShowCount(), 1);
  EXPECT_EQ(application->lastAboutPanelOptions(), AboutPanelOptions{});

  // Replaces the options kept from the first showing. The constant stands for the key "Version",
  // as the comparison below shows.
  application->orderFrontStandardAboutPanelWithOptions({{std::string(NSAboutPanelOptionVersion), ""}});
  EXPECT_EQ(application->aboutPanelShowCount(), 2);
  EXPECT_EQ(application->lastAboutPanelOptions(), (AboutPanelOptions{{"Version", ""}}));
}

}  // namespace
}  // namespace platform
