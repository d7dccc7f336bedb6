/*
 * Drives a permission provider with no user behind it through its public calls: a test scripts the
 * answer for a service, makes a request, then checks the callback's arguments, the status left
 * behind and the request count. Requests for capture, reminders, events and contacts call back
 * before they return unless the answer is held, so their results are checked on the next lines.
 * Location answers travel over the main queue, so those tests run the queue before they look.
 * Statuses, counts and held requests carry over from one block of a test to the next, so the order
 * of the blocks matters.
 */
#include "Platform/Permissions/PermissionProvider.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Service = HeadlessPermissionProvider::Service;

// Takes three services through a decline, a grant and a failure. The user's answer moves the
// status from 0 to 2 for a decline and to 3 for a grant, while a request that ends in an error
// leaves it at 0.
TEST(HeadlessPermissionProviderTest, RequestsTakeTheUsersAnswerAsTheNewStatus) {
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(CaptureMediaType::video), 0);
  // Starts as true so that the false checked below can only have come from the callback.
  bool granted = true;
  provider->requestCaptureAccess(CaptureMediaType::video, [&](bool answer) { granted = answer; });
  EXPECT_FALSE(granted);  // nobody there: declined
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(CaptureMediaType::video), 2);

  provider->setAnswer(Service::reminders, HeadlessPermissionProvider::Answer::grant());
  provider->requestFullAccess(EventEntityType::reminder, [&](bool answer, std::exception_ptr error) {
    granted = answer;
    EXPECT_FALSE(error);
  });
  EXPECT_TRUE(granted);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::reminder), 3);
  // Reminders and events keep separate statuses: the grant for one entity type leaves the other at
  // 0.
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 0);

  provider->setAnswer(Service::contacts, HeadlessPermissionProvider::Answer::fail(std::make_exception_ptr(std::runtime_error("store failed"))));
  std::exception_ptr received;
  provider->requestContactsAccess([&](bool, std::exception_ptr error) { received = error; });
  // An exception_ptr converts to true only when it holds an exception, so the scripted failure did
  // reach the callback.
  EXPECT_TRUE(received);
  EXPECT_EQ(provider->contactsAuthorizationStatus(), 0);
  // A request that fails still counts.
  EXPECT_EQ(provider->requests(Service::contacts), 1);
}

// Write-only access is scripted and counted under eventsWriteOnly, but a decline shows in the
// status of events, which goes to 2. A grant or an error leaves that status at 0.
TEST(HeadlessPermissionProviderTest, AWriteOnlyRequestHasItsOwnAnswerAndAGrantLeavesTheStatusAsItWas) {
  using Answer = HeadlessPermissionProvider::Answer;
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  struct Received {
    // Empty until the callback runs, so comparing it with false also proves that the callback was
    // called.
    std::optional<bool> granted;
    std::exception_ptr error;
  };
  // Makes one request and returns what its callback got. The callback writes to a local of this
  // lambda, so the answer must come before ask returns; a held answer must not be scripted for it.
  const auto ask = [&] {
    Received received;
    provider->requestWriteOnlyAccessToEvents([&](bool granted, std::exception_ptr error) {
      received = {granted, error};
    });
    return received;
  };

  // Full access granted says nothing of write-only requests: nobody there declines those.
  provider->setAnswer(Service::events, Answer::grant());
  auto declined = ask();
  EXPECT_EQ(declined.granted, false);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 2);

  // Undoes the 2 left by the decline, so that the checks for 0 below show what the grant and the
  // failure do by themselves.
  provider->setStatus(Service::events, 0);
  provider->setAnswer(Service::eventsWriteOnly, Answer::grant());
  // With the two services scripted to opposite answers, a granted request can only have used the
  // write-only script.
  provider->setAnswer(Service::events, Answer::decline());
  auto granted = ask();
  EXPECT_EQ(granted.granted, true);
  EXPECT_FALSE(granted.error);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 0);  // not written down
  EXPECT_EQ(provider->status(Service::eventsWriteOnly), 0);

  provider->setAnswer(Service::eventsWriteOnly, Answer::fail(std::make_exception_ptr(std::runtime_error("no"))));
  auto failed = ask();
  EXPECT_EQ(failed.granted, false);
  EXPECT_TRUE(failed.error);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 0);

  // One for each call of ask, whatever its answer; none is booked under full access.
  EXPECT_EQ(provider->requests(Service::eventsWriteOnly), 3);
  EXPECT_EQ(provider->requests(Service::events), 0);
}

