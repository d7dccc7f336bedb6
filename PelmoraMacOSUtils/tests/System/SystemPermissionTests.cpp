#include "PelmoraMacOSUtils/System/SystemPermission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::SystemPermission {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Service = platform::HeadlessPermissionProvider::Service;
using Answer = platform::HeadlessPermissionProvider::Answer;

/// The consent database of the stand-in bridge: one answer for every key,
/// and the requests it was asked.
std::int32_t consent = 2;
// Kept at namespace scope, like the answer above, because the free functions below have no fixture
// to reach. The fixture's constructor resets both, so counts do not leak between tests.
int consentRequests = 0;
// Ignores the key and the identity. In these tests 0 reads as granted, 1 as denied and 3 as
// restricted, while 2 lets a request go ahead to the prompt.
std::int32_t preflight(const char*, const void*) { return consent; }
// Completes at once on the calling thread, and with false. A folder request still ends normally
// after that, so the flag alone does not make it throw.
void request(const char*, const void*, const TCCBridge::RequestCompletion& completion) {
  ++consentRequests;
  completion(false);
}

/// How a request ended: normally, or with the text of its error.
template <class Permission>
std::string requestOutcome(Permission permission) {
  return platform::testing::runTask([permission]() -> platform::Async<std::string> {
    try {
      // The error can surface here from the request's own checks or from the provider; both arrive
      // as exceptions and are told apart by their text.
      co_await permission.request();
    } catch (const TimeoutError&) {
      // Handled ahead of the general case so that a timeout yields one fixed word, whatever
      // message the error carries.
      co_return "timeout";
    } catch (const std::exception& error) {
      co_return error.what();
    }
    // Means only that nothing was thrown. A prompt the user declines also ends here, so tests
    // check isGranted separately.
    co_return "returned";
  });
}

class SystemPermissionTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the provider and application already
  // exist when they are installed. Each test starts with no active application, which the prompt
  // flows rely on.
  SystemPermissionTest() {
    platform::PermissionProvider::install(provider);
    platform::Application::install(application);
    // The event store is there to answer: its statuses are the provider's.
    platform::eventkit::installComponentStore(std::make_shared<platform::eventkit::InMemoryComponentStore>());
    platform::Workspace::shared().activate(nullptr);
    consent = 2;
    consentRequests = 0;
  }
  ~SystemPermissionTest() override {
    platform::PermissionProvider::install(nullptr);
    platform::Application::install(nullptr);
    platform::eventkit::installComponentStore(std::shared_ptr<platform::eventkit::ComponentStore>());
  }
  // The override lasts until the fixture is destroyed, so a test can first check the behaviour
  // without a bridge and then switch it on midway.
  void withBridge() { bridge.emplace(TCCBridge{preflight, request}); }

  std::shared_ptr<platform::HeadlessPermissionProvider> provider =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::HeadlessApplication> application = std::make_shared<platform::HeadlessApplication>();
  /// Absent: the process's own bridge, whose framework is missing here.
  std::optional<TCCBridge::Override> bridge;
};

TEST_F(SystemPermissionTest, ErrorTexts) {
  EXPECT_STREQ(Error(Error::permissionDenied).errorDescription(), "The permission is denied.");
  // STREQ compares the characters; a plain equality check would compare the pointers.
  EXPECT_STREQ(Error(Error::invalidSystemSettingsURL).errorDescription(),
               "Unable to open System Settings. The deeplink URL is invalid.");
}

TEST_F(SystemPermissionTest, PlatformStatusesConvertPerPermission) {
  struct Case {
    std::int64_t platform;
    AuthorizationStatus calendars;
    AuthorizationStatus contacts;
  };
  // The same platform code can mean different things: 4 is denied for calendars but authorized for
  // contacts. A code outside the known ones, here 9, falls back to denied for both, so an
  // unfamiliar value never reads as a grant.
  const Case cases[] = {
      {0, AuthorizationStatus::notDetermined, AuthorizationStatus::notDetermined},
      {1, AuthorizationStatus::restricted, AuthorizationStatus::restricted},
      {2, AuthorizationStatus::denied, AuthorizationStatus::denied},
      {3, AuthorizationStatus::authorized, AuthorizationStatus::authorized},
      {4, AuthorizationStatus::denied, AuthorizationStatus::authorized},
      {9, AuthorizationStatus::denied, AuthorizationStatus::denied},
  };
  // Both services get the same code in each round, so a difference between the two results can
  // only come from the conversion.
  for (const auto& each : cases) {
    provider->setStatus(Service::events, each.platform);
    provider->setStatus(Service::contacts, each.platform);
    EXPECT_EQ(Calendars().status(), each.calendars) << each.platform;
    EXPECT_EQ(Contacts().status(), each.contacts) << each.platform;
    EXPECT_EQ(Contacts().isGranted(), each.contacts == AuthorizationStatus::authorized) << each.platform;
  }
}