// A held request is counted at once, but neither calls back nor moves the status until
// answerHeldRequests is called for its service. That call tells whether anything was waiting.
TEST(HeadlessPermissionProviderTest, AHeldAnswerWaitsUntilTheTestAnswers) {
  using Answer = HeadlessPermissionProvider::Answer;
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  EXPECT_FALSE(provider->answerHeldRequests(Service::events, Answer::grant()));  // nothing held

  provider->setAnswer(Service::events, Answer::hold());
  std::vector<bool> answers;
  provider->requestFullAccess(EventEntityType::event, [&](bool granted, std::exception_ptr) { answers.push_back(granted); });
  provider->requestFullAccess(EventEntityType::event, [&](bool granted, std::exception_ptr) { answers.push_back(granted); });
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(provider->requests(Service::events), 2);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 0);
  // Held apart: other services still answer at once.
  provider->requestFullAccess(EventEntityType::reminder, [&](bool granted, std::exception_ptr) { answers.push_back(granted); });
  // Reminders have no script here, so that request is declined on the spot and its false comes
  // first, although the two events requests were made earlier.
  EXPECT_EQ(answers, std::vector<bool>{false});

  // Write-only requests are held under their own service, so there is nothing to answer here while
  // two full-access requests wait.
  EXPECT_FALSE(provider->answerHeldRequests(Service::eventsWriteOnly, Answer::grant()));
  EXPECT_TRUE(provider->answerHeldRequests(Service::events, Answer::grant()));
  // One call answered both held requests: two true values follow the earlier false.
  EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 3);
  EXPECT_FALSE(provider->answerHeldRequests(Service::events, Answer::grant()));  // answered once

  // A held write-only grant, too, leaves the status as it was.
  provider->setStatus(Service::events, 0);
  provider->setAnswer(Service::eventsWriteOnly, Answer::hold());
  std::optional<bool> writeOnly;
  provider->requestWriteOnlyAccessToEvents([&](bool granted, std::exception_ptr) { writeOnly = granted; });
  EXPECT_FALSE(writeOnly.has_value());
  EXPECT_TRUE(provider->answerHeldRequests(Service::eventsWriteOnly, Answer::grant()));
  EXPECT_EQ(writeOnly, true);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 0);
}

TEST(HeadlessPermissionProviderTest, TrustScreenCaptureAndAutomation) {
  HeadlessPermissionProvider provider;
  EXPECT_FALSE(provider.isProcessTrusted(false));
  EXPECT_FALSE(provider.isProcessTrusted(true));
  EXPECT_EQ(provider.trustPrompts(), 1);
  provider.setTrusted(true);
  EXPECT_TRUE(provider.isProcessTrusted(true));
  // Still 1 from before: once the process is trusted, passing true adds no prompt.
  EXPECT_EQ(provider.trustPrompts(), 1);
  EXPECT_FALSE(provider.requestScreenCaptureAccess());
  EXPECT_EQ(provider.screenCapturePrompts(), 1);

  // No status has been set for this target yet, so the answer is that consent would be needed.
  EXPECT_EQ(provider.determinePermissionToAutomate("com.example.target", true), errAEEventWouldRequireUserConsent);
  EXPECT_EQ(provider.automationPrompts(), 1);
  provider.setAutomationStatus("com.example.target", 0);
  EXPECT_EQ(provider.determinePermissionToAutomate("com.example.target", false), 0);
}

TEST(HeadlessPermissionProviderTest, ALocationRequestWaitsForTheAnswerAndTellsTheDelegateOnTheMainQueue) {
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  struct Delegate final : LocationManagerDelegate {
    void locationManagerDidChangeAuthorization(LocationManager& manager) override { seen = manager.authorizationStatus(); }
    // Differs from the expected 4, so the test can tell a delegate that was not called from one
    // that was.
    std::int64_t seen = -1;
  };
  auto delegate = std::make_shared<Delegate>();
  auto manager = provider->makeLocationManager();
  manager->setDelegate(delegate);
  EXPECT_FALSE(provider->answerLocationRequest(4));  // nothing asked yet
  manager->requestWhenInUseAuthorization();
  EXPECT_TRUE(provider->answerLocationRequest(4));
  // The request has been answered, yet the delegate has heard nothing: the change reaches it as
  // main-queue work, which runs in the wait below.
  EXPECT_EQ(delegate->seen, -1);
  testing::runMainUntil([&] { return delegate->seen == 4; });
}

// Each requestLocation takes the next scripted answer in order, and the last position delivered
// becomes the manager's location.
TEST(HeadlessPermissionProviderTest, FixesFollowTheScriptOnTheMainQueueAndBecomeTheLastKnownPosition) {
  using LocationAnswer = HeadlessPermissionProvider::LocationAnswer;
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  // Logs each callback as a short string, so one list shows order, kind and size: two positions
  // give "fix 2", an error with code 0 gives "error 0".
  struct Delegate final : LocationManagerDelegate {
    void locationManagerDidChangeAuthorization(LocationManager&) override {}
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& locations) override {
      answers.push_back("fix " + std::to_string(locations.size()));
    }
    void locationManagerDidFailWithError(LocationManager&, const Error& error) override {
      answers.push_back("error " + std::to_string(error.code()));
    }
    std::vector<std::string> answers;
  };
  auto delegate = std::make_shared<Delegate>();
  auto manager = provider->makeLocationManager();
  manager->setDelegate(delegate);
  EXPECT_FALSE(manager->locationServicesEnabled());
  EXPECT_FALSE(manager->location().has_value());
  provider->setLocationServicesEnabled(true);
  EXPECT_TRUE(manager->locationServicesEnabled());

  Location first;
  first.latitude = 1;
  Location second;
  second.latitude = 2;
  provider->scriptLocationAnswer(LocationAnswer::failure(locationError(CLError::locationUnknown, "unknown")));
  provider->scriptLocationAnswer(LocationAnswer::silence());
  provider->scriptLocationAnswer(LocationAnswer::positions({first, second}));
  provider->scriptLocationAnswer(LocationAnswer::fix(first));

  manager->requestLocation();
  EXPECT_TRUE(delegate->answers.empty());  // never inside the call
  manager->setDesiredAccuracy(kCLLocationAccuracyKilometer);
  manager->requestLocation();  // silence
  manager->requestLocation();
  testing::runMainUntil([&] { return delegate->answers.size() == 2; });
  // Three requests left two entries, since the silent one logs nothing.
  EXPECT_EQ(delegate->answers, (std::vector<std::string>{"error 0", "fix 2"}));
  // Of the delivered positions {first, second}, the last one is kept.
  EXPECT_EQ(manager->location(), second);

  // Stopped before its answer came: the answer is dropped; unscripted requests hear nothing.
  manager->requestLocation();
  // The stopped request had taken the last script, a fix at first. Had it been delivered, the log
  // would have three entries and the location would be first, which the checks below rule out.
  manager->stopUpdatingLocation();
  manager->requestLocation();
  // Lets queued work run before the checks; without it an unchanged log would prove nothing.
  testing::drainMainActor(2);
  EXPECT_EQ(delegate->answers.size(), 2U);
  EXPECT_EQ(manager->location(), second);

  // A request that heard nothing can be answered later, once; a stopped one cannot.
  EXPECT_TRUE(provider->answerWaitingLocationRequests(LocationAnswer::fix(first)));
  EXPECT_FALSE(provider->answerWaitingLocationRequests(LocationAnswer::fix(first)));
  testing::runMainUntil([&] { return delegate->answers.size() == 3; });
  EXPECT_EQ(manager->location(), first);
  manager->requestLocation();
  manager->stopUpdatingLocation();
  EXPECT_FALSE(provider->answerWaitingLocationRequests(LocationAnswer::fix(second)));
  // Each request is recorded with the accuracy set when it was made, the silent and stopped ones
  // included: the first came before setDesiredAccuracy, the other five after it.
  EXPECT_EQ(provider->locationFixRequests(),
            (std::vector<double>{kCLLocationAccuracyBest, kCLLocationAccuracyKilometer, kCLLocationAccuracyKilometer,
                                 kCLLocationAccuracyKilometer, kCLLocationAccuracyKilometer,
                                 kCLLocationAccuracyKilometer}));
  EXPECT_EQ(provider->locationStops(), 2);
}

}  // namespace
}  // namespace platform