TEST_F(SystemPermissionTest, EventStoreRequests) {
  provider->setStatus(Service::events, 4);  // write-only: asks for full access
  provider->setAnswer(Service::events, Answer::grant());
  EXPECT_EQ(requestOutcome(Calendars()), "returned");
  // Code 4 reads as denied for calendars, yet the request still reaches the provider, unlike the
  // restricted case further down, which is refused beforehand.
  EXPECT_EQ(provider->requests(Service::events), 1);
  EXPECT_TRUE(Calendars().isGranted());

  // An error raised by the store passes through unchanged, with its own text instead of the
  // permission's.
  provider->setAnswer(Service::reminders, Answer::fail(std::make_exception_ptr(std::runtime_error("store failed"))));
  EXPECT_EQ(requestOutcome(Reminders()), "store failed");
  // A restricted status is refused before the provider is asked, so the count stays at the 1 left
  // by the failed request above.
  provider->setStatus(Service::reminders, 1);
  EXPECT_EQ(requestOutcome(Reminders()), "The permission is denied.");
  EXPECT_EQ(provider->requests(Service::reminders), 1);
}

TEST_F(SystemPermissionTest, EventStorePermissionsAreRestrictedWithoutTheCalendarServiceAsTheEventStoreSays) {
  // Both ways to a calendar service are closed: there is no session bus, and the component store
  // installed by the fixture is removed next.
  platform::testing::NoSessionBus noBus;
  platform::eventkit::installComponentStore(std::shared_ptr<platform::eventkit::ComponentStore>());
  // The provider would report undetermined, full and write-only access here, but without the
  // service each of them becomes restricted.
  for (std::int64_t status : {0, 3, 4}) {
    provider->setStatus(Service::events, status);
    provider->setStatus(Service::reminders, status);
    EXPECT_EQ(Calendars().status(), AuthorizationStatus::restricted) << status;
    EXPECT_EQ(Reminders().status(), AuthorizationStatus::restricted) << status;
    EXPECT_FALSE(Calendars().isGranted()) << status;
    EXPECT_FALSE(Reminders().isGranted()) << status;
  }
  // Undetermined status with a granting answer would normally lead to a grant, so the refusals and
  // the zero counts show that the missing service is checked before the provider.
  provider->setStatus(Service::events, 0);
  provider->setStatus(Service::reminders, 0);
  provider->setAnswer(Service::events, Answer::grant());
  provider->setAnswer(Service::reminders, Answer::grant());
  EXPECT_EQ(requestOutcome(Calendars()), "The permission is denied.");
  EXPECT_EQ(requestOutcome(Reminders()), "The permission is denied.");
  EXPECT_EQ(provider->requests(Service::events), 0);
  EXPECT_EQ(provider->requests(Service::reminders), 0);
}

TEST_F(SystemPermissionTest, CaptureDeviceRequests) {
  // No answer was set, so the provider declines. The first request still returns; only the second
  // throws, since the status is denied by then and no new prompt is made, leaving the count at 1.
  EXPECT_EQ(requestOutcome(Camera()), "returned");  // the user declines
  EXPECT_FALSE(Camera().isGranted());
  EXPECT_EQ(Camera().status(), AuthorizationStatus::denied);
  EXPECT_EQ(requestOutcome(Camera()), "The permission is denied.");
  EXPECT_EQ(provider->requests(Service::camera), 1);

  provider->setAnswer(Service::microphone, Answer::grant());
  EXPECT_EQ(requestOutcome(Microphone()), "returned");
  EXPECT_TRUE(Microphone().isGranted());
}

TEST_F(SystemPermissionTest, ContactsRequests) {
  // Code 4 already counts as authorized for contacts, so the request returns without asking the
  // provider.
  provider->setStatus(Service::contacts, 4);
  EXPECT_EQ(requestOutcome(Contacts()), "returned");
  EXPECT_EQ(provider->requests(Service::contacts), 0);

  provider->setStatus(Service::contacts, 0);
  provider->setAnswer(Service::contacts, Answer::grant());
  // A fresh grant must post the contact store's change notification exactly once. The observer
  // holds this local by reference and is therefore removed before the test ends.
  int changes = 0;
  auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      platform::NotificationName(platform::CNContactStoreDidChangeNotification), {},
      [&](const platform::Notification&) { ++changes; });
  EXPECT_EQ(requestOutcome(Contacts()), "returned");
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
  EXPECT_EQ(changes, 1);
}

TEST_F(SystemPermissionTest, AutomationNeverThrows) {
  Automation target{"com.example.target"};
  EXPECT_EQ(target.status(), AuthorizationStatus::notDetermined);
  // Called without co_await, unlike the other requests: it finishes within the call, so the prompt
  // count can be read on the next line.
  target.request();
  EXPECT_EQ(provider->automationPrompts(), 1);
  // Statuses are kept per target identifier. The nonzero code -600 reads as denied and 0 as
  // granted.
  provider->setAutomationStatus("com.example.target", -600);
  EXPECT_EQ(target.status(), AuthorizationStatus::denied);
  provider->setAutomationStatus("com.example.target", 0);
  EXPECT_TRUE(target.isGranted());
}

TEST_F(SystemPermissionTest, PromptFlows) {
  // Not trusted, no consent database: the app comes to the front and the system prompts.
  EXPECT_EQ(Accessibility().status(), AuthorizationStatus::notDetermined);
  EXPECT_EQ(requestOutcome(Accessibility()), "returned");
  // One activation and one trust prompt belong together: the application is brought forward before
  // the system asks.
  EXPECT_EQ(application->activationRequests(), 1);
  EXPECT_EQ(provider->trustPrompts(), 1);

  // Even when activation never happens, the prompt is shown after the wait.
  platform::Workspace::shared().activate(nullptr);
  // With activation refused, the request has to wait for something that will not come, so only its
  // time limit can move it on to the prompt.
  application->setActivation(platform::HeadlessApplication::Activation::refused);
  {
    // The block limits the manual clock to this one request; the later requests run without it.
    platform::ManualClock clock;
    platform::Task outcome([permission = Accessibility()] { return permission.request(); });
    // The clock may move only once the request sleeps. Advancing earlier would be lost, because a
    // sleep that starts later counts from the new time.
    platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
    clock.advance(1s);
    platform::MainRunLoop::waitFor(outcome);
  }
  EXPECT_EQ(provider->trustPrompts(), 2);

  provider->setTrusted(true);  // trusted: no activation, no prompt
  EXPECT_EQ(requestOutcome(Accessibility()), "returned");
  EXPECT_EQ(provider->trustPrompts(), 2);
  EXPECT_EQ(Accessibility().status(), AuthorizationStatus::authorized);

  withBridge();
  // From here the consent answer decides for screen capture. A denial is thrown before any system
  // prompt, so the prompt count is still 0.
  consent = 1;
  EXPECT_EQ(requestOutcome(ScreenCapture()), "The permission is denied.");
  EXPECT_EQ(provider->screenCapturePrompts(), 0);
  // An existing grant returns early, again without a prompt.
  consent = 0;
  EXPECT_TRUE(ScreenCapture().isGranted());
  EXPECT_EQ(requestOutcome(ScreenCapture()), "returned");
  EXPECT_EQ(provider->screenCapturePrompts(), 0);
}

TEST_F(SystemPermissionTest, FolderRequestsGoThroughTheConsentBridge) {
  EXPECT_EQ(DesktopFolder().status(), AuthorizationStatus::notDetermined);  // no consent database
  // Status and request treat the missing framework differently: the status falls back to
  // notDetermined, while the request passes on the load error.
  EXPECT_EQ(requestOutcome(DesktopFolder()), "unableToLoadTCCFramework");

  withBridge();
  // Consent 2 lets the request reach the bridge, which counts it. Consent 3 below is refused
  // first, so the count stays at 1.
  EXPECT_EQ(requestOutcome(DownloadsFolder()), "returned");
  EXPECT_EQ(consentRequests, 1);
  consent = 3;
  EXPECT_EQ(DocumentsFolder().status(), AuthorizationStatus::restricted);
  EXPECT_EQ(requestOutcome(DocumentsFolder()), "The permission is denied.");
  EXPECT_EQ(consentRequests, 1);
}

TEST_F(SystemPermissionTest, FullDiskAccessThrowsTheBridgesErrorsAndWaitsForAGrant) {
  testing::ScopedIdentity identity("com.example.app");
  // Full disk access has no fallback status, so callers must expect the bridge's error even from
  // these two queries, where the folder permissions answer notDetermined.
  EXPECT_THROW(FullDiskAccess().status(), TCCBridge::Error);
  EXPECT_THROW(FullDiskAccess().isGranted(), TCCBridge::Error);

  platform::ManualClock clock;
  // Although the status throws without a framework, the request keeps waiting for a grant. Only
  // the timeout is caught, so another error would come out of waitFor and fail the test.
  platform::Task<std::string> request([]() -> platform::Async<std::string> {
    try {
      co_await FullDiskAccess().request();
    } catch (const TimeoutError&) {
      co_return "timeout";
    }
    co_return "returned";
  });
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  // Brackets the limit: after 24 seconds the request is still pending, and one more second reaches
  // 25 and ends it with a timeout.
  clock.advance(24s);
  EXPECT_FALSE(request.state()->isFinished());
  clock.advance(1s);
  EXPECT_EQ(platform::MainRunLoop::waitFor(request), "timeout");
}

TEST_F(SystemPermissionTest, LocationRequests) {
  provider->setStatus(Service::location, 2);
  EXPECT_EQ(requestOutcome(Location()), "The permission is denied.");
  EXPECT_EQ(provider->requests(Service::location), 0);

  provider->setStatus(Service::location, 0);
  platform::Task<void> waiting([permission = Location()] { return permission.request(); });
  // A location request stays open until it is answered, so the test waits for the provider to have
  // received it before answering.
  platform::testing::runMainUntil([&] { return provider->requests(Service::location) == 1; });
  EXPECT_FALSE(Location().isGranted());
  // The answer carries the new status and returns true because a request was pending. Code 4
  // counts as granted here, as it does for contacts but not for calendars.
  EXPECT_TRUE(provider->answerLocationRequest(4));
  platform::MainRunLoop::waitFor(waiting);
  EXPECT_TRUE(Location().isGranted());
}

}  // namespace
}  // namespace pelmora::SystemPermission
